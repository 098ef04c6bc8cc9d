// The shapes of a run whose steps take the update's short paths (the time alone, one output row
// with or without the time), each through everything the model and the buffers may change
// between steps; several loggers stepped in turn; and loggers made where freed ones were.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"

namespace {

constexpr double STEP = 0.0001;
constexpr int32_t MAX_WIDTH = 100;

struct Shape {
  const char *what;
  int32_t format;
  bool withTime;
  int32_t width; // of the one output's one signal; 0: no output
};
const Shape shapes[] = {
    {"the time alone, structure layout", LOG_FORMAT_STRUCT_WITHOUT_TIME, true, 0},
    {"the time alone", LOG_FORMAT_MATRIX, true, 0},
    {"one double", LOG_FORMAT_MATRIX, false, 1},
    {"one double and the time", LOG_FORMAT_MATRIX, true, 1},
    {"three doubles", LOG_FORMAT_MATRIX, false, 3},
    {"three doubles and the time", LOG_FORMAT_MATRIX, true, 3},
    {"100 doubles and the time", LOG_FORMAT_MATRIX, true, MAX_WIDTH},
};

// Element i of the output at step k of run r.
double sample(int r, int k, int i) {
  return 100000.0 * r + 128.0 * k + i;
}

int32_t negatedWidth = 0; // the width the preprocessing function below negates
void negate(void *destination, const void *source) {
  for (int32_t i = 0; i < negatedWidth; ++i)
    static_cast<double *>(destination)[i] = -static_cast<const double *>(source)[i];
}
const PreprocessFn negation[1] = {negate};

class ShapeRun {
public:
  ShapeRun(const Shape &shape, int32_t maxRows, int r = 0) : shape(shape), r(r) {
    sx_InitNonFinites();
    info.numSignals = 1;
    info.widths = &this->shape.width;
    info.dims = &this->shape.width;
    config.format = shape.format;
    config.maxRows = maxRows;
    config.decimation = 1;
    config.namePrefix = "none";
    config.timeVarName = shape.withTime ? "t" : "";
    config.stateVarName = "";
    config.finalStateVarName = "";
    config.outputVarNames = shape.width ? "y" : "";
    config.outputSignalPtrs = pointers;
    config.outputSignalInfo = &info;
  }
  ~ShapeRun() { stop(); }
  ShapeRun(const ShapeRun &) = delete;
  ShapeRun &operator=(const ShapeRun &) = delete;

  // Four rows planned: 0 to 3 STEP.
  void begin() { ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, 3 * STEP, STEP, nullptr), nullptr); }
  void beginOutputsAgain() {
    ASSERT_EQ(sx_BeginOutputLogging(&config, 0.0, 3 * STEP, STEP, nullptr), nullptr);
  }
  void stop() {
    if (!config.dataLogger) return;
    sx_ReleaseLoggerVariables(config.dataLogger);
    sx_HeapFree(config.dataLogger);
    config.dataLogger = nullptr;
  }
  void step(int k, bool logStep = true) {
    for (int32_t i = 0; i < shape.width; ++i)
      values[i] = sample(r, k, i);
    const double time = k * STEP;
    ASSERT_EQ(sx_UpdateLogsExt(&config, &time, logStep ? 1 : 0), nullptr);
  }

  LogVariable *time() const { return config.dataLogger->timeLogVar; }
  LogVariable *output() const {
    return shape.width ? static_cast<LogVariable *>(config.dataLogger->outputLogVars[0]) : nullptr;
  }
  std::vector<LogVariable *> variables() const {
    std::vector<LogVariable *> all;
    if (time()) all.push_back(time());
    if (output()) all.push_back(output());
    return all;
  }

  Shape shape;
  int r;
  double values[MAX_WIDTH] = {};
  const void *pointers[1] = {values};
  SignalInfo info{};
  LoggingConfig config{};
};

// What a variable holds after the kept offers `kept` (their steps, negative for a row that the
// preprocessing function negated), by the rule of the appends: rows in order, a full growable
// buffer grown, a full circular one starting again at row 0 and counting the wrap.
void expectKept(const LogVariable *var, const std::vector<int> &kept, bool isTime, int r,
                int32_t width, int32_t circularRows) {
  ASSERT_NE(var, nullptr);
  SCOPED_TRACE(isTime ? "time" : "output");
  const int count = static_cast<int>(kept.size());
  int wraps = 0;
  int rowIdx = count;
  if (circularRows > 0 && count > 0) {
    ASSERT_EQ(var->entry.nRows, circularRows);
    wraps = (count - 1) / circularRows;
    rowIdx = count - wraps * circularRows;
  }
  EXPECT_EQ(var->rowIdx, rowIdx);
  EXPECT_EQ(var->wrapCount, wraps);
  const int32_t rows = circularRows > 0 ? std::min(count, circularRows) : count;
  for (int32_t row = 0; row < rows; ++row) {
    // The offer in that row: of the last round when it is below the row index, else of the
    // round before.
    const int n = row < rowIdx ? wraps * circularRows + row : (wraps - 1) * circularRows + row;
    const int offer = kept[static_cast<size_t>(n)];
    const int k = offer < 0 ? -offer : offer;
    const double sign = offer < 0 ? -1.0 : 1.0;
    const auto *data = static_cast<const double *>(var->entry.realData) +
                       static_cast<size_t>(row) * static_cast<size_t>(var->entry.nCols);
    if (isTime) {
      EXPECT_EQ(data[0], k * STEP) << "row " << row;
      continue;
    }
    for (int32_t i = 0; i < width; ++i)
      EXPECT_EQ(data[i], sign * sample(r, k, i)) << "row " << row << " element " << i;
  }
}

// A run of each shape, growable and circular, through output logging begun again, decimation
// raised and lowered while an offer is counted, a preprocessing function, a null pointer and a
// step not logged. Steps 0 to 15:
//   4  output logging begun again: the new output takes the rows from here on
//   7  decimation 2 for every variable: 7 is dropped, 8 kept, 9 dropped (one offer counted)
//   10 decimation 1 again: kept, though an offer was counted
//   11 the output preprocessed (negated)
//   12 no preprocessing, the output's pointer null: the output gets no row
//   13 the pointer back, a step not logged
TEST(ShortPaths, EachShapeFollowsWhatChangesBetweenSteps) {
  for (const Shape &shape : shapes)
    for (int32_t circularRows : {0, 3}) {
      SCOPED_TRACE(std::string(shape.what) + (circularRows ? ", circular" : ", growable"));
      ShapeRun run(shape, circularRows);
      negatedWidth = shape.width;
      run.begin();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      for (LogVariable *var : run.variables())
        ASSERT_EQ(var->entry.nRows, circularRows ? circularRows : 4);
      LogVariable *firstOutput = nullptr;
      for (int k = 0; k < 16; ++k) {
        if (k == 4 && shape.width) {
          firstOutput = run.output();
          run.beginOutputsAgain();
        }
        if (k == 7 || k == 10)
          for (LogVariable *var : run.variables())
            var->decimation = k == 7 ? 2 : 1;
        if (k == 11) run.info.preprocessFns = negation;
        if (k == 12) {
          run.info.preprocessFns = nullptr;
          run.pointers[0] = nullptr;
        }
        if (k == 13) run.pointers[0] = run.values;
        run.step(k, k != 13);
        if (k == 9) {
          for (LogVariable *var : run.variables()) {
            EXPECT_EQ(var->hitCount, 1) << var->entry.varName;
          }
        }
      }
      if (shape.withTime)
        expectKept(run.time(), {0, 1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 14, 15}, true, 0, 0,
                   circularRows);
      if (shape.width) {
        expectKept(firstOutput, {0, 1, 2, 3}, false, 0, shape.width, circularRows);
        expectKept(run.output(), {4, 5, 6, 8, 10, -11, 14, 15}, false, 0, shape.width,
                   circularRows);
      }
      for (LogVariable *var : run.variables()) {
        EXPECT_EQ(var->hitCount, 0) << var->entry.varName;
      }
    }
}

// Loggers of every shape, two of each, stepped in turn: each step appends to the variables of
// the logger it is given, whichever logger's plan the step before followed.
TEST(ShortPaths, LoggersSteppedInTurnEachKeepTheirOwnRows) {
  std::vector<std::unique_ptr<ShapeRun>> runs;
  for (const Shape &shape : shapes)
    for (int copy = 0; copy < 2; ++copy) {
      runs.push_back(std::make_unique<ShapeRun>(shape, 0, static_cast<int>(runs.size())));
      runs.back()->begin();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
  // Some steps go to one logger twice in a row, the rest alternate.
  const int steps = 12;
  for (int k = 0; k < steps; ++k)
    for (size_t n = 0; n < runs.size(); ++n)
      for (int twice = 0; twice < (k % 3 == 0 && n % 2 == 0 ? 2 : 1); ++twice)
        runs[n]->step(2 * k + twice);
  for (const std::unique_ptr<ShapeRun> &run : runs) {
    SCOPED_TRACE(std::string(run->shape.what) + ", run " + std::to_string(run->r));
    std::vector<int> kept;
    for (int k = 0; k < steps; ++k)
      for (int twice = 0; twice < (k % 3 == 0 && run->r % 2 == 0 ? 2 : 1); ++twice)
        kept.push_back(2 * k + twice);
    if (run->shape.withTime) expectKept(run->time(), kept, true, run->r, 0, 0);
    if (run->shape.width) expectKept(run->output(), kept, false, run->r, run->shape.width, 0);
  }
}

// A logger made where a freed one was (the allocator hands the block back at once) follows its
// own plan, whatever the shape of the one before.
TEST(ShortPaths, ALoggerWhereAFreedOneWasFollowsItsOwnPlan) {
  for (const Shape &before : shapes)
    for (const Shape &after : shapes) {
      SCOPED_TRACE(std::string(before.what) + ", then " + after.what);
      {
        ShapeRun first(before, 0);
        first.begin();
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        for (int k = 0; k < 3; ++k)
          first.step(k);
      }
      ShapeRun second(after, 0, 1);
      second.begin();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      for (int k = 0; k < 6; ++k)
        second.step(k);
      if (after.withTime) expectKept(second.time(), {0, 1, 2, 3, 4, 5}, true, 1, 0, 0);
      if (after.width) expectKept(second.output(), {0, 1, 2, 3, 4, 5}, false, 1, after.width, 0);
    }
}

} // namespace
