// Test helpers that assemble array-file bytes by hand, in either byte order, following the
// layout rules of the format (8-byte tags, small form for data of 4 bytes or less, zero
// padding to a multiple of 8), so that reader tests never depend on the writer.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

namespace qnt_bytes {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t INT8 = 1, UINT8 = 2, INT16 = 3, UINT16 = 4, INT32 = 5, UINT32 = 6, SINGLE = 7,
                   DOUBLE = 9, INT64 = 12, UINT64 = 13, MATRIX = 14, COMPRESSED = 15, UTF8 = 16,
                   UTF16 = 17, UTF32 = 18;
constexpr uint32_t LOGICAL = 0x200, GLOBAL = 0x400, COMPLEX = 0x800;

inline void put(Bytes &out, uint64_t value, int width, bool big) {
  for (int i = 0; i < width; ++i) {
    const int shift = 8 * (big ? width - 1 - i : i);
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

inline Bytes &operator+=(Bytes &a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes operator+(Bytes a, const Bytes &b) {
  return a += b;
}

// Values of one width, encoded one after the other.
template <typename T> Bytes values(const std::vector<T> &list, bool big) {
  Bytes out;
  for (T v : list) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v); // the host is little-endian: low bytes hold the value
    put(out, bits, sizeof v, big);
  }
  return out;
}

inline Bytes text(const std::string &s) {
  return Bytes(s.begin(), s.end());
}

inline Bytes header(bool big) {
  Bytes out = text("QUENTO 5.0 QNT-file");
  out.resize(124, ' ');
  put(out, 0x0100, 2, big);
  put(out, 0x4D49, 2, big);
  return out;
}

// A plain data element: the small form for 4 bytes or less, else tag, data, zero padding.
inline Bytes element(uint32_t type, const Bytes &data, bool big) {
  Bytes out;
  if (data.size() <= 4) {
    put(out, type | static_cast<uint32_t>(data.size()) << 16, 4, big);
    out += data;
    out.resize(8, 0);
    return out;
  }
  put(out, type, 4, big);
  put(out, data.size(), 4, big);
  out += data;
  out.resize(8 + (data.size() + 7) / 8 * 8, 0);
  return out;
}

// A matrix element from its contents (every sub-element already assembled).
inline Bytes matrixElement(const Bytes &contents, bool big) {
  Bytes out;
  put(out, MATRIX, 4, big);
  put(out, contents.size(), 4, big);
  return out + contents;
}

// Array flags (second word: the nonzeros of a sparse matrix), dimensions and name: the start of
// every matrix's contents.
inline Bytes matrixStart(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
                         bool big, uint32_t second = 0) {
  return element(UINT32, values<uint32_t>({flags, second}, big), big) +
         element(INT32, values<int32_t>(dims, big), big) + element(INT8, text(name), big);
}

// A numeric or character matrix; imag is written only when not empty or flags say complex.
inline Bytes numeric(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
                     uint32_t type, const Bytes &real, bool big, const Bytes &imag = {}) {
  Bytes contents = matrixStart(flags, dims, name, big) + element(type, real, big);
  if (flags & COMPLEX) contents += element(type, imag, big);
  return matrixElement(contents, big);
}

inline Bytes doubles(const std::vector<int32_t> &dims, const std::string &name,
                     const std::vector<double> &list, bool big) {
  return numeric(6, dims, name, DOUBLE, values(list, big), big);
}

// A character row: 16-bit units of the text's bytes, each widened as unsigned.
inline Bytes chars(const std::string &name, const std::string &s, bool big) {
  std::vector<uint16_t> units;
  for (char c : s)
    units.push_back(static_cast<unsigned char>(c));
  const int32_t n = static_cast<int32_t>(s.size());
  return numeric(4, {n ? 1 : 0, n}, name, UINT16, values(units, big), big);
}

// Field names, each NUL-padded to 64 bytes.
inline Bytes fieldNames(const std::vector<std::string> &names) {
  Bytes out;
  for (const std::string &n : names) {
    Bytes slot = text(n);
    slot.resize(64, 0);
    out += slot;
  }
  return out;
}

// A structure (array): fields values given element after element, fields in name order.
inline Bytes structure(const std::vector<int32_t> &dims, const std::string &name,
                       const std::vector<std::string> &names, const std::vector<Bytes> &fields,
                       bool big) {
  Bytes contents = matrixStart(2, dims, name, big) +
                   element(INT32, values<int32_t>({64}, big), big) +
                   element(INT8, fieldNames(names), big);
  for (const Bytes &f : fields)
    contents += f;
  return matrixElement(contents, big);
}

// A cell array: the cells' matrix elements, column-major, after the common start.
inline Bytes cell(const std::vector<int32_t> &dims, const std::string &name,
                  const std::vector<Bytes> &cells, bool big, uint32_t flags = 1) {
  Bytes contents = matrixStart(flags, dims, name, big);
  for (const Bytes &c : cells)
    contents += c;
  return matrixElement(contents, big);
}

// A sparse matrix: nonzeros in the flags' second word, row indices, column starts, the real
// values and, with COMPLEX, the imaginary ones, all stored as `type`.
inline Bytes sparse(uint32_t flags, int32_t rows, int32_t columns, const std::string &name,
                    const std::vector<int32_t> &rowIndices,
                    const std::vector<int32_t> &columnStarts, uint32_t type, const Bytes &real,
                    bool big, const Bytes &imag = {}) {
  Bytes contents =
      matrixStart(5 | flags, {rows, columns}, name, big, static_cast<uint32_t>(rowIndices.size())) +
      element(INT32, values(rowIndices, big), big) +
      element(INT32, values(columnStarts, big), big) + element(type, real, big);
  if (flags & COMPLEX) contents += element(type, imag, big);
  return matrixElement(contents, big);
}

// A whole element (tag included) as the zlib stream of a compressed element.
inline Bytes compressed(const Bytes &whole, bool big, int level = 6) {
  uLongf length = compressBound(static_cast<uLong>(whole.size()));
  Bytes z(length);
  compress2(z.data(), &length, whole.data(), static_cast<uLong>(whole.size()), level);
  z.resize(length);
  Bytes out;
  put(out, COMPRESSED, 4, big);
  put(out, z.size(), 4, big);
  out += z;
  out.resize(8 + (z.size() + 7) / 8 * 8, 0);
  return out;
}

// Text as 8-, 16- or 32-bit units of code points, in the file's byte order.
inline Bytes utf8(const std::u32string &s) {
  Bytes out;
  for (char32_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<uint8_t>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<uint8_t>(0xC0 | (c >> 6)));
      out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<uint8_t>(0xE0 | (c >> 12)));
      out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<uint8_t>(0xF0 | (c >> 18)));
      out.push_back(static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
inline Bytes utf16(const std::u32string &s, bool big) {
  std::vector<uint16_t> units;
  for (char32_t c : s) {
    if (c < 0x10000) {
      units.push_back(static_cast<uint16_t>(c));
    } else {
      units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return values(units, big);
}
inline Bytes utf32(const std::u32string &s, bool big) {
  return values(std::vector<uint32_t>(s.begin(), s.end()), big);
}

// A character row of the given text stored in `type` (16, 17 or 18).
inline Bytes text(const std::string &name, const std::u32string &s, uint32_t type, bool big) {
  const Bytes data = type == UTF8 ? utf8(s) : type == UTF16 ? utf16(s, big) : utf32(s, big);
  const int32_t n = static_cast<int32_t>(s.size());
  return numeric(4, {n ? 1 : 0, n}, name, type, data, big);
}

inline void set32(Bytes &b, size_t offset, uint32_t value, bool big = false) {
  Bytes v;
  put(v, value, 4, big);
  std::memcpy(b.data() + offset, v.data(), 4);
}

} // namespace qnt_bytes
