// The sweep's seam for flushes to the device: the binary's own fsync, which takes the place of
// the C library's for every caller in it, counts the calls and refuses a chosen one.
#pragma once
#include <cstdint>

namespace sweep {

// Counts from 0 again; the n-th call from now fails with EIO (n = 0: none fails).
void failFlush(int64_t n);
int64_t flushCount(); // calls since the last failFlush

} // namespace sweep
