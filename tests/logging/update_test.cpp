// Tests of the per-step update over what changes while a run logs: buffers that grow or wrap,
// decimation, the signal pointers, descriptions and preprocessing functions that the model
// may change between steps, and output logging begun again after the start.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"

namespace {

constexpr double STEP = 0.0001;

// Outputs of two doubles each; the first `names` of them are named "a", "b".
class LoggedRun {
public:
  LoggedRun(int32_t format, const char *names, int32_t maxRows = 0, int32_t decimation = 1) {
    sx_InitNonFinites();
    for (SignalInfo &info : infos) {
      info.numSignals = 1;
      info.widths = &width;
      info.dims = &width;
    }
    config.format = format;
    config.maxRows = maxRows;
    config.decimation = decimation;
    config.namePrefix = "none";
    config.timeVarName = "t";
    config.stateVarName = "";
    config.finalStateVarName = "";
    config.outputVarNames = names;
    config.outputSignalPtrs = pointers;
    config.outputSignalInfo = infos;
  }
  ~LoggedRun() {
    if (!config.dataLogger) return;
    sx_ReleaseLoggerVariables(config.dataLogger);
    sx_HeapFree(config.dataLogger);
  }
  LoggedRun(const LoggedRun &) = delete;
  LoggedRun &operator=(const LoggedRun &) = delete;

  void begin(double finalTime) {
    const char *status = nullptr;
    ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, finalTime, STEP, &status), nullptr);
  }
  // Step k: a = {k, -k}, b = {1000 + k, -1000 - k}, c = {2000 + k, -2000 - k}.
  void step(int k) {
    for (int s = 0; s < 3; ++s) {
      samples[s][0] = 1000.0 * s + k;
      samples[s][1] = -(1000.0 * s + k);
    }
    const double time = k * STEP;
    ASSERT_EQ(sx_UpdateLogs(&config, &time), nullptr);
  }
  // The values variable of output k, in either layout.
  const LogVariable *output(int k) const {
    void *var = config.dataLogger->outputLogVars[k];
    if (config.format == LOG_FORMAT_MATRIX) return static_cast<const LogVariable *>(var);
    return static_cast<const StructLogVariable *>(var)->signals.values;
  }
  const LogVariable *outputTime(int k) const {
    return static_cast<const StructLogVariable *>(config.dataLogger->outputLogVars[k])->time;
  }

  int32_t width = 2;
  SignalInfo infos[2]{};
  double samples[3][2] = {};
  const void *pointers[3] = {samples[0], samples[1], samples[2]};
  LoggingConfig config{};
};

std::vector<double> rowOf(const LogVariable *var, int row) {
  const auto *values = static_cast<const double *>(var->entry.realData);
  return std::vector<double>(values + row * var->entry.nCols,
                             values + (row + 1) * var->entry.nCols);
}

struct Expected {
  std::vector<int> steps; // the step each row holds, row by row
  int32_t rowIdx;
  int32_t wrapCount;
};

void expectRows(const LogVariable *var, const Expected &expected, double offset, bool isTime) {
  EXPECT_EQ(var->rowIdx, expected.rowIdx) << var->entry.varName;
  EXPECT_EQ(var->wrapCount, expected.wrapCount) << var->entry.varName;
  for (size_t row = 0; row < expected.steps.size(); ++row) {
    const int k = expected.steps[row];
    const std::vector<double> values =
        isTime ? std::vector<double>{k * STEP} : std::vector<double>{offset + k, -(offset + k)};
    EXPECT_EQ(rowOf(var, int(row)), values) << var->entry.varName << " row " << row;
  }
}

std::vector<int> stepsFrom(int first, int count, int stride = 1) {
  std::vector<int> steps;
  for (int n = 0; n < count; ++n)
    steps.push_back(first + n * stride);
  return steps;
}

class UpdateFormats : public testing::TestWithParam<int32_t> {};

// The update finds every variable's buffer, row count and row index where growth, wrapping
// and decimation have left them, in every layout, for the time vector and each output.
TEST_P(UpdateFormats, FollowsGrowthWrappingAndDecimation) {
  struct Case {
    const char *what;
    double finalTime;
    int32_t maxRows;
    int32_t decimation;
    int steps;
    Expected expected;
  } cases[] = {
      // 100 rows planned, 1000 steps: the buffers grow to 200, 400, 800 and 1600 rows.
      {"growth", 99 * STEP, 0, 1, 1000, {stepsFrom(0, 1000), 1000, 0}},
      // 4 rows, 10 steps: steps 8 and 9 overwrite rows 0 and 1.
      {"wrapping", 0.025, 4, 1, 10, {{8, 9, 6, 7}, 2, 2}},
      {"decimation", 0.025, 0, 3, 7, {{0, 3, 6}, 3, 0}},
      {"decimation and wrapping", 0.025, 2, 2, 9, {{8, 6}, 1, 2}},
  };
  const int32_t format = GetParam();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LoggedRun run(format, "a,b", c.maxRows, c.decimation);
    run.begin(c.finalTime);
    for (int k = 0; k < c.steps; ++k)
      run.step(k);
    const DataLogger *logger = run.config.dataLogger;
    expectRows(logger->timeLogVar, c.expected, 0, true);
    expectRows(run.output(0), c.expected, 0, false);
    expectRows(run.output(1), c.expected, 1000, false);
    if (format == LOG_FORMAT_STRUCT_WITH_TIME) {
      expectRows(run.outputTime(0), c.expected, 0, true);
      expectRows(run.outputTime(1), c.expected, 0, true);
    }
    if (c.maxRows == 0 && c.decimation == 1) {
      EXPECT_EQ(run.output(0)->entry.nRows, 1600);
    }
  }
}

// Pointers and descriptions are the model's: a step reads them as they are then. A moved
// pointer is followed, a preprocessing function set between steps is used from then on, and
// a pointer set to null skips the output in the matrix layout, while one structure output
// takes the next pointer that is not null.
TEST_P(UpdateFormats, ReadsThePointersAndDescriptionsOfEachStep) {
  const int32_t format = GetParam();
  LoggedRun run(format, "y");
  run.begin(0.025);
  run.step(0);
  run.pointers[0] = run.samples[1];
  run.step(1);
  static const PreprocessFn negate[1] = {[](void *destination, const void *source) {
    const auto *in = static_cast<const double *>(source);
    auto *out = static_cast<double *>(destination);
    out[0] = -in[0];
    out[1] = -in[1];
  }};
  run.infos[0].preprocessFns = negate;
  run.step(2);
  run.infos[0].preprocessFns = nullptr;
  run.pointers[0] = nullptr;
  run.step(3);

  const LogVariable *y = run.output(0);
  EXPECT_EQ(rowOf(y, 0), (std::vector<double>{0, -0}));
  EXPECT_EQ(rowOf(y, 1), (std::vector<double>{1001, -1001}));
  EXPECT_EQ(rowOf(y, 2), (std::vector<double>{-1002, 1002}));
  if (format == LOG_FORMAT_MATRIX) {
    EXPECT_EQ(y->rowIdx, 3);
  } else {
    EXPECT_EQ(y->rowIdx, 4);
    EXPECT_EQ(rowOf(y, 3), (std::vector<double>{1003, -1003}));
  }
  EXPECT_EQ(run.config.dataLogger->timeLogVar->rowIdx, 4);
}

// Several outputs take the pointers that are not null in order, one each, as the update finds
// them: when the first pointer becomes null, the first output takes the second one's data and
// the second output gets no row.
TEST_P(UpdateFormats, SeveralOutputsTakeThePointersThatAreNotNullInOrder) {
  const int32_t format = GetParam();
  LoggedRun run(format, "a,b");
  run.begin(0.025);
  run.step(0);
  run.pointers[0] = nullptr;
  run.step(1);
  EXPECT_EQ(run.output(0)->rowIdx, 2);
  EXPECT_EQ(rowOf(run.output(0), 1), (std::vector<double>{1001, -1001}));
  if (format == LOG_FORMAT_MATRIX) {
    EXPECT_EQ(run.output(1)->rowIdx, 1);
  } else {
    // The second structure takes the pointer after that one.
    EXPECT_EQ(run.output(1)->rowIdx, 2);
    EXPECT_EQ(rowOf(run.output(1), 1), (std::vector<double>{2001, -2001}));
  }
}

// Output logging is public and may be begun again after the start: the update then appends to
// the outputs it made, whether the start made outputs or none (the plan's room holds the new
// outputs in the first case, not in the second).
TEST_P(UpdateFormats, AppendsToOutputsBegunAfterTheStart) {
  const int32_t format = GetParam();
  for (const char *atStart : {"a,b", ""}) {
    SCOPED_TRACE(atStart[0] ? "begun again" : "begun after a start without outputs");
    LoggedRun run(format, atStart);
    run.begin(0.025);
    run.step(0);
    const LogVariable *before = atStart[0] ? run.output(0) : nullptr;
    run.config.outputVarNames = "a,b";
    const char *status = nullptr;
    ASSERT_EQ(sx_BeginOutputLogging(&run.config, 0.0, 0.025, STEP, &status), nullptr);
    for (int k = 1; k <= 3; ++k)
      run.step(k);
    expectRows(run.output(0), {{1, 2, 3}, 3, 0}, 0, false);
    expectRows(run.output(1), {{1, 2, 3}, 3, 0}, 1000, false);
    if (format == LOG_FORMAT_STRUCT_WITH_TIME)
      expectRows(run.outputTime(1), {{1, 2, 3}, 3, 0}, 0, true);
    expectRows(run.config.dataLogger->timeLogVar, {{0, 1, 2, 3}, 4, 0}, 0, true);
    if (before) expectRows(before, {{0}, 1, 0}, 0, false); // the old output keeps its one row
  }
}

// A failed output logging frees every variable of the logger; the steps after it append
// nothing and reach no freed variable.
TEST_P(UpdateFormats, AppendsNothingAfterAFailedOutputLogging) {
  const int32_t format = GetParam();
  LoggedRun run(format, "a,b");
  run.begin(0.025);
  run.step(0);
  const char *status = nullptr;
  sx_HeapResetControl();
  sx_HeapFailRequest(1, 0); // the new output array
  testing::internal::CaptureStderr();
  EXPECT_NE(sx_BeginOutputLogging(&run.config, 0.0, 0.025, STEP, &status), nullptr);
  testing::internal::GetCapturedStderr();
  sx_HeapResetControl();
  const DataLogger *logger = run.config.dataLogger;
  EXPECT_EQ(logger->timeLogVar, nullptr);
  EXPECT_EQ(logger->outputLogVars, nullptr);
  EXPECT_EQ(logger->numOutputLogVars, 0);
  const uint64_t requestsBefore = sx_HeapRequestCount();
  run.step(1);
  run.step(2);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore);
}

INSTANTIATE_TEST_SUITE_P(Update, UpdateFormats, testing::Values(0, 2, 4),
                         [](const testing::TestParamInfo<int32_t> &info) {
                           return "Format" + std::to_string(info.param);
                         });

} // namespace
