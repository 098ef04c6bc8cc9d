// The heap seam over the C library's allocator, with its fault-injection control. While a
// journaled logger is being created its blocks come from the journal's shared mapping instead
// (logging/journal.cpp); a block stays where it was taken through resizes and is released there.
// In checked builds (the sanitize and coverage presets define PROTOMOD_HEAP_CHECKS) every block
// also carries a header and guard bytes, as a test allocator does: new plain blocks and the new
// part of a resized one are filled with a pattern, released blocks are filled with another, and
// a release whose header or guard bytes were overwritten ends the program with a report, so
// that reads of uninitialised or freed bytes and writes past either end show in the tests.
#include "logging/heap.h"

#include <cstdio>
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

#ifdef PROTOMOD_HEAP_CHECKS
constexpr bool checked = true;
#else
constexpr bool checked = false;
#endif

// A checked block: the header (its size and a mark), the caller's bytes, then the guard. The
// header keeps the caller's bytes as aligned as the C library's blocks.
struct alignas(alignof(std::max_align_t)) Header {
  size_t bytes;
  uint64_t mark;
};
constexpr uint64_t HEADER_MARK = 0x5EA3B10C4D17C0DEull;
constexpr size_t GUARD_BYTES = 16;
constexpr unsigned char GUARD_FILL = 0xAB;
constexpr unsigned char NEW_FILL = 0xA5;   // bytes no one has written yet
constexpr unsigned char FREED_FILL = 0xDD; // bytes of a released block

size_t checkedBytes(size_t bytes) {
  return bytes > SIZE_MAX - sizeof(Header) - GUARD_BYTES ? 0 : sizeof(Header) + bytes + GUARD_BYTES;
}

unsigned char *callerBytes(Header *header) {
  return reinterpret_cast<unsigned char *>(header + 1);
}

Header *headerOf(void *block) {
  return reinterpret_cast<Header *>(static_cast<unsigned char *>(block)) - 1;
}

// Writes the header and the guard of a block of `bytes` caller's bytes at `raw`.
void *markBlock(void *raw, size_t bytes) {
  auto *header = static_cast<Header *>(raw);
  header->bytes = bytes;
  header->mark = HEADER_MARK;
  std::memset(callerBytes(header) + bytes, GUARD_FILL, GUARD_BYTES);
  return callerBytes(header);
}

[[noreturn]] void reportDamagedBlock(const void *block, const char *what) {
  std::fprintf(stderr, "*** heap seam: block %p released with its %s overwritten\n", block, what);
  std::abort();
}

// The header of a block being released or resized, after checking its mark and guard.
Header *checkedHeaderOf(void *block) {
  Header *header = headerOf(block);
  if (header->mark != HEADER_MARK) reportDamagedBlock(block, "header");
  const unsigned char *guard = callerBytes(header) + header->bytes;
  for (size_t i = 0; i < GUARD_BYTES; ++i)
    if (guard[i] != GUARD_FILL) reportDamagedBlock(block, "guard bytes");
  return header;
}

void *allocate(size_t bytes, bool zeroed) {
  if (!checked)
    return zeroed ? std::calloc(bytes == 0 ? 1 : bytes, 1) : std::malloc(bytes == 0 ? 1 : bytes);
  const size_t total = checkedBytes(bytes);
  if (total == 0) return nullptr;
  void *raw = std::malloc(total);
  if (!raw) return nullptr;
  void *block = markBlock(raw, bytes);
  std::memset(block, zeroed ? 0 : NEW_FILL, bytes);
  return block;
}
} // namespace

void *sx_HeapAllocZeroed(size_t count, size_t elementSize) {
  if (refuseRequest()) return nullptr;
  size_t bytes = 0;
  if (!sxi_MultiplySizes(count, elementSize, &bytes)) return nullptr;
  void *block = sxi_JournalTakesBlocks() ? sxi_JournalAllocate(bytes, true) : nullptr;
  if (!block) block = allocate(bytes, true);
  if (block) ++liveBlocks;
  return block;
}

void *sxi_HeapAllocZeroedBeside(const void *neighbour, size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *block = sxi_JournalOwns(neighbour) ? sxi_JournalAllocate(bytes, true) : nullptr;
  if (!block) block = allocate(bytes, true);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapAlloc(size_t bytes) {
  if (refuseRequest()) return nullptr;
  void *block = sxi_JournalTakesBlocks() ? sxi_JournalAllocate(bytes, false) : nullptr;
  if (!block) block = allocate(bytes, false);
  if (block) ++liveBlocks;
  return block;
}

void *sx_HeapResize(void *block, size_t bytes) {
  if (refuseRequest()) return nullptr;
  if (sxi_JournalOwns(block)) {
    void *resized = sxi_JournalResize(block, bytes);
    if (resized) return resized;
    // The journal cannot grow: the block goes on in the heap, and the journal keeps the old one
    // with what it holds.
    void *moved = allocate(bytes, false);
    if (!moved) return nullptr;
    const size_t kept = sxi_JournalBlockBytes(block);
    std::memcpy(moved, block, kept < bytes ? kept : bytes);
    return moved;
  }
  if (!checked) {
    void *moved = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (moved && !block) ++liveBlocks;
    return moved;
  }
  const size_t total = checkedBytes(bytes);
  if (total == 0) return nullptr;
  if (!block) {
    void *made = allocate(bytes, false);
    if (made) ++liveBlocks;
    return made;
  }
  Header *header = checkedHeaderOf(block);
  const size_t oldBytes = header->bytes;
  void *raw = std::realloc(header, total);
  if (!raw) return nullptr; // the old block stays as it was, guard and all
  void *moved = markBlock(raw, bytes);
  if (bytes > oldBytes)
    std::memset(static_cast<unsigned char *>(moved) + oldBytes, NEW_FILL, bytes - oldBytes);
  return moved;
}

void sx_HeapFree(void *block) {
  if (!block) return;
  --liveBlocks;
  if (sxi_JournalOwns(block)) {
    sxi_JournalRelease(block);
    return;
  }
  if (!checked) {
    std::free(block);
    return;
  }
  Header *header = checkedHeaderOf(block);
  const size_t total = sizeof(Header) + header->bytes + GUARD_BYTES;
  std::memset(static_cast<void *>(header), FREED_FILL, total);
  std::free(header);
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
