// Settling a journaled circular buffer: its spare rows dropped and its newest rows put where the
// in-memory buffer of the rows asked for would hold them.
#include <cstdint>
#include <cstring>

#include "arrayfile/private/journalrows.h"

namespace {
// Rows of `rowBytes` in a ring of `capacity` rows whose newest `kept` rows, the oldest at
// `oldest`, go to rows [0, kept) with the oldest at `first`.
void settleRing(unsigned char *data, size_t capacity, size_t rowBytes, size_t oldest, size_t kept,
                size_t first) {
  if (!data || rowBytes == 0) return;
  sxi_RotateRowsLeft(data, capacity, rowBytes, oldest);
  if (first != 0) sxi_RotateRowsLeft(data, kept, rowBytes, kept - first);
}
} // namespace

void sxi_SettleSpareRows(LogVariable *var, int32_t spareRows) {
  LogEntry &entry = var->entry;
  if (spareRows <= 0 || spareRows > entry.nRows) return;
  const int64_t capacity = entry.nRows;
  const int64_t asked = capacity - spareRows;
  const int64_t total = int64_t{var->rowIdx} + int64_t{var->wrapCount} * capacity;
  const size_t rowBytes = size_t(entry.nCols > 0 ? entry.nCols : 0) * entry.elementSize;
  ValueDimensionsLog *companion = var->valueDimensions;
  const bool full = companion && companion->data && companion->nRows == entry.nRows;
  if (total > asked && asked > 0) {
    const size_t oldest = size_t((total - asked) % capacity);
    const int64_t wraps = (total - 1) / asked;
    const int64_t rowIdx = total - wraps * asked;
    const size_t first = size_t(rowIdx % asked);
    auto *real = static_cast<unsigned char *>(entry.realData);
    settleRing(real, size_t(capacity), rowBytes, oldest, size_t(asked), first);
    if (entry.complexFlag)
      settleRing(static_cast<unsigned char *>(entry.imagData), size_t(capacity), rowBytes, oldest,
                 size_t(asked), first);
    for (int32_t k = 0; full && k < companion->nCols; ++k)
      settleRing(reinterpret_cast<unsigned char *>(companion->data + size_t(k) * size_t(capacity)),
                 size_t(capacity), sizeof(double), oldest, size_t(asked), first);
    var->rowIdx = static_cast<int32_t>(rowIdx);
    var->wrapCount = wraps > INT32_MAX ? INT32_MAX : static_cast<int32_t>(wraps);
  } else if (total > asked) { // a ring asked to hold nothing keeps nothing
    var->rowIdx = 0;
    var->wrapCount = 0;
  } else {
    var->rowIdx = static_cast<int32_t>(total);
    var->wrapCount = 0;
  }
  // The companion's columns close up to the rows asked for.
  for (int32_t k = 1; full && k < companion->nCols; ++k)
    std::memmove(companion->data + size_t(k) * size_t(asked),
                 companion->data + size_t(k) * size_t(capacity), size_t(asked) * sizeof(double));
  if (full) companion->nRows = static_cast<int32_t>(asked);
  entry.nRows = static_cast<int32_t>(asked);
}
