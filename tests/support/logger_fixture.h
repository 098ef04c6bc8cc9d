// The fixture of tests that create log variables directly: a data logger of its own and a
// configuration that points at it (the defaults of support::Config),
// and a status slot that starts as a text no operation stores.
#pragma once
#include <gtest/gtest.h>

#include "logging/logconfig.h"
#include "numeric/nonfinite.h"
#include "support/logging_config.h"

namespace support {

class LoggerTest : public testing::Test {
protected:
  DataLogger logger{};
  LoggingConfig config = Config{.dataLogger = &logger};
  const char *status = "untouched";

  void SetUp() override { sx_InitNonFinites(); }
};

} // namespace support
