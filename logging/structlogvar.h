// Structure log variables: a structure of time, signals and an optional block name, with
// their per-step appends and the release of a list of them.
#pragma once
#include <stdint.h>

#include "logging/logvar.h"
#include "logging/signals.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoggingConfig LoggingConfig;

typedef struct StructLogVariable StructLogVariable;
struct StructLogVariable {
  char varName[VAR_NAME_SIZE];
  int32_t numActiveFields;
  uint8_t logTime;
  LogVariable *time; // the time log variable, or a 0 x 0 placeholder named "time"
  StructLogSignals signals;
  LogEntry *blockName; // owned, or null
  StructLogVariable *next;
};

// Returns a new structure log variable, or null after a failure with the reason in *errorStatus
// ("Memory allocation error" unless a member gave its own) and "*** Error creating log variable
// NAME" on standard error; a failure frees everything it took. With a data logger in config
// the logger's structure list owns the result; else the caller frees it with
// sx_DestroyStructLogVars. A null errorStatus or config is accepted.
StructLogVariable *sx_CreateStructLogVar(LoggingConfig *config, double startTime, double finalTime,
                                         double stepSize, const char **errorStatus,
                                         const char *varName, uint8_t logTime, int32_t maxRows,
                                         int32_t decimation, double sampleTime,
                                         const SignalInfo *info, const char *blockName);
// The same operation under a second name, for callers that create structures directly.
StructLogVariable *sx_CreateStructLogVariable(LoggingConfig *config, double startTime,
                                              double finalTime, double stepSize,
                                              const char **errorStatus, const char *varName,
                                              uint8_t logTime, int32_t maxRows, int32_t decimation,
                                              double sampleTime, const SignalInfo *info,
                                              const char *blockName);

// Appends one sample of signal index of info (-1 stands for 0) to var, through the signal's
// preprocessing function where it has one, in a scratch buffer: on the stack for samples of up
// to 256 bytes, else taken from the heap and freed again. Returns nothing; a scratch buffer
// that cannot be had prints "*** Memory allocation error." and the sizes on standard error and
// ends the program with status 1, as a failed growth does.
void sx_AppendSignal(const SignalInfo *info, int32_t index, LogVariable *var, const void *data,
                     uint8_t isVariableSize);
// sx_AppendSignal of the first signal of info.
void sx_AppendSingleSignal(SignalInfo info, LogVariable *var, const void *data,
                           uint8_t isVariableSize);
// Appends the time (when logged) and one sample of every signal, read one after the other from
// data, unpreprocessed; returns and prints nothing, except as sx_AppendToLogVar.
void sx_AppendToStructLogVar(StructLogVariable *svar, const void *time, const void *data);
// Frees every structure of the list from first on, with all its members; null does nothing.
void sx_DestroyStructLogVars(StructLogVariable *first);

#ifdef __cplusplus
}
#endif
