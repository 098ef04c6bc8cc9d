// The fixture of tests that create log variables directly: a data logger of its own and a
// configuration that points at it (prefix "sx_", structures without time, every sample kept),
// and a status slot that starts as a text no operation stores.
#pragma once
#include <gtest/gtest.h>

#include "logging/logconfig.h"
#include "numeric/nonfinite.h"

namespace support {

class LoggerTest : public testing::Test {
protected:
  DataLogger logger{};
  LoggingConfig config{.dataLogger = &logger,
                       .stateSignalPtrs = nullptr,
                       .outputSignalPtrs = nullptr,
                       .format = 4,
                       .maxRows = 0,
                       .decimation = 1,
                       .namePrefix = "sx_",
                       .timeVarName = nullptr,
                       .stateVarName = nullptr,
                       .finalStateVarName = nullptr,
                       .outputVarNames = nullptr,
                       .stateSignalInfo = nullptr,
                       .outputSignalInfo = nullptr};
  const char *status = "untouched";

  void SetUp() override { sx_InitNonFinites(); }
};

} // namespace support
