// Built-in types: element sizes and classes for every id, conversion records, and the
// conversion of values spread over several 32-bit chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "logging/datatypes.h"

namespace {
// Checks the type lookups and the record initialiser against literal expectations, then checks
// sx_MultiWordValue in two ways. A table holds values worked out by hand, and a seeded loop
// compares the function with multiWordReference, which rebuilds the number from its most
// significant chunk down. That second comparison is bit for bit, so a change to the order of the
// floating-point steps in one of the two can fail the loop even when the algebra is the same. The
// tests share no state.
TEST(DataTypes, SizesAndClassesOfEveryId) {
  struct Case {
    BuiltInTypeId id;
    size_t size, complexSize;
    // The three classes agree for ids 0 to 7 and part only at id 8, which expects 0, 9 and 3. Ids
    // outside 0 to 8 expect zero in every column.
    ArrayClass numericClass, fileClass, typeClass;
  } cases[] = {
      {-1, 0, 0, 0, 0, 0},   {0, 8, 16, 6, 6, 6},   {1, 4, 8, 7, 7, 7},
      {2, 1, 2, 8, 8, 8},    {3, 1, 2, 9, 9, 9},    {4, 2, 4, 10, 10, 10},
      {5, 2, 4, 11, 11, 11}, {6, 4, 8, 12, 12, 12}, {7, 4, 8, 13, 13, 13},
      {8, 1, 1, 0, 9, 3},    {9, 0, 0, 0, 0, 0},    {INT32_MIN, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(sx_TypeSize(c.id), c.size);
    EXPECT_EQ(sx_ComplexTypeSize(c.id), c.complexSize);
    EXPECT_EQ(sx_NumericTypeClass(c.id), c.numericClass);
    EXPECT_EQ(sx_FileTypeClass(c.id), c.fileClass);
    EXPECT_EQ(sx_TypeClass(c.id), c.typeClass);
  }
}

TEST(DataTypes, ConversionDefaultsOrACopyOfTheSource) {
  TypeConversion destination;
  // The filler makes a field that the initialiser leaves unwritten show up as a wrong value
  // instead of a chance zero.
  std::memset(&destination, 0x5A, sizeof destination);
  sx_InitConversion(&destination, nullptr, BUILTIN_INT16);
  EXPECT_EQ(destination.needsConversion, 0);
  EXPECT_EQ(destination.loggedTypeId, 4);
  EXPECT_EQ(destination.storedTypeId, 4);
  EXPECT_EQ(destination.chunkBits, 0);
  EXPECT_EQ(destination.chunkCount, 0);
  EXPECT_EQ(destination.isSigned, 0);
  EXPECT_EQ(destination.slope, 1.0);
  EXPECT_EQ(destination.exponent, 0);
  EXPECT_EQ(destination.bias, 0.0);

  const TypeConversion source = {.needsConversion = 1,
                                 .loggedTypeId = BUILTIN_DOUBLE,
                                 .storedTypeId = BUILTIN_INT16,
                                 .chunkBits = 32,
                                 .chunkCount = 3,
                                 .isSigned = 1,
                                 .slope = 0.25,
                                 .exponent = -4,
                                 .bias = 7.5};
  // The type argument differs from both type ids in the source, so the checks below also prove
  // that a given source wins over it.
  sx_InitConversion(&destination, &source, BUILTIN_UINT8);
  EXPECT_EQ(destination.needsConversion, 1);
  EXPECT_EQ(destination.loggedTypeId, BUILTIN_DOUBLE);
  EXPECT_EQ(destination.storedTypeId, BUILTIN_INT16);
  EXPECT_EQ(destination.chunkBits, 32);
  EXPECT_EQ(destination.chunkCount, 3);
  EXPECT_EQ(destination.isSigned, 1);
  EXPECT_EQ(destination.slope, 0.25);
  EXPECT_EQ(destination.exponent, -4);
  EXPECT_EQ(destination.bias, 7.5);
}

TEST(DataTypes, MultiWordValues) {
  struct Case {
    const char *what;
    std::vector<uint32_t> words; // least significant first
    // chunkBits sets how far the higher chunks are shifted, not how much of a word is read: the
    // 16-bit row gives 2 * 65536 + 3.
    int32_t chunkBits, isSigned;
    double slope;
    int32_t exponent;
    double bias, expected;
  } cases[] = {
      {"unsigned 2^33 - 1", {0xFFFFFFFF, 0x00000001}, 32, 0, 1.0, 0, 0.0, 8589934591.0},
      {"signed 2^33 - 1: the carry", {0xFFFFFFFF, 0x00000001}, 32, 1, 1.0, 0, 0.0, 8589934591.0},
      {"signed 0x00000000FFFFFFFF", {0xFFFFFFFF, 0x00000000}, 32, 1, 1.0, 0, 0.0, 4294967295.0},
      {"signed -2^32", {0x00000000, 0xFFFFFFFF}, 32, 1, 1.0, 0, 0.0, -4294967296.0},
      {"slope, exponent, bias", {0x0000000A, 0x00000000}, 32, 0, 0.5, 3, -1.0, 39.0},
      // Three chunks, two's complement over 96 bits.
      {"signed -5 in three chunks", {0xFFFFFFFB, 0xFFFFFFFF, 0xFFFFFFFF}, 32, 1, 1.0, 0, 0.0, -5.0},
      {"signed -2^65 in three chunks",
       {0, 0, 0xFFFFFFFE},
       32,
       1,
       1.0,
       0,
       0.0,
       -36893488147419103232.0},
      // -2^63 + 1 needs 64 bits and rounds to -2^63.
      {"signed -2^63 + 1 rounded",
       {0x00000001, 0x80000000, 0xFFFFFFFF},
       32,
       1,
       1.0,
       0,
       0.0,
       -9223372036854775808.0},
      {"unsigned 3 * 2^64 + 2 * 2^32",
       {0, 2, 3},
       32,
       0,
       1.0,
       0,
       0.0,
       3.0 * 18446744073709551616.0 + 8589934592.0},
      {"16-bit chunks", {0x0003, 0x0002}, 16, 0, 1.0, 0, 0.0, 2.0 * 65536 + 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    double value =
        sx_MultiWordValue(c.words.data(), c.chunkBits, static_cast<int32_t>(c.words.size()),
                          c.isSigned, c.slope, c.exponent, c.bias);
    // Exact equality works because each expected value is a double that the steps reach exactly or
    // by rounding. For example, 10 * 0.5 * 2^3 - 1 is 39.
    EXPECT_EQ(value, c.expected);
  }
}

// The conversion's steps done literally, with the array of chunk values, as the reference.
double multiWordReference(const std::vector<uint32_t> &words, int32_t chunkBits, int32_t isSigned,
                          double slope, int32_t exponent, double bias) {
  std::vector<double> chunks;
  for (uint32_t w : words) {
    int32_t asSigned;
    std::memcpy(&asSigned, &w, sizeof w);
    // The cast makes double the common type of both branches. With a plain w the signed value
    // would convert to uint32_t, and -1 would become 4294967295.
    chunks.push_back(isSigned ? asSigned : static_cast<double>(w));
  }
  size_t n = chunks.size();
  // Needs at least one word; a single word skips the loop and is only scaled.
  double acc = chunks[n - 1];
  for (size_t i = n - 1; i >= 1; --i) {
    // A 32-bit chunk read as negative is 2^32 too low, so the part above it takes one more. For
    // {0xFFFFFFFF, 1} the chunks are -1 and 1, and (1 + 1) * 2^32 - 1 gives 2^33 - 1.
    double carry = chunks[i - 1] < 0.0 ? 1.0 : 0.0;
    acc = std::ldexp(acc + carry, chunkBits) + chunks[i - 1];
  }
  return std::ldexp(acc * slope, exponent) + bias;
}

TEST(DataTypes, MultiWordValueMatchesTheStepsWithAChunkArray) {
  // The fixed seed repeats the same inputs on every run, so a reported trial number can be
  // reproduced.
  std::mt19937 random(20240601);
  const uint32_t edges[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE};
  for (int trial = 0; trial < 4000; ++trial) {
    // Lengths run from 2 to 5 words. Together with the parity test for isSigned, signed trials get
    // 3 or 5 words and unsigned ones 2 or 4.
    std::vector<uint32_t> words(2 + trial % 4);
    for (uint32_t &w : words)
      w = (random() % 3 == 0) ? edges[random() % 6] : random();
    int32_t chunkBits = (trial % 5 == 0) ? 16 : 32;
    int32_t isSigned = trial % 2;
    double slope = (trial % 7 == 0) ? 0.375 : 1.0;
    int32_t exponent = static_cast<int32_t>(trial % 9) - 4;
    double bias = (trial % 3 == 0) ? -2.5 : 0.0;
    double expected = multiWordReference(words, chunkBits, isSigned, slope, exponent, bias);
    double value = sx_MultiWordValue(words.data(), chunkBits, static_cast<int32_t>(words.size()),
                                     isSigned, slope, exponent, bias);
    // Comparing bytes also tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&value, &expected, sizeof value), 0)
        << "trial " << trial << ": " << value << " vs " << expected;
  }
}
} // namespace
