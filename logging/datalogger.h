// Starting data logging (the data logger and every variable the configuration names, the
// outputs included) and the per-step update.
#pragma once
#include <stdint.h>

#include "logging/logconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

const char *sx_BeginDataLoggingAt(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus);
const char *sx_BeginDataLogging(LoggingConfig *config, double finalTime, double stepSize,
                                const char **errorStatus);
const char *sx_BeginOutputLogging(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus);
const char *sx_UpdateLogsExt(LoggingConfig *config, const double *time, uint8_t logStep);
const char *sx_UpdateLogs(LoggingConfig *config, const double *time);
// Frees the logger's matrix and structure variables and its output array, and leaves the
// three empty; the logger record itself stays with the caller.
void sx_ReleaseLoggerVariables(DataLogger *logger);

#ifdef __cplusplus
}
#endif
