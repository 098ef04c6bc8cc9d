// The heap seam over the C library's allocator, with its fault-injection control. While a
// journaled logger is being created its blocks come from the journal's shared mapping instead
// (logging/journal.cpp); a block stays where it was taken through resizes and is released there.
#include "logging/heap.h"

#include <cstdlib>
#include <cstring>

#include "logging/private/journal.h"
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
  void *block = sx_JournalTakesBlocks() ? sx_JournalAllocate(bytes, true) : nullptr;
  if (!block) block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapAllocZeroedBeside(const void *neighbour, size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *block = sx_JournalOwns(neighbour) ? sx_JournalAllocate(bytes, true) : nullptr;
  if (!block) block = std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapAlloc(size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *block = sx_JournalTakesBlocks() ? sx_JournalAllocate(bytes, false) : nullptr;
  if (!block) block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapResize(void *block, size_t bytes) {
  if (refuseRequest()) return nullptr;
  if (sx_JournalOwns(block)) {
    void *resized = sx_JournalResize(block, bytes);
    if (resized) return resized;
    // The journal cannot grow: the block goes on in the heap, and the journal keeps the old one
    // with what it holds.
    void *moved = std::malloc(bytes == 0 ? 1 : bytes);
    if (!moved) return nullptr;
    const size_t kept = sx_JournalBlockBytes(block);
    std::memcpy(moved, block, kept < bytes ? kept : bytes);
    return moved;
  }
  void *moved = std::realloc(block, bytes == 0 ? 1 : bytes);
  if (moved && !block) ++liveBlocks;
  return moved;
}

void sx_HeapFree(void *block) {
  if (!block) return;
  --liveBlocks;
  if (sx_JournalOwns(block))
    sx_JournalRelease(block);
  else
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
