// The logging configuration that the model fills, and the data logger that one run's
// logging keeps its variables in.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LogVariable LogVariable;
typedef struct StructLogVariable StructLogVariable;
typedef struct SignalInfo SignalInfo;
typedef struct DataLogger DataLogger;

// Layouts of states and outputs; any other value also means structures without time.
enum {
  LOG_FORMAT_MATRIX = 0,
  LOG_FORMAT_STRUCT_WITH_TIME = 2,
  LOG_FORMAT_STRUCT_WITHOUT_TIME = 4 // this program's
};

typedef struct LoggingConfig LoggingConfig;
struct LoggingConfig {
  DataLogger *dataLogger;
  const void *const *stateSignalPtrs;
  const void *const *outputSignalPtrs;
  int32_t format;
  int32_t maxRows;
  int32_t decimation;
  const char *namePrefix;
  const char *timeVarName;
  const char *stateVarName;
  const char *finalStateVarName;
  const char *outputVarNames;
  const SignalInfo *stateSignalInfo;
  const SignalInfo *outputSignalInfo; // an array, one record per logged output
};

// stateLogVar, finalStateLogVar and the entries of outputLogVars are LogVariables in the
// matrix format and StructLogVariables in every other format.
struct DataLogger {
  LogVariable *timeLogVar;
  void *stateLogVar;
  int32_t numOutputLogVars;
  void **outputLogVars;
  void *finalStateLogVar;
  LogVariable *logVarList;
  StructLogVariable *structLogVarList;
};

#ifdef __cplusplus
}
#endif
