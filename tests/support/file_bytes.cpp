// Expected array-file bytes, assembled with plain little-endian appends.
#include "support/file_bytes.h"

#include <cstring>

namespace support {

Bytes &Bytes::u8(uint8_t value) {
  bytes.push_back(value);
  return *this;
}
Bytes &Bytes::u16(uint16_t value) {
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
  if (data.size() <= 4) {
    out.u16(uint16_t(type)).u16(uint16_t(data.size())).append(data).zeros(4 - data.size());
    return out;
  }
  out.u32(type).u32(uint32_t(data.size())).append(data);
  return out.zeros((8 - data.size() % 8) % 8);
}

Bytes matrix(uint32_t flags, const std::vector<int32_t> &dims, const std::string &name,
             const Bytes &contents) {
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
  out.text(std::string(105, ' '));                // spaces up to and including byte 123
  return out.u8(0x00).u8(0x01).u8(0x49).u8(0x4D); // version 0x0100, byte-order mark "IM"
}

Bytes doubleMatrix(const std::string &name, int32_t rows, int32_t cols,
                   const std::vector<double> &values) {
  return matrix(DOUBLE_FLAGS, {rows, cols}, name, element(9, doubles(values)));
}

Bytes textMatrix(const std::string &name, const std::string &chars) {
  Bytes units;
  for (unsigned char ch : chars)
    units.u16(ch);
  return matrix(CHAR_FLAGS, {chars.empty() ? 0 : 1, int32_t(chars.size())}, name,
                element(4, units));
}

Bytes emptySignals() {
  return matrix(STRUCT_FLAGS, {1, 0}, "signals", fieldNames({}));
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

std::string difference(const std::string &actual, const std::string &wanted) {
  size_t offset = 0;
  while (offset < actual.size() && offset < wanted.size() && actual[offset] == wanted[offset])
    offset++;
  if (offset == actual.size() && offset == wanted.size()) return "";
  return std::to_string(actual.size()) + " bytes instead of " + std::to_string(wanted.size()) +
         ", first difference at byte " + std::to_string(offset);
}

} // namespace support
