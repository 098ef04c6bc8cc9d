// The one assembler of expected array-file bytes, in either byte order, built by the tests from
// the file format's layout rules alone (8-byte tags, the small form for data of 4 bytes or
// less, zero padding to a multiple of 8) and never through the writer or the reader under test;
// and the file a normal run of this program leaves, with a comparison that names the first
// differing byte. Every builder writes little-endian unless `big` asks for big-endian.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

namespace support {

// Data types of elements, and the array flags beside the class.
constexpr uint32_t INT8 = 1, UINT8 = 2, INT16 = 3, UINT16 = 4, INT32 = 5, UINT32 = 6, SINGLE = 7,
                   DOUBLE = 9, INT64 = 12, UINT64 = 13, MATRIX = 14, COMPRESSED = 15, UTF8 = 16,
                   UTF16 = 17, UTF32 = 18;
constexpr uint32_t LOGICAL = 0x200, GLOBAL = 0x400, COMPLEX = 0x800;
// The flags word of a double, a structure and a character matrix (the class alone).
constexpr uint32_t DOUBLE_FLAGS = 6;
constexpr uint32_t STRUCT_FLAGS = 2;
constexpr uint32_t CHAR_FLAGS = 4;

// Bytes appended in order; numbers in the byte order `bigEndian` names.
struct Bytes {
  std::vector<uint8_t> bytes;
  bool bigEndian = false;

  Bytes() = default;
  Bytes(std::initializer_list<uint8_t> list) : bytes(list) {}
  template <typename Iterator> Bytes(Iterator first, Iterator last) : bytes(first, last) {}
  static Bytes inOrder(bool big) {
    Bytes out;
    out.bigEndian = big;
    return out;
  }

  // The low `width` bytes of value, most significant first when big-endian.
  Bytes &put(uint64_t value, int width);
  Bytes &u8(uint8_t value) { return put(value, 1); }
  Bytes &u16(uint16_t value) { return put(value, 2); }
  Bytes &u32(uint32_t value) { return put(value, 4); }
  Bytes &u64(uint64_t value) { return put(value, 8); }
  Bytes &i32(int32_t value) { return u32(static_cast<uint32_t>(value)); }
  Bytes &f64(double value);
  Bytes &f32(float value);
  Bytes &raw(const void *data, size_t n);
  Bytes &text(const std::string &s) { return raw(s.data(), s.size()); }
  Bytes &zeros(size_t n);
  Bytes &append(const Bytes &other) { return raw(other.bytes.data(), other.bytes.size()); }
  Bytes &operator+=(const Bytes &other) { return append(other); }

  size_t size() const { return bytes.size(); }
  bool empty() const { return bytes.empty(); }
  const uint8_t *data() const { return bytes.data(); }
  uint8_t *data() { return bytes.data(); }
  uint8_t &operator[](size_t i) { return bytes[i]; }
  uint8_t operator[](size_t i) const { return bytes[i]; }
  auto begin() const { return bytes.begin(); }
  auto end() const { return bytes.end(); }
  void resize(size_t n) { bytes.resize(n); }
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
  bool operator==(const Bytes &other) const { return bytes == other.bytes; }
};
inline Bytes operator+(Bytes a, const Bytes &b) {
  return a += b;
}
// Failures show the bytes, not the object's memory.
void PrintTo(const Bytes &bytes, std::ostream *out);

// Files made faulty: the 4-byte word at offset replaced; copies of b cut to length bytes, with
// one word or one byte replaced.
void set32(Bytes &b, size_t offset, uint32_t value, bool big = false);
inline Bytes cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}
inline Bytes patch32(Bytes b, size_t offset, uint32_t value, bool big = false) {
  set32(b, offset, value, big);
  return b;
}
inline Bytes patchByte(Bytes b, size_t offset, uint8_t value) {
  b[offset] = value;
  return b;
}

// Values of one width, encoded one after the other.
template <typename T> Bytes values(const std::vector<T> &list, bool big = false) {
  Bytes out = Bytes::inOrder(big);
  for (T v : list) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v); // the host is little-endian: the low bytes hold the value
    out.put(bits, sizeof v);
  }
  return out;
}
Bytes doubles(const std::vector<double> &list, bool big = false);

// The element type that stores values of T: each unsigned integer type follows the signed
// one of its width.
template <typename T> constexpr uint32_t typeOf() {
  static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? SINGLE : DOUBLE;
  const uint32_t signedType = sizeof(T) == 1   ? INT8
                              : sizeof(T) == 2 ? INT16
                              : sizeof(T) == 4 ? INT32
                                               : INT64;
  return signedType + (std::is_unsigned_v<T> ? 1 : 0);
}
// Values of one C type: their element type, and their bytes in the order asked for.
struct Stored {
  uint32_t type;
  std::function<Bytes(bool big)> bytes;
};
template <typename T> Stored stored(std::vector<T> list) {
  return {typeOf<T>(), [list](bool big) { return values(list, big); }};
}

// The 128-byte header: text, spaces, version 0x0100 and the byte-order mark.
Bytes header(bool big = false);
// A data element: the small form for 0 to 4 data bytes, else the normal form with padding.
Bytes element(uint32_t type, const Bytes &data, bool big = false);
// A matrix element around contents already assembled.
Bytes matrixElement(const Bytes &contents, bool big = false);
// Array flags (second word: the nonzeros of a sparse matrix), dimensions and name: the start
// of every matrix's contents.
Bytes matrixStart(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
                  bool big = false, uint32_t second = 0);
// A matrix element: flags, dimensions, name, then the given contents.
Bytes matrix(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
             const Bytes &contents, bool big = false);
// The field-name width and the NUL-padded field names of a structure.
Bytes fieldNames(const std::vector<std::string> &names, bool big = false);

// A numeric or character matrix; imag is written only when flags say complex.
Bytes numeric(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
              uint32_t type, const Bytes &real, bool big = false, const Bytes &imag = {});
Bytes doubleMatrix(const std::string &name, int32_t rows, int32_t cols,
                   const std::vector<double> &values, bool big = false);
Bytes doubleMatrix(const std::vector<int32_t> &dims, const std::string &name,
                   const std::vector<double> &values, bool big = false);
// A text matrix: 1 x n, or 0 x 0 for an empty text, one 16-bit unit per byte of chars.
Bytes textMatrix(const std::string &name, const std::string &chars, bool big = false);
// Text as 8-, 16- or 32-bit units of code points, in the file's byte order.
Bytes utf8(const std::u32string &s);
Bytes utf16(const std::u32string &s, bool big = false);
Bytes utf32(const std::u32string &s, bool big = false);
// A character row of the given text stored as `type` (UTF8, UTF16 or UTF32).
Bytes encodedText(const std::string &name, const std::u32string &s, uint32_t type,
                  bool big = false);
// A structure (array): the field values element after element, the fields in name order.
Bytes structure(const std::vector<int32_t> &dims, const std::string &name,
                const std::vector<std::string> &names, const std::vector<Bytes> &fields,
                bool big = false);
Bytes emptySignals(); // the 1 x 0 signals array of a structure without signals
// A cell array: the cells' matrix elements, column-major, after the common start.
Bytes cell(const std::vector<int32_t> &dims, const std::string &name,
           const std::vector<Bytes> &cells, bool big = false, uint32_t flags = 1);
// A sparse matrix: nonzeros in the flags' second word, row indices, column starts, the real
// values and, with COMPLEX, the imaginary ones, all stored as `type`.
Bytes sparse(uint32_t flags, int32_t rows, int32_t columns, const std::string &name,
             const std::vector<int32_t> &rowIndices, const std::vector<int32_t> &columnStarts,
             uint32_t type, const Bytes &real, bool big = false, const Bytes &imag = {});

extern const char normalRunOutput[]; // standard output of a normal run
extern const char outputFileName[];  // "protomod.qnt"

// protomod.qnt after a normal run: the header and the 251 x 1 double matrix sx_tout.
std::string runFile();

// Empty when equal; otherwise the sizes and the offset of the first differing byte.
std::string difference(const std::string &actual, const std::string &wanted);

} // namespace support
