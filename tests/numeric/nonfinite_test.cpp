// The six non-finite values after initialization and the infinity and NaN tests, as tables of
// bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>

#include "numeric/nonfinite.h"

namespace {

// Evaluated at compile time, so a build checks only the patterns of its own byte order.
constexpr bool littleEndian = std::endian::native == std::endian::little;

// The patterns as numbers; the NaNs are the only values whose pattern depends on byte order.
constexpr uint64_t expectedNotANumber = littleEndian ? 0xFFF8000000000000U : 0x7FFFFFFFFFFFFFFFU;
// The little-endian pattern has the sign, all eight exponent bits and the top mantissa bit set;
// the other one has every bit set but the sign.
constexpr uint32_t expectedNotANumberSingle = littleEndian ? 0xFFC00000U : 0x7FFFFFFFU;

// NaN compares unequal even to itself, so EXPECT_EQ on the values would fail; their patterns
// compare as integers. The float overload keeps a single from being widened to a double first.
uint64_t bitsOf(double value) {
  return std::bit_cast<uint64_t>(value);
}
uint32_t bitsOf(float value) {
  return std::bit_cast<uint32_t>(value);
}

// The child reports through its exit code: 0 if all six patterns are zero, 1 otherwise. Testing
// bits rather than values means that -0.0 would not pass as zero.
TEST(NonFiniteValues, AreZeroUntilInitialized) {
  // A death-test child starts from a fresh process image, so nothing has initialized them yet.
  EXPECT_EXIT(
      {
        const bool allZero = bitsOf(posInfinity) == 0 && bitsOf(negInfinity) == 0 &&
                             bitsOf(notANumber) == 0 && bitsOf(posInfinitySingle) == 0 &&
                             bitsOf(negInfinitySingle) == 0 && bitsOf(notANumberSingle) == 0;
        std::exit(allZero ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(NonFiniteValues, HaveTheirBitPatternsAfterInitialization) {
  sx_InitNonFinites();
  EXPECT_EQ(bitsOf(posInfinity), 0x7FF0000000000000U);
  EXPECT_EQ(bitsOf(negInfinity), 0xFFF0000000000000U);
  EXPECT_EQ(bitsOf(notANumber), expectedNotANumber);
  EXPECT_EQ(bitsOf(posInfinitySingle), 0x7F800000U);
  EXPECT_EQ(bitsOf(negInfinitySingle), 0xFF800000U);
  EXPECT_EQ(bitsOf(notANumberSingle), expectedNotANumberSingle);
}

// Initialization is not called here, so when this test runs alone the builders have to produce
// their patterns without it.
TEST(NonFiniteValues, BuildersReturnTheSamePatterns) {
  EXPECT_EQ(bitsOf(sx_BuildPosInfinity()), 0x7FF0000000000000U);
  EXPECT_EQ(bitsOf(sx_BuildNegInfinity()), 0xFFF0000000000000U);
  EXPECT_EQ(bitsOf(sx_BuildNotANumber()), expectedNotANumber);
  EXPECT_EQ(bitsOf(sx_BuildPosInfinitySingle()), 0x7F800000U);
  EXPECT_EQ(bitsOf(sx_BuildNegInfinitySingle()), 0xFF800000U);
  EXPECT_EQ(bitsOf(sx_BuildNotANumberSingle()), expectedNotANumberSingle);
}

// The expected answers are exactly 0 or 1, so a test function returning some other nonzero value
// for true would fail.
struct DoubleCase {
  const char *what;
  uint64_t bits;
  uint8_t isNotANumber;
  uint8_t isInfinite;
};

// An exponent of all ones means infinity when the mantissa is zero and NaN otherwise. Two rows set
// a single mantissa bit in one 32-bit half, which catches a check that looks at only the other
// half. The largest finite value has exponent 0x7FE, one below the special one.
constexpr DoubleCase doubleCases[] = {
    {"positive infinity", 0x7FF0000000000000U, 0, 1},
    {"negative infinity", 0xFFF0000000000000U, 0, 1},
    {"negative quiet NaN", 0xFFF8000000000000U, 1, 0},
    {"positive quiet NaN", 0x7FF8000000000000U, 1, 0},
    {"NaN with only the low word's last bit", 0x7FF0000000000001U, 1, 0},
    {"NaN with only the high word's last mantissa bit", 0x7FF0000100000000U, 1, 0},
    {"NaN with every bit set but the sign", 0x7FFFFFFFFFFFFFFFU, 1, 0},
    {"largest finite", 0x7FEFFFFFFFFFFFFFU, 0, 0},
    {"most negative finite", 0xFFEFFFFFFFFFFFFFU, 0, 0},
    {"smallest subnormal", 0x0000000000000001U, 0, 0},
    {"zero", 0x0000000000000000U, 0, 0},
};

TEST(NonFiniteTests, ClassifyDoublesByTable) {
  sx_InitNonFinites();
  for (const DoubleCase &testCase : doubleCases) {
    // Copying the bits gives exactly the pattern in the table, including NaN payloads that
    // arithmetic could not be relied on to produce.
    const double x = std::bit_cast<double>(testCase.bits);
    EXPECT_EQ(sx_IsNotANumber(x), testCase.isNotANumber) << testCase.what;
    EXPECT_EQ(sx_IsInfinite(x), testCase.isInfinite) << testCase.what;
  }
}

struct SingleCase {
  const char *what;
  uint32_t bits;
  uint8_t isNotANumber;
  uint8_t isInfinite;
};

// The same boundaries with 8 exponent and 23 mantissa bits: 0x7F800000 is infinity, one more is a
// NaN, one less the largest finite value.
constexpr SingleCase singleCases[] = {
    {"positive infinity", 0x7F800000U, 0, 1},
    {"negative infinity", 0xFF800000U, 0, 1},
    {"negative quiet NaN", 0xFFC00000U, 1, 0},
    {"NaN with only the last mantissa bit", 0x7F800001U, 1, 0},
    {"NaN with every bit set but the sign", 0x7FFFFFFFU, 1, 0},
    {"largest finite", 0x7F7FFFFFU, 0, 0},
    {"most negative finite", 0xFF7FFFFFU, 0, 0},
    {"zero", 0x00000000U, 0, 0},
};

TEST(NonFiniteTests, ClassifySinglesByTable) {
  sx_InitNonFinites();
  for (const SingleCase &testCase : singleCases) {
    const float x = std::bit_cast<float>(testCase.bits);
    EXPECT_EQ(sx_IsNotANumberSingle(x), testCase.isNotANumber) << testCase.what;
    EXPECT_EQ(sx_IsInfiniteSingle(x), testCase.isInfinite) << testCase.what;
  }
}

} // namespace
