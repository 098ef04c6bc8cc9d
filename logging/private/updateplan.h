// The plan of the per-step update (private to the logging library): made at the start of data
// logging and again after the logger's variables change, and kept in room made with them, it
// lists the appends of a step in order, with the plain row copy chosen once for every variable
// that takes its rows as they come, so that a step does only the stores.
#pragma once

#include "logging/logconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

// A zeroed data logger with room after it for the plan of the configuration's states and final
// states, taken in one heap request; null when that request fails. The configuration has been
// checked.
DataLogger *sxi_NewPlannedDataLogger(const LoggingConfig *config);
// A zeroed output array of nameCount entries with room after them for the plan of the outputs
// that the begin of output logging creates from `config`, in one heap request; null when that
// request fails. Made for every logger, planned or not.
void **sxi_NewOutputArray(const LoggingConfig *config, int32_t nameCount);

// Plans the update of config->dataLogger, a logger from sxi_NewPlannedDataLogger whose
// variables the start has all created.
void sxi_PlanUpdate(const LoggingConfig *config);

// Makes every plan stale and takes back the short paths' ticket, so that the next update plans
// again: called by whatever makes or frees a logger's variables or output array, before the
// change is seen.
void noteLoggerVariablesChanged(void);

#ifdef __cplusplus
}
#endif
