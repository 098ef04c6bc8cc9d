// Helpers of the array-file tests: byte assembly, refusing streams and
// hand-built log variables.
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>

#include "logging/heap.h"

namespace fixtures {

// Builds the byte sequences and log variables that tests compare or feed in, and sets up streams
// and a working directory that fail on demand. The byte appenders return their own object, so
// calls chain, and the wider integers and floats are split down to single bytes. Elements are made
// from such byte runs and nested into matrices, each with its size written ahead of its data. For
// log variables, the order is creation, then the optional companion, then appended rows, which
// fill both from the same row counter.
Bytes &Bytes::u8(uint8_t value) {
  bytes.push_back(value);
  return *this;
}
Bytes &Bytes::u16(uint16_t value) {
  // The low byte goes first, whatever the host's byte order: 0x1234 is appended as 34 12.
  return u8(uint8_t(value)).u8(uint8_t(value >> 8));
}
Bytes &Bytes::u32(uint32_t value) {
  return u16(uint16_t(value)).u16(uint16_t(value >> 16));
}
Bytes &Bytes::f64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return u32(uint32_t(bits)).u32(uint32_t(bits >> 32));
}
Bytes &Bytes::f32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return u32(bits);
}
Bytes &Bytes::raw(const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  bytes.insert(bytes.end(), p, p + n);
  return *this;
}
Bytes &Bytes::zeros(size_t n) {
  bytes.insert(bytes.end(), n, 0);
  return *this;
}

Bytes element(uint32_t type, const Bytes &data) {
  Bytes out;
  // Small form: type and size share four bytes and the data is filled up to four, so 3 data bytes
  // give 4 + 3 + 1 = 8 bytes.
  if (data.size() <= 4) {
    out.u16(uint16_t(type)).u16(uint16_t(data.size())).append(data).zeros(4 - data.size());
    return out;
  }
  out.u32(type).u32(uint32_t(data.size())).append(data);
  // The size field leaves the padding out. Ten data bytes get 6 zeros; the outer % 8 keeps a
  // multiple of 8 from getting 8 more.
  return out.zeros((8 - data.size() % 8) % 8);
}

Bytes matrix(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
             const Bytes &contents) {
  // The body is assembled first because its byte count has to precede it.
  Bytes body;
  body.append(element(6, Bytes().u32(flags).u32(0)));
  Bytes dimBytes;
  for (int32_t d : dims)
    dimBytes.i32(d);
  body.append(element(5, dimBytes));
  body.append(element(1, Bytes().text(name)));
  body.append(contents);
  Bytes out;
  out.u32(14).u32(uint32_t(body.size())).append(body);
  return out;
}

Bytes fieldNames(const std::vector<std::string> &names) {
  Bytes table;
  // Each name takes a 64-byte slot and must not be longer, since the unsigned subtraction would
  // wrap. No names give an element of size 0.
  for (const std::string &name : names)
    table.text(name).zeros(64 - name.size());
  Bytes out;
  out.u16(5).u16(4).i32(64); // the width, always in the small form
  return out.append(element(1, table));
}

Bytes doubles(const std::vector<double> &values) {
  Bytes out;
  for (double v : values)
    out.f64(v);
  return out;
}

Bytes header() {
  Bytes out;
  out.text("QUENTO 5.0 QNT-file");
  // 19 characters of text and 105 spaces make 124 bytes; the four bytes below bring the header to
  // 128.
  out.text(std::string(105, ' '));
  return out.u8(0x00).u8(0x01).u8(0x49).u8(0x4D);
}

Bytes doubleMatrix(const std::string &name, int32_t rows, int32_t cols,
                   const std::vector<double> &values) {
  return matrix(DOUBLE_FLAGS, {rows, cols}, name, element(9, doubles(values)));
}

Bytes textMatrix(const std::string &name, const std::string &chars) {
  Bytes units;
  // Unsigned, so that a byte above 0x7F is not sign-extended: 0xE9 becomes the unit 0x00E9.
  for (unsigned char ch : chars)
    units.u16(ch);
  return matrix(CHAR_FLAGS, {chars.empty() ? 0 : 1, int32_t(chars.size())}, name,
                element(4, units));
}

Bytes emptySignals() {
  return matrix(STRUCT_FLAGS, {1, 0}, "signals", fieldNames({}));
}

bool pathExists(const std::string &name) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0;
}

std::string maskSpillTags(const std::string &text) {
  static const std::regex tag("\\.[0-9a-f]{8}_zqb_vyd\\.vyd");
  return std::regex_replace(text, tag, ".########_zqb_vyd.vyd");
}

RemovedWorkingDirectory::RemovedWorkingDirectory() {
  std::error_code failed;
  previous = std::filesystem::current_path(failed).string();
  if (failed) return;
  char pattern[] = "removed_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  // An absolute path, because rmdir runs after chdir, when the relative name would be looked up
  // inside the new directory.
  const std::string path = previous + "/" + pattern;
  removed = chdir(path.c_str()) == 0 && rmdir(path.c_str()) == 0;
}

RemovedWorkingDirectory::~RemovedWorkingDirectory() {
  // Going on in a wrong directory would mislead every later test, so a failed return ends the
  // process.
  if (!previous.empty() && chdir(previous.c_str()) != 0) std::abort();
}

namespace {
ssize_t limitedWrite(void *cookie, const char *, size_t size) {
  auto *limit = static_cast<WriteLimit *>(cookie);
  // A write that crosses the limit is accepted in part: with limit 10 and 8 written, 5 bytes give
  // 2. So written never exceeds limit and the subtraction cannot wrap.
  const size_t accepted = std::min(size, limit->limit - limit->written);
  limit->written += accepted;
  return accepted == 0 ? -1 : ssize_t(accepted);
}
} // namespace

FILE *openLimitedStream(WriteLimit *limit) {
  cookie_io_functions_t functions{nullptr, limitedWrite, nullptr, nullptr};
  FILE *stream = fopencookie(limit, "w", functions);
  // Without a buffer, a refusal shows at the write itself, not at a later flush or close. The
  // stream keeps the pointer, so limit must outlive it.
  if (stream != nullptr) setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

MemoryStream::MemoryStream() : file(open_memstream(&buffer, &length)) {}

MemoryStream::~MemoryStream() {
  if (file != nullptr) std::fclose(file);
  std::free(buffer);
}

std::vector<uint8_t> MemoryStream::close() {
  // Closing brings buffer and length up to date, so it comes before the copy. The null file then
  // stops the destructor from closing again; the buffer is freed there.
  std::fclose(file);
  file = nullptr;
  return std::vector<uint8_t>(buffer, buffer + length);
}

LogVariable *newLogVariable(const char *name, BuiltInTypeId type, size_t elementSize,
                            int32_t arrayClass, int32_t nRows, int32_t nCols, bool complex,
                            const std::vector<int32_t> &dims) {
  auto *var = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  LogEntry &entry = var->entry;
  // The record is zero-filled, so a name cut here still ends in NUL.
  std::strncpy(entry.varName, name, VAR_NAME_SIZE - 1);
  entry.nRows = nRows;
  entry.nCols = nCols;
  entry.nDims = dims.empty() ? 1 : int32_t(dims.size());
  entry.dims = entry.dimsStore;
  if (dims.size() > 2)
    entry.dims = static_cast<int32_t *>(sx_HeapAllocZeroed(dims.size(), sizeof(int32_t)));
  if (dims.empty())
    entry.dims[0] = nCols;
  else
    std::copy(dims.begin(), dims.end(), entry.dims);
  const size_t bytes = size_t(nRows) * size_t(nCols) * elementSize;
  entry.realData = sx_HeapAlloc(bytes);
  // A non-zero fill makes elements that were never written stand out from logged zeros.
  std::memset(entry.realData, 0xEE, bytes);
  if (complex) {
    entry.imagData = sx_HeapAlloc(bytes);
    std::memset(entry.imagData, 0xEE, bytes);
    entry.complexFlag = COMPLEX_FLAG;
  }
  entry.dataType = type;
  entry.elementSize = elementSize;
  entry.arrayClass = arrayClass;
  entry.logicalFlag = type == BUILTIN_BOOLEAN ? LOGICAL_FLAG : 0;
  var->decimation = 1;
  var->hitCount = -1;
  return var;
}

void addValueDimensions(LogVariable *var, int32_t nCols) {
  auto *companion =
      static_cast<ValueDimensionsLog *>(sx_HeapAllocZeroed(1, sizeof(ValueDimensionsLog)));
  std::strcpy(companion->varName, "valueDimensions");
  // With nCols 0 the data pointer stays null, and appendRows then writes no sizes.
  if (nCols > 0) {
    companion->nRows = var->entry.nRows;
    companion->nCols = nCols;
    companion->data = static_cast<double *>(
        sx_HeapAllocZeroed(size_t(var->entry.nRows) * size_t(nCols), sizeof(double)));
  }
  var->valueDimensions = companion;
}

uint8_t elementByte(int64_t row, size_t column, size_t byte, int part) {
  // A repeatable pattern from the position alone, so tests can recompute any byte. The shifts fold
  // high bits into the low byte: row 0, column 0, byte 1, part 0 gives 0x2F ^ 0xA7 ^ 0x01 = 0x89.
  const uint64_t mix = uint64_t(row) * 0x9E3779B1u + column * 0x85EBCA77u + byte * 0x27D4EB2Fu +
                       uint64_t(part) * 0x165667B1u;
  return uint8_t((mix ^ (mix >> 13) ^ (mix >> 29)) & 0xFF);
}

double sizeValue(int64_t row, int32_t column) {
  // Row 1234 of column 2 gives 234 + 2000 = 2234; values repeat every 1000 rows.
  return double(row % 1000) + 1000.0 * column;
}

void appendRows(LogVariable *var, int64_t count) {
  LogEntry &entry = var->entry;
  const size_t e = entry.elementSize, cols = size_t(entry.nCols);
  for (int64_t k = 0; k < count; ++k) {
    // The wrap waits for the next row, so an exactly full buffer keeps rowIdx == nRows. With nRows
    // 2, three rows leave rowIdx 1, wrapCount 1 and row k = 2 in slot 0. k restarts at 0 on each
    // call.
    if (var->rowIdx == entry.nRows) {
      var->rowIdx = 0;
      ++var->wrapCount;
    }
    const size_t row = size_t(var->rowIdx);
    for (size_t c = 0; c < cols; ++c)
      for (size_t b = 0; b < e; ++b) {
        // Elements lie row by row here, while the companion's sizes below lie column by column.
        static_cast<uint8_t *>(entry.realData)[(row * cols + c) * e + b] = elementByte(k, c, b, 0);
        if (entry.complexFlag)
          static_cast<uint8_t *>(entry.imagData)[(row * cols + c) * e + b] =
              elementByte(k, c, b, 1);
      }
    ValueDimensionsLog *companion = var->valueDimensions;
    if (companion != nullptr && companion->data != nullptr)
      for (int32_t c = 0; c < companion->nCols; ++c)
        companion->data[row + size_t(c) * size_t(companion->nRows)] = sizeValue(k, c);
    ++var->rowIdx;
  }
}
} // namespace fixtures
