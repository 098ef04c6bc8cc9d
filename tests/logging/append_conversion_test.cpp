// Appending converted rows: stored integers and multi-word values become their real values, and
// doubles are narrowed to the logged type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "append_support.h"
#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "numeric/nonfinite.h"
#include "support/log_variable.h"

using support::at;
using support::bitsOf;
using support::row;
using namespace append_support;

// ---- Conversion ----

TEST_F(Append, StoredIntegersBecomeTheirRealValues) {
  int16_t minusThree = -3;
  EXPECT_EQ(loggedDouble(conversionOf(BUILTIN_INT16, BUILTIN_DOUBLE, 1.0, -2, 0.5), &minusThree),
            -0.25);
  uint32_t largest = 4294967295u;
  EXPECT_EQ(loggedDouble(conversionOf(BUILTIN_UINT32, BUILTIN_DOUBLE), &largest), 4294967295.0);
  int8_t small = -7;
  EXPECT_EQ(loggedDouble(conversionOf(BUILTIN_INT8, BUILTIN_DOUBLE, 3.0, 1, -1.0), &small), -43.0);
  float single = 0.1F;
  EXPECT_EQ(loggedDouble(conversionOf(BUILTIN_SINGLE, BUILTIN_DOUBLE), &single),
            static_cast<double>(0.1F));
  uint8_t flag = 1;
  EXPECT_EQ(loggedDouble(conversionOf(BUILTIN_BOOLEAN, BUILTIN_DOUBLE, 1.0, 0, 0.25), &flag), 1.25);
}

// ldexp(q x slope, exponent) + bias at the ends of the exponent range: results that are
// subnormal and rounded, that overflow, and exponents beyond those of any double.
TEST_F(Append, ScalingByThePowerOfTwoRoundsAsLdexp) {
  const int32_t exponents[] = {-1100, -1076, -1075, -1074, -1073, -1060, -1030,
                               -1023, -1022, -1021, -1,    0,     1,     1000,
                               1023,  1024,  1030,  1100,  2000,  -2000};
  const int32_t stored[] = {1, 3, -7, 2147483647, -2147483647 - 1};
  const double slopes[] = {1.0, 0.75, 1.0 / 3.0, 1e300, 1e-300};
  for (int32_t exponent : exponents)
    for (int32_t q : stored)
      for (double slope : slopes)
        for (double bias : {0.0, 0.5}) {
          SCOPED_TRACE(testing::Message()
                       << q << " x " << slope << " x 2^" << exponent << " + " << bias);
          const double expected = std::ldexp(static_cast<double>(q) * slope, exponent) + bias;
          const double logged =
              loggedDouble(conversionOf(BUILTIN_INT32, BUILTIN_DOUBLE, slope, exponent, bias), &q);
          EXPECT_EQ(bitsOf(logged), bitsOf(expected));
        }
}

TEST_F(Append, MultiWordValuesAreAssembledFromTheirChunks) {
  struct Case {
    const char *what;
    TypeConversion conversion;
    std::vector<uint32_t> words;
    double expected;
  } cases[] = {
      {"unsigned 2^33 - 1", multiWord(2, 0, BUILTIN_DOUBLE), {0xFFFFFFFFu, 0x1u}, 8589934591.0},
      {"signed, negative lower chunk",
       multiWord(2, 1, BUILTIN_DOUBLE),
       {0xFFFFFFFFu, 0x1u},
       8589934591.0},
      {"signed negative", multiWord(2, 1, BUILTIN_DOUBLE), {0x0u, 0xFFFFFFFFu}, -4294967296.0},
      {"slope, exponent, bias", multiWord(2, 0, BUILTIN_DOUBLE, 0.5, 3, -1.0), {0xAu, 0x0u}, 39.0},
      // -(2^64 + 2^12) in 96-bit two's complement
      {"signed negative of three chunks",
       multiWord(3, 1, BUILTIN_DOUBLE),
       {0xFFFFF000u, 0xFFFFFFFFu, 0xFFFFFFFEu},
       -18446744073709555712.0},
      {"one chunk of an unknown stored type",
       multiWord(1, 0, BUILTIN_DOUBLE),
       {0x80000000u},
       2147483648.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(loggedDouble(c.conversion, c.words.data()), c.expected);
    // Chunks that do not start on a word boundary give the same value.
    std::vector<unsigned char> shifted(c.words.size() * 4 + 1);
    std::memcpy(shifted.data() + 1, c.words.data(), c.words.size() * 4);
    EXPECT_EQ(loggedDouble(c.conversion, shifted.data() + 1), c.expected);
  }
  // chunkCount above 1 selects the chunks even for a built-in stored type.
  TypeConversion twoChunksOfInt32 = conversionOf(BUILTIN_INT32, BUILTIN_DOUBLE);
  twoChunksOfInt32.chunkBits = 32;
  twoChunksOfInt32.chunkCount = 2;
  uint32_t words[2] = {0x1u, 0x1u};
  EXPECT_EQ(loggedDouble(twoChunksOfInt32, words), 4294967297.0);
}

// Several multi-word elements in a row: each element is chunkBits x chunkCount / 8 bytes.
TEST_F(Append, MultiWordElementsFollowOneAnother) {
  TypeConversion conversion = multiWord(2, 1, BUILTIN_INT32);
  LogVariable *var = support::makeLogVariable(
      {.dataType = BUILTIN_INT32, .nCols = 3, .growable = 0, .conversion = &conversion});
  uint32_t words[6] = {5u, 0u, 0xFFFFFFFBu, 0xFFFFFFFFu, 0u, 0x1u}; // 5, -5, 2^32
  sx_AppendToLogVar(var, words, 0);
  EXPECT_EQ(row<int32_t>(var->entry.realData, 0, 3),
            (std::vector<int32_t>{5, -5, INT32_MIN})); // 2^32 does not fit an int32
  sx_FreeLogVarChain(var);
}

TEST_F(Append, ComplexValuesAreConvertedPartByPart) {
  // int16 pairs logged as doubles: real value q x 2 x 2^-1 + 0.5 = q + 0.5
  TypeConversion fixedPoint = conversionOf(BUILTIN_INT16, BUILTIN_DOUBLE, 2.0, -1, 0.5);
  LogVariable *var = support::makeLogVariable(
      {.nCols = 2, .complex = 1, .growable = 0, .conversion = &fixedPoint});
  int16_t pairs[4] = {3, -4, 10, 20};
  sx_AppendToLogVar(var, pairs, 0);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 2), (std::vector<double>{3.5, 10.5}));
  EXPECT_EQ(row<double>(var->entry.imagData, 0, 2), (std::vector<double>{-3.5, 20.5}));
  sx_FreeLogVarChain(var);

  // Multi-word pairs: the imaginary part's chunks follow the real part's.
  TypeConversion chunks = multiWord(2, 1, BUILTIN_DOUBLE);
  var = support::makeLogVariable({.complex = 1, .growable = 0, .conversion = &chunks});
  uint32_t words[4] = {0x0u, 0x1u, 0xFFFFFFFFu, 0xFFFFFFFFu}; // 2^32, then -1
  sx_AppendToLogVar(var, words, 0);
  EXPECT_EQ(at<double>(var->entry.realData, 0), 4294967296.0);
  EXPECT_EQ(at<double>(var->entry.imagData, 0), -1.0);
  sx_FreeLogVarChain(var);
}

// Outside the current size a converted element holds the value of a stored zero, the bias,
// unless the variable is floating-point, where the gap is NaN; the imaginary part is the bias.
TEST_F(Append, ConvertedGapsHoldTheBias) {
  CurrentSizes sizes(1, 2, 2);
  TypeConversion biased = conversionOf(BUILTIN_INT16, BUILTIN_INT16, 1.0, 2, 7.0);
  support::LogVariableShape shape = variableSize(BUILTIN_INT16, sizes);
  shape.conversion = &biased;
  LogVariable *var = support::makeLogVariable(shape);
  int16_t data[4] = {1, 2, 3, 4};
  sx_AppendToLogVar(var, data, 1);
  EXPECT_EQ(row<int16_t>(var->entry.realData, 0, 6),
            (std::vector<int16_t>{11, 15, 7, 19, 23, 7})); // q x 4 + 7
  sx_FreeLogVarChain(var);

  TypeConversion toDouble = conversionOf(BUILTIN_INT16, BUILTIN_DOUBLE, 1.0, 0, 7.0);
  shape = variableSize(BUILTIN_DOUBLE, sizes);
  shape.conversion = &toDouble;
  shape.complex = 1;
  var = support::makeLogVariable(shape);
  int16_t pairs[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  sx_AppendToLogVar(var, pairs, 1);
  std::vector<double> real = row<double>(var->entry.realData, 0, 6);
  EXPECT_EQ(real[0], 8.0);
  EXPECT_EQ(bitsOf(real[2]), NAN_BITS);
  EXPECT_EQ(bitsOf(real[5]), NAN_BITS);
  EXPECT_EQ(row<double>(var->entry.imagData, 0, 6), (std::vector<double>{6, 5, 7, 4, 3, 7}));
  sx_FreeLogVarChain(var);
}

// ---- Narrowing to the logged type ----

namespace {
struct Narrowed {
  double value;
  int8_t int8;
  uint8_t uint8;
  int16_t int16;
  uint16_t uint16;
  int32_t int32;
  uint32_t uint32;
  uint8_t boolean;
};

// Logs one double through a conversion into a one-element variable of type logged and
// returns the bytes stored.
template <typename T> T narrowedTo(BuiltInTypeId logged, double value, double bias = 0.0) {
  TypeConversion conversion = conversionOf(BUILTIN_DOUBLE, logged, 1.0, 0, bias);
  LogVariable *var =
      support::makeLogVariable({.dataType = logged, .growable = 0, .conversion = &conversion});
  sx_AppendToLogVar(var, &value, 0);
  T stored = at<T>(var->entry.realData, 0);
  sx_FreeLogVarChain(var);
  return stored;
}
} // namespace

// Integers take the low bits of the value truncated toward zero to int32 (int8, int16, int32)
// or int64 (the unsigned types); NaN and values outside that integer give its lowest value.
TEST_F(Append, NarrowingFollowsTheTruncationTable) {
  const double nan = std::nan("");
  const double two31 = 2147483648.0, two32 = 4294967296.0, two63 = 9223372036854775808.0;
  const double belowInt64 = -9223372036854777856.0; // -2^63 - 2^11, the next double down
  const Narrowed cases[] = {
      {nan, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {0.0, 0, 0, 0, 0, 0, 0, 0},
      {-0.0, 0, 0, 0, 0, 0, 0, 0},
      {0.3, 0, 0, 0, 0, 0, 0, 1},
      {300.7, 44, 44, 300, 300, 300, 300, 1},
      {-1.5, -1, 255, -1, 65535, -1, 4294967295u, 1},
      {-129.9, 127, 127, -129, 65407, -129, 4294967167u, 1},
      {65537.9, 1, 1, 1, 1, 65537, 65537, 1},
      {two31, 0, 0, 0, 0, INT32_MIN, 2147483648u, 1},
      {-two31 - 0.5, 0, 0, 0, 0, INT32_MIN, 2147483648u, 1}, // truncates to -2^31
      {-two31 - 1.0, 0, 255, 0, 65535, INT32_MIN, 2147483647u, 1},
      {two32, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {two32 + 5.0, 0, 5, 0, 5, INT32_MIN, 5, 1},
      {two63, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {-two63, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {belowInt64, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {INFINITY, 0, 0, 0, 0, INT32_MIN, 0, 1},
      {-INFINITY, 0, 0, 0, 0, INT32_MIN, 0, 1},
  };
  for (const Narrowed &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(narrowedTo<int8_t>(BUILTIN_INT8, c.value), c.int8);
    EXPECT_EQ(narrowedTo<uint8_t>(BUILTIN_UINT8, c.value), c.uint8);
    EXPECT_EQ(narrowedTo<int16_t>(BUILTIN_INT16, c.value), c.int16);
    EXPECT_EQ(narrowedTo<uint16_t>(BUILTIN_UINT16, c.value), c.uint16);
    EXPECT_EQ(narrowedTo<int32_t>(BUILTIN_INT32, c.value), c.int32);
    EXPECT_EQ(narrowedTo<uint32_t>(BUILTIN_UINT32, c.value), c.uint32);
    EXPECT_EQ(narrowedTo<uint8_t>(BUILTIN_BOOLEAN, c.value), c.boolean);
    // Doubles are stored as computed, singles rounded to the nearest single. Adding the
    // bias 0.0 turns -0 into +0 before narrowing.
    double converted = c.value + 0.0;
    EXPECT_EQ(narrowedTo<uint64_t>(BUILTIN_DOUBLE, c.value), bitsOf(converted));
    float single = narrowedTo<float>(BUILTIN_SINGLE, c.value);
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(single));
    } else {
      EXPECT_EQ(bitsOf(single), bitsOf(static_cast<float>(converted)));
    }
  }
  EXPECT_EQ(bitsOf(narrowedTo<float>(BUILTIN_SINGLE, 0.3)), bitsOf(0.3F));
  EXPECT_EQ(narrowedTo<uint64_t>(BUILTIN_DOUBLE, -0.0), 0u);
  EXPECT_EQ(narrowedTo<float>(BUILTIN_SINGLE, 1e300), INFINITY);
  // With the bias -0.0 the sign of -0 survives: -0 + -0 is -0.
  EXPECT_EQ(narrowedTo<uint64_t>(BUILTIN_DOUBLE, -0.0, -0.0), 0x8000000000000000u);
  EXPECT_EQ(bitsOf(narrowedTo<float>(BUILTIN_SINGLE, -0.0, -0.0)), 0x80000000u);
}

// A logged type outside the nine leaves the element as it was; a logged type wider than the
// variable's element stores only the element's own bytes.
TEST_F(Append, NarrowingNeverWritesOutsideTheElement) {
  TypeConversion unknown = conversionOf(BUILTIN_DOUBLE, 9);
  LogVariable *var = support::makeLogVariable({.nCols = 2, .growable = 0, .conversion = &unknown});
  support::put<double>(var->entry.realData, 0, 5.0);
  support::put<double>(var->entry.realData, 1, 6.0);
  double sample[2] = {1.0, 2.0};
  sx_AppendToLogVar(var, sample, 0);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 2), (std::vector<double>{5, 6}));
  EXPECT_EQ(var->rowIdx, 1);
  sx_FreeLogVarChain(var);

  TypeConversion wider = conversionOf(BUILTIN_INT16, BUILTIN_INT32);
  var = support::makeLogVariable(
      {.dataType = BUILTIN_INT16, .nCols = 2, .growable = 0, .conversion = &wider});
  int16_t values[2] = {0x0102, 0x0304};
  sx_AppendToLogVar(var, values, 0); // the sanitizer checks that nothing passes the buffer
  EXPECT_EQ(row<int16_t>(var->entry.realData, 0, 2), (std::vector<int16_t>{0x0102, 0x0304}));
  sx_FreeLogVarChain(var);
}
