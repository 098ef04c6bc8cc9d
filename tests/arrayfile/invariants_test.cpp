// The writing of a log variable checks its invariants first: the preparation for the file and
// the stop, for each variable it writes. Where the build compiles the check out, these skip.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "arrayfile/prepare.h"
#include "arrayfile/stoplogging.h"
#include "logging/logconfig.h"
#include "logging/private/invariants.h"
#include "support/log_variable.h"

TEST(InvariantsDeathTest, PreparationAndTheStopCheckEachVariableFirst) {
  if (!sxi_LogVarInvariantsChecked) GTEST_SKIP() << "this build compiles the check out";
  // The stop dies after it opened its file: whatever it left goes with this folder.
  const std::filesystem::path folder = "invariants_stop";
  std::filesystem::create_directory(folder);
  const std::string fileName = (folder / "out.qnt").string();
  struct Case {
    const char *what;
    const char *place;
    std::function<void(LogVariable *)> write;
  };
  const Case cases[] = {
      {"preparation", "the preparation for the file",
       [](LogVariable *var) { sx_PrepareLogVarForWrite(var, 0); }},
      {"stop", "the stop",
       [&](LogVariable *var) {
         DataLogger logger{};
         logger.logVarList = var;
         LoggingConfig config{};
         config.dataLogger = &logger;
         sx_StopDataLoggingExt(fileName.c_str(), &config, 1);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable({.name = "speed", .nRows = 2, .growable = 0});
    var->wrapCount = 1;
    var->rowIdx = 1;
    var->rowsLogged = 4; // 1 + 1 x 2 = 3 were logged
    EXPECT_DEATH(c.write(var),
                 std::string("invariant 4 \\(.*\\) broken at ") + c.place + ": variable 'speed'");
    sx_FreeLogVarChain(var);
  }
  std::filesystem::remove_all(folder);
}
