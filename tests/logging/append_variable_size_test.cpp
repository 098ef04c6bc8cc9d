// Appending variable-size rows: gaps filled beyond the current sizes, the sizes recorded in the
// companion, the walks by matrix, by runs and by elements, and variables made by creation.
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

// ---- Variable-size signals ----

// Maximum dimensions 3 x 2, current 2 x 2, incoming [p, q, r, s] packed column-major: the
// row is [p, q, gap, r, s, gap] whatever the width of the current sizes.
TEST_F(Append, VariableSizeDoubleFillsTheGapsWithNaNAndRecordsTheSizes) {
  for (int32_t width : {1, 2, 4}) {
    SCOPED_TRACE(width);
    CurrentSizes sizes(width, 2, 2);
    LogVariable *var = support::makeLogVariable(variableSize(BUILTIN_DOUBLE, sizes));
    double data[4] = {1.5, 2.5, 3.5, 4.5};
    sx_AppendToLogVar(var, data, 1);
    std::vector<uint64_t> bits;
    for (double value : row<double>(var->entry.realData, 0, 6))
      bits.push_back(bitsOf(value));
    EXPECT_EQ(bits, (std::vector<uint64_t>{bitsOf(1.5), bitsOf(2.5), NAN_BITS, bitsOf(3.5),
                                           bitsOf(4.5), NAN_BITS}));
    const double *recorded = var->valueDimensions->data; // column-major, 2 rows
    EXPECT_EQ(recorded[0], 2.0);
    EXPECT_EQ(recorded[2], 2.0);

    // The sizes are read again for every row: now 3 x 1, all of the first column.
    sizes.set(width, 3, 1);
    double next[3] = {7.0, 8.0, 9.0};
    sx_AppendToLogVar(var, next, 1);
    std::vector<double> second = row<double>(var->entry.realData, 1, 6);
    EXPECT_EQ(std::vector<double>(second.begin(), second.begin() + 3),
              (std::vector<double>{7, 8, 9}));
    for (int j = 3; j < 6; ++j)
      EXPECT_EQ(bitsOf(second[j]), NAN_BITS);
    EXPECT_EQ(recorded[1], 3.0);
    EXPECT_EQ(recorded[3], 1.0);
    sx_FreeLogVarChain(var);
  }
}

// With decimation 2 into a circular buffer of 2 rows, offers 1, 3 and 5 are logged and the
// fifth overwrites the first; each row and its recorded sizes are those of its own offer.
TEST_F(Append, VariableSizeDoubleRowsFollowDecimationAndWrapping) {
  CurrentSizes sizes(4, 2, 2);
  support::LogVariableShape shape = variableSize(BUILTIN_DOUBLE, sizes);
  shape.decimation = 2;
  LogVariable *var = support::makeLogVariable(shape);
  const uint32_t offered[5][2] = {{2, 2}, {3, 2}, {3, 1}, {1, 1}, {1, 2}};
  for (int offer = 0; offer < 5; ++offer) {
    sizes.set(4, offered[offer][0], offered[offer][1]);
    const double base = 10.0 * (offer + 1);
    double data[6] = {base + 1, base + 2, base + 3, base + 4, base + 5, base + 6};
    sx_AppendToLogVar(var, data, 1);
  }
  std::vector<uint64_t> bits;
  for (double value : row<double>(var->entry.realData, 0, 12))
    bits.push_back(bitsOf(value));
  // Row 0: offer 5 at 1 x 2; row 1: offer 3 at 3 x 1.
  EXPECT_EQ(bits, (std::vector<uint64_t>{bitsOf(51.0), NAN_BITS, NAN_BITS, bitsOf(52.0), NAN_BITS,
                                         NAN_BITS, bitsOf(31.0), bitsOf(32.0), bitsOf(33.0),
                                         NAN_BITS, NAN_BITS, NAN_BITS}));
  const double *recorded = var->valueDimensions->data; // column-major, 2 rows
  EXPECT_EQ(std::vector<double>(recorded, recorded + 4), (std::vector<double>{1, 3, 2, 1}));
  EXPECT_EQ(var->rowIdx, 1);
  EXPECT_EQ(var->wrapCount, 1);
  sx_FreeLogVarChain(var);
}

TEST_F(Append, VariableSizeIntegersAndSinglesFillTheGapsWithTheirOwnFill) {
  CurrentSizes sizes(2, 2, 2);
  LogVariable *var = support::makeLogVariable(variableSize(BUILTIN_INT16, sizes));
  int16_t data[4] = {-1, 2, -3, 4};
  std::memset(var->entry.realData, 0x55, 12);
  sx_AppendToLogVar(var, data, 1);
  EXPECT_EQ(row<int16_t>(var->entry.realData, 0, 6), (std::vector<int16_t>{-1, 2, 0, -3, 4, 0}));
  sx_FreeLogVarChain(var);

  var = support::makeLogVariable(variableSize(BUILTIN_SINGLE, sizes));
  float singles[4] = {1, 2, 3, 4};
  sx_AppendToLogVar(var, singles, 1);
  std::vector<uint32_t> bits;
  for (float value : row<float>(var->entry.realData, 0, 6))
    bits.push_back(bitsOf(value));
  EXPECT_EQ(bits, (std::vector<uint32_t>{bitsOf(1.0F), bitsOf(2.0F), NAN_SINGLE_BITS, bitsOf(3.0F),
                                         bitsOf(4.0F), NAN_SINGLE_BITS}));
  sx_FreeLogVarChain(var);
}

// A current size held in 8 bytes reads as 0: nothing of the row is in range.
TEST_F(Append, CurrentSizeOfAnUnsupportedWidthLeavesTheWholeRowOutOfRange) {
  CurrentSizes sizes(8, 2, 2);
  LogVariable *var = support::makeLogVariable(variableSize(BUILTIN_DOUBLE, sizes));
  double data[4] = {1, 2, 3, 4};
  sx_AppendToLogVar(var, data, 1);
  for (double value : row<double>(var->entry.realData, 0, 6))
    EXPECT_EQ(bitsOf(value), NAN_BITS);
  EXPECT_EQ(var->valueDimensions->data[0], 0.0);
  EXPECT_EQ(var->valueDimensions->data[2], 0.0);
  sx_FreeLogVarChain(var);

  var = support::makeLogVariable(variableSize(BUILTIN_UINT8, sizes));
  std::memset(var->entry.realData, 0x55, 12);
  sx_AppendToLogVar(var, data, 1);
  EXPECT_EQ(row<uint8_t>(var->entry.realData, 0, 6), (std::vector<uint8_t>(6, 0)));
  sx_FreeLogVarChain(var);
}

// The maximum strides place each element, the current strides find its source: for every
// shape, each element of the row names the packed incoming element it holds, or -1 for a gap.
TEST_F(Append, VariableSizeStridesByTable) {
  struct Case {
    const char *what;
    std::vector<int32_t> maxDims;
    std::vector<uint8_t> current;
    std::vector<int> sourceOf; // one entry per element of the row
  } cases[] = {
      {"3 x 2, all of it", {3, 2}, {3, 2}, {0, 1, 2, 3, 4, 5}},
      {"3 x 2, current 1 x 2", {3, 2}, {1, 2}, {0, -1, -1, 1, -1, -1}},
      {"3 x 2, current 3 x 1", {3, 2}, {3, 1}, {0, 1, 2, -1, -1, -1}},
      {"3 x 2, current 0 x 2", {3, 2}, {0, 2}, {-1, -1, -1, -1, -1, -1}},
      {"2 x 2 x 2, current 2 x 1 x 2", {2, 2, 2}, {2, 1, 2}, {0, 1, -1, -1, 2, 3, -1, -1}},
      // The third dimension's current stride is 1 x 2: the product of the current sizes before it.
      {"2 x 3 x 2, current 1 x 2 x 2",
       {2, 3, 2},
       {1, 2, 2},
       {0, -1, 1, -1, -1, -1, 2, -1, 3, -1, -1, -1}},
      {"4, current 2", {4}, {2}, {0, 1, -1, -1}},
      {"2 x 2 x 2, current 2 x 2 x 1", {2, 2, 2}, {2, 2, 1}, {0, 1, 2, 3, -1, -1, -1, -1}},
      // Maximum dimensions of 4 elements in a row of 6: the last dimension runs on past its
      // maximum, and those elements lie outside the current size.
      {"2 x 2 in a row of 6, current 2 x 2", {2, 2}, {2, 2}, {0, 1, 2, 3, -1, -1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const size_t nDims = c.maxDims.size();
    std::vector<const void *> ptrs;
    std::vector<int32_t> widths(nDims, 1);
    for (const uint8_t &size : c.current)
      ptrs.push_back(&size);
    LogVariable *var = support::makeLogVariable({.nRows = 1,
                                                 .nCols = static_cast<int32_t>(c.sourceOf.size()),
                                                 .growable = 0,
                                                 .dims = c.maxDims,
                                                 .dimValuePtrs = ptrs.data(),
                                                 .dimValueSizes = widths.data(),
                                                 .companionCols = static_cast<int32_t>(nDims)});
    std::vector<double> incoming;
    for (int k = 0; k < 12; ++k)
      incoming.push_back(100.0 + k);
    sx_AppendToLogVar(var, incoming.data(), 1);

    std::vector<uint64_t> expected, logged;
    for (int source : c.sourceOf)
      expected.push_back(source < 0 ? NAN_BITS : bitsOf(100.0 + source));
    for (double value : row<double>(var->entry.realData, 0, var->entry.nCols))
      logged.push_back(bitsOf(value));
    EXPECT_EQ(logged, expected);
    for (size_t k = 0; k < nDims; ++k)
      EXPECT_EQ(var->valueDimensions->data[k], static_cast<double>(c.current[k])) << k;
    sx_FreeLogVarChain(var);
  }
}

// A current size above its dimension's maximum is held to the maximum, for the copy and in the
// recorded sizes: the source buffer holds only the maximum 3 x 2 elements, and under the
// sanitizers a read past it ends the test.
TEST_F(Append, CurrentSizesAboveTheMaximumAreHeldToIt) {
  struct Case {
    const char *what;
    std::vector<uint8_t> current;
    std::vector<int> sourceOf; // packed as the bounded sizes say, -1 for a gap
    std::vector<double> recorded;
  } cases[] = {
      {"4 x 2", {4, 2}, {0, 1, 2, 3, 4, 5}, {3, 2}},
      {"2 x 5", {2, 5}, {0, 1, -1, 2, 3, -1}, {2, 2}},
      {"255 x 255", {255, 255}, {0, 1, 2, 3, 4, 5}, {3, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const void *> ptrs = {&c.current[0], &c.current[1]};
    std::vector<int32_t> widths = {1, 1};
    LogVariable *var = support::makeLogVariable({.nRows = 1,
                                                 .nCols = 6,
                                                 .growable = 0,
                                                 .dims = {3, 2},
                                                 .dimValuePtrs = ptrs.data(),
                                                 .dimValueSizes = widths.data(),
                                                 .companionCols = 2});
    std::vector<double> incoming = {100, 101, 102, 103, 104, 105}; // exactly the maximum size
    sx_AppendToLogVar(var, incoming.data(), 1);
    std::vector<uint64_t> expected, logged;
    for (int source : c.sourceOf)
      expected.push_back(source < 0 ? NAN_BITS : bitsOf(100.0 + source));
    for (double value : row<double>(var->entry.realData, 0, 6))
      logged.push_back(bitsOf(value));
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(std::vector<double>(var->valueDimensions->data, var->valueDimensions->data + 2),
              c.recorded);
    sx_FreeLogVarChain(var);
  }
}

// Complex variable-size data: the imaginary part of a gap is zero.
TEST_F(Append, VariableSizeComplexGapsHaveAZeroImaginaryPart) {
  CurrentSizes sizes(1, 1, 2);
  support::LogVariableShape shape = variableSize(BUILTIN_DOUBLE, sizes);
  shape.complex = 1;
  LogVariable *var = support::makeLogVariable(shape);
  std::memset(var->entry.imagData, 0x55, 6 * sizeof(double));
  double data[4] = {1, -1, 2, -2}; // two elements of the first row, as (re, im)
  sx_AppendToLogVar(var, data, 1);
  std::vector<double> real = row<double>(var->entry.realData, 0, 6);
  EXPECT_EQ(real[0], 1.0);
  EXPECT_EQ(real[3], 2.0);
  EXPECT_EQ(row<double>(var->entry.imagData, 0, 6), (std::vector<double>{-1, 0, 0, -2, 0, 0}));
  sx_FreeLogVarChain(var);
}

// The frame {10, 11, 20, 21} of a 3-element signal at current size 2: each of its two rows
// holds the two in-range elements and a NaN gap, and logs the current size.
namespace {
void expectFrameOfTwoAtCurrentSizeTwo(const LogVariable *var) {
  std::vector<double> rows = row<double>(var->entry.realData, 0, 6);
  EXPECT_EQ(rows[0], 10.0);
  EXPECT_EQ(rows[1], 20.0);
  EXPECT_EQ(bitsOf(rows[2]), NAN_BITS);
  EXPECT_EQ(rows[3], 11.0);
  EXPECT_EQ(rows[4], 21.0);
  EXPECT_EQ(bitsOf(rows[5]), NAN_BITS);
  EXPECT_EQ(var->valueDimensions->data[0], 2.0);
  EXPECT_EQ(var->valueDimensions->data[1], 2.0);
}
} // namespace

// Frame data of a variable-size signal: one dimension, one companion column, each row of the
// frame logging the current size.
TEST_F(Append, VariableSizeFramesRecordTheSizeWithEveryRow) {
  uint8_t current = 2;
  const void *ptrs[1] = {&current};
  int32_t widths[1] = {1};
  LogVariable *var = support::makeLogVariable({.nRows = 2,
                                               .nCols = 3,
                                               .growable = 0,
                                               .frameSize = 2,
                                               .dims = {3},
                                               .dimValuePtrs = ptrs,
                                               .dimValueSizes = widths,
                                               .companionCols = 1});
  double frame[4] = {10, 11, 20, 21}; // samples 0 and 1 of element 0, then of element 1
  sx_AppendToLogVar(var, frame, 1);
  expectFrameOfTwoAtCurrentSizeTwo(var);
  sx_FreeLogVarChain(var);
}

// A full growable variable-size variable grows with its companion, which keeps the sizes
// logged so far in their columns.
TEST_F(Append, VariableSizeGrowthTakesTheCompanionAlong) {
  CurrentSizes sizes(1, 3, 2);
  support::LogVariableShape shape = variableSize(BUILTIN_DOUBLE, sizes);
  shape.nRows = 1;
  shape.growable = 1;
  LogVariable *var = support::makeLogVariable(shape);
  double data[6] = {1, 2, 3, 4, 5, 6};
  sx_AppendToLogVar(var, data, 1);
  sizes.set(1, 1, 1);
  sx_AppendToLogVar(var, data, 1);
  ASSERT_EQ(var->entry.nRows, 1025);
  ASSERT_EQ(var->valueDimensions->nRows, 1025);
  const double *recorded = var->valueDimensions->data;
  EXPECT_EQ(recorded[0], 3.0);
  EXPECT_EQ(recorded[1], 1.0);
  EXPECT_EQ(recorded[1025], 2.0);
  EXPECT_EQ(recorded[1026], 1.0);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(at<double>(var->entry.realData, 6), 1.0);
  sx_FreeLogVarChain(var);
}

// The flag is the model's and may change between steps, while the companion stays: rows taken
// at a fixed size leave their sizes unrecorded (0, as the companion's new rows start), and the
// companion keeps the variable's rows through every growth, so that the sizes recorded after
// them land in their rows. 1 row grows to 1 + 1024 = 1025 at the second row and to 2049 at
// row 1025.
TEST_F(Append, ACompanionGrowsWithEveryGrowthWhateverTheFlag) {
  CurrentSizes sizes(1, 2, 1);
  support::LogVariableShape shape = variableSize(BUILTIN_DOUBLE, sizes);
  shape.nRows = 1;
  shape.growable = 1;
  LogVariable *var = support::makeLogVariable(shape);
  const double data[6] = {1, 2, 3, 4, 5, 6};
  sx_AppendToLogVar(var, data, 1);
  for (int r = 1; r <= 1025; ++r) {
    sx_AppendToLogVar(var, data, 0);
    ASSERT_EQ(var->valueDimensions->nRows, var->entry.nRows) << r;
  }
  sizes.set(1, 3, 2);
  sx_AppendToLogVar(var, data, 1);
  ASSERT_EQ(var->entry.nRows, 2049);
  ASSERT_EQ(var->valueDimensions->nRows, 2049);
  EXPECT_EQ(var->rowIdx, 1027);
  const double *recorded = var->valueDimensions->data; // column-major, 2049 rows
  EXPECT_EQ(recorded[0], 2.0);
  EXPECT_EQ(recorded[2049], 1.0);
  EXPECT_EQ(recorded[1026], 3.0);
  EXPECT_EQ(recorded[2049 + 1026], 2.0);
  for (int r : {1, 1024, 1025}) {
    EXPECT_EQ(recorded[r], 0.0) << r;
    EXPECT_EQ(recorded[2049 + r], 0.0) << r;
  }
  std::vector<uint64_t> first;
  for (double value : row<double>(var->entry.realData, 0, 6))
    first.push_back(bitsOf(value));
  EXPECT_EQ(first, (std::vector<uint64_t>{bitsOf(1.0), bitsOf(2.0), NAN_BITS, NAN_BITS, NAN_BITS,
                                          NAN_BITS}));
  EXPECT_EQ(row<double>(var->entry.realData, 1025, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(row<double>(var->entry.realData, 1026, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  sx_FreeLogVarChain(var);
}

// A variable without a full companion (none, or a bare one that marks a fixed-size signal among
// variable-size ones) has nowhere to record sizes: a row offered as variable-size is taken at
// its fixed size, and its buffer doubles as a fixed-size one does.
TEST_F(Append, AFixedSizeVariableTakesAVariableSizeOfferAtItsFixedSize) {
  for (bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "bare companion" : "no companion");
    LogVariable *var = support::makeLogVariable({.nRows = 1, .nCols = 3, .dims = {3}});
    if (bare) support::addValueDimensions(var, 0);
    const double first[3] = {1, 2, 3};
    const double second[3] = {4, 5, 6};
    sx_AppendToLogVar(var, first, 1);
    sx_AppendToLogVar(var, second, 1);
    EXPECT_EQ(var->entry.nRows, 2);
    EXPECT_EQ(var->rowIdx, 2);
    EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(row<double>(var->entry.realData, 1, 3), (std::vector<double>{4, 5, 6}));
    sx_FreeLogVarChain(var);
  }
}

// Maximum dimensions 2 x 2 in a row of 6 elements, current 1 x 2: element j is (j mod 2, j / 2)
// by the maximum strides {1, 2}. (0,0) and (0,1) are in range and read packed elements 0 and
// 0 + 1 x 1 = 1; (1,0), (1,1) and the two elements of the third column (j / 2 = 2, beyond the
// maximum of 2) are not.
TEST_F(Append, TheElementWalkFollowsUnequalCurrentSizes) {
  CurrentSizes sizes(4, 1, 2);
  LogVariable *var = support::makeLogVariable({.nRows = 1,
                                               .nCols = 6,
                                               .growable = 0,
                                               .dims = {2, 2},
                                               .dimValuePtrs = sizes.ptrs,
                                               .dimValueSizes = sizes.widths,
                                               .companionCols = 2});
  const double data[2] = {100, 101};
  sx_AppendToLogVar(var, data, 1);
  std::vector<uint64_t> bits;
  for (double value : row<double>(var->entry.realData, 0, 6))
    bits.push_back(bitsOf(value));
  EXPECT_EQ(bits, (std::vector<uint64_t>{bitsOf(100.0), NAN_BITS, bitsOf(101.0), NAN_BITS, NAN_BITS,
                                         NAN_BITS}));
  EXPECT_EQ(var->valueDimensions->data[0], 1.0);
  EXPECT_EQ(var->valueDimensions->data[1], 2.0);
  sx_FreeLogVarChain(var);
}

// Frame data of a variable-size signal as creation lays it out: the frame dimension is
// skipped in the companion, which has one column.
TEST_F(Append, CreatedVariableSizeFrameVariableRecordsItsCurrentSize) {
  int32_t frameRows = 2;
  uint8_t current = 2;
  const void *ptrs[2] = {&frameRows, &current};
  int32_t widths[2] = {4, 1};
  LogVariable *var = created("framed", 0.0003, 1, 0, {2, 3}, 2, ptrs, widths);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->entry.nCols, 3);
  ASSERT_EQ(var->valueDimensions->nCols, 1);
  double frame[4] = {10, 11, 20, 21};
  sx_AppendToLogVar(var, frame, 1);
  expectFrameOfTwoAtCurrentSizeTwo(var);
  sx_FreeLogVarChain(var);
}

// A variable-size variable of no dimensions has no size to read or record: its one element is
// in range (the empty decomposition gives source index 0), and each row is taken as it comes.
TEST_F(Append, AVariableSizeVariableOfNoDimensionsTakesItsElement) {
  LogVariable *var = created("scalar", 0.0001, 0, 1, {}, 2, nullptr, nullptr);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->entry.nDims, 0);
  for (double value : {7.5, -2.25})
    sx_AppendToLogVar(var, &value, 1);
  EXPECT_EQ(var->rowIdx, 2);
  EXPECT_EQ(at<double>(var->entry.realData, 0), 7.5);
  EXPECT_EQ(at<double>(var->entry.realData, 1), -2.25);
  EXPECT_EQ(var->valueDimensions->nCols, 0);
  sx_FreeLogVarChain(var);
}
