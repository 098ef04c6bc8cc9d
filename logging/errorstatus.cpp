// The status module: the error-status texts, the stand-in for a slot the caller did not pass,
// the setters and the shared failure reports.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "logging/private/errorstatus.h"

const char *const sxi_MemoryAllocationError = "Memory allocation error";
const char *const sxi_InvalidConfigurationError = "Invalid logging configuration";

namespace {
// Logging runs on one thread, so one stand-in serves every call.
const char *unreadStatus = nullptr;
} // namespace

const char **sxi_ErrorStatusSlot(const char **errorStatus) {
  return errorStatus ? errorStatus : &unreadStatus;
}

const char *sxi_SetErrorStatus(const char **errorStatus, const char *text) {
  if (errorStatus) *errorStatus = text;
  return text;
}

const char *sxi_SetDefaultErrorStatus(const char **errorStatus, const char *text) {
  if (!errorStatus) return text;
  if (!*errorStatus) *errorStatus = text;
  return *errorStatus;
}

bool sxi_ReportInvalidConfiguration(const char *format, ...) {
  std::fprintf(stderr, "*** %s: ", sxi_InvalidConfigurationError);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  return false;
}

void sxi_ReportStartFailure() {
  std::fputs("*** Errors occurred when starting data logging.\n", stderr);
}

void sxi_ExitOnMemoryFailure(const char *detailsFormat, ...) {
  std::fprintf(stderr, "*** %s.\n", sxi_MemoryAllocationError);
  va_list arguments;
  va_start(arguments, detailsFormat);
  std::vfprintf(stderr, detailsFormat, arguments);
  va_end(arguments);
  std::exit(1);
}
