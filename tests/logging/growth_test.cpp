// Growth of full growable log variables: doubling, 1024 more rows with the value-dimensions
// companion and its column move, and the report that ends the program on a failed resize.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logging/append.h"
#include "logging/heap.h"
#include "support/log_variable.h"
#include "support/messages.h"

using support::at;
using support::put;

namespace {

// Writes a value that tells row and column apart into every element of rows [from, to).
void fillRows(LogVariable *var, int32_t from, int32_t to, double offset) {
  for (int32_t r = from; r < to; ++r)
    for (int32_t j = 0; j < var->entry.nCols; ++j) {
      size_t index = static_cast<size_t>(r) * var->entry.nCols + j;
      put<double>(var->entry.realData, index, offset + r * 10.0 + j);
      if (var->entry.imagData) put<double>(var->entry.imagData, index, -(offset + r * 10.0 + j));
    }
}

void expectRows(const LogVariable *var, int32_t from, int32_t to, double offset) {
  for (int32_t r = from; r < to; ++r)
    for (int32_t j = 0; j < var->entry.nCols; ++j) {
      size_t index = static_cast<size_t>(r) * var->entry.nCols + j;
      ASSERT_EQ(at<double>(var->entry.realData, index), offset + r * 10.0 + j) << r << "," << j;
      if (var->entry.imagData) {
        ASSERT_EQ(at<double>(var->entry.imagData, index), -(offset + r * 10.0 + j));
      }
    }
}

} // namespace

// Growth from no rows gives 1, then 2, 4 and 8, and rows written before a growth survive it
// in both buffers of a complex variable. Writing every new row lets the sanitizer check that
// the buffers really are that large.
TEST(Growth, DoublesFromNoRowsKeepingEveryWrittenRow) {
  for (int32_t complex : {0, 1}) {
    LogVariable *var = support::makeLogVariable({.nRows = 0, .nCols = 2, .complex = complex});
    int32_t expectedRows[] = {1, 2, 4, 8};
    int32_t written = 0;
    for (int32_t expected : expectedRows) {
      sx_GrowLogVarBuffer(var, 0);
      ASSERT_EQ(var->entry.nRows, expected);
      expectRows(var, 0, written, 0.5);
      fillRows(var, written, expected, 0.5);
      written = expected;
    }
    expectRows(var, 0, 8, 0.5);
    sx_FreeLogVarChain(var);
  }
}

TEST(Growth, FullBufferOf251RowsBecomes502KeepingRows0To250) {
  LogVariable *var = support::makeLogVariable({.nRows = 251, .nCols = 1});
  var->rowIdx = 251;
  fillRows(var, 0, 251, 3.0);
  uint64_t requests = sx_HeapRequestCount();
  sx_GrowLogVarBuffer(var, 0);
  EXPECT_EQ(sx_HeapRequestCount() - requests, 1u);
  EXPECT_EQ(var->entry.nRows, 502);
  EXPECT_EQ(var->rowIdx, 251);
  expectRows(var, 0, 251, 3.0);
  fillRows(var, 251, 502, 7.0);
  expectRows(var, 0, 251, 3.0);
  sx_FreeLogVarChain(var);
}

// A 3 x 2 signal with its current sizes logged: the variable and the companion both gain 1024
// rows at each growth, and the companion's second column moves to its new start.
TEST(Growth, WithValueDimensionsAddsRowsToVariableAndCompanion) {
  uint8_t sizes[2] = {3, 2};
  const void *ptrs[2] = {&sizes[0], &sizes[1]};
  int32_t widths[2] = {1, 1};
  LogVariable *var = support::makeLogVariable({.nRows = 1,
                                               .nCols = 6,
                                               .dims = {3, 2},
                                               .dimValuePtrs = ptrs,
                                               .dimValueSizes = widths,
                                               .companionCols = 2});
  ValueDimensionsLog *companion = var->valueDimensions;
  fillRows(var, 0, 1, 1.0);
  companion->data[0] = 3.0; // row 0, column 0
  companion->data[1] = 2.0; // row 0, column 1

  sx_GrowLogVarBuffer(var, 1);
  EXPECT_EQ(var->entry.nRows, 1025);
  EXPECT_EQ(companion->nRows, 1025);
  EXPECT_EQ(companion->data[0], 3.0);
  EXPECT_EQ(companion->data[1025], 2.0);
  expectRows(var, 0, 1, 1.0);
  for (int32_t r = 1; r < 1025; ++r) {
    companion->data[r] = 100.0 + r;
    companion->data[1025 + r] = 200.0 + r;
  }
  fillRows(var, 1, 1025, 1.0);

  sx_GrowLogVarBuffer(var, 1);
  EXPECT_EQ(var->entry.nRows, 2049);
  EXPECT_EQ(companion->nRows, 2049);
  EXPECT_EQ(companion->data[0], 3.0);
  EXPECT_EQ(companion->data[2049], 2.0);
  for (int32_t r = 1; r < 1025; ++r) {
    ASSERT_EQ(companion->data[r], 100.0 + r);
    ASSERT_EQ(companion->data[2049 + r], 200.0 + r);
  }
  expectRows(var, 0, 1025, 1.0);
  companion->data[2 * 2049 - 1] = 9.0; // the last entry exists
  sx_FreeLogVarChain(var);
}

TEST(Growth, CompanionColumnsMoveToTheirNewStarts) {
  uint8_t sizes[3] = {1, 1, 1};
  const void *ptrs[3] = {&sizes[0], &sizes[1], &sizes[2]};
  int32_t widths[3] = {1, 1, 1};

  // [a0, a1, b0, b1] of 2 rows becomes 1026 rows: column b starts at index 1026.
  {
    LogVariable *var = support::makeLogVariable({.nRows = 2,
                                                 .nCols = 1,
                                                 .dims = {1, 1},
                                                 .dimValuePtrs = ptrs,
                                                 .dimValueSizes = widths,
                                                 .companionCols = 2});
    double *data = var->valueDimensions->data;
    data[0] = 10.0, data[1] = 11.0, data[2] = 20.0, data[3] = 21.0;
    sx_GrowLogVarBuffer(var, 1);
    data = var->valueDimensions->data;
    EXPECT_EQ(var->valueDimensions->nRows, 1026);
    EXPECT_EQ(data[0], 10.0);
    EXPECT_EQ(data[1], 11.0);
    EXPECT_EQ(data[1026], 20.0);
    EXPECT_EQ(data[1027], 21.0);
    sx_FreeLogVarChain(var);
  }

  // 3000 rows by 3 columns: columns 1 and 2 move to 4024 and 8048, overlapping their old
  // places (3000 to 5999 and 6000 to 8999); every value must survive.
  {
    LogVariable *var = support::makeLogVariable({.nRows = 3000,
                                                 .nCols = 1,
                                                 .dims = {1, 1, 1},
                                                 .dimValuePtrs = ptrs,
                                                 .dimValueSizes = widths,
                                                 .companionCols = 3});
    double *data = var->valueDimensions->data;
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3000; ++r)
        data[k * 3000 + r] = k * 100000.0 + r;
    sx_GrowLogVarBuffer(var, 1);
    data = var->valueDimensions->data;
    ASSERT_EQ(var->valueDimensions->nRows, 4024);
    for (int k = 0; k < 3; ++k)
      for (int r = 0; r < 3000; ++r)
        ASSERT_EQ(data[k * 4024 + r], k * 100000.0 + r) << k << "," << r;
    sx_FreeLogVarChain(var);
  }
}

// ---- Failure reports ----

namespace {

using support::growthReport;

struct FailureCase {
  const char *what;
  support::LogVariableShape shape;
  int32_t rowsBefore; // set after building, so that huge counts need no real buffer
  uint8_t withValueDims = 0;
  uint64_t failingRequest = 0; // 0: no request has to fail, the count itself is refused
  std::string expected = {};   // empty: built by the case itself
};

} // namespace

// Each resize has its own report on standard error, then the program ends with status 1.
TEST(GrowthDeathTest, EveryFailedResizeReportsAndEndsTheProgram) {
  uint8_t sizes[2] = {2, 2};
  const void *ptrs[2] = {&sizes[0], &sizes[1]};
  int32_t widths[2] = {1, 1};
  const FailureCase cases[] = {
      {.what = "real buffer",
       .shape = {.name = "speed", .nRows = 4, .nCols = 3},
       .rowsBefore = 4,
       .failingRequest = 1,
       .expected = growthReport("speed", "", 4, 3, 8, 8)},
      {.what = "real part of a complex variable",
       .shape = {.name = "phasor", .dataType = BUILTIN_INT16, .nRows = 5, .nCols = 2, .complex = 1},
       .rowsBefore = 5,
       .failingRequest = 1,
       .expected = growthReport("phasor", " (real part)", 5, 2, 2, 10)},
      {.what = "imaginary part of a complex variable",
       .shape = {.name = "phasor", .dataType = BUILTIN_INT16, .nRows = 5, .nCols = 2, .complex = 1},
       .rowsBefore = 5,
       .failingRequest = 2,
       .expected = growthReport("phasor", " (complex part)", 5, 2, 2, 10)},
      {.what = "companion",
       .shape = {.name = "sized",
                 .nRows = 2,
                 .nCols = 4,
                 .dims = {2, 2},
                 .dimValuePtrs = ptrs,
                 .dimValueSizes = widths,
                 .companionCols = 2},
       .rowsBefore = 2,
       .withValueDims = 1,
       .failingRequest = 2,
       .expected = growthReport("valueDimensions", "", 2, 2, 8, 1026)},
      {.what = "doubling past 2147483647 rows",
       .shape = {.name = "long", .nRows = 1, .nCols = 2},
       .rowsBefore = 1500000000,
       .expected = growthReport("long", "", 1500000000, 2, 8, 3000000000)},
      {.what = "1024 more rows past 2147483647",
       .shape = {.name = "longSized",
                 .nRows = 1,
                 .nCols = 4,
                 .dims = {2, 2},
                 .dimValuePtrs = ptrs,
                 .dimValueSizes = widths,
                 .companionCols = 2},
       .rowsBefore = 2147483000,
       .withValueDims = 1,
       .expected = growthReport("longSized", "", 2147483000, 4, 8, 2147484024)},
      {.what = "byte count beyond size_t",
       .shape = {.name = "wide", .nRows = 1, .nCols = 1},
       .rowsBefore = 1073741823},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable(c.shape);
    var->entry.nRows = c.rowsBefore;
    var->rowIdx = c.rowsBefore;
    if (var->valueDimensions) var->valueDimensions->nRows = c.rowsBefore; // grown with the rows
    std::string expected = c.expected;
    if (expected.empty()) {
      // 2147483646 rows of 2147483647 doubles need about 2^65 bytes.
      var->entry.nCols = 2147483647;
      var->entry.dims[0] = 2147483647;
      expected = growthReport("wide", "", 1073741823, 2147483647, 8, 2147483646);
    }
    EXPECT_EXIT(
        {
          if (c.failingRequest) sx_HeapFailRequest(c.failingRequest, 0);
          sx_GrowLogVarBuffer(var, c.withValueDims);
        },
        testing::ExitedWithCode(1), testing::Eq(expected));
    var->entry.nRows = c.shape.nRows;
    sx_FreeLogVarChain(var);
  }
}
