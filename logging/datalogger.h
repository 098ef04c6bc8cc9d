// Starting data logging (the data logger and every variable the configuration names, the
// outputs included) and the per-step update.
#pragma once
#include <stdint.h>

#include "logging/logconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

// Checks the configuration and creates the data logger and every variable it names, in
// config->dataLogger. Returns null on success, else the failure text, also left in
// *errorStatus: "Invalid logging configuration" (the fault printed as "*** Invalid logging
// configuration: ..." on standard error) or "Memory allocation error"; a failure prints
// "*** Errors occurred when starting data logging." as well, frees everything the start took
// and leaves config->dataLogger null. A null errorStatus is accepted.
const char *sx_BeginDataLoggingAt(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus);
// sx_BeginDataLoggingAt from the start time 0.
const char *sx_BeginDataLogging(LoggingConfig *config, double finalTime, double stepSize,
                                const char **errorStatus);
// Creates the output variables in config->dataLogger, which the start has made. Null on
// success, else the failure text (also in *errorStatus) after "*** Errors occurred when
// starting data logging."; a failure frees every variable the logger holds, those made before
// the outputs included, but not the logger. Without a configuration or data logger:
// "Invalid logging configuration", and nothing is freed. Called again after the start, it
// makes new output variables in place of the old ones (which stay on the lists and in the
// file), and the next update appends to them; after a failure the update appends nothing.
const char *sx_BeginOutputLogging(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus);
// Appends the step's rows: with logStep the time, states and outputs, and always the final
// states, along the plan made at the start (defined with the plan, in logging/updateplan.cpp). Null
// on success and without a data logger, else the failure text of a matrix-layout state row (see
// sx_AppendRowFromPieces), which is printed; frees nothing.
const char *sx_UpdateLogsExt(LoggingConfig *config, const double *time, uint8_t logStep);
// sx_UpdateLogsExt of a step that is logged.
const char *sx_UpdateLogs(LoggingConfig *config, const double *time);
// Frees the logger's matrix and structure variables and its output array, and leaves the
// lists, the output array and the references to the time, states and final states empty; the
// logger record itself stays with the caller.
void sx_ReleaseLoggerVariables(DataLogger *logger);

#ifdef __cplusplus
}
#endif
