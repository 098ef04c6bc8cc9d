// The heap seam over the C library's allocator, with its fault-injection control.
#include "logging/heap.h"

#include <cstdlib>

#include "logging/private/sizes.h"

namespace {
uint64_t requestCount = 0;
uint64_t failAt = 0; // request number that fails, 0 when disarmed
bool failPersistent = false;
int64_t liveBlocks = 0;

// Counts the request and says whether the test control refuses it.
bool refuseRequest() {
  ++requestCount;
  if (failAt == 0 || requestCount < failAt) return false;
  if (requestCount == failAt || failPersistent) return true;
  return false;
}
} // namespace

void *sx_HeapAllocZeroed(size_t count, size_t elementSize) {
  if (refuseRequest()) return nullptr;
  size_t bytes = 0;
  if (!sx_MultiplySizes(count, elementSize, &bytes)) return nullptr;
  void *block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapAlloc(size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapResize(void *block, size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *moved = std::realloc(block, bytes == 0 ? 1 : bytes);
  if (moved && !block) ++liveBlocks;
  return moved;
}

void sx_HeapFree(void *block) {
  if (!block) return;
  --liveBlocks;
  std::free(block);
}

void sx_HeapResetControl() {
  requestCount = 0;
  failAt = 0;
  failPersistent = false;
}

uint64_t sx_HeapRequestCount() {
  return requestCount;
}

void sx_HeapFailRequest(uint64_t n, int32_t persistent) {
  failAt = n == 0 ? 0 : requestCount + n;
  failPersistent = persistent != 0;
}

int64_t sx_HeapLiveBlocks() {
  return liveBlocks;
}
