// Fixed entries (private to the project): the small matrices a structure holds beside its
// logged values (texts, dimensions, plot styles, flags) and the ones the writer makes on the
// fly, described in place, and the blocks that hold several entries with their data in one
// allocation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/private/sizes.h"

// Describes an nRows x nCols double matrix named name (cut at 63 characters) at data: no
// dimension list, real, not logical. The entry's other fields stay as they are (zero in a new
// entry); dims points at the entry's own store, so the entry is described where it stays.
void sxi_DescribeDoubleEntry(LogEntry *entry, const char *name, int32_t nRows, int32_t nCols,
                             double *data);

// Describes a text of length characters (16-bit, one per byte of the text) named name: a
// 1 x length character row, or 0 x 0 for an empty text.
void sxi_DescribeTextEntry(LogEntry *entry, const char *name, uint16_t *characters, int32_t length);

// One zeroed allocation of entryCount entries followed by elementCount elements aligned for
// their type, which *elements is set to; null when the sizes do not fit or the heap refuses.
template <typename Element>
LogEntry *sxi_NewEntryBlock(size_t entryCount, size_t elementCount, Element **elements) {
  static_assert((alignof(Element) & (alignof(Element) - 1)) == 0, "alignments are powers of two");
  size_t offset = 0;
  size_t elementBytes = 0;
  if (!sxi_MultiplySizes(entryCount, sizeof(LogEntry), &offset)) return nullptr;
  if (!sxi_AddSize(&offset, alignof(Element) - 1)) return nullptr;
  offset &= ~(alignof(Element) - 1);
  if (!sxi_MultiplySizes(elementCount, sizeof(Element), &elementBytes)) return nullptr;
  size_t total = offset;
  if (!sxi_AddSize(&total, elementBytes)) return nullptr;
  void *block = sx_HeapAllocZeroed(1, total);
  if (!block) return nullptr;
  *elements = reinterpret_cast<Element *>(static_cast<unsigned char *>(block) + offset);
  return static_cast<LogEntry *>(block);
}

// n text entries named name in one block (labels, block names, state names): each byte of a
// text widened as an unsigned value; a null text is empty. Null when a text is longer than a
// 32-bit count, the sizes do not fit or the heap refuses; freed with sx_HeapFree.
LogEntry *sxi_NewTextEntries(size_t n, const char *const *texts, const char *name);
