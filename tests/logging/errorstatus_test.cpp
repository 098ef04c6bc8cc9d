// Tests of the null error-status slot and the null logging configuration: every operation that
// takes a slot runs, succeeds and fails with a null one as with a slot the caller ignores, and
// the creation operations also run without a configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/logging_config.h"
#include "support/messages.h"
#include "support/signal_info.h"

namespace {

const char *const memoryError = "Memory allocation error";
const char *const invalidConfiguration = "Invalid logging configuration";

// One operation, run with a null slot; it returns its error text (null on success) and frees
// what it built.
struct NullSlotCase {
  const char *name;
  std::function<const char *(LoggingConfig *config)> run;
};

void PrintTo(const NullSlotCase &c, std::ostream *out) {
  *out << c.name;
}

const char *newLogVariable(LoggingConfig *config) {
  const int32_t dims[1] = {2};
  LogVariable *var = sx_NewLogVariable(config, 0.0, 1.0, 0.5, nullptr, "v", BUILTIN_DOUBLE, nullptr,
                                       0, 0, 2, 1, dims, 0, nullptr, nullptr, 0, 1, 0.5, 0);
  sx_FreeLogVarChain(var);
  return var ? nullptr : memoryError;
}

const char *createStructLogVar(LoggingConfig *config) {
  support::Signals signals({1, 2});
  signals.info.labels = nullptr;
  StructLogVariable *svar = sx_CreateStructLogVar(config, 0.0, 1.0, 0.5, nullptr, "S", 1, 0, 1, 0.5,
                                                  &signals.info, "block");
  if (!svar) return memoryError;
  if (config && config->dataLogger) {
    EXPECT_EQ(config->dataLogger->structLogVarList, svar);
    config->dataLogger->structLogVarList = nullptr;
  }
  sx_DestroyStructLogVars(svar);
  return nullptr;
}

const char *createStructLogSignals(LoggingConfig *config) {
  support::Signals signals({3});
  StructLogVariable svar{};
  const char *result =
      sx_CreateStructLogSignals(config, 0.0, 1.0, 0.5, nullptr, &svar, 0, 1, 0.5, &signals.info);
  sx_FreeStructLogSignals(&svar.signals);
  return result;
}

// The outputs of a started logger: "y" of one double in format 4.
const char *beginOutputLogging(LoggingConfig *config) {
  if (!config) return sx_BeginOutputLogging(nullptr, 0.0, 1.0, 0.5, nullptr);
  support::Signals signals({1});
  static const double y = 1.0;
  const void *const pointers[1] = {&y};
  DataLogger logger{};
  config->dataLogger = &logger;
  config->outputVarNames = "y";
  config->outputSignalInfo = &signals.info;
  config->outputSignalPtrs = pointers;
  const char *result = sx_BeginOutputLogging(config, 0.0, 1.0, 0.5, nullptr);
  sx_ReleaseLoggerVariables(&logger);
  config->dataLogger = nullptr;
  return result;
}

const char *beginDataLogging(LoggingConfig *config) {
  const char *result = sx_BeginDataLoggingAt(config, 0.0, 1.0, 0.5, nullptr);
  if (config && config->dataLogger) {
    sx_ReleaseLoggerVariables(config->dataLogger);
    sx_HeapFree(config->dataLogger);
    config->dataLogger = nullptr;
  }
  return result;
}

class NullErrorStatusSlot : public testing::TestWithParam<NullSlotCase> {
protected:
  LoggingConfig config = support::Config{
      .timeVarName = "t", .stateVarName = "", .finalStateVarName = "", .outputVarNames = ""};
  void SetUp() override { sx_InitNonFinites(); }
};

// Every heap request of the operation fails in turn; each failure comes back as the result,
// and the run without faults succeeds.
TEST_P(NullErrorStatusSlot, FailuresComeBackAsTheResultAndSuccessAsNull) {
  const NullSlotCase &c = GetParam();
  const int64_t liveBefore = sx_HeapLiveBlocks();
  for (size_t failing = 1;; ++failing) {
    SCOPED_TRACE("failing request " + std::to_string(failing));
    sx_HeapFailRequest(failing, 0);
    testing::internal::CaptureStderr();
    const char *result = c.run(&config);
    support::capturedStderr();
    sx_HeapFailRequest(0, 0);
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
    if (!result) break;
    EXPECT_STREQ(result, memoryError);
    ASSERT_LT(failing, 100u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryOperation, NullErrorStatusSlot,
    testing::Values(NullSlotCase{"NewLogVariable", newLogVariable},
                    NullSlotCase{"CreateStructLogVar", createStructLogVar},
                    NullSlotCase{"CreateStructLogSignals", createStructLogSignals},
                    NullSlotCase{"BeginOutputLogging", beginOutputLogging},
                    NullSlotCase{"BeginDataLoggingAt", beginDataLogging}),
    [](const testing::TestParamInfo<NullSlotCase> &info) { return info.param.name; });

// Without a configuration the creations run with no name modifier and keep their variables;
// the starts refuse, since they have nowhere to hang the logger.
TEST(NullLoggingConfig, CreationRunsAndTheStartsRefuse) {
  sx_InitNonFinites();
  const int64_t liveBefore = sx_HeapLiveBlocks();
  EXPECT_EQ(newLogVariable(nullptr), nullptr);
  EXPECT_EQ(createStructLogVar(nullptr), nullptr);
  EXPECT_EQ(createStructLogSignals(nullptr), nullptr);

  support::Signals signals({1});
  const char *status = "untouched";
  StructLogVariable *svar = sx_CreateStructLogVar(nullptr, 0.0, 1.0, 0.5, &status, "S", 0, 0, 1,
                                                  0.5, &signals.info, nullptr);
  ASSERT_NE(svar, nullptr);
  EXPECT_EQ(status, nullptr);
  EXPECT_STREQ(svar->varName, "S");
  sx_DestroyStructLogVars(svar);

  const std::string refusal = "*** Invalid logging configuration: the configuration is null.\n"
                              "*** Errors occurred when starting data logging.\n";
  for (auto begin :
       {+[](const char **slot) { return sx_BeginDataLoggingAt(nullptr, 0.0, 1.0, 0.5, slot); },
        +[](const char **slot) { return sx_BeginOutputLogging(nullptr, 0.0, 1.0, 0.5, slot); }}) {
    status = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_STREQ(begin(&status), invalidConfiguration);
    EXPECT_EQ(support::capturedStderr(), refusal);
    EXPECT_STREQ(status, invalidConfiguration);
    testing::internal::CaptureStderr();
    EXPECT_STREQ(begin(nullptr), invalidConfiguration);
    EXPECT_EQ(support::capturedStderr(), refusal);
  }
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
}

// The outputs need the logger that the start of data logging made.
TEST(NullLoggingConfig, OutputLoggingWithoutALoggerRefuses) {
  LoggingConfig config{};
  config.outputVarNames = "y";
  const char *status = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_STREQ(sx_BeginOutputLogging(&config, 0.0, 1.0, 0.5, &status), invalidConfiguration);
  EXPECT_EQ(support::capturedStderr(),
            "*** Invalid logging configuration: the configuration has no data "
            "logger.\n*** Errors occurred when starting data logging.\n");
  EXPECT_STREQ(status, invalidConfiguration);
}

} // namespace
