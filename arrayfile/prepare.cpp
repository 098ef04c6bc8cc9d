// Preparing a log variable for the file: counts and wrap report, column-major order by a blocked
// transpose (or a spill file), time order by in-place rotation, and the trim of unused rows.
#include "arrayfile/prepare.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/journalrows.h"
#include "arrayfile/private/transpose.h"
#include "arrayfile/private/uniquefile.h"
#include "logging/heap.h"
#include "logging/private/invariants.h"
#include "logging/private/sizes.h"

namespace {
constexpr const char *SPILL_FAILURE = "unable to open data file\n";
constexpr char SPILL_SUFFIX[] = "_zqb_vyd.vyd";
constexpr size_t SCRATCH_BYTES = 4096; // stack room for rotations and spill transfers

// Swaps two equal, non-overlapping byte ranges through the scratch room.
void swapRanges(unsigned char *a, unsigned char *b, size_t length, unsigned char *scratch) {
  while (length > 0) {
    const size_t n = std::min(length, SCRATCH_BYTES);
    std::memcpy(scratch, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, scratch, n);
    a += n;
    b += n;
    length -= n;
  }
}

// Rotates the byte range [start, start + left + right) so that byte `left` comes first. Block
// swaps shrink the problem until the shorter part fits the scratch room; then one memmove
// finishes it. Every byte moves a small constant number of times.
void rotateLeft(unsigned char *start, size_t left, size_t right) {
  alignas(64) unsigned char scratch[SCRATCH_BYTES];
  while (left > 0 && right > 0) {
    if (left <= right && left <= SCRATCH_BYTES) {
      std::memcpy(scratch, start, left);
      std::memmove(start, start + left, right);
      std::memcpy(start + right, scratch, left);
      return;
    }
    if (right < left && right <= SCRATCH_BYTES) {
      std::memcpy(scratch, start + left, right);
      std::memmove(start + right, start, left);
      std::memcpy(start, scratch, right);
      return;
    }
    if (left <= right) { // A B1 B2 with |B2| = |A|  ->  B2 B1 A; B2 B1 remains
      swapRanges(start, start + right, left, scratch);
      right -= left;
    } else { // A1 A2 B with |A1| = |B|  ->  B A2 A1; A2 A1 remains
      swapRanges(start, start + left, right, scratch);
      start += right;
      left -= right;
    }
  }
}

// Rotates `rows` rows of `rowBytes` bytes each so that row `first` becomes row 0.
void rotateRows(void *data, size_t rows, size_t rowBytes, size_t first) {
  if (data == nullptr || rows < 2 || first % rows == 0) return;
  first %= rows;
  rotateLeft(static_cast<unsigned char *>(data), first * rowBytes, (rows - first) * rowBytes);
}

// Column-major copy of `used` rows with row `first` moved to row 0: the rotation is folded
// into the transpose, so a wrapped buffer is moved once.
void transposeInTimeOrder(const void *source, void *destination, size_t used, size_t cols,
                          size_t first, size_t e) {
  const auto *from = static_cast<const unsigned char *>(source);
  auto *to = static_cast<unsigned char *>(destination);
  sxi_Transpose({from + first * cols * e, used - first, cols, cols, to, used}, e);
  sxi_Transpose({from, first, cols, cols, to + (used - first) * e, used}, e);
}

struct Layout {
  size_t used;  // rows held
  size_t cols;  // elements per row
  size_t first; // row that becomes row 0 (0 when no rotation is due)
  size_t e;     // element size
};

bool writeElements(FILE *file, const void *data, size_t e, size_t count) {
  return std::fwrite(data, e, count, file) == count && !std::ferror(file);
}

// Writes the real part to the spill file in column-major time order through a stack buffer.
bool writeSpill(FILE *file, const void *data, const Layout &layout) {
  unsigned char chunk[SCRATCH_BYTES];
  const size_t perChunk = std::max<size_t>(1, SCRATCH_BYTES / layout.e);
  unsigned char *buffer = layout.e <= SCRATCH_BYTES ? chunk : nullptr;
  const auto *source = static_cast<const unsigned char *>(data);
  for (size_t c = 0; c < layout.cols; ++c) {
    size_t filled = 0;
    for (size_t k = 0; k < layout.used; ++k) {
      size_t r = k + layout.first;
      if (r >= layout.used) r -= layout.used;
      const unsigned char *element = source + (r * layout.cols + c) * layout.e;
      if (buffer == nullptr) { // an element larger than the scratch room
        if (!writeElements(file, element, layout.e, 1)) return false;
        continue;
      }
      std::memcpy(buffer + filled * layout.e, element, layout.e);
      if (++filled == perChunk) {
        if (!writeElements(file, buffer, layout.e, filled)) return false;
        filled = 0;
      }
    }
    if (filled > 0 && !writeElements(file, buffer, layout.e, filled)) return false;
  }
  return std::fflush(file) == 0;
}

// The heap could not hold the reorder buffer: the real part goes through a scratch file while
// the imaginary part, if any, is reordered into the real part's old buffer. The scratch file
// gets a fresh name of its own, so that nothing standing in the directory is touched, and it
// is removed on every path. A failure leaves errno at its cause.
const char *reorderThroughSpillFile(LogVariable *var, const Layout &layout, size_t bytes) {
  char prefix[VAR_NAME_SIZE + 2];
  std::snprintf(prefix, sizeof prefix, "%s.", var->entry.varName);
  char spillName[sizeof prefix + 8 + sizeof SPILL_SUFFIX];
  const int fd = sxi_CreateUniqueFile(prefix, SPILL_SUFFIX, 0600, spillName, sizeof spillName);
  FILE *file = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (file == nullptr) {
    const int error = errno;
    if (fd >= 0) {
      close(fd);
      unlink(spillName);
    }
    std::fprintf(stderr, "*** Error opening %s", spillName);
    errno = error;
    return SPILL_FAILURE;
  }
  errno = 0;
  bool ok = writeSpill(file, var->entry.realData, layout);
  if (!ok) {
    const int error = errno;
    std::fprintf(stderr, "*** Error writing to %s", spillName);
    errno = error;
  } else {
    if (var->entry.complexFlag) {
      transposeInTimeOrder(var->entry.imagData, var->entry.realData, layout.used, layout.cols,
                           layout.first, layout.e);
      std::swap(var->entry.realData, var->entry.imagData);
    }
    ok = std::fseek(file, 0, SEEK_SET) == 0 &&
         std::fread(var->entry.realData, 1, bytes, file) == bytes;
    if (!ok) {
      const int error = errno != 0 ? errno : EIO; // a short read is a file cut under us
      std::fprintf(stderr, "*** Error reading from %s", spillName);
      errno = error;
    }
  }
  const int error = errno;
  std::fclose(file);
  unlink(spillName);
  errno = error;
  return ok ? nullptr : SPILL_FAILURE;
}

const char *reorderToColumnMajor(LogVariable *var, const Layout &layout) {
  LogEntry &entry = var->entry;
  // The buffer holds these bytes already, so the product fits; it is checked all the same.
  size_t bytes = 0;
  void *reordered = nullptr;
  if (sxi_MultiplySizes(layout.used, layout.cols, layout.e, &bytes))
    reordered = sx_HeapAlloc(bytes);
  if (reordered == nullptr) return reorderThroughSpillFile(var, layout, bytes);

  transposeInTimeOrder(entry.realData, reordered, layout.used, layout.cols, layout.first, layout.e);
  if (entry.complexFlag) {
    transposeInTimeOrder(entry.imagData, entry.realData, layout.used, layout.cols, layout.first,
                         layout.e);
    sx_HeapFree(entry.imagData);
    entry.imagData = entry.realData;
  } else {
    sx_HeapFree(entry.realData);
  }
  entry.realData = reordered;
  return nullptr;
}

// Closes up the value-dimensions columns after the variable's rows were cut to `used`.
void trimValueDimensions(ValueDimensionsLog *valueDimensions, size_t oldRows, size_t used) {
  valueDimensions->nRows = static_cast<int32_t>(used);
  if (valueDimensions->data == nullptr) return;
  for (int32_t k = 1; k < valueDimensions->nCols; ++k)
    std::memmove(valueDimensions->data + size_t(k) * used,
                 valueDimensions->data + size_t(k) * oldRows, used * sizeof(double));
}
} // namespace

HeldRows sxi_HeldRowsOf(const LogVariable *var) {
  const int32_t used = std::max(0, var->wrapCount != 0 ? var->entry.nRows : var->rowIdx);
  const bool rotate = var->wrapCount > 0 && var->rowIdx != 0 && used > 0;
  return {size_t(used), rotate ? size_t(var->rowIdx) % size_t(used) : 0};
}

void sxi_CountLoggedRows(LogVariable *var, uint8_t verbose) {
  // Saturated: a long run on a small circular buffer can overflow the 32-bit count.
  const int64_t logged = int64_t{var->rowIdx} + int64_t{var->wrapCount} * var->entry.nRows;
  var->rowsLogged = logged > INT32_MAX ? INT32_MAX : static_cast<int32_t>(logged);
  const bool wrapped = var->wrapCount > 1 || (var->wrapCount == 1 && var->rowIdx != 0);
  if (!wrapped || !verbose) return;
  std::printf("*** Log variable %s has wrapped %d times\n    using a circular buffer of size %d\n",
              var->entry.varName, var->wrapCount, var->entry.nRows);
  if (var->defaultBufferUsed)
    std::printf("*** To avoid wrapping, explicitly specify a\n    buffer size of %d in your "
                "Dynagram model\n    by adding OPTS=\"-DDEFAULT_BUFFER_SIZE=%d\"\n    as an "
                "argument to the ConfigSet MakeCommand\n    parameter\n",
                var->rowsLogged, var->rowsLogged);
}

const char *sx_PrepareLogVarForWrite(LogVariable *var, uint8_t verbose) {
  SX_ASSERT_LOG_VAR(var, "the preparation for the file");
  LogEntry &entry = var->entry;
  sxi_CountLoggedRows(var, verbose);
  const HeldRows held = sxi_HeldRowsOf(var);
  const Layout layout{held.used, size_t(std::max(0, entry.nCols)), held.first, entry.elementSize};
  if (entry.nDims < 2 && layout.cols > 1 && layout.used > 1 && layout.e > 0) {
    // Column-major order; a due rotation is folded in.
    const char *failure = reorderToColumnMajor(var, layout);
    if (failure != nullptr) return failure;
  } else if (layout.first != 0) {
    const size_t rowBytes = layout.cols * layout.e;
    rotateRows(entry.realData, layout.used, rowBytes, layout.first);
    if (entry.complexFlag) rotateRows(entry.imagData, layout.used, rowBytes, layout.first);
  }
  ValueDimensionsLog *valueDimensions = var->valueDimensions;
  if (layout.first != 0 && valueDimensions != nullptr && valueDimensions->data != nullptr)
    for (int32_t k = 0; k < valueDimensions->nCols; ++k)
      rotateRows(valueDimensions->data + size_t(k) * layout.used, layout.used, sizeof(double),
                 layout.first);
  if (var->wrapCount > 0) var->rowIdx = 0;

  if (var->rowsLogged < entry.nRows) {
    const size_t oldRows = size_t(entry.nRows);
    entry.nRows = var->rowsLogged;
    if (valueDimensions != nullptr) trimValueDimensions(valueDimensions, oldRows, layout.used);
  }
  // A bare companion has a shape and no data: it takes the rows held whether or not they were
  // cut, so that it reads as rows x 0 beside its values in every case.
  if (valueDimensions != nullptr && valueDimensions->data == nullptr && valueDimensions->nCols == 0)
    valueDimensions->nRows = entry.nRows;
  return nullptr;
}

void sxi_RotateRowsLeft(void *data, size_t rows, size_t rowBytes, size_t first) {
  rotateRows(data, rows, rowBytes, first);
}
