// The heap seam: every heap block of the logging and array-file code is taken, resized and
// released here, so that tests can count allocations, make chosen ones fail and prove that
// nothing leaks. The test control is always compiled in and inert until a test sets it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// A request of zero bytes succeeds with a block of its own. All return null on failure.
void *sx_HeapAllocZeroed(size_t count, size_t elementSize); // fails when the product overflows
void *sx_HeapAlloc(size_t bytes);
// Keeps the contents; on failure the old block stays valid and untouched. A null block
// makes a new one.
void *sx_HeapResize(void *block, size_t bytes);
void sx_HeapFree(void *block); // null does nothing

// Test control. Every allocation, zero-filled allocation and resize is one request.
void sx_HeapResetControl(void);     // request count to 0, no failure armed
uint64_t sx_HeapRequestCount(void); // requests since the last reset
// Make the n-th request from now fail (n = 1: the next one); with persistent set, that one
// and every later one fail. n = 0 disarms.
void sx_HeapFailRequest(uint64_t n, int32_t persistent);
int64_t sx_HeapLiveBlocks(void); // blocks taken and not yet released

#ifdef __cplusplus
}
#endif
