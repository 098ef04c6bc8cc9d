// The README's example: logs a signal and the time for 10 ms in steps of 1 ms, writes wave.qnt.
#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/logvar.h"
#include "numeric/nonfinite.h"

// Passes one config through start, per-step logging and stop, while a status text, NULL as long as
// nothing has failed, decides whether the loop goes on and whether the exit status is 0 or 1.
int main(void) {
  LoggingConfig config = {.format = LOG_FORMAT_STRUCT_WITHOUT_TIME,
                          .decimation = 1,
                          .namePrefix = "sx_",
                          .timeVarName = "tout",
                          .stateVarName = "",
                          .finalStateVarName = "",
                          .outputVarNames = ""};
  const char *status = NULL;
  const int32_t width[] = {1};
  sx_InitNonFinites();
  sx_BeginDataLogging(&config, 0.01, 0.001, &status);
  LogVariable *wave =
      sx_NewPlainLogVariable(&config, 0.0, 0.01, 0.001, &status, "wave", BUILTIN_DOUBLE, 0, 0, 1, 1,
                             width, 0, NULL, NULL, 0, 1, 0.001, 1);
  // Both ends count: k = 0 to 10 makes 11 passes, with times 0 to 0.01 and values 0 to 5.
  for (int k = 0; status == NULL && k <= 10; k++) {
    const double time = k * 0.001, value = 0.5 * k;
    // A failure here ends the loop only at its next test, so this step's value is still appended.
    status = sx_UpdateLogs(&config, &time);
    sx_AppendToLogVar(wave, &value, 0);
  }
  sx_StopDataLogging("wave.qnt", &config);
  return status != NULL;
}
