// The per-step update against a model of what each variable holds, over random sequences of the
// operations that make and free a logger's variables: the start, updates logged and not,
// output logging begun again (with more outputs than the start made room for, and fewer),
// begun with a refused heap request, refused for want of a logger, released variables, and a
// stop followed by a new start. The allocator hands freed blocks back at once (glibc does; the
// sanitize build runs this test a second time with the quarantine off), so an update that
// followed a plan of freed variables would write into the new ones and show here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/messages.h"

namespace {

constexpr double STEP = 0.0001;
constexpr int MAX_OUTPUTS = 3;
const char *const outputLists[MAX_OUTPUTS] = {"a", "a,b", "a,b,c"};

// Step k: states {10 + k, 20 + k}; output j the pair {100 (j + 1) + k, -(100 (j + 1) + k)}.
double stateValue(int signal, int k) {
  return 10.0 * (signal + 1) + k;
}
double outputValue(int output, int column, int k) {
  const double value = 100.0 * (output + 1) + k;
  return column == 0 ? value : -value;
}

// What one variable should hold: how many rows were appended since it was made, and the step
// of the newest.
struct Tracked {
  bool exists = false;
  int rows = 0;
  int newestStep = -1;
  void made() { *this = Tracked{true, 0, -1}; }
  void appended(int k) {
    if (!exists) return;
    ++rows;
    newestStep = k;
  }
};

class Session {
public:
  explicit Session(int32_t format) {
    sx_InitNonFinites();
    stateInfo.numSignals = 2;
    stateInfo.widths = stateWidths;
    stateInfo.dims = stateWidths;
    for (SignalInfo &info : outputInfos) {
      info.numSignals = 1;
      info.widths = &outputWidth;
      info.dims = &outputWidth;
    }
    config.format = format;
    config.decimation = 1;
    config.namePrefix = "none";
    config.timeVarName = "t";
    config.stateVarName = "x";
    config.finalStateVarName = "xf";
    config.stateSignalPtrs = statePointers;
    config.stateSignalInfo = &stateInfo;
    config.outputSignalPtrs = outputPointers;
    config.outputSignalInfo = outputInfos;
  }
  ~Session() { stop(); }
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  bool structures() const { return config.format != LOG_FORMAT_MATRIX; }
  bool withTime() const { return config.format == LOG_FORMAT_STRUCT_WITH_TIME; }

  void start(int outputs) {
    config.outputVarNames = outputLists[outputs - 1];
    ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, 10 * STEP, STEP, nullptr), nullptr);
    time.made();
    states.made();
    finalStates.made();
    madeOutputs(outputs);
  }
  // What the stop does to the logger once the file is written.
  void stop() {
    if (!config.dataLogger) return;
    sx_ReleaseLoggerVariables(config.dataLogger);
    sx_HeapFree(config.dataLogger);
    config.dataLogger = nullptr;
  }
  void update(bool logStep) {
    ++k;
    for (int s = 0; s < 2; ++s)
      stateSamples[s] = stateValue(s, k);
    for (int j = 0; j < MAX_OUTPUTS; ++j)
      for (int c = 0; c < 2; ++c)
        outputSamples[j][c] = outputValue(j, c, k);
    const double t = k * STEP;
    ASSERT_EQ(sx_UpdateLogsExt(&config, &t, logStep ? 1 : 0), nullptr);
    if (logStep) {
      time.appended(k);
      states.appended(k);
      for (Tracked &output : outputs)
        output.appended(k);
    }
    finalStates.appended(k);
  }
  void beginOutputs(int count) {
    config.outputVarNames = outputLists[count - 1];
    ASSERT_EQ(sx_BeginOutputLogging(&config, 0.0, 10 * STEP, STEP, nullptr), nullptr);
    madeOutputs(count);
  }
  // The heap refuses the n-th request of the begin; when it comes before the begin has made
  // everything, the begin fails and frees every variable.
  void beginOutputsWithRefusal(int count, uint64_t n) {
    config.outputVarNames = outputLists[count - 1];
    sx_HeapResetControl();
    sx_HeapFailRequest(n, 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const char *failure = sx_BeginOutputLogging(&config, 0.0, 10 * STEP, STEP, nullptr);
    testing::internal::GetCapturedStdout();
    const std::string messages = testing::internal::GetCapturedStderr();
    const bool refused = sx_HeapRequestCount() >= n;
    sx_HeapResetControl();
    if (!refused) {
      ASSERT_EQ(failure, nullptr);
      madeOutputs(count);
      return;
    }
    ASSERT_STREQ(failure, support::MEMORY_ERROR);
    EXPECT_NE(messages.find(support::START_FAILURE_LINE), std::string::npos);
    noVariables();
  }
  // Without a logger the begin is refused and changes nothing.
  void refusedBegin() {
    DataLogger *logger = config.dataLogger;
    config.dataLogger = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_NE(sx_BeginOutputLogging(&config, 0.0, 10 * STEP, STEP, nullptr), nullptr);
    testing::internal::GetCapturedStderr();
    config.dataLogger = logger;
  }
  void release() {
    sx_ReleaseLoggerVariables(config.dataLogger);
    noVariables();
  }

  // Every variable the logger holds against the model.
  void check(const std::string &history) const {
    SCOPED_TRACE(history);
    const DataLogger *logger = config.dataLogger;
    ASSERT_NE(logger, nullptr);
    checkTime(logger->timeLogVar, time);
    checkStates(logger->stateLogVar, states);
    checkStates(logger->finalStateLogVar, finalStates);
    int made = 0;
    for (const Tracked &output : outputs)
      made += output.exists ? 1 : 0;
    ASSERT_EQ(logger->numOutputLogVars, made);
    for (int j = 0; j < made; ++j)
      checkOutput(logger->outputLogVars[j], j, outputs[j]);
  }

private:
  void madeOutputs(int count) {
    for (int j = 0; j < MAX_OUTPUTS; ++j)
      outputs[j] = Tracked{};
    for (int j = 0; j < count; ++j)
      outputs[j].made();
  }
  void noVariables() {
    time = states = finalStates = Tracked{};
    for (Tracked &output : outputs)
      output = Tracked{};
  }

  // The newest row of a variable whose buffer grows; of one that wraps (the final states' one
  // row), the row before the row index.
  static const double *newestRow(const LogVariable *var) {
    const int32_t row = var->rowIdx > 0 ? var->rowIdx - 1 : var->entry.nRows - 1;
    return static_cast<const double *>(var->entry.realData) +
           static_cast<size_t>(row) * static_cast<size_t>(var->entry.nCols);
  }
  static void checkRows(const LogVariable *var, const Tracked &tracked, bool counted) {
    ASSERT_NE(var, nullptr);
    if (counted) {
      EXPECT_EQ(var->rowIdx, tracked.rows) << var->entry.varName;
    }
    EXPECT_EQ(var->wrapCount > 0 || var->rowIdx > 0, tracked.rows > 0) << var->entry.varName;
  }
  static void checkTime(const LogVariable *var, const Tracked &tracked, bool counted = true) {
    if (!tracked.exists) {
      EXPECT_EQ(var, nullptr);
      return;
    }
    checkRows(var, tracked, counted);
    if (tracked.rows > 0) {
      EXPECT_EQ(*newestRow(var), tracked.newestStep * STEP);
    }
  }
  void checkStates(const void *stored, const Tracked &tracked) const {
    if (!tracked.exists) {
      EXPECT_EQ(stored, nullptr);
      return;
    }
    const bool counted = &tracked != &finalStates;
    const int k = tracked.newestStep;
    if (!structures()) {
      const auto *var = static_cast<const LogVariable *>(stored);
      checkRows(var, tracked, counted);
      if (tracked.rows > 0) {
        EXPECT_EQ(newestRow(var)[0], stateValue(0, k));
        EXPECT_EQ(newestRow(var)[1], stateValue(1, k));
      }
      return;
    }
    const auto *svar = static_cast<const StructLogVariable *>(stored);
    ASSERT_NE(svar, nullptr);
    if (withTime()) checkTime(svar->time, tracked, counted);
    const LogVariable *values = svar->signals.values;
    for (int s = 0; s < 2; ++s, values = values->next) {
      checkRows(values, tracked, counted);
      if (tracked.rows > 0) {
        EXPECT_EQ(newestRow(values)[0], stateValue(s, k));
      }
    }
  }
  void checkOutput(const void *stored, int j, const Tracked &tracked) const {
    SCOPED_TRACE("output " + std::to_string(j));
    const LogVariable *values = static_cast<const LogVariable *>(stored);
    if (structures()) {
      const auto *svar = static_cast<const StructLogVariable *>(stored);
      ASSERT_NE(svar, nullptr);
      if (withTime()) checkTime(svar->time, tracked);
      values = svar->signals.values;
    }
    checkRows(values, tracked, true);
    if (tracked.rows > 0) {
      EXPECT_EQ(newestRow(values)[0], outputValue(j, 0, tracked.newestStep));
      EXPECT_EQ(newestRow(values)[1], outputValue(j, 1, tracked.newestStep));
    }
  }

  int32_t stateWidths[2] = {1, 1};
  int32_t outputWidth = 2;
  SignalInfo stateInfo{};
  SignalInfo outputInfos[MAX_OUTPUTS]{};
  double stateSamples[2] = {};
  double outputSamples[MAX_OUTPUTS][2] = {};
  const void *statePointers[2] = {&stateSamples[0], &stateSamples[1]};
  const void *outputPointers[MAX_OUTPUTS] = {outputSamples[0], outputSamples[1], outputSamples[2]};
  LoggingConfig config{};
  int k = 0;
  Tracked time, states, finalStates, outputs[MAX_OUTPUTS];
};

class PlanLifetime : public testing::TestWithParam<int32_t> {};

TEST_P(PlanLifetime, EveryVariableHoldsWhatTheModelSaysOverRandomSequences) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    Session session(GetParam());
    session.start(1 + pick(MAX_OUTPUTS));
    std::string history = "seed " + std::to_string(seed) + ":";
    for (int op = 0; op < 120 && !testing::Test::HasFatalFailure(); ++op) {
      const int choice = pick(20);
      if (choice < 10) {
        history += " u";
        session.update(true);
      } else if (choice < 12) {
        history += " f";
        session.update(false);
      } else if (choice < 14) {
        const int count = 1 + pick(MAX_OUTPUTS);
        history += " b" + std::to_string(count);
        session.beginOutputs(count);
      } else if (choice < 16) {
        const int count = 1 + pick(MAX_OUTPUTS);
        const uint64_t n = 1 + static_cast<uint64_t>(pick(12));
        history += " h" + std::to_string(count) + "/" + std::to_string(n);
        session.beginOutputsWithRefusal(count, n);
      } else if (choice < 17) {
        history += " n";
        session.refusedBegin();
      } else if (choice < 18) {
        history += " r";
        session.release();
      } else {
        const int count = 1 + pick(MAX_OUTPUTS);
        history += " s" + std::to_string(count);
        session.stop();
        session.start(count);
      }
      session.check(history);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, PlanLifetime,
                         testing::Values(LOG_FORMAT_MATRIX, LOG_FORMAT_STRUCT_WITH_TIME,
                                         LOG_FORMAT_STRUCT_WITHOUT_TIME));

} // namespace
