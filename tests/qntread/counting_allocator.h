// An allocator for the reader's options that counts: requests, live blocks, live bytes and
// their peak, and that can fail one request (or that one and every one after it), so that a
// test bounds what the reader takes and reaches every path where it gets nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qntread/qntread.h"

namespace support {

struct CountingAllocator {
  uint64_t requests = 0;  // allocations and resizes asked for
  uint64_t failAt = 0;    // 1-based request that fails; 0: none
  bool failAfter = false; // and every request after it
  int64_t blocks = 0;
  uint64_t liveBytes = 0;
  uint64_t peakBytes = 0;

  QntAllocator allocator() { return QntAllocator{reallocate, this}; }

  // Each block carries its size before it, so that a resize or a release knows what it gives.
  static void *reallocate(void *context, void *block, size_t size) {
    auto &self = *static_cast<CountingAllocator *>(context);
    auto *header = block ? static_cast<max_align_t *>(block) - 1 : nullptr;
    size_t old = 0;
    if (header) std::memcpy(&old, header, sizeof old);
    if (size == 0) {
      if (header) {
        --self.blocks;
        self.liveBytes -= old;
        std::free(header);
      }
      return nullptr;
    }
    ++self.requests;
    if (self.failAt &&
        (self.requests == self.failAt || (self.failAfter && self.requests > self.failAt)))
      return nullptr;
    auto *grown = static_cast<max_align_t *>(std::realloc(header, sizeof(max_align_t) + size));
    if (!grown) return nullptr;
    if (!header) ++self.blocks;
    std::memcpy(grown, &size, sizeof size);
    self.liveBytes = self.liveBytes - old + size;
    if (self.liveBytes > self.peakBytes) self.peakBytes = self.liveBytes;
    return grown + 1;
  }
};

} // namespace support
