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

void sx_AppendSignal(const SignalInfo *info, int32_t index, LogVariable *var, const void *data,
                     uint8_t isVariableSize);
void sx_AppendSingleSignal(SignalInfo info, LogVariable *var, const void *data,
                           uint8_t isVariableSize);
void sx_AppendToStructLogVar(StructLogVariable *svar, const void *time, const void *data);
void sx_DestroyStructLogVars(StructLogVariable *first);

#ifdef __cplusplus
}
#endif
