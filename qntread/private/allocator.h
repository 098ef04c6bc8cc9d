// The reader's one allocation seam: every block of the reader and of the listing comes from
// the allocator in QntOptions, or from the C library when it has none.
#pragma once
#include <cstddef>
#include <cstdlib>

#include "qntread/qntread.h"

namespace qnt {

// Resizes block (null: a new one) to size bytes; size 0 frees it and returns null.
inline void *reallocate(const QntAllocator &allocator, void *block, size_t size) {
  if (allocator.reallocate) return allocator.reallocate(allocator.context, block, size);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, size);
}

} // namespace qnt
