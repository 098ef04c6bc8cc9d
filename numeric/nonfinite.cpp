// Double and single infinity and NaN: the six global values, their builders from explicit bit
// patterns in the machine's word order, and the infinity and NaN tests.
//
// The folder: the non-finite values here (nonfinite.h); the portability macros of every
// public header, with their plain fallbacks (portability.h); and the products rounded on their
// own that the model, the solver and the conversion share (private/rounding.h).
#include "numeric/nonfinite.h"

#include <bit>
#include <cstring>

// These stay zero until sx_InitNonFinites runs. The infinity tests compare against them, so before
// that call 0.0 would count as infinite and a real infinity would not; the NaN tests read only the
// bits of x.
double posInfinity = 0.0;
double negInfinity = 0.0;
double notANumber = 0.0;
float posInfinitySingle = 0.0F;
float negInfinitySingle = 0.0F;
float notANumberSingle = 0.0F;

namespace {

// Decided at run time, by looking at the first byte of a 16-bit 1.
bool machineIsLittleEndian() {
  const uint16_t probe = 1;
  unsigned char firstByte = 0;
  std::memcpy(&firstByte, &probe, 1);
  return firstByte == 1;
}

// Lays the two 32-bit words out in memory as the machine orders them, high word at the higher
// address on a little-endian machine.
double doubleFromWords(uint32_t highWord, uint32_t lowWord) {
  uint32_t words[2];
  if (machineIsLittleEndian()) {
    words[0] = lowWord;
    words[1] = highWord;
  } else {
    words[0] = highWord;
    words[1] = lowWord;
  }
  double value = 0.0;
  static_assert(sizeof words == sizeof value);
  std::memcpy(&value, words, sizeof value);
  return value;
}

} // namespace

void sx_InitNonFinites() {
  notANumber = sx_BuildNotANumber();
  notANumberSingle = sx_BuildNotANumberSingle();
  posInfinity = sx_BuildPosInfinity();
  posInfinitySingle = sx_BuildPosInfinitySingle();
  negInfinity = sx_BuildNegInfinity();
  negInfinitySingle = sx_BuildNegInfinitySingle();
}

double sx_BuildPosInfinity() {
  return doubleFromWords(0x7FF00000U, 0U);
}

double sx_BuildNegInfinity() {
  return doubleFromWords(0xFFF00000U, 0U);
}

double sx_BuildNotANumber() {
  if (machineIsLittleEndian()) return doubleFromWords(0xFFF80000U, 0U);
  return doubleFromWords(0x7FFFFFFFU, 0xFFFFFFFFU);
}

float sx_BuildPosInfinitySingle() {
  return std::bit_cast<float>(uint32_t{0x7F800000U});
}

float sx_BuildNegInfinitySingle() {
  return std::bit_cast<float>(uint32_t{0xFF800000U});
}

float sx_BuildNotANumberSingle() {
  if (machineIsLittleEndian()) return std::bit_cast<float>(uint32_t{0xFFC00000U});
  return std::bit_cast<float>(uint32_t{0x7FFFFFFFU});
}

// A NaN compares unequal to everything, so it gives 0 here.
uint8_t sx_IsInfinite(double x) {
  return (x == posInfinity || x == negInfinity) ? 1 : 0;
}

uint8_t sx_IsInfiniteSingle(float x) {
  return (x == posInfinitySingle || x == negInfinitySingle) ? 1 : 0;
}

uint8_t sx_IsNotANumber(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const uint32_t highWord = static_cast<uint32_t>(bits >> 32);
  const uint32_t lowWord = static_cast<uint32_t>(bits & 0xFFFFFFFFU);
  const bool exponentAllOnes = (highWord & 0x7FF00000U) == 0x7FF00000U;
  const bool mantissaNonZero = (highWord & 0x000FFFFFU) != 0 || lowWord != 0;
  return (exponentAllOnes && mantissaNonZero) ? 1 : 0;
}

uint8_t sx_IsNotANumberSingle(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  return ((bits & 0x7F800000U) == 0x7F800000U && (bits & 0x007FFFFFU) != 0) ? 1 : 0;
}
