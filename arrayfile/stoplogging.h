// Stopping data logging: every log variable written to one array file, the file kept or
// deleted, and the data logger freed.
#pragma once
#include <stdint.h>

#include "logging/logconfig.h"

#ifdef __cplusplus
extern "C" {
#endif

// Writes every variable of config->dataLogger to fileName in file order (made beside it and given
// the name only when complete, or, for the user's own file in a folder no one else may write,
// written in place where a replacement would lose the earlier file's other links or no temporary
// may be made there), prints the failures on standard error
// and, unless quietWriteAll, wrap reports and "** created NAME **" on standard output; then frees
// the data logger and all its variables and leaves config->dataLogger null. quietWriteAll also
// writes variables that logged no rows.
void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll);
// sx_StopDataLoggingExt, not quiet.
void sx_StopDataLogging(const char *fileName, LoggingConfig *config);

// How a stop of data logging ended for the file, for callers that report it.
typedef struct StopLoggingResult StopLoggingResult;
struct StopLoggingResult {
  int32_t failed;     // 1 when the file could not be created or completely written
  int32_t osError;    // the system's error number of that failure; 0 when it has none
  const char *reason; // the failure for the user (the system's text); null when not failed
  int32_t lineOpen;   // 1 when the last message on standard error ends without a line end
};

// sx_StopDataLoggingExt with the outcome returned. A run with nothing to write, or a call
// without a data logger, is not a failure.
StopLoggingResult sx_StopDataLoggingResult(const char *fileName, LoggingConfig *config,
                                           uint8_t quietWriteAll);

#ifdef __cplusplus
}
#endif
