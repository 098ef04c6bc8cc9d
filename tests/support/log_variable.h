// The one maker of log variables built by hand through the heap seam, shaped the way creation
// shapes them, so that append, growth, preparation and writer tests do not depend on creation;
// what an appender leaves in one; and typed reads and writes of raw buffers.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "logging/logvar.h"

namespace support {

// Bytes of one element of each built-in type, ids 0 to 8; 0 for any other id.
size_t elementBytes(BuiltInTypeId type);

struct LogVariableShape {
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
  size_t elementSize = 0; // 0: the type's size
  int32_t arrayClass = 0; // the class the writer is given
  uint8_t bufferFill = 0; // the byte the buffers start with; not 0 shows what was never written
};

// Released with sx_FreeLogVarChain, which frees every block such a variable owns.
LogVariable *makeLogVariable(const LogVariableShape &shape);

// A full value-dimensions companion of `nCols` columns without current-size pointers (data
// column-major, nRows rows), or a bare one when nCols is 0.
void addValueDimensions(LogVariable *var, int32_t nCols);

// What an appender leaves after `count` rows: row k, column c holds elementByte(k, c, b, part)
// in byte b of its element (part 0 real, 1 imaginary); current sizes get sizeValue(k, column).
void appendRows(LogVariable *var, int64_t count);
uint8_t elementByte(int64_t row, size_t column, size_t byte, int part);
double sizeValue(int64_t row, int32_t column);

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

} // namespace support
