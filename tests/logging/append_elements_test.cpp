// Appending rows element by element: complex data split into its two parts, and frames.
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
