// The one assembler of expected array-file bytes, little-endian, built by the tests from the
// file format's description alone and never through the writer under test; and the file a
// normal run of this program leaves, with a comparison that names the first differing byte.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace support {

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
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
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

extern const char normalRunOutput[]; // standard output of a normal run
extern const char outputFileName[];  // "protomod.qnt"

// protomod.qnt after a normal run: the header and the 251 x 1 double matrix sx_tout.
std::string runFile();

// Empty when equal; otherwise the sizes and the offset of the first differing byte.
std::string difference(const std::string &actual, const std::string &wanted);

} // namespace support
