// Tests of output logging at the start of data logging: the name list, the packing of the
// output array against the signal pointers, the name cut, both layouts and the failure path.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/signal_info.h"

namespace {

// Two one-signal descriptions of widths 1 and 4, and one of two signals of widths 1 and 2.
class OutputLoggingTest : public testing::Test {
protected:
  // Taken zeroed from the library's heap in SetUp(), so both variable lists, the output array and
  // the counts start empty.
  DataLogger *logger = nullptr;
  LoggingConfig config{};
  // The starting text is neither null nor an error message, so a test can tell that the call
  // really wrote the status.
  const char *status = "untouched";
  support::Signals first{{1}};
  support::Signals second{{4}};
  support::Signals pair{{1, 2}};
  // Members are initialised in declaration order, so first, second and pair have to stand above
  // the descriptions taken from them.
  SignalInfo records[2] = {first.labels({"p"}).info, second.labels({"q"}).info};
  const SignalInfo &twoSignals = pair.labels({"p", "q"}).info;
  double p[4] = {1, 2, 3, 4};
  double q[4] = {5, 6, 7, 8};

  void SetUp() override {
    sx_InitNonFinites();
    logger = static_cast<DataLogger *>(sx_HeapAllocZeroed(1, sizeof(DataLogger)));
    config.dataLogger = logger;
    config.namePrefix = "sx_";
    config.decimation = 1;
    config.timeVarName = "";
    config.stateVarName = "";
    config.finalStateVarName = "";
  }
  // The output array only points at the variables, which the two list calls release, so it is
  // freed on its own. The logger goes last because the lines before still read it. The tests also
  // call this between cases, followed by SetUp(), to give the next case an empty logger.
  void TearDown() override {
    sx_FreeLogVarChain(logger->logVarList);
    sx_DestroyStructLogVars(logger->structLogVarList);
    sx_HeapFree(logger->outputLogVars);
    sx_HeapFree(logger);
  }

  // Sets the four output fields of the config and starts output logging from 0 to 0.025 in steps
  // of 0.0001. A null result means success.
  const char *begin(int32_t format, const char *names, const void *const *pointers,
                    const SignalInfo *info) {
    config.format = format;
    config.outputVarNames = names;
    config.outputSignalPtrs = pointers;
    config.outputSignalInfo = info;
    return sx_BeginOutputLogging(&config, 0.0, 0.025, 0.0001, &status);
  }
};

TEST_F(OutputLoggingTest, AnEmptyListLogsNoOutputs) {
  // The unchanged request count at the end shows that not even an empty array was asked for.
  uint64_t requestsBefore = sx_HeapRequestCount();
  EXPECT_EQ(begin(4, "", nullptr, nullptr), nullptr);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(logger->numOutputLogVars, 0);
  EXPECT_EQ(logger->outputLogVars, nullptr);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore);
}

// With one name the output is created whatever the pointers say.
TEST_F(OutputLoggingTest, ASingleNameIsAlwaysCreated) {
  // An array whose only entry is null, as opposed to having no array at all.
  const void *const nullPointer[] = {nullptr};
  const struct {
    int32_t format;
    const void *const *pointers;
  } cases[] = {{0, nullptr}, {0, nullPointer}, {4, nullptr}, {2, nullPointer}};
  // Format 0 gives a LogVariable on logVarList. Formats 2 and 4 give a StructLogVariable on
  // structLogVarList, and of these only format 2 logs time.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(begin(c.format, "y", c.pointers, records), nullptr);
    ASSERT_EQ(logger->numOutputLogVars, 1);
    ASSERT_NE(logger->outputLogVars[0], nullptr);
    if (c.format == 0) {
      auto *var = static_cast<LogVariable *>(logger->outputLogVars[0]);
      EXPECT_STREQ(var->entry.varName, "sx_y");
      EXPECT_EQ(logger->logVarList, var);
    } else {
      auto *svar = static_cast<StructLogVariable *>(logger->outputLogVars[0]);
      EXPECT_STREQ(svar->varName, "sx_y");
      EXPECT_EQ(svar->logTime, c.format == 2 ? 1 : 0);
      EXPECT_EQ(logger->structLogVarList, svar);
    }
    TearDown();
    SetUp();
  }
}

// A null pointer skips its name without using up a description.
TEST_F(OutputLoggingTest, NullPointersSkipNamesAndTheRestArePacked) {
  // Output c gets the second description, of width 4, although it is the third name: a takes
  // records[0], b takes none, c takes records[1]. Had b used one up, c would need a third record,
  // which does not exist.
  const void *const pointers[] = {p, nullptr, q};
  for (int32_t format : {0, 4}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(begin(format, "a,b,c", pointers, records), nullptr);
    ASSERT_EQ(logger->numOutputLogVars, 3);
    void **vars = logger->outputLogVars;
    // The count stays at the three names, while the two created variables fill the front of the
    // array and leave the last entry null.
    EXPECT_EQ(vars[2], nullptr);
    if (format == 0) {
      auto *a = static_cast<LogVariable *>(vars[0]);
      auto *c = static_cast<LogVariable *>(vars[1]);
      EXPECT_STREQ(a->entry.varName, "sx_a");
      EXPECT_EQ(a->entry.nCols, 1);
      EXPECT_STREQ(c->entry.varName, "sx_c");
      EXPECT_EQ(c->entry.nCols, 4);
      EXPECT_EQ(logger->logVarList, a);
      EXPECT_EQ(a->next, c);
    } else {
      auto *a = static_cast<StructLogVariable *>(vars[0]);
      auto *c = static_cast<StructLogVariable *>(vars[1]);
      EXPECT_STREQ(a->varName, "sx_a");
      EXPECT_EQ(a->signals.values->entry.nCols, 1);
      EXPECT_STREQ(c->varName, "sx_c");
      EXPECT_EQ(c->signals.values->entry.nCols, 4);
      EXPECT_EQ(logger->structLogVarList, a);
      EXPECT_EQ(a->next, c);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(OutputLoggingTest, ANameIsCutTo63CharactersBeforeTheModifier) {
  const std::string seventy(70, 'n');
  // Both results are 63 characters long. "none" adds no modifier and keeps 63 of the 70 letters,
  // while "sx_" takes 3 places and leaves 60.
  const struct {
    const char *modifier;
    std::string expected;
  } cases[] = {{"none", std::string(63, 'n')}, {"sx_", "sx_" + std::string(60, 'n')}};
  for (const auto &c : cases) {
    config.namePrefix = c.modifier;
    ASSERT_EQ(begin(0, seventy.c_str(), nullptr, records), nullptr);
    EXPECT_EQ(std::string(static_cast<LogVariable *>(logger->outputLogVars[0])->entry.varName),
              c.expected);
    TearDown();
    SetUp();
  }
}

// One name in the matrix layout: every signal of its description side by side.
TEST_F(OutputLoggingTest, OneMatrixOutputHoldsAllItsSignals) {
  ASSERT_EQ(begin(0, "y", nullptr, &twoSignals), nullptr);
  auto *var = static_cast<LogVariable *>(logger->outputLogVars[0]);
  // The two signals of widths 1 and 2 give 1 + 2 = 3 columns in a single variable.
  EXPECT_EQ(var->entry.nCols, 3);
  EXPECT_EQ(var->entry.nDims, 1);
  EXPECT_EQ(var->entry.dims[0], 3);
  // 0.025 / 0.0001 is 250 steps, and the row of the start time makes 251.
  EXPECT_EQ(var->entry.nRows, 251);
}

// The failure path also releases what the start created before the outputs.
TEST_F(OutputLoggingTest, AFailureReleasesEveryVariableOfTheLogger) {
  const void *const pointers[] = {p, q};
  const struct {
    // Request 1 is the array, 2 and 3 are a's record and buffer, and 4 is b's record. So the
    // second case fails with a already complete, and its message names b.
    uint64_t failing; // requests: the output array, then record and buffer of each variable
    std::string messages;
  } cases[] = {
      {1, "*** Errors occurred when starting data logging.\n"},
      {4, "*** Error allocating memory for logging b\n"
          "*** Errors occurred when starting data logging.\n"},
  };
  // Counted before the time variable exists, so reaching this number again proves that the
  // variable was released too.
  int64_t liveBefore = sx_HeapLiveBlocks();
  // No TearDown() is needed between these cases, because the failure path itself leaves the logger
  // empty.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failing);
    const int32_t one[] = {1};
    // Created before the failing request is set, so its own allocations are not among the counted
    // ones.
    logger->timeLogVar =
        sx_NewLogVariable(&config, 0.0, 0.025, 0.0001, &status, "tout", BUILTIN_DOUBLE, nullptr, 0,
                          0, 1, 1, one, 0, nullptr, nullptr, 0, 1, 0.0001, 1);
    ASSERT_NE(logger->timeLogVar, nullptr);
    status = "untouched";
    sx_HeapFailRequest(c.failing, 0);
    testing::internal::CaptureStderr();
    const char *result = begin(0, "a,b", pointers, records);
    std::fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, "Memory allocation error");
    // Compares addresses: the returned message and the status are the same pointer, not just equal
    // text.
    EXPECT_EQ(result, status);
    EXPECT_EQ(logger->logVarList, nullptr);
    EXPECT_EQ(logger->structLogVarList, nullptr);
    EXPECT_EQ(logger->outputLogVars, nullptr);
    EXPECT_EQ(logger->numOutputLogVars, 0) << "the count goes with the array it counts";
    EXPECT_EQ(logger->timeLogVar, nullptr);
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  }
}

} // namespace
