// The expected protomod.qnt of a normal run, built with plain little-endian appends: never
// through the writer under test.
#include "expected_file.h"

#include <bit>
#include <cstdint>

namespace expected {

const char normalRunOutput[] = "\n** starting the model **\n** created protomod.qnt **\n\n";
const char outputFileName[] = "protomod.qnt";

namespace {

void appendU32(std::string &bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<char>((value >> shift) & 0xFFU));
}

void appendF64(std::string &bytes, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int shift = 0; shift < 64; shift += 8)
    bytes.push_back(static_cast<char>((bits >> shift) & 0xFFU));
}

constexpr uint32_t elementInt8 = 1;
constexpr uint32_t elementInt32 = 5;
constexpr uint32_t elementUint32 = 6;
constexpr uint32_t elementDouble = 9;
constexpr uint32_t elementMatrix = 14;
constexpr uint32_t classDouble = 6;
constexpr int rowCount = 251; // the major steps at 0.0, 0.0001, ..., 0.025

} // namespace

std::string runFile() {
  std::string bytes = "QUENTO 5.0 QNT-file";
  bytes.append(124 - bytes.size(), ' '); // spaces up to and including byte 123
  bytes += std::string("\x00\x01", 2);   // version 0x0100
  bytes += "\x49\x4D";                   // byte-order mark, "IM"

  appendU32(bytes, elementMatrix);
  appendU32(bytes, 2064); // 16 flags + 16 dimensions + 16 name + 8 + 2008 data
  appendU32(bytes, elementUint32);
  appendU32(bytes, 8);
  appendU32(bytes, classDouble);
  appendU32(bytes, 0);
  appendU32(bytes, elementInt32);
  appendU32(bytes, 8);
  appendU32(bytes, rowCount);
  appendU32(bytes, 1);
  appendU32(bytes, elementInt8);
  appendU32(bytes, 7);
  bytes += "sx_tout";
  bytes.push_back('\0'); // padding to the next multiple of 8
  appendU32(bytes, elementDouble);
  appendU32(bytes, rowCount * 8);
  for (int k = 0; k < rowCount; k++)
    appendF64(bytes, static_cast<double>(k) * 0.0001);
  return bytes;
}

std::string difference(const std::string &actual, const std::string &wanted) {
  size_t offset = 0;
  while (offset < actual.size() && offset < wanted.size() && actual[offset] == wanted[offset])
    offset++;
  if (offset == actual.size() && offset == wanted.size()) return "";
  return std::to_string(actual.size()) + " bytes instead of " + std::to_string(wanted.size()) +
         ", first difference at byte " + std::to_string(offset);
}

} // namespace expected
