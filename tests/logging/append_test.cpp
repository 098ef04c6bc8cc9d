// Appending rows: decimation, wrapping and growth, complex splitting, frames, variable-size
// signals, conversion and narrowing to the logged type, and rows built from pieces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "numeric/nonfinite.h"
#include "support/log_variable.h"

using support::at;
using support::bitsOf;
using support::row;

namespace {
constexpr uint64_t NAN_BITS = 0xFFF8000000000000u; // the library's double NaN
constexpr uint32_t NAN_SINGLE_BITS = 0xFFC00000u;

class Append : public testing::Test {
protected:
  void SetUp() override { sx_InitNonFinites(); }
};

void appendDouble(LogVariable *var, double value) {
  sx_AppendToLogVar(var, &value, 0);
}
} // namespace

// ---- Decimation, wrapping, growth ----

TEST_F(Append, DecimationThreeLogsTheFirstFourthAndSeventhOfSevenRows) {
  LogVariable *var = support::makeLogVariable({.nRows = 3, .growable = 0, .decimation = 3});
  for (int call = 1; call <= 7; ++call)
    appendDouble(var, call);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 4, 7}));
  EXPECT_EQ(var->rowIdx, 3);
  EXPECT_EQ(var->wrapCount, 0);
  EXPECT_EQ(var->hitCount, 0);
  sx_FreeLogVarChain(var);
}

// A circular buffer of 3 rows after s1 ... s5 holds s4, s5, s3; the oldest row is row 2.
TEST_F(Append, FullCircularBufferOverwritesItsOldestRow) {
  LogVariable *var = support::makeLogVariable({.nRows = 3, .nCols = 2, .growable = 0});
  for (int s = 1; s <= 5; ++s) {
    double sample[2] = {s * 1.0, s * -1.0};
    sx_AppendToLogVar(var, sample, 0);
  }
  EXPECT_EQ(row<double>(var->entry.realData, 0, 6), (std::vector<double>{4, -4, 5, -5, 3, -3}));
  EXPECT_EQ(var->rowIdx, 2);
  EXPECT_EQ(var->wrapCount, 1);
  EXPECT_EQ(var->entry.nRows, 3);
  sx_FreeLogVarChain(var);
}

// A circular buffer of no rows has nowhere to put a row: every append drops its sample, the
// plain one, the converted one and a row of pieces alike, and decimation still counts the offers.
// From the hit count's start of -1, with decimation 2, offers 1 and 3 are kept (and dropped), 2
// and 4 skipped: 0, 1, 0, 1.
TEST_F(Append, ACircularBufferOfNoRowsDropsEveryOfferAndCountsThem) {
  const TypeConversion halved{1, BUILTIN_DOUBLE, BUILTIN_INT16, 0, 0, 0, 0.5, 0, 0};
  enum Kind { PLAIN, CONVERTED, PIECES };
  for (Kind kind : {PLAIN, CONVERTED, PIECES}) {
    SCOPED_TRACE(kind);
    LogVariable *var =
        support::makeLogVariable({.nRows = 0,
                                  .growable = 0,
                                  .decimation = 2,
                                  .conversion = kind == CONVERTED ? &halved : nullptr});
    const int32_t expectedHits[] = {0, 1, 0, 1};
    for (int offer = 0; offer < 4; ++offer) {
      const double value = offer;
      const int16_t stored = static_cast<int16_t>(offer);
      const void *pieces[] = {&value};
      const int32_t widths[] = {1};
      if (kind == PLAIN) {
        sx_AppendToLogVar(var, &value, 0);
      } else if (kind == CONVERTED) {
        sx_AppendToLogVar(var, &stored, 0);
      } else {
        const char *failure = sx_AppendRowFromPieces(var, pieces, widths, 1, nullptr);
        EXPECT_EQ(failure, nullptr);
      }
      EXPECT_EQ(var->hitCount, expectedHits[offer]);
    }
    EXPECT_EQ(var->rowIdx, 0);
    EXPECT_EQ(var->wrapCount, 0);
    EXPECT_EQ(var->entry.nRows, 0);
    sx_FreeLogVarChain(var);
  }
}

// The wrap happens when the next row arrives, not after the last row is written.
TEST_F(Append, ExactlyNRowsFillTheBufferWithoutWrapping) {
  LogVariable *var = support::makeLogVariable({.nRows = 4, .growable = 0});
  for (int s = 1; s <= 4; ++s)
    appendDouble(var, s);
  EXPECT_EQ(var->rowIdx, 4);
  EXPECT_EQ(var->wrapCount, 0);
  appendDouble(var, 5);
  EXPECT_EQ(var->rowIdx, 1);
  EXPECT_EQ(var->wrapCount, 1);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 4), (std::vector<double>{5, 2, 3, 4}));
  sx_FreeLogVarChain(var);
}

TEST_F(Append, FullGrowableBufferDoublesAndKeepsItsRows) {
  LogVariable *var = support::makeLogVariable({.dataType = BUILTIN_INT32, .nRows = 2, .nCols = 3});
  for (int32_t s = 0; s < 5; ++s) {
    int32_t sample[3] = {s, 10 * s, 100 * s};
    sx_AppendToLogVar(var, sample, 0);
  }
  EXPECT_EQ(var->entry.nRows, 8); // 2 -> 4 -> 8
  EXPECT_EQ(var->rowIdx, 5);
  EXPECT_EQ(var->wrapCount, 0);
  for (int32_t s = 0; s < 5; ++s)
    EXPECT_EQ(row<int32_t>(var->entry.realData, s, 3), (std::vector<int32_t>{s, 10 * s, 100 * s}));
  sx_FreeLogVarChain(var);
}

// Rows of several widths go through the same plain copy: 1, 3, 4, 8, 16 and 24 bytes.
TEST_F(Append, PlainRowsOfEveryWidthAreCopiedByteForByte) {
  struct Case {
    BuiltInTypeId type;
    int32_t nCols;
  } cases[] = {{BUILTIN_BOOLEAN, 1}, {BUILTIN_UINT8, 3},  {BUILTIN_SINGLE, 1},
               {BUILTIN_INT16, 4},   {BUILTIN_UINT32, 4}, {BUILTIN_DOUBLE, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    LogVariable *var =
        support::makeLogVariable({.dataType = c.type, .nRows = 2, .nCols = c.nCols, .growable = 0});
    size_t rowBytes = c.nCols * support::elementBytes(c.type);
    std::vector<unsigned char> first(rowBytes), second(rowBytes);
    for (size_t b = 0; b < rowBytes; ++b) {
      first[b] = static_cast<unsigned char>(b + 1);
      second[b] = static_cast<unsigned char>(0xF0 - b);
    }
    sx_AppendToLogVar(var, first.data(), 0);
    sx_AppendToLogVar(var, second.data(), 0);
    const unsigned char *buffer = static_cast<const unsigned char *>(var->entry.realData);
    EXPECT_EQ(std::memcmp(buffer, first.data(), rowBytes), 0);
    EXPECT_EQ(std::memcmp(buffer + rowBytes, second.data(), rowBytes), 0);
    sx_FreeLogVarChain(var);
  }
}

// ---- Complex data and frames ----

TEST_F(Append, ComplexElementsAreSplitIntoRealAndImaginaryBuffers) {
  LogVariable *var =
      support::makeLogVariable({.nRows = 2, .nCols = 2, .complex = 1, .growable = 0});
  double first[4] = {1.0, -1.0, 2.0, -2.0}; // [re0, im0, re1, im1]
  double second[4] = {3.0, -3.0, 4.0, -4.0};
  sx_AppendToLogVar(var, first, 0);
  sx_AppendToLogVar(var, second, 0);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 4), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(row<double>(var->entry.imagData, 0, 4), (std::vector<double>{-1, -2, -3, -4}));
  sx_FreeLogVarChain(var);
}

// A frame of 2 samples of 3 elements arrives element by element: [a0, a1, b0, b1, c0, c1].
TEST_F(Append, FrameRowsComeFromEveryFrameSizeThElement) {
  LogVariable *var = support::makeLogVariable({.nRows = 4, .nCols = 3, .frameSize = 2});
  double frame[6] = {10, 11, 20, 21, 30, 31};
  sx_AppendToLogVar(var, frame, 0);
  EXPECT_EQ(var->rowIdx, 2);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{10, 20, 30}));
  EXPECT_EQ(row<double>(var->entry.realData, 1, 3), (std::vector<double>{11, 21, 31}));
  sx_FreeLogVarChain(var);

  // Each row of a frame is one offer: with decimation 2 only the first row of each frame.
  var = support::makeLogVariable({.nRows = 4, .nCols = 3, .decimation = 2, .frameSize = 2});
  double next[6] = {12, 13, 22, 23, 32, 33};
  sx_AppendToLogVar(var, frame, 0);
  sx_AppendToLogVar(var, next, 0);
  EXPECT_EQ(var->rowIdx, 2);
  EXPECT_EQ(var->hitCount, 1);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 6), (std::vector<double>{10, 20, 30, 12, 22, 32}));
  sx_FreeLogVarChain(var);
}

TEST_F(Append, ComplexFramesSplitEveryRow) {
  LogVariable *var = support::makeLogVariable({.dataType = BUILTIN_SINGLE,
                                               .nRows = 2,
                                               .nCols = 2,
                                               .complex = 1,
                                               .growable = 0,
                                               .frameSize = 2});
  // element 0 of samples 0 and 1, then element 1 of samples 0 and 1; each as (re, im)
  float frame[8] = {1, -1, 2, -2, 3, -3, 4, -4};
  sx_AppendToLogVar(var, frame, 0);
  EXPECT_EQ(row<float>(var->entry.realData, 0, 4), (std::vector<float>{1, 3, 2, 4}));
  EXPECT_EQ(row<float>(var->entry.imagData, 0, 4), (std::vector<float>{-1, -3, -2, -4}));
  sx_FreeLogVarChain(var);
}

// ---- Variable-size signals ----

namespace {
// Current sizes of a variable-size signal, held in unsigned integers of a chosen width.
struct CurrentSizes {
  uint8_t narrow[2] = {0, 0};
  uint16_t medium[2] = {0, 0};
  uint32_t wide[2] = {0, 0};
  uint64_t tooWide[2] = {0, 0};
  const void *ptrs[2] = {nullptr, nullptr};
  int32_t widths[2] = {0, 0};

  CurrentSizes(int32_t width, uint32_t first, uint32_t second) { set(width, first, second); }
  void set(int32_t width, uint32_t first, uint32_t second) {
    uint32_t values[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
      widths[k] = width;
      narrow[k] = static_cast<uint8_t>(values[k]);
      medium[k] = static_cast<uint16_t>(values[k]);
      wide[k] = values[k];
      tooWide[k] = values[k];
      ptrs[k] = width == 1   ? static_cast<const void *>(&narrow[k])
                : width == 2 ? static_cast<const void *>(&medium[k])
                : width == 4 ? static_cast<const void *>(&wide[k])
                             : static_cast<const void *>(&tooWide[k]);
    }
  }
};

support::LogVariableShape variableSize(BuiltInTypeId type, const CurrentSizes &sizes) {
  return {.dataType = type,
          .nRows = 2,
          .nCols = 6,
          .growable = 0,
          .dims = {3, 2},
          .dimValuePtrs = sizes.ptrs,
          .dimValueSizes = sizes.widths,
          .companionCols = 2};
}
} // namespace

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

// ---- Conversion ----

namespace {
TypeConversion conversionOf(BuiltInTypeId stored, BuiltInTypeId logged, double slope = 1.0,
                            int32_t exponent = 0, double bias = 0.0) {
  return TypeConversion{.needsConversion = 1,
                        .loggedTypeId = logged,
                        .storedTypeId = stored,
                        .chunkBits = 0,
                        .chunkCount = 0,
                        .isSigned = 0,
                        .slope = slope,
                        .exponent = exponent,
                        .bias = bias};
}

TypeConversion multiWord(int32_t chunkCount, int32_t isSigned, BuiltInTypeId logged,
                         double slope = 1.0, int32_t exponent = 0, double bias = 0.0) {
  // Stored type id 9 is outside the built-in types: the value spans several chunks.
  return TypeConversion{.needsConversion = 1,
                        .loggedTypeId = logged,
                        .storedTypeId = 9,
                        .chunkBits = 32,
                        .chunkCount = chunkCount,
                        .isSigned = isSigned,
                        .slope = slope,
                        .exponent = exponent,
                        .bias = bias};
}

// Appends one sample through a conversion into a one-column double variable and returns the
// logged value.
double loggedDouble(const TypeConversion &conversion, const void *sample) {
  LogVariable *var = support::makeLogVariable({.growable = 0, .conversion = &conversion});
  sx_AppendToLogVar(var, sample, 0);
  double value = at<double>(var->entry.realData, 0);
  sx_FreeLogVarChain(var);
  return value;
}
} // namespace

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

// ---- Appends allocate nothing ----

TEST_F(Append, AppendingAllocatesNothing) {
  CurrentSizes sizes(1, 2, 1);
  TypeConversion chunks = multiWord(2, 1, BUILTIN_DOUBLE);
  LogVariable *plain = support::makeLogVariable({.nRows = 2, .growable = 0});
  LogVariable *sized = support::makeLogVariable(variableSize(BUILTIN_DOUBLE, sizes));
  LogVariable *converted = support::makeLogVariable(
      {.nRows = 2, .complex = 1, .growable = 0, .frameSize = 2, .conversion = &chunks});
  double sample[6] = {1, 2, 3, 4, 5, 6};
  uint32_t words[8] = {1, 0, 2, 0, 3, 0, 4, 0};
  uint64_t before = sx_HeapRequestCount();
  for (int step = 0; step < 10; ++step) {
    sx_AppendToLogVar(plain, sample, 0);
    sx_AppendToLogVar(sized, sample, 1);
    sx_AppendToLogVar(converted, words, 0);
  }
  EXPECT_EQ(sx_HeapRequestCount(), before);
  EXPECT_EQ(converted->wrapCount, 9);
  sx_FreeLogVarChain(plain);
  sx_FreeLogVarChain(sized);
  sx_FreeLogVarChain(converted);
}

// ---- Rows from pieces ----

namespace {
const char *appendPieces(LogVariable *var, std::vector<const void *> pieces,
                         std::vector<int32_t> widths, const PreprocessFn *preprocessFns = nullptr) {
  return sx_AppendRowFromPieces(var, pieces.data(), widths.data(),
                                static_cast<int32_t>(pieces.size()), preprocessFns);
}

// A preprocessing function: the model keeps this signal in single precision and negated.
void widenNegatedPair(void *destination, const void *source) {
  float values[2];
  std::memcpy(values, source, sizeof values);
  double widened[2] = {-static_cast<double>(values[0]), -static_cast<double>(values[1])};
  std::memcpy(destination, widened, sizeof widened);
}

int preprocessCalls = 0;
void countingCopy(void *destination, const void *source) {
  ++preprocessCalls;
  std::memcpy(destination, source, sizeof(double));
}
} // namespace

TEST_F(Append, PiecesAreLaidOutOneAfterAnother) {
  LogVariable *var = support::makeLogVariable({.nRows = 2, .nCols = 5, .growable = 0});
  double p[2] = {1, 2}, q[3] = {3, 4, 5};
  EXPECT_EQ(appendPieces(var, {p, q}, {2, 3}), nullptr);
  EXPECT_EQ(var->rowIdx, 1);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 5), (std::vector<double>{1, 2, 3, 4, 5}));

  // With a preprocessing function for the second piece only; the first is copied as it is.
  float raw[2] = {6.5F, 7.5F};
  double first[3] = {8, 9, 10};
  PreprocessFn fns[2] = {nullptr, widenNegatedPair};
  EXPECT_EQ(appendPieces(var, {first, raw}, {3, 2}, fns), nullptr);
  EXPECT_EQ(row<double>(var->entry.realData, 1, 5), (std::vector<double>{8, 9, 10, -6.5, -7.5}));
  sx_FreeLogVarChain(var);
}

TEST_F(Append, ComplexPiecesAreSplitPairByPair) {
  LogVariable *var =
      support::makeLogVariable({.nRows = 1, .nCols = 3, .complex = 1, .growable = 0});
  double first[4] = {1, -1, 2, -2}, second[2] = {3, -3};
  EXPECT_EQ(appendPieces(var, {first, second}, {2, 1}), nullptr);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(row<double>(var->entry.imagData, 0, 3), (std::vector<double>{-1, -2, -3}));
  sx_FreeLogVarChain(var);
}

TEST_F(Append, PieceRowsFollowDecimationWrappingAndGrowth) {
  // Decimation 2: calls 1, 3 and 5 of five are logged.
  LogVariable *var = support::makeLogVariable({.nRows = 3, .growable = 0, .decimation = 2});
  for (int call = 1; call <= 5; ++call) {
    double value = call;
    EXPECT_EQ(appendPieces(var, {&value}, {1}), nullptr);
  }
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 3, 5}));
  EXPECT_EQ(var->hitCount, 0);
  sx_FreeLogVarChain(var);

  // A final-state variable of one row: after k calls row 0 holds call k.
  var = support::makeLogVariable({.nRows = 1, .growable = 0});
  for (int call = 1; call <= 4; ++call) {
    double value = call;
    appendPieces(var, {&value}, {1});
  }
  EXPECT_EQ(var->rowIdx, 1);
  EXPECT_EQ(var->wrapCount, 3);
  EXPECT_EQ(at<double>(var->entry.realData, 0), 4.0);
  sx_FreeLogVarChain(var);

  // A full growable buffer doubles; a companion, if any, is left alone.
  var = support::makeLogVariable({.nRows = 1, .nCols = 2});
  double a[2] = {1, 2}, b[2] = {3, 4};
  appendPieces(var, {a}, {2});
  appendPieces(var, {b}, {2});
  EXPECT_EQ(var->entry.nRows, 2);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 4), (std::vector<double>{1, 2, 3, 4}));
  sx_FreeLogVarChain(var);
}

// One temporary per row serves every preprocessed piece, and is released again.
TEST_F(Append, PreprocessedPiecesShareOneReleasedTemporary) {
  LogVariable *var = support::makeLogVariable({.nRows = 1, .nCols = 3, .growable = 0});
  double values[3] = {1, 2, 3};
  PreprocessFn fns[3] = {countingCopy, nullptr, countingCopy};
  preprocessCalls = 0;
  uint64_t before = sx_HeapRequestCount();
  EXPECT_EQ(appendPieces(var, {&values[0], &values[1], &values[2]}, {1, 1, 1}, fns), nullptr);
  EXPECT_EQ(sx_HeapRequestCount() - before, 1u);
  EXPECT_EQ(preprocessCalls, 2);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 2, 3}));
  sx_FreeLogVarChain(var); // the shared test main checks that the temporaries were released
}

// A null piece, or a temporary that cannot be had, stops the row before any of it is written:
// the message and the text, the row as it was, rowIdx not advanced, hitCount at 0.
TEST_F(Append, MissingPieceSourceFailsTheRow) {
  const std::string text = "Could not allocate memory for logging.";
  double first[2] = {1, 2}, third = 3;
  struct Case {
    const char *what;
    const void *second;
    bool preprocess;
    bool functionList = true; // false: no preprocessing functions at all
  } cases[] = {{"null piece", nullptr, false},
               {"null piece, no preprocessing functions", nullptr, false, false},
               {"temporary not obtained", &third, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable({.nRows = 2, .nCols = 4, .growable = 0});
    const double earlier[4] = {9, 9, 9, 9}; // what the row held before, as a wrapped row would
    std::memcpy(var->entry.realData, earlier, sizeof earlier);
    PreprocessFn fns[3] = {nullptr, c.preprocess ? countingCopy : nullptr, nullptr};
    preprocessCalls = 0;
    if (c.preprocess) sx_HeapFailRequest(1, 0);
    testing::internal::CaptureStderr();
    const char *result =
        appendPieces(var, {first, c.second, &third}, {2, 1, 1}, c.functionList ? fns : nullptr);
    std::fflush(stderr);
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(std::string(result), text);
    EXPECT_EQ(printed, text + ".\n");
    EXPECT_EQ(preprocessCalls, 0);
    EXPECT_EQ(var->rowIdx, 0);
    EXPECT_EQ(var->hitCount, 0);
    EXPECT_EQ(row<double>(var->entry.realData, 0, 4), (std::vector<double>{9, 9, 9, 9}));
    sx_FreeLogVarChain(var);
  }
}

// Widths that add up to more than the row are cut at its end.
TEST_F(Append, PiecesNeverRunPastTheRow) {
  LogVariable *var = support::makeLogVariable({.nRows = 1, .nCols = 3, .growable = 0});
  double first[2] = {1, 2}, second[2] = {3, 4};
  EXPECT_EQ(appendPieces(var, {first, second}, {2, 2}), nullptr);
  EXPECT_EQ(row<double>(var->entry.realData, 0, 3), (std::vector<double>{1, 2, 3}));
  sx_FreeLogVarChain(var);
}

// ---- With variables made by creation ----

namespace {
LogVariable *created(const char *name, double finalTime, int32_t frameData, int32_t nCols,
                     std::vector<int32_t> dims, int32_t logValueDimensions,
                     const void *const *dimValuePtrs, const int32_t *dimValueSizes) {
  static LoggingConfig config{};
  const char *status = nullptr;
  LogVariable *var =
      sx_NewLogVariable(&config, 0.0, finalTime, 0.0001, &status, name, BUILTIN_DOUBLE, nullptr, 0,
                        frameData, nCols, static_cast<int32_t>(dims.size()), dims.data(),
                        logValueDimensions, dimValuePtrs, dimValueSizes, 0, 1, 0.0001, 0);
  EXPECT_EQ(status, nullptr);
  return var;
}
} // namespace

// This program's time vector: 251 rows are reserved for the 251 steps, and one step more
// doubles the buffer.
TEST_F(Append, CreatedTimeVectorTakesEveryStepAndGrowsOnlyPastIt) {
  LogVariable *var = created("tout", 0.025, 0, 1, {1}, 0, nullptr, nullptr);
  ASSERT_NE(var, nullptr);
  ASSERT_EQ(var->entry.nRows, 251);
  uint64_t before = sx_HeapRequestCount();
  for (int step = 0; step < 251; ++step)
    appendDouble(var, step * 0.0001);
  EXPECT_EQ(sx_HeapRequestCount(), before);
  EXPECT_EQ(var->rowIdx, 251);
  EXPECT_EQ(at<double>(var->entry.realData, 250), 250 * 0.0001);
  appendDouble(var, 251 * 0.0001);
  EXPECT_EQ(var->entry.nRows, 502);
  EXPECT_EQ(at<double>(var->entry.realData, 251), 251 * 0.0001);
  EXPECT_EQ(at<double>(var->entry.realData, 0), 0.0);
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
