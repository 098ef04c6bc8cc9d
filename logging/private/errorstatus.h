// The status module (private to the project): the texts that failures leave in error-status
// slots, the slot of a caller that passed none, the setters, and the messages and the exit of
// failures that every part of the library reports the same way.
#pragma once

// The error-status texts; a slot holds one of them, or null while all is well.
extern const char *const sxi_MemoryAllocationError;     // "Memory allocation error"
extern const char *const sxi_InvalidConfigurationError; // "Invalid logging configuration"

// The slot an operation works with: the caller's, or when the caller passed none, a slot of
// the library's own that nothing reads. Every operation that takes a slot starts with it, so
// a null slot behaves everywhere as a slot the caller ignores: the text still comes back as
// the result where the operation has one.
const char **sxi_ErrorStatusSlot(const char **errorStatus);

// Stores text in the slot (a null slot stores nowhere); returns text.
const char *sxi_SetErrorStatus(const char **errorStatus, const char *text);
// Stores text unless the slot already holds a failure, which is the more precise one; returns
// what the slot holds then (text for a null slot).
const char *sxi_SetDefaultErrorStatus(const char **errorStatus, const char *text);

// "*** Invalid logging configuration: " and the formatted rest, on standard error; always false.
[[gnu::format(printf, 1, 2)]] bool sxi_ReportInvalidConfiguration(const char *format, ...);
// "*** Errors occurred when starting data logging.", a line on standard error.
void sxi_ReportStartFailure();

// For memory the run cannot go on without: "*** Memory allocation error." and the formatted
// details on standard error, then the program ends with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void sxi_ExitOnMemoryFailure(const char *detailsFormat,
                                                                     ...);
