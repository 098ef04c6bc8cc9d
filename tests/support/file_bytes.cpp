// Expected array-file bytes, assembled with plain appends in the order a test asks for.
#include "support/file_bytes.h"

#include <cstring>

namespace support {

// Appends the low `width` bytes of value in this object's byte order. For 0x0100 with width 2,
// little-endian shifts by 0 then 8 and gives 00 01; big-endian shifts by 8 then 0 and gives 01 00.
Bytes &Bytes::put(uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (bigEndian ? width - 1 - i : i);
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  return *this;
}
// Goes through the integer bits so that put applies the byte order; copying the double directly
// would fix it to the machine's own.
Bytes &Bytes::f64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return u64(bits);
}
Bytes &Bytes::f32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return u32(bits);
}
// Bytes go in as they lie in memory, so the object's byte order has no effect here.
Bytes &Bytes::raw(const void *data, size_t n) {
  const auto *p = static_cast<const uint8_t *>(data);
  bytes.insert(bytes.end(), p, p + n);
  return *this;
}
Bytes &Bytes::zeros(size_t n) {
  bytes.insert(bytes.end(), n, 0);
  return *this;
}

// GoogleTest finds this function by its name and the argument's namespace, and uses it to show
// Bytes in failure messages.
void PrintTo(const Bytes &bytes, std::ostream *out) {
  static const char digits[] = "0123456789abcdef";
  *out << bytes.size() << " bytes:";
  for (uint8_t b : bytes.bytes)
    *out << ' ' << digits[b >> 4] << digits[b & 15];
}

// Overwrites four bytes in place without changing the size, so offset + 4 must not exceed the size
// of b.
void set32(Bytes &b, size_t offset, uint32_t value, bool big) {
  const Bytes word = Bytes::inOrder(big).u32(value);
  std::memcpy(b.data() + offset, word.data(), 4);
}

Bytes doubles(const std::vector<double> &list, bool big) {
  return values(list, big);
}

Bytes header(bool big) {
  Bytes out = Bytes::inOrder(big);
  out.text("QUENTO 5.0 QNT-file");
  out.text(std::string(105, ' '));    // spaces up to and including byte 123
  return out.u16(0x0100).u16(0x4D49); // version, and the mark that reads "IM" little-endian
}

// Up to four data bytes use the small form, which takes eight bytes in all, even for empty data.
// Longer data follows an eight-byte tag, whose count leaves out the padding.
Bytes element(uint32_t type, const Bytes &data, bool big) {
  Bytes out = Bytes::inOrder(big);
  if (data.size() <= 4) {
    // The small form: one word, the byte count in its upper half, the data in the next four.
    out.u32(type | static_cast<uint32_t>(data.size()) << 16).append(data);
    return out.zeros(4 - data.size());
  }
  out.u32(type).u32(static_cast<uint32_t>(data.size())).append(data);
  // The outer remainder keeps whole units unpadded: 12 bytes get 4 zeros, while 16 get 0 rather
  // than 8.
  return out.zeros((8 - data.size() % 8) % 8);
}

Bytes matrixElement(const Bytes &contents, bool big) {
  Bytes out = Bytes::inOrder(big);
  out.u32(MATRIX).u32(static_cast<uint32_t>(contents.size())).append(contents);
  // Contents are whole 8-byte units unless they end in a compressed element.
  return out.zeros((8 - contents.size() % 8) % 8);
}

// Flags, dimensions and name are the three elements that open a matrix. `second` fills the word
// beside the flags, which sparse uses for its number of row indices.
Bytes matrixStart(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
                  bool big, uint32_t second) {
  return element(UINT32, values<uint32_t>({flags, second}, big), big) +
         element(INT32, values(dims, big), big) + element(INT8, Bytes().text(name), big);
}

Bytes matrix(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
             const Bytes &contents, bool big) {
  return matrixElement(matrixStart(flags, dims, name, big) + contents, big);
}

Bytes fieldNames(const std::vector<std::string> &names, bool big) {
  Bytes table;
  // Each name is filled with zeros to 64 bytes. A name must not be longer than that, because the
  // unsigned subtraction would wrap to a huge count.
  for (const std::string &name : names)
    table.text(name).zeros(64 - name.size());
  // The width, always in the small form.
  return element(INT32, values<int32_t>({64}, big), big) + element(INT8, table, big);
}

Bytes numeric(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
              uint32_t type, const Bytes &real, bool big, const Bytes &imag) {
  Bytes contents = element(type, real, big);
  // The imaginary part is written only when the flags ask for it; otherwise imag is ignored.
  if (flags & COMPLEX) contents += element(type, imag, big);
  return matrix(flags, dims, name, contents, big);
}

Bytes doubleMatrix(const std::string &name, int32_t rows, int32_t cols,
                   const std::vector<double> &values, bool big) {
  return doubleMatrix({rows, cols}, name, values, big);
}

Bytes doubleMatrix(const std::vector<int32_t> &dims, const std::string &name,
                   const std::vector<double> &values, bool big) {
  return numeric(DOUBLE_FLAGS, dims, name, DOUBLE, doubles(values, big), big);
}

Bytes textMatrix(const std::string &name, const std::string &chars, bool big) {
  std::vector<uint16_t> units;
  // Reading each char as unsigned keeps bytes above 127 in the range 128 to 255 instead of
  // sign-extending them to 0xFF80 and up.
  for (unsigned char ch : chars)
    units.push_back(ch);
  const auto n = static_cast<int32_t>(chars.size());
  return numeric(CHAR_FLAGS, {n ? 1 : 0, n}, name, UINT16, values(units, big), big);
}

Bytes utf8(const std::u32string &s) {
  Bytes out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.u8(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
      out.u8(static_cast<uint8_t>(0xC0 | (c >> 6)));
      out.u8(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // U+20AC, for example, splits into 2, 0x02 and 0x2C and becomes E2 82 AC.
      out.u8(static_cast<uint8_t>(0xE0 | (c >> 12)));
      out.u8(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.u8(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
      out.u8(static_cast<uint8_t>(0xF0 | (c >> 18)));
      out.u8(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
      out.u8(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.u8(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

Bytes utf16(const std::u32string &s, bool big) {
  std::vector<uint16_t> units;
  for (char32_t c : s) {
    if (c < 0x10000) {
      units.push_back(static_cast<uint16_t>(c));
    } else {
      // Code points from 0x10000 need a surrogate pair. U+1F600 leaves 0xF600, whose upper part
      // 0x3D gives D83D and whose low ten bits 0x200 give DE00.
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return values(units, big);
}

Bytes utf32(const std::u32string &s, bool big) {
  return values(std::vector<uint32_t>(s.begin(), s.end()), big);
}

Bytes encodedText(const std::string &name, const std::u32string &s, uint32_t type, bool big) {
  const Bytes data = type == UTF8 ? utf8(s) : type == UTF16 ? utf16(s, big) : utf32(s, big);
  // The dimension counts code points, not stored units, so U+1F600 in UTF-16 is 1 x 1 although its
  // data holds two units.
  const auto n = static_cast<int32_t>(s.size());
  return numeric(CHAR_FLAGS, {n ? 1 : 0, n}, name, type, data, big);
}

// The fields are appended in the order given, and nothing here checks their number against names
// or dims.
Bytes structure(const std::vector<int32_t> &dims, const std::string &name,
                const std::vector<std::string> &names, const std::vector<Bytes> &fields, bool big) {
  Bytes contents = fieldNames(names, big);
  for (const Bytes &f : fields)
    contents += f;
  return matrix(STRUCT_FLAGS, dims, name, contents, big);
}

Bytes emptySignals() {
  return structure({1, 0}, "signals", {}, {});
}

Bytes cell(const std::vector<int32_t> &dims, const std::string &name,
           const std::vector<Bytes> &cells, bool big, uint32_t flags) {
  Bytes contents;
  for (const Bytes &c : cells)
    contents += c;
  return matrix(flags, dims, name, contents, big);
}

Bytes sparse(uint32_t flags, int32_t rows, int32_t columns, const std::string &name,
             const std::vector<int32_t> &rowIndices, const std::vector<int32_t> &columnStarts,
             uint32_t type, const Bytes &real, bool big, const Bytes &imag) {
  // Built from matrixStart directly because matrix has no way to pass the second flags word.
  Bytes contents =
      matrixStart(5 | flags, {rows, columns}, name, big, static_cast<uint32_t>(rowIndices.size())) +
      element(INT32, values(rowIndices, big), big) +
      element(INT32, values(columnStarts, big), big) + element(type, real, big);
  if (flags & COMPLEX) contents += element(type, imag, big);
  return matrixElement(contents, big);
}

const char normalRunOutput[] = "\n** starting the model **\n** created protomod.qnt **\n\n";
const char outputFileName[] = "protomod.qnt";

std::string runFile() {
  constexpr int rowCount = 251; // the major steps at 0.0, 0.0001, ..., 0.025
  std::vector<double> times;
  for (int k = 0; k < rowCount; k++)
    times.push_back(static_cast<double>(k) * 0.0001);
  Bytes file = header();
  file.append(doubleMatrix("sx_tout", rowCount, 1, times));
  return file.str();
}

// Returns an empty string for equal input. If one string is the beginning of the other, the offset
// is the shorter length: "abc" against "abcd" gives "3 bytes instead of 4, first difference at
// byte 3".
std::string difference(const std::string &actual, const std::string &wanted) {
  size_t offset = 0;
  while (offset < actual.size() && offset < wanted.size() && actual[offset] == wanted[offset])
    offset++;
  if (offset == actual.size() && offset == wanted.size()) return "";
  return std::to_string(actual.size()) + " bytes instead of " + std::to_string(wanted.size()) +
         ", first difference at byte " + std::to_string(offset);
}

} // namespace support
