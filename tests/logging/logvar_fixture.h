// Test fixture: a log variable built by hand through the heap seam, shaped the way creation
// shapes one, so that append and growth tests do not depend on creation.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "logging/heap.h"
#include "logging/logvar.h"

namespace fixture {

// Bytes of one element of each built-in type, ids 0 to 8.
inline size_t elementBytes(BuiltInTypeId type) {
  static const size_t sizes[] = {8, 4, 1, 1, 2, 2, 4, 4, 1};
  return type >= 0 && type <= 8 ? sizes[type] : 0;
}

struct Shape {
  const char *name = "var";
  BuiltInTypeId dataType = BUILTIN_DOUBLE;
  int32_t nRows = 1;
  int32_t nCols = 1;
  int32_t complex = 0;
  int32_t growable = 1;
  int32_t decimation = 1;
  int32_t frameSize = 0;                      // above 0: frame data with this many rows per frame
  std::vector<int32_t> dims = {};             // the maximum dimensions; empty means {nCols}
  const TypeConversion *conversion = nullptr; // null: copied unconverted
  // A full value-dimensions companion when set: one pointer and one width per column.
  const void *const *dimValuePtrs = nullptr;
  const int32_t *dimValueSizes = nullptr;
  int32_t companionCols = 0;
};

// Released with sx_FreeLogVarChain, which frees every block such a variable owns.
inline LogVariable *make(const Shape &shape) {
  auto *var = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  LogEntry &entry = var->entry;
  std::strncpy(entry.varName, shape.name, VAR_NAME_SIZE - 1);
  entry.nRows = shape.nRows;
  entry.nCols = shape.nCols;
  entry.dataType = shape.dataType;
  entry.elementSize = elementBytes(shape.dataType);
  size_t bytes =
      static_cast<size_t>(shape.nRows) * static_cast<size_t>(shape.nCols) * entry.elementSize;
  entry.realData = sx_HeapAllocZeroed(bytes, 1);
  if (shape.complex) entry.imagData = sx_HeapAllocZeroed(bytes, 1);
  std::vector<int32_t> dims = shape.dims.empty() ? std::vector<int32_t>{shape.nCols} : shape.dims;
  entry.nDims = static_cast<int32_t>(dims.size());
  entry.dims = entry.nDims <= 2
                   ? entry.dimsStore
                   : static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
  for (size_t k = 0; k < dims.size(); ++k)
    entry.dims[k] = dims[k];
  if (shape.conversion) {
    entry.conversion = *shape.conversion;
  } else {
    entry.conversion = TypeConversion{0, shape.dataType, shape.dataType, 0, 0, 0, 1.0, 0, 0.0};
  }
  entry.logicalFlag = shape.dataType == BUILTIN_BOOLEAN ? LOGICAL_FLAG : 0;
  entry.complexFlag = shape.complex ? COMPLEX_FLAG : 0;
  entry.frameData = shape.frameSize > 0 ? 1 : 0;
  entry.frameSize = shape.frameSize > 0 ? shape.frameSize : 1;
  if (shape.dimValuePtrs) {
    auto *companion =
        static_cast<ValueDimensionsLog *>(sx_HeapAllocZeroed(1, sizeof(ValueDimensionsLog)));
    std::strcpy(companion->varName, "valueDimensions");
    companion->nRows = shape.nRows;
    companion->nCols = shape.companionCols;
    companion->dimValuePtrs = shape.dimValuePtrs;
    companion->dimValueSizes = shape.dimValueSizes;
    companion->data = static_cast<double *>(sx_HeapAllocZeroed(
        static_cast<size_t>(shape.nRows) * static_cast<size_t>(shape.companionCols),
        sizeof(double)));
    var->valueDimensions = companion;
    var->dimIndex = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
    var->strides = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
    var->currentStrides = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
  }
  var->growable = shape.growable;
  var->decimation = shape.decimation;
  var->hitCount = -1;
  return var;
}

// Element number index of a buffer, read as T.
template <typename T> T at(const void *buffer, size_t index) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(buffer) + index * sizeof(T), sizeof(T));
  return value;
}

template <typename T> void put(void *buffer, size_t index, T value) {
  std::memcpy(static_cast<unsigned char *>(buffer) + index * sizeof(T), &value, sizeof(T));
}

template <typename T> std::vector<T> row(const void *buffer, int32_t rowIndex, int32_t nCols) {
  std::vector<T> values;
  for (int32_t j = 0; j < nCols; ++j)
    values.push_back(at<T>(buffer, static_cast<size_t>(rowIndex) * nCols + j));
  return values;
}

inline uint64_t bitsOf(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline uint32_t bitsOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

} // namespace fixture
