// Helpers of the array-file tests: a byte assembler for expected file contents, streams that
// refuse writes, and log variables built by hand through the heap seam.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "logging/logvar.h"

namespace fixtures {

// Little-endian bytes, assembled by the tests from the file format's description alone.
struct Bytes {
  std::vector<uint8_t> bytes;
  Bytes &u8(uint8_t value);
  Bytes &u16(uint16_t value);
  Bytes &u32(uint32_t value);
  Bytes &i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
  Bytes &f64(double value);
  Bytes &f32(float value);
  Bytes &raw(const void *data, size_t n);
  Bytes &text(const std::string &s) { return raw(s.data(), s.size()); }
  Bytes &zeros(size_t n);
  Bytes &append(const Bytes &other) { return raw(other.bytes.data(), other.bytes.size()); }
  size_t size() const { return bytes.size(); }
};

// A data element: the small form for 0 to 4 data bytes, else the normal form with padding.
Bytes element(uint32_t type, const Bytes &data);
// A matrix element: flags, dimensions, name, then the given contents.
Bytes matrix(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
             const Bytes &contents);
// The field-name width and the NUL-padded field names of a structure.
Bytes fieldNames(const std::vector<std::string> &names);
Bytes doubles(const std::vector<double> &values);
Bytes header();
constexpr uint32_t DOUBLE_FLAGS = 6;
constexpr uint32_t STRUCT_FLAGS = 2;
constexpr uint32_t CHAR_FLAGS = 4;
Bytes doubleMatrix(const std::string &name, int32_t rows, int32_t cols,
                   const std::vector<double> &values);
// A text matrix: 1 x n, or 0 x 0 for an empty text, one 16-bit unit per character.
Bytes textMatrix(const std::string &name, const std::string &chars);
Bytes emptySignals(); // the 1 x 0 signals array of a structure without signals

bool pathExists(const std::string &name); // the path itself, a dangling symlink included

// The eight-character tags of fresh spill-file names ("v.1a2b3c4d_zqb_vyd.vyd") shown as
// "########", so that messages naming them compare as text; a name of another form stays.
std::string maskSpillTags(const std::string &text);

// A working directory that no longer exists for the object's life, so that every file
// created under a plain name fails (ENOENT), for root as for anyone. The previous working
// directory is restored at the end.
class RemovedWorkingDirectory {
public:
  RemovedWorkingDirectory();
  ~RemovedWorkingDirectory();
  RemovedWorkingDirectory(const RemovedWorkingDirectory &) = delete;
  RemovedWorkingDirectory &operator=(const RemovedWorkingDirectory &) = delete;
  bool ready() const { return removed; }

private:
  std::string previous;
  bool removed = false;
};

// An unbuffered stream that accepts `limit` bytes and refuses every byte after them.
struct WriteLimit {
  size_t limit;
  size_t written = 0;
};
FILE *openLimitedStream(WriteLimit *limit);

// A memory stream whose bytes are taken when it is closed.
class MemoryStream {
public:
  MemoryStream();
  ~MemoryStream();
  FILE *stream() const { return file; }
  std::vector<uint8_t> close();

private:
  FILE *file;
  char *buffer = nullptr;
  size_t length = 0;
};

// A matrix log variable as creation leaves it, taken through the heap seam: zero-filled
// record, buffers of nRows x nCols elements, dims in dimsStore (or owned when nDims > 2).
LogVariable *newLogVariable(const char *name, BuiltInTypeId type, size_t elementSize,
                            int32_t arrayClass, int32_t nRows, int32_t nCols, bool complex,
                            const std::vector<int32_t> &dims = {});
// A full value-dimensions companion of `nCols` columns (data column-major, nRows rows), or
// a bare one when nCols is 0.
void addValueDimensions(LogVariable *var, int32_t nCols);
// Released with sx_FreeLogVarChain, which frees every block such a variable owns.

// What an appender leaves after `count` rows: row k, column c holds elementByte(k, c, b, part)
// in byte b of its element (part 0 real, 1 imaginary); current sizes get sizeValue(k, column).
void appendRows(LogVariable *var, int64_t count);
uint8_t elementByte(int64_t row, size_t column, size_t byte, int part);
double sizeValue(int64_t row, int32_t column);

} // namespace fixtures
