// The driver's pieces: the overrun counter, the end-of-run report and its exit status, the
// run loop's two ways of ending, and the whole run with the file it leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "arrayfile/stoplogging.h"
#include "driver/driver.h"
#include "model/model.h"
#include "support/file_bytes.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace {

const char overrunMessage[] = "ISR overrun - base sampling rate too fast.\n";

// Runs the call with standard output captured and returns what it printed.
template <typename Call> std::string capturedStdout(Call call) {
  testing::internal::CaptureStdout();
  call();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Initializing starts data logging; every test ends it again, quietly and in a directory of
// its own, so that the logger is freed and no file is left behind.
void endDataLogging() {
  const support::ScratchDirectory scratch;
  sx_StopDataLoggingExt(support::outputFileName, modelInstance->loggingConfig, 1);
}

class DriverTest : public testing::Test {
protected:
  void SetUp() override { DriverInitialize(); }
  void TearDown() override { endDataLogging(); }
  ModelInstance &model() { return *modelInstance; }
  // A table case starts from a fresh initialization, as a new run would.
  void restart() {
    endDataLogging();
    DriverInitialize();
  }
};

TEST_F(DriverTest, InitializeZeroesTheCounterAndTheModel) {
  overrunCounter = 9;
  model().errorStatus = "Overrun";
  model().tickLow = 4;
  restart();
  EXPECT_EQ(overrunCounter, 0);
  EXPECT_EQ(model().errorStatus, nullptr);
  EXPECT_EQ(model().tickLow, 0U);
  EXPECT_EQ(model().stepKind, MAJOR_STEP);
}

TEST_F(DriverTest, PlainStepAdvancesTheModelAndLowersTheCounterAgain) {
  DriverStep();
  EXPECT_EQ(overrunCounter, 0);
  EXPECT_EQ(model().errorStatus, nullptr);
  EXPECT_EQ(model().tickLow, 1U);
  EXPECT_EQ(model().taskTime[0], 0.0001);
}

struct OverrunCase {
  uint8_t counterBefore;
  uint8_t counterAfter;
  const char *report;
};

// The counter is 8 bits wide: entered at 255 it wraps to 0, and the report then has no
// overrun message.
const OverrunCase overrunCases[] = {
    {1, 2, "Overrun\nISR overrun - base sampling rate too fast.\n"},
    {200, 201, "Overrun\nISR overrun - base sampling rate too fast.\n"},
    {255, 0, "Overrun\n"},
};

TEST_F(DriverTest, StepEnteredDuringAnotherIsAnOverrunByTable) {
  for (const OverrunCase &testCase : overrunCases) {
    restart();
    overrunCounter = testCase.counterBefore;
    DriverStep();
    ASSERT_NE(model().errorStatus, nullptr);
    EXPECT_STREQ(model().errorStatus, "Overrun");
    EXPECT_EQ(overrunCounter, testCase.counterAfter) << int{testCase.counterBefore};
    EXPECT_EQ(model().tickLow, 0U) << "no model step";
    EXPECT_EQ(model().taskTime[0], 0.0);
    int result = -1;
    EXPECT_EQ(capturedStdout([&] { result = DriverFinish(); }), testCase.report);
    EXPECT_EQ(result, 1);
  }
}

TEST_F(DriverTest, StepAfterAStatusMakesNoModelStepAndLeavesTheCounterRaised) {
  model().errorStatus = "Memory allocation error";
  DriverStep();
  EXPECT_EQ(overrunCounter, 1);
  EXPECT_EQ(model().tickLow, 0U);
  EXPECT_STREQ(model().errorStatus, "Memory allocation error");
  int result = -1;
  EXPECT_EQ(capturedStdout([&] { result = DriverFinish(); }),
            std::string("Memory allocation error\n") + overrunMessage);
  EXPECT_EQ(result, 1);
}

char finishedCopy[] = "Simulation finished"; // not the model's own text

struct FinishCase {
  const char *what;
  const char *status;
  uint8_t counter;
  int result;
  const char *report;
};

const FinishCase finishCases[] = {
    {"no status", nullptr, 0, 0, ""},
    {"no status, counter raised", nullptr, 3, 0, ""},
    {"another copy of the normal end", finishedCopy, 0, 0, ""},
    {"another copy of the normal end, counter raised", finishedCopy, 1, 0, ""},
    {"a data-logging error", "Memory allocation error", 0, 1, "Memory allocation error\n"},
    {"the normal end and more", "Simulation finished.", 0, 1, "Simulation finished.\n"},
    {"a prefix of the normal end", "Simulation", 0, 1, "Simulation\n"},
    {"an empty status", "", 0, 1, "\n"},
    {"an overrun", "Overrun", 2, 1, "Overrun\nISR overrun - base sampling rate too fast.\n"},
};

TEST_F(DriverTest, FinishReportsTheStatusByTable) {
  for (const FinishCase &testCase : finishCases) {
    restart();
    model().errorStatus = testCase.status;
    overrunCounter = testCase.counter;
    int result = -1;
    EXPECT_EQ(capturedStdout([&] { result = DriverFinish(); }), testCase.report) << testCase.what;
    EXPECT_EQ(result, testCase.result) << testCase.what;
  }
}

struct LoopCase {
  const char *what;
  int stepsBefore;
  uint8_t stopRequested;
  const char *status;
  uint32_t stepsAfter;
  int result;
  const char *report;
};

const LoopCase loopCases[] = {
    {"runs to the stop time", 0, 0, nullptr, 251, 0, ""},
    {"stop requested before the first step", 0, 1, nullptr, 0, 0, ""},
    {"stop requested after five steps", 5, 1, nullptr, 5, 0, ""},
    {"status set before the first step", 0, 0, "Memory allocation error", 0, 1,
     "Memory allocation error\n"},
};

TEST_F(DriverTest, LoopEndsOnAStatusOrAStopRequestByTable) {
  for (const LoopCase &testCase : loopCases) {
    restart();
    for (int k = 0; k < testCase.stepsBefore; k++)
      DriverStep();
    model().stopRequested = testCase.stopRequested;
    if (testCase.status != nullptr) model().errorStatus = testCase.status;
    DriverLoop();
    EXPECT_EQ(model().tickLow, testCase.stepsAfter) << testCase.what;
    EXPECT_EQ(overrunCounter, 0) << testCase.what;
    int result = -1;
    EXPECT_EQ(capturedStdout([&] { result = DriverFinish(); }), testCase.report) << testCase.what;
    EXPECT_EQ(result, testCase.result) << testCase.what;
  }
}

// The whole program in this process, in a directory of its own for the file it leaves.
TEST(DriverRunTest, NormalRunPrintsTheBannerAndTheFileAndReturnsZero) {
  int result = -1;
  std::string printed;
  std::string written;
  {
    const support::ScratchDirectory scratch;
    printed = capturedStdout([&] { result = DriverRun(); });
    written = support::readText(support::outputFileName);
  }

  EXPECT_EQ(result, 0);
  EXPECT_EQ(printed, support::normalRunOutput);
  EXPECT_EQ(written.size(), 2200U);
  EXPECT_EQ(support::difference(written, support::runFile()), "");
  EXPECT_EQ(modelInstance->tickLow, 251U);
  EXPECT_STREQ(modelInstance->errorStatus, "Simulation finished");
  EXPECT_EQ(overrunCounter, 0);
  EXPECT_EQ(modelInstance->loggingConfig->dataLogger, nullptr) << "the run ends data logging";
}

} // namespace
