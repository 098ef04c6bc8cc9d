// The model: what initialization leaves, the counter-based step times, the stop-time test,
// the carries of the 32-bit counters, and the time log that the steps fill.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "model/model.h"
#include "numeric/nonfinite.h"
#include "support/scratch_directory.h"

namespace {

// The tests drive one global model instance: the fixture initializes it, a test overwrites fields
// such as the stop time or the counters, calls ModelStep and reads the fields back. Step times
// come from the tick counter and the stop test from the separate step counter, so the tables can
// preset either one. Since the instance is shared, each table case must begin with a restart.
// Times are expected as exact products of a count and the step size, often compared bit by bit.
constexpr double stepSize = 0.0001;
constexpr double twoToThe32 = 4294967296.0;
// The largest 32-bit count: one more step takes a low word from here to 0 and carries 1 into its
// high word, which weighs 2^32 steps.
constexpr uint32_t maxWord = 4294967295U;

// Comparing bits tells 0.0 from -0.0, which compare equal as doubles, and lets a NaN match its own
// pattern, which == never does.
uint64_t bitsOf(double value) {
  return std::bit_cast<uint64_t>(value);
}

// Initializing starts data logging; every test ends it again, quietly and in a directory of
// its own, so that the logger is freed and no file is left behind.
void endDataLogging() {
  // This must be a named object declared before the stop call, so that it lives until the function
  // returns; a temporary would be gone before logging stops.
  const support::ScratchDirectory scratch;
  sx_StopDataLoggingExt("protomod.qnt", modelInstance->loggingConfig, 1);
}

class ModelTest : public testing::Test {
protected:
  void SetUp() override { ModelInitialize(); }
  void TearDown() override { endDataLogging(); }
  ModelInstance &model() { return *modelInstance; }
  // A table case starts from a fresh initialization, as a new run would.
  void restart() {
    // The stop comes first because it takes the logging configuration that the previous
    // initialization left; in this order each initialization is paired with one stop, the last by
    // TearDown.
    endDataLogging();
    ModelInitialize();
  }
};

TEST_F(ModelTest, InitializeStartsFromACleanInstance) {
  // Leave traces of an earlier run, and wipe the non-finite values, to see them all reset.
  model().errorStatus = "Overrun";
  // The two counters get the same nonzero values in both words, so a reset that misses any one of
  // the four words shows up below.
  model().tickLow = 17;
  model().tickHigh = 3;
  model().stepCountLow = 17;
  model().stepCountHigh = 3;
  model().stopRequested = 1;
  model().taskTime[0] = 5.0;
  model().stepKind = MINOR_STEP;
  model().contStates[0] = 2.5;
  // These two are globals outside the instance, so initialization has to restore them separately.
  posInfinity = 0.0;
  notANumberSingle = 0.0F;

  restart();

  ModelInstance &m = model();
  EXPECT_EQ(m.errorStatus, nullptr);
  EXPECT_EQ(m.tickLow, 0U);
  EXPECT_EQ(m.tickHigh, 0U);
  EXPECT_EQ(m.stepCountLow, 0U);
  EXPECT_EQ(m.stepCountHigh, 0U);
  EXPECT_EQ(m.stopRequested, 0);
  EXPECT_EQ(m.stepKind, MAJOR_STEP);
  EXPECT_EQ(bitsOf(m.taskTime[0]), bitsOf(0.0));
  ASSERT_NE(m.contStates, nullptr);
  EXPECT_EQ(bitsOf(m.contStates[0]), bitsOf(0.0));
  EXPECT_EQ(m.stopTime, PROTOMOD_STOP_TIME);
  EXPECT_EQ(m.stepSize, 0.0001);
  // An all-ones exponent with a zero fraction is positive infinity. The single-precision pattern
  // is a quiet NaN with its sign bit set, which only a comparison of bits can check.
  EXPECT_EQ(bitsOf(posInfinity), 0x7FF0000000000000U);
  EXPECT_EQ(std::bit_cast<uint32_t>(notANumberSingle), 0xFFC00000U);
}

// The solver holds addresses of the instance's fields, not copies. For derivs and contStates these
// are addresses of the pointers themselves, so redirecting such a pointer in the instance is seen
// by the solver as well.
TEST_F(ModelTest, InitializeWiresTheSolverToTheInstance) {
  ModelInstance &m = model();
  const SolverInfo &solver = m.solverInfo;
  EXPECT_EQ(solver.stepKindPtr, &m.stepKind);
  EXPECT_EQ(solver.timePtrPtr, &m.timePtr);
  EXPECT_EQ(solver.stepSizePtr, &m.stepSize);
  EXPECT_EQ(solver.derivsPtr, &m.derivs);
  EXPECT_EQ(solver.statesPtr, &m.contStates);
  EXPECT_EQ(solver.work, m.odeWork);
  EXPECT_EQ(m.odeWork[0], m.odeY);
  EXPECT_EQ(m.odeWork[1], m.odeF0);
  EXPECT_EQ(m.odeWork[2], m.odeF1);
  EXPECT_EQ(m.odeWork[3], m.odeF2);
  EXPECT_EQ(m.timePtr, m.taskTime);
  ASSERT_NE(solver.solverName, nullptr);
  EXPECT_STREQ(solver.solverName, "ode3");
}

TEST_F(ModelTest, InitializeFillsTheLoggingConfiguration) {
  const LoggingConfig *config = model().loggingConfig;
  ASSERT_NE(config, nullptr);
  EXPECT_NE(config->dataLogger, nullptr) << "initialization starts data logging";
  EXPECT_EQ(config->stateSignalInfo, nullptr);
  EXPECT_EQ(config->stateSignalPtrs, nullptr);
  EXPECT_STREQ(config->timeVarName, "tout");
  EXPECT_STREQ(config->stateVarName, "");
  EXPECT_STREQ(config->finalStateVarName, "");
  // The prefix goes in front of the variable name: with "tout" it gives the "sx_tout" that the
  // time log test expects.
  EXPECT_STREQ(config->namePrefix, "sx_");
  EXPECT_EQ(config->format, 4);
  EXPECT_EQ(config->maxRows, 0);
  EXPECT_EQ(config->decimation, 1);
  EXPECT_STREQ(config->outputVarNames, "");
  EXPECT_EQ(config->outputSignalInfo, nullptr);
  EXPECT_EQ(config->outputSignalPtrs, nullptr);
}

// A whole run at the stop time 0.025: the time each major step starts at (the time it logs),
// when the stop test fires, and what the run leaves.
TEST_F(ModelTest, RunToTheStopTime) {
  ModelInstance &m = model();
  m.stopTime = 0.025;
  std::vector<double> startTimes;
  std::vector<double> endTimes;
  int firstFinishingStep = -1;
  // The bound of 1000 steps ends the loop if the stop test never fires; the run needs 251.
  while (m.errorStatus == nullptr && startTimes.size() < 1000) {
    // The start time has to be read before the step, which moves the current time on to the step's
    // end.
    startTimes.push_back(*m.timePtr);
    ModelStep();
    endTimes.push_back(m.solverInfo.stepEndTime);
    // The loop ends once the status is set, so this assignment happens at most once. With 251
    // start times recorded, the index is 250, the step that starts at 250 * 0.0001 = 0.025.
    if (m.errorStatus != nullptr) firstFinishingStep = static_cast<int>(startTimes.size()) - 1;
    ASSERT_EQ(bitsOf(m.contStates[0]), bitsOf(0.0)) << "after step " << startTimes.size() - 1;
    ASSERT_EQ(m.stepKind, MAJOR_STEP);
  }

  EXPECT_EQ(firstFinishingStep, 250);
  // This assertion is fatal because the checks below index up to element 250.
  ASSERT_EQ(startTimes.size(), 251U);
  ASSERT_NE(m.errorStatus, nullptr);
  EXPECT_STREQ(m.errorStatus, "Simulation finished");
  // The finishing step is still completed, so the time ends one step past the stop time, at 251 *
  // 0.0001.
  EXPECT_EQ(m.taskTime[0], 0.0251);
  EXPECT_EQ(m.tickLow, 251U);
  EXPECT_EQ(m.stepCountLow, 251U);

  // One product per step, never a running sum (which drifts from k = 7 on).
  EXPECT_EQ(3 * 0.0001, 0.00030000000000000003);
  for (const int k : {0, 1, 3, 7, 10, 24, 100, 249, 250}) {
    EXPECT_EQ(startTimes[k], static_cast<double>(k) * stepSize) << "start of step " << k;
    EXPECT_EQ(endTimes[k], static_cast<double>(k + 1) * stepSize) << "end of step " << k;
  }
  EXPECT_EQ(startTimes[3], 0.00030000000000000003);
  EXPECT_EQ(startTimes[250], 0.025);
}

// The logger that initialization starts holds the time vector alone, sized for the run, and
// the run's 251 major steps fill it exactly with their start times.
TEST_F(ModelTest, TheRunFillsTheTimeLogExactly) {
  // The stop time is fixed when the program is built, and the row count below holds only for
  // 0.025.
  if (PROTOMOD_STOP_TIME != 0.025) GTEST_SKIP() << "the time log of the program's own stop time";
  constexpr int32_t rowCount = 251; // 0.025 / 0.0001 + 1
  const DataLogger *logger = model().loggingConfig->dataLogger;
  ASSERT_NE(logger, nullptr);
  const LogVariable *timeLog = logger->logVarList;
  ASSERT_NE(timeLog, nullptr);
  EXPECT_EQ(timeLog->next, nullptr) << "one variable only";
  EXPECT_EQ(logger->timeLogVar, timeLog);
  EXPECT_EQ(logger->structLogVarList, nullptr);
  EXPECT_EQ(logger->stateLogVar, nullptr);
  EXPECT_EQ(logger->finalStateLogVar, nullptr);
  EXPECT_EQ(logger->outputLogVars, nullptr);
  EXPECT_EQ(logger->numOutputLogVars, 0);
  EXPECT_STREQ(timeLog->entry.varName, "sx_tout");
  EXPECT_EQ(timeLog->entry.dataType, BUILTIN_DOUBLE);
  EXPECT_EQ(timeLog->entry.nCols, 1);
  EXPECT_EQ(timeLog->entry.nRows, rowCount);
  EXPECT_EQ(timeLog->growable, 1);
  EXPECT_EQ(timeLog->defaultBufferUsed, 0);
  // Initialization logs no row itself; the row for time 0 comes from the first step.
  EXPECT_EQ(timeLog->rowIdx, 0);
  const void *bufferBefore = timeLog->entry.realData;
  ASSERT_NE(bufferBefore, nullptr);

  // The count is taken after initialization, so the buffer's own allocation is left out and only
  // requests made by the steps would show.
  const uint64_t requestsBefore = sx_HeapRequestCount();
  ModelInstance &m = model();
  int steps = 0;
  while (m.errorStatus == nullptr && steps < 1000) {
    ModelStep();
    steps++;
  }
  EXPECT_EQ(steps, rowCount);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore) << "the steps' appends allocate nothing";

  ASSERT_EQ(logger->logVarList, timeLog);
  EXPECT_EQ(timeLog->rowIdx, rowCount);
  // The buffer is growable, so one row too many would enlarge it rather than wrap. An unchanged
  // row count and address, together with a row index of 251, show that the planned size was exact.
  EXPECT_EQ(timeLog->entry.nRows, rowCount) << "no growth";
  EXPECT_EQ(timeLog->entry.realData, bufferBefore);
  EXPECT_EQ(timeLog->wrapCount, 0);
  std::vector<double> logged(rowCount);
  std::memcpy(logged.data(), timeLog->entry.realData, logged.size() * sizeof(double));
  for (int k = 0; k < rowCount; k++)
    ASSERT_EQ(bitsOf(logged[k]), bitsOf(static_cast<double>(k) * stepSize)) << "row " << k;
}

TEST_F(ModelTest, WithoutAStopTimeTheRunGoesOn) {
  ModelInstance &m = model();
  // Exactly -1.0 means no stop time; the table below shows that -0.5 finishes at once.
  m.stopTime = -1.0;
  for (int k = 0; k < 1000; k++) {
    ModelStep();
    ASSERT_EQ(m.errorStatus, nullptr) << "step " << k;
  }
  EXPECT_EQ(m.taskTime[0], 1000.0 * stepSize);
}

struct StopCase {
  const char *what;
  double stopTime;
  uint32_t stepCountLow;
  uint32_t stepCountHigh;
  bool finishes;
};

// Neighbouring doubles above 0.025 bracket the tolerance of the stop test: one spacing is
// accepted, two are not. Both constants must stay above the table that uses them, as they are
// initialized in order of definition.
const double oneAbove = std::nextafter(0.025, 1.0);
const double twoAbove = std::nextafter(oneAbove, 1.0);

// The tested time is the step count times 0.0001, so 249 gives 0.0249 and 250 reaches 0.025. A
// high word of 1 adds 2^32 * 0.0001 = 429496.7296, which lies between the last two finite stop
// times of 400000 and 500000.
const StopCase stopCases[] = {
    {"one step before the stop time", 0.025, 249, 0, false},
    {"at the stop time", 0.025, 250, 0, true},
    {"one double above, within the tolerance", oneAbove, 250, 0, true},
    {"two doubles above, beyond the tolerance", twoAbove, 250, 0, false},
    {"two doubles above, one step later", twoAbove, 251, 0, true},
    {"0.0003 before its third step", 0.0003, 2, 0, false},
    {"0.0003 at its third step, whose product is just above", 0.0003, 3, 0, true},
    {"zero stop time", 0.0, 0, 0, true},
    {"negative stop time other than the marker", -0.5, 0, 0, true},
    {"NaN stop time", std::numeric_limits<double>::quiet_NaN(), 0, 0, true},
    {"no stop time, even after 2^32 * 7 + 2^32 - 1 steps", -1.0, maxWord, 7, false},
    {"the high word counts 2^32 steps", 400000.0, 0, 1, true},
    {"the high word alone below the stop time", 500000.0, 0, 1, false},
};

TEST_F(ModelTest, StopTestByTable) {
  for (const StopCase &testCase : stopCases) {
    // Without a restart, the finished status of one case would still be there when the next case
    // is checked.
    restart();
    ModelInstance &m = model();
    m.stopTime = testCase.stopTime;
    // Only the step counter is preset; the tick counter stays 0. That is why every case ends at
    // tick 1 and time 0.0001, even with a step count of 250.
    m.stepCountLow = testCase.stepCountLow;
    m.stepCountHigh = testCase.stepCountHigh;
    ModelStep();
    if (testCase.finishes) {
      EXPECT_STREQ(m.errorStatus, "Simulation finished") << testCase.what;
    } else {
      EXPECT_EQ(m.errorStatus, nullptr) << testCase.what;
    }
    // The step that reaches the stop time is still completed.
    EXPECT_EQ(m.tickLow, 1U) << testCase.what;
    EXPECT_EQ(m.taskTime[0], stepSize) << testCase.what;
  }
}

// Both counters start from equal values here. The expected end time is (low + 1) * step + 2^32 *
// (high * step), using the words before the step; if the low word wraps, its product is dropped
// and the high word is raised first. From maxWord and 0 this gives 2^32 * 0.0001, and from two
// full words it gives 0.
struct CounterCase {
  const char *what;
  uint32_t tickLow, tickHigh, stepCountLow, stepCountHigh;
  double stepEndTime;
  uint32_t tickLowAfter, tickHighAfter, stepCountLowAfter, stepCountHighAfter;
};

// clang-format off
const CounterCase counterCases[] = {
    {"low words wrap, high words 0", maxWord, 0, maxWord, 0, twoToThe32 * (1.0 * stepSize), 0, 1,
     0, 1},
    {"low words wrap, high words 7", maxWord, 7, maxWord, 7, twoToThe32 * (8.0 * stepSize), 0, 8,
     0, 8},
    {"both words wrap", maxWord, maxWord, maxWord, maxWord, twoToThe32 * (0.0 * stepSize), 0, 0,
     0, 0},
    {"one short of the wrap", maxWord - 1, 0, maxWord - 1, 0,
     4294967295.0 * stepSize + twoToThe32 * (0.0 * stepSize), maxWord, 0, maxWord, 0},
    {"plain formula with a high word", 5, 2, 5, 2,
     6.0 * stepSize + twoToThe32 * (2.0 * stepSize), 6, 2, 6, 2},
};
// clang-format on

TEST_F(ModelTest, StepEndTimeAndCarriesByTable) {
  for (const CounterCase &testCase : counterCases) {
    restart();
    ModelInstance &m = model();
    m.stopTime = -1.0;
    m.tickLow = testCase.tickLow;
    m.tickHigh = testCase.tickHigh;
    m.stepCountLow = testCase.stepCountLow;
    m.stepCountHigh = testCase.stepCountHigh;
    ModelStep();
    // The bits must match, so the expected values keep this grouping of products; another grouping
    // could round differently.
    EXPECT_EQ(bitsOf(m.solverInfo.stepEndTime), bitsOf(testCase.stepEndTime)) << testCase.what;
    EXPECT_EQ(bitsOf(m.taskTime[0]), bitsOf(testCase.stepEndTime)) << testCase.what;
    EXPECT_EQ(m.tickLow, testCase.tickLowAfter) << testCase.what;
    EXPECT_EQ(m.tickHigh, testCase.tickHighAfter) << testCase.what;
    EXPECT_EQ(m.stepCountLow, testCase.stepCountLowAfter) << testCase.what;
    EXPECT_EQ(m.stepCountHigh, testCase.stepCountHighAfter) << testCase.what;
  }
}

TEST_F(ModelTest, MinorStepChangesNothing) {
  ModelInstance &m = model();
  m.stopTime = 0.0; // a major step would finish at once
  m.stepKind = MINOR_STEP;
  // This time lies between two major steps, and the 12.5 below is no time this run would compute,
  // so an overwrite of either would be seen.
  m.taskTime[0] = 0.00015;
  m.solverInfo.stepEndTime = 12.5;
  ModelStep();
  EXPECT_EQ(m.errorStatus, nullptr);
  EXPECT_EQ(m.tickLow, 0U);
  EXPECT_EQ(m.stepCountLow, 0U);
  EXPECT_EQ(m.taskTime[0], 0.00015);
  EXPECT_EQ(m.solverInfo.stepEndTime, 12.5);
  EXPECT_EQ(m.stepKind, MINOR_STEP);
  EXPECT_EQ(bitsOf(m.contStates[0]), bitsOf(0.0));
}

TEST_F(ModelTest, DerivativesWriteZeroWhereDerivsPoints) {
  // The nonzero start value proves that the function really writes, and writes through the
  // redirected pointer.
  double stage[1] = {7.5};
  model().derivs = stage;
  ModelDerivatives();
  EXPECT_EQ(bitsOf(stage[0]), bitsOf(0.0));
}

} // namespace
