// Appending a row put together from several signal pieces.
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
