// The model: its run-time record, the solver's view of it, and the four model functions.
#pragma once
#include <cstdint>

struct LoggingConfig;

constexpr int32_t MINOR_STEP = 0;
constexpr int32_t MAJOR_STEP = 1;

struct SolverInfo {
  int32_t *stepKindPtr;
  double **work; // the model's odeWork: saved state, stage-1, stage-2, stage-3 derivatives
  const char *solverName;
  double stepEndTime;
  double *stepSizePtr;
  double **derivsPtr;
  double **timePtrPtr;
  double **statesPtr;
};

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

void ModelInitialize();
void ModelStep();
void ModelDerivatives();
void ModelTerminate();
