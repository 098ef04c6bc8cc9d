// What the reader gives back, in the terms the reader's tests compare: bytes parsed and freed
// at the end of the test, a path looked up (a path not found fails the test), and a matrix's
// name, dimensions, values and character codes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qntread/qntread.h"
#include "support/file_bytes.h"

namespace support {

// The names of a suite's two instances, one per byte order (the parameter: big-endian).
inline std::string byteOrderName(const testing::TestParamInfo<bool> &info) {
  return info.param ? "BigEndian" : "LittleEndian";
}

// The matrix at path, or null; *element is the structure element the path selects.
inline const QntMatrix *findPath(const QntFile &file, const char *path,
                                 uint64_t *element = nullptr) {
  const QntMatrix *found = nullptr;
  uint64_t selected = QNT_WHOLE;
  char message[QNT_MESSAGE_SIZE];
  EXPECT_EQ(sx_QntFindPath(&file, path, &found, &selected, message, sizeof message), 0)
      << path << ": " << message;
  if (element) *element = selected;
  return found;
}

// Bytes parsed at once; the result is freed at the end of the test.
struct Parsed {
  QntFile file{};
  int32_t status;
  explicit Parsed(const Bytes &bytes) { status = sx_QntParse(bytes.data(), bytes.size(), &file); }
  ~Parsed() { sx_QntFree(&file); }
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  const QntMatrix &variable(uint32_t i) const { return file.matrices[i]; }
  const QntMatrix *find(const char *path, uint64_t *element = nullptr) const {
    return findPath(file, path, element);
  }
};

inline std::string nameOf(const QntMatrix &m) {
  return std::string(m.name, m.nameLength);
}
inline std::vector<uint32_t> dimsOf(const QntMatrix &m) {
  return {m.dims, m.dims + m.nDims};
}
// The values as doubles, the imaginary parts when imaginary is 1.
inline std::vector<double> doublesOf(const QntMatrix &m, uint8_t imaginary = 0) {
  std::vector<double> out;
  for (uint64_t i = 0; i < m.numElements; ++i)
    out.push_back(sx_QntGetDouble(&m, imaginary, i));
  return out;
}
// The character codes as stored; textOf narrows each to one byte.
inline std::u32string charsOf(const QntMatrix &m) {
  std::u32string out;
  for (uint64_t i = 0; i < m.numElements; ++i)
    out.push_back(static_cast<char32_t>(sx_QntGetBits(&m, 0, i)));
  return out;
}
inline std::string textOf(const QntMatrix &m) {
  std::string out;
  for (uint64_t i = 0; i < m.numElements; ++i)
    out.push_back(static_cast<char>(sx_QntGetBits(&m, 0, i)));
  return out;
}

inline std::string nameOf(const QntMatrix *m) {
  return nameOf(*m);
}
inline std::vector<uint32_t> dimsOf(const QntMatrix *m) {
  return dimsOf(*m);
}
inline std::vector<double> doublesOf(const QntMatrix *m, uint8_t imaginary = 0) {
  return doublesOf(*m, imaginary);
}
inline std::u32string charsOf(const QntMatrix *m) {
  return charsOf(*m);
}
inline std::string textOf(const QntMatrix *m) {
  return textOf(*m);
}

} // namespace support
