// Logs eleven times, k * 0.001, as "sx_tout" and writes them to the file named by argv[1].
#include <stdio.h>

#include "arrayfile/stoplogging.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "numeric/nonfinite.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  // The logged name is namePrefix followed by timeVarName, "sx_" + "tout", and read_time.cpp looks
  // it up as "sx_tout".
  LoggingConfig config = {.format = LOG_FORMAT_STRUCT_WITHOUT_TIME,
                          .decimation = 1,
                          .namePrefix = "sx_",
                          .timeVarName = "tout",
                          .stateVarName = "",
                          .finalStateVarName = "",
                          .outputVarNames = ""};
  const char *status = NULL;
  sx_InitNonFinites();
  sx_BeginDataLogging(&config, 0.01, 0.001, &status);
  // A message from the begin call skips the loop, and one from an update ends it. Both ends of the
  // 0.01 / 0.001 = 10 steps are logged, hence k <= 10.
  for (int k = 0; status == NULL && k <= 10; k++) {
    const double time = k * 0.001;
    status = sx_UpdateLogs(&config, &time);
  }
  // Runs after a logging failure too, before the message is printed.
  sx_StopDataLogging(argv[1], &config);
  if (status != NULL) fprintf(stderr, "%s\n", status);
  return status == NULL ? 0 : 1;
}
