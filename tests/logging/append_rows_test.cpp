// Appending plain rows: the inline path and a plain row copied whole, with decimation, wrapping
// and growth; this program's time vector as creation makes it; appends allocate nothing.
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
