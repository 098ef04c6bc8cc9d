// Double and single infinity and NaN, built from explicit bit patterns in the machine's
// byte order, and the tests for infinity and NaN.
#include "numeric/nonfinite.h"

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
// Stored low byte first, the 16-bit value 1 begins with a byte of 1; stored high byte first, it
// begins with 0.
bool isLittleEndian() {
  uint16_t probe = 1;
  unsigned char firstByte = 0;
  std::memcpy(&firstByte, &probe, 1);
  return firstByte == 1;
}

// Lays the two 32-bit words out in memory the way the machine orders a double.
double doubleFromWords(uint32_t high, uint32_t low) {
  uint32_t words[2];
  if (isLittleEndian()) {
    words[0] = low;
    words[1] = high;
  } else {
    words[0] = high;
    words[1] = low;
  }
  double value;
  std::memcpy(&value, words, sizeof value);
  return value;
}

float floatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Copying the bytes avoids the aliasing violation of reading a double through an integer pointer.
uint64_t doubleBits(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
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

// The pattern differs by byte order, but both have an all-ones exponent and a nonzero fraction, so
// either is a NaN.
double sx_BuildNotANumber() {
  if (isLittleEndian()) return doubleFromWords(0xFFF80000U, 0U);
  return doubleFromWords(0x7FFFFFFFU, 0xFFFFFFFFU);
}

float sx_BuildPosInfinitySingle() {
  return floatFromBits(0x7F800000U);
}
float sx_BuildNegInfinitySingle() {
  return floatFromBits(0xFF800000U);
}

float sx_BuildNotANumberSingle() {
  return floatFromBits(isLittleEndian() ? 0xFFC00000U : 0x7FFFFFFFU);
}

// A NaN compares unequal to everything, so it gives 0 here.
uint8_t sx_IsInfinite(double x) {
  return (x == posInfinity || x == negInfinity) ? 1 : 0;
}

uint8_t sx_IsInfiniteSingle(float x) {
  return (x == posInfinitySingle || x == negInfinitySingle) ? 1 : 0;
}

uint8_t sx_IsNotANumber(double x) {
  uint64_t bits = doubleBits(x);
  uint32_t high = static_cast<uint32_t>(bits >> 32);
  uint32_t low = static_cast<uint32_t>(bits);
  // The low word matters because a NaN's fraction bits may all lie there. 0xFFF80000 with low word
  // 0 leaves 0x80000 and gives 1; 0x7FF00000 with low word 0 is infinity and gives 0.
  return ((high & 0x7FF00000U) == 0x7FF00000U && ((high & 0x000FFFFFU) != 0 || low != 0)) ? 1 : 0;
}

uint8_t sx_IsNotANumberSingle(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return ((bits & 0x7F800000U) == 0x7F800000U && (bits & 0x007FFFFFU) != 0) ? 1 : 0;
}
