// Growing the buffers of a full growable log variable, and the report that ends the program
// when the memory for that cannot be obtained.
#include <cstdint>
#include <cstring>

#include "logging/append.h"
#include "logging/heap.h"
#include "logging/private/elements.h"
#include "logging/private/errorstatus.h"
#include "logging/private/invariants.h"
#include "logging/private/journal.h"
#include "logging/private/sizes.h"

namespace {
// Rows that a variable with value dimensions gains at each growth.
constexpr int64_t VALUE_DIMS_GROWTH_ROWS = 1024;

// One resize request: which buffer, its shape before growth and the rows it should get.
struct ResizeRequest {
  const char *name;
  const char *namePart; // " (real part)", " (complex part)" or ""
  int32_t nRows;
  int32_t nCols;
  size_t elementSize;
  int64_t newRows;
};

// The byte count of newRows rows, or false when the row count passes the largest signed
// 32-bit count or the product does not fit in size_t.
bool resizedBytes(const ResizeRequest &request, size_t *bytes) {
  if (request.newRows < 0 || request.newRows > INT32_MAX || request.nCols < 0) return false;
  return sxi_MultiplySizes(static_cast<size_t>(request.newRows), static_cast<size_t>(request.nCols),
                           request.elementSize, bytes);
}

[[noreturn]] void reportFailedResize(const ResizeRequest &request) {
  double currentSize = static_cast<double>(request.nRows) * static_cast<double>(request.nCols) *
                       static_cast<double>(request.elementSize);
  double failedSize = static_cast<double>(request.newRows) * static_cast<double>(request.nCols) *
                      static_cast<double>(request.elementSize);
  sxi_ExitOnMemoryFailure("    varName          = %s%s\n"
                          "    nRows            = %d\n"
                          "    nCols            = %d\n"
                          "    elementSize      = %lu\n"
                          "    Current Size     = %.16g\n"
                          "    Failed resize    = %.16g\n\n",
                          request.name, request.namePart, request.nRows, request.nCols,
                          static_cast<unsigned long>(request.elementSize), currentSize, failedSize);
}

// Resizes a buffer to the requested rows, keeping its contents, or reports and ends the
// program; a row count or byte count that cannot be represented counts as a failed resize.
void *resizeOrEnd(void *buffer, const ResizeRequest &request) {
  size_t bytes = 0;
  if (!resizedBytes(request, &bytes)) reportFailedResize(request);
  void *resized = sx_HeapResize(buffer, bytes);
  if (!resized) reportFailedResize(request);
  return resized;
}

// A journaled companion is copied column by column into a new block and only then takes it
// with its rows, so that the journal never holds columns half moved: what a recovery reads is
// the old block or the new one, whose size tells its rows.
void growJournaledCompanion(const LogVariable *var, ValueDimensionsLog *companion,
                            const ResizeRequest &request) {
  size_t bytes = 0;
  if (!resizedBytes(request, &bytes)) reportFailedResize(request);
  auto *grown = static_cast<double *>(sxi_HeapAllocZeroedBeside(companion->data, bytes));
  if (!grown) reportFailedResize(request);
  const size_t oldStride = static_cast<size_t>(companion->nRows);
  const size_t newStride = static_cast<size_t>(request.newRows);
  for (int32_t column = 0; column < companion->nCols; ++column)
    std::memcpy(grown + static_cast<size_t>(column) * newStride,
                companion->data + static_cast<size_t>(column) * oldStride,
                oldStride * sizeof(double));
  double *old = companion->data;
  sxi_JournalNoteKept(old, grown, var, JOURNAL_KEPT_SIZES);
  companion->data = grown;
  companion->nRows = static_cast<int32_t>(request.newRows);
  sx_HeapFree(old);
}

// The companion is column-major, so each column but the first moves to its new start. Going
// from the last column down never overwrites a column that has not moved yet; the old and
// new places of one column may overlap, hence memmove. The new rows of every column are zero,
// so that rows the variable takes at a fixed size show 0 for their sizes, not old bytes.
void growCompanion(const LogVariable *var, ValueDimensionsLog *companion) {
  int64_t newRows = static_cast<int64_t>(companion->nRows) + VALUE_DIMS_GROWTH_ROWS;
  ResizeRequest request{"valueDimensions", "",     companion->nRows, companion->nCols,
                        sizeof(double),    newRows};
  if (sxi_JournalOwns(companion->data)) {
    growJournaledCompanion(var, companion, request);
    return;
  }
  companion->data = static_cast<double *>(resizeOrEnd(companion->data, request));
  size_t oldStride = static_cast<size_t>(companion->nRows);
  size_t newStride = static_cast<size_t>(newRows);
  for (int32_t column = companion->nCols - 1; column >= 0; --column) {
    double *start = companion->data + static_cast<size_t>(column) * newStride;
    if (column > 0)
      std::memmove(start, companion->data + static_cast<size_t>(column) * oldStride,
                   oldStride * sizeof(double));
    std::memset(start + oldStride, 0, (newStride - oldStride) * sizeof(double));
  }
  companion->nRows = static_cast<int32_t>(newRows);
}
} // namespace

// The companion, not the caller's flag, decides: a companion grown at one growth and not at
// the next would be shorter than its variable, and the next current sizes would be recorded
// past its end.
void sx_GrowLogVarBuffer(LogVariable *var, uint8_t /*withValueDims*/) {
  SX_ASSERT_LOG_VAR(var, "buffer growth");
  LogEntry &entry = var->entry;
  const bool withValueDims = sxi_HasFullCompanion(var);
  int64_t oldRows = entry.nRows;
  int64_t newRows =
      withValueDims ? oldRows + VALUE_DIMS_GROWTH_ROWS : (oldRows == 0 ? 1 : 2 * oldRows);

  ResizeRequest real{entry.varName,     entry.complexFlag ? " (real part)" : "",
                     entry.nRows,       entry.nCols,
                     entry.elementSize, newRows};
  void *realBefore = entry.realData;
  entry.realData = resizeOrEnd(entry.realData, real);
  sxi_JournalNoteKept(realBefore, entry.realData, var, JOURNAL_KEPT_REAL);
  if (entry.complexFlag) {
    ResizeRequest imaginary = real;
    imaginary.namePart = " (complex part)";
    void *imagBefore = entry.imagData;
    entry.imagData = resizeOrEnd(entry.imagData, imaginary);
    sxi_JournalNoteKept(imagBefore, entry.imagData, var, JOURNAL_KEPT_IMAGINARY);
  }
  entry.nRows = static_cast<int32_t>(newRows);

  if (withValueDims) growCompanion(var, var->valueDimensions);
}
