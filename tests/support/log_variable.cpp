// Hand-built log variables, every block taken through the heap seam.
#include "support/log_variable.h"

#include "logging/heap.h"

namespace support {

size_t elementBytes(BuiltInTypeId type) {
  static const size_t sizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1};
  return type >= 0 && type <= 8 ? sizes[type] : 0;
}

namespace {
void *buffer(size_t bytes, uint8_t fill) {
  // A zero fill comes from the zeroing allocator. Other fills are written by hand, and a refused
  // block is passed on as null.
  if (fill == 0) return sx_HeapAllocZeroed(bytes, 1);
  void *block = sx_HeapAlloc(bytes);
  if (block != nullptr) std::memset(block, fill, bytes);
  return block;
}
} // namespace

LogVariable *makeLogVariable(const LogVariableShape &shape) {
  auto *var = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  LogEntry &entry = var->entry;
  // The copy stops one character short of VAR_NAME_SIZE, and the zeroed record supplies the
  // terminator of a longer name.
  std::strncpy(entry.varName, shape.name, VAR_NAME_SIZE - 1);
  entry.nRows = shape.nRows;
  entry.nCols = shape.nCols;
  entry.dataType = shape.dataType;
  entry.elementSize = shape.elementSize != 0 ? shape.elementSize : elementBytes(shape.dataType);
  entry.arrayClass = shape.arrayClass;
  // Both factors are widened before the product, so it is not computed in 32 bits. 3 rows of 2
  // doubles give 3 * 2 * 8 = 48 bytes; the imaginary buffer has the same size.
  const size_t bytes =
      static_cast<size_t>(shape.nRows) * static_cast<size_t>(shape.nCols) * entry.elementSize;
  entry.realData = buffer(bytes, shape.bufferFill);
  if (shape.complex) entry.imagData = buffer(bytes, shape.bufferFill);
  std::vector<int32_t> dims = shape.dims.empty() ? std::vector<int32_t>{shape.nCols} : shape.dims;
  entry.nDims = static_cast<int32_t>(dims.size());
  // Up to two dimensions fit in the record's own dimsStore; three or more get a heap block.
  // freeLogVariable tells the two cases apart by comparing these pointers.
  entry.dims = entry.nDims <= 2
                   ? entry.dimsStore
                   : static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
  for (size_t k = 0; k < dims.size(); ++k)
    entry.dims[k] = dims[k];
  if (shape.conversion) {
    entry.conversion = *shape.conversion;
  } else {
    // The default is the identity: the same type on both sides, slope 1 and bias 0.
    entry.conversion = TypeConversion{.needsConversion = 0,
                                      .loggedTypeId = shape.dataType,
                                      .storedTypeId = shape.dataType,
                                      .chunkBits = 0,
                                      .chunkCount = 0,
                                      .isSigned = 0,
                                      .slope = 1.0,
                                      .exponent = 0,
                                      .bias = 0.0};
  }
  entry.logicalFlag = shape.dataType == BUILTIN_BOOLEAN ? LOGICAL_FLAG : 0;
  entry.complexFlag = shape.complex ? COMPLEX_FLAG : 0;
  entry.frameData = shape.frameSize > 0 ? 1 : 0;
  // A variable without frames still gets frame size 1, not 0; frameData tells the two apart.
  entry.frameSize = shape.frameSize > 0 ? shape.frameSize : 1;
  if (shape.dimValuePtrs) {
    auto *companion =
        static_cast<ValueDimensionsLog *>(sx_HeapAllocZeroed(1, sizeof(ValueDimensionsLog)));
    std::strcpy(companion->varName, "valueDimensions");
    companion->nRows = shape.nRows;
    companion->nCols = shape.companionCols;
    // Only the pointers are stored, so the caller's arrays must live as long as the variable uses
    // them.
    companion->dimValuePtrs = shape.dimValuePtrs;
    companion->dimValueSizes = shape.dimValueSizes;
    companion->data = static_cast<double *>(sx_HeapAllocZeroed(
        static_cast<size_t>(shape.nRows) * static_cast<size_t>(shape.companionCols),
        sizeof(double)));
    var->valueDimensions = companion;
    // The three scratch arrays have one entry per dimension, not per companion column.
    var->dimIndex = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
    var->strides = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
    var->currentStrides = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
  }
  var->growable = shape.growable;
  var->decimation = shape.decimation;
  var->hitCount = -1;
  return var;
}

void addValueDimensions(LogVariable *var, int32_t nCols) {
  auto *companion =
      static_cast<ValueDimensionsLog *>(sx_HeapAllocZeroed(1, sizeof(ValueDimensionsLog)));
  std::strcpy(companion->varName, "valueDimensions");
  // With nCols 0 the companion gets a name but no data, and appendRows then writes no current
  // sizes.
  if (nCols > 0) {
    companion->nRows = var->entry.nRows;
    companion->nCols = nCols;
    companion->data = static_cast<double *>(
        sx_HeapAllocZeroed(size_t(var->entry.nRows) * size_t(nCols), sizeof(double)));
  }
  var->valueDimensions = companion;
}

uint8_t elementByte(int64_t row, size_t column, size_t byte, int part) {
  // Each coordinate has its own multiplier, and the shifts below fold higher bits into the low
  // byte. Row 1 with the rest 0 gives B1 ^ BB ^ 04 = 0E in hexadecimal; row 0 gives 0 for the real
  // part and 2 for the imaginary part, so swapped parts show up.
  const uint64_t mix = uint64_t(row) * 0x9E3779B1u + column * 0x85EBCA77u + byte * 0x27D4EB2Fu +
                       uint64_t(part) * 0x165667B1u;
  return uint8_t((mix ^ (mix >> 13) ^ (mix >> 29)) & 0xFF);
}

double sizeValue(int64_t row, int32_t column) {
  // Row 1234 of column 2 gives 234 + 2000 = 2234. Rows 1000 apart repeat a value within a column,
  // but for rows from 0 up the columns never share one.
  return double(row % 1000) + 1000.0 * column;
}

// Values follow k, which restarts at 0 in each call, while the position goes on from the
// variable's rowIdx.
void appendRows(LogVariable *var, int64_t count) {
  LogEntry &entry = var->entry;
  const size_t e = entry.elementSize, cols = size_t(entry.nCols);
  for (int64_t k = 0; k < count; ++k) {
    // The wrap waits for the next row, so an exactly full buffer keeps rowIdx equal to nRows and
    // its old wrapCount. With 3 rows and count 5 on a fresh variable, rows 3 and 4 overwrite rows
    // 0 and 1, leaving rowIdx 2 and wrapCount 1.
    if (var->rowIdx == entry.nRows) {
      var->rowIdx = 0;
      ++var->wrapCount;
    }
    const size_t row = size_t(var->rowIdx);
    for (size_t c = 0; c < cols; ++c)
      for (size_t b = 0; b < e; ++b) {
        // Signal data is stored row by row: row 2, column 1 of 3 columns is element 7, at byte 56
        // for doubles.
        static_cast<uint8_t *>(entry.realData)[(row * cols + c) * e + b] = elementByte(k, c, b, 0);
        if (entry.complexFlag)
          static_cast<uint8_t *>(entry.imagData)[(row * cols + c) * e + b] =
              elementByte(k, c, b, 1);
      }
    // Current sizes are stored column by column instead: row 2, column 1 of 10 rows is index 12. A
    // bare companion has no data and is passed over.
    ValueDimensionsLog *companion = var->valueDimensions;
    if (companion != nullptr && companion->data != nullptr)
      for (int32_t c = 0; c < companion->nCols; ++c)
        companion->data[row + size_t(c) * size_t(companion->nRows)] = sizeValue(k, c);
    ++var->rowIdx;
  }
}

} // namespace support
