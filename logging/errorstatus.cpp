// Error-status slots: the stand-in for a slot the caller did not pass.
#include "logging/errorstatus.h"

namespace {
// Logging runs on one thread, so one stand-in serves every call.
const char *unreadStatus = nullptr;
} // namespace

const char **sx_ErrorStatusSlot(const char **errorStatus) {
  return errorStatus ? errorStatus : &unreadStatus;
}
