// The model: its run-time record, initialization and termination. Its step and derivatives,
// which the solver calls, are declared with the solver's interface in model/ode3.h.
#pragma once
#include <stdint.h>

#include "model/ode3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoggingConfig LoggingConfig;

typedef struct ModelInstance ModelInstance;
struct ModelInstance {
  const char *errorStatus;
  LoggingConfig *loggingConfig;
  SolverInfo solverInfo;
  double *contStates;
  double *derivs;
  double odeY[1];
  double odeF0[1];
  double odeF1[1];
  double odeF2[1];
  double *odeWork[4];
  uint32_t tickLow;
  uint32_t tickHigh;
  double stepSize;
  uint32_t stepCountLow;
  uint32_t stepCountHigh;
  double stopTime;
  int32_t stepKind;
  uint8_t stopRequested;
  double *timePtr;
  double taskTime[1];
};

extern ModelInstance *modelInstance; // the one instance

// Sets up the instance, the solver and the logging configuration and starts data logging; a
// failed start leaves its text in modelInstance->errorStatus (its messages on standard error).
void ModelInitialize(void);
// Ends the model; it holds nothing to release.
void ModelTerminate(void);

#ifdef __cplusplus
}
#endif
