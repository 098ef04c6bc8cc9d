// Error-status slots: where an operation that can fail leaves its error text.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The slot an operation works with: the caller's, or when the caller passed none, a slot of
// the library's own that nothing reads. Every operation that takes a slot starts with it, so
// a null slot behaves everywhere as a slot the caller ignores: the text still comes back as
// the result where the operation has one.
const char **sx_ErrorStatusSlot(const char **errorStatus);

#ifdef __cplusplus
}
#endif
