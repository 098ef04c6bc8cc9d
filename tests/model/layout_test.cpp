// Compile-time layout checks of the model record and the solver's view of it against twins
// written out from their field lists.
#include <cstddef>
#include <cstdint>

#include "model/model.h"

namespace {

// Each record is compared with a twin struct that repeats its fields in order, so a change that
// moves or resizes a field stops the build. The macro makes two assertions per field, one for the
// offset and one for the size, and the semicolon after its use ends the second. Nothing here runs.
#define SAME_FIELD(Record, Twin, field)                                                            \
  static_assert(offsetof(Record, field) == offsetof(Twin, field), #Record "." #field " offset");   \
  static_assert(sizeof(Record::field) == sizeof(Twin::field), #Record "." #field " size")

struct SolverInfoTwin {
  int32_t *stepKindPtr;
  double *(*work)[4];
  const char *solverName;
  double stepEndTime;
  double *stepSizePtr;
  double **derivsPtr;
  double **timePtrPtr;
  double **statesPtr;
};
// The total size catches a field appended at the end, which moves no earlier field and so passes
// the field checks.
static_assert(sizeof(SolverInfo) == sizeof(SolverInfoTwin), "SolverInfo size");
SAME_FIELD(SolverInfo, SolverInfoTwin, stepKindPtr);
SAME_FIELD(SolverInfo, SolverInfoTwin, work);
SAME_FIELD(SolverInfo, SolverInfoTwin, solverName);
SAME_FIELD(SolverInfo, SolverInfoTwin, stepEndTime);
SAME_FIELD(SolverInfo, SolverInfoTwin, stepSizePtr);
SAME_FIELD(SolverInfo, SolverInfoTwin, derivsPtr);
SAME_FIELD(SolverInfo, SolverInfoTwin, timePtrPtr);
SAME_FIELD(SolverInfo, SolverInfoTwin, statesPtr);

// The solver part is the twin struct too, so the offsets after it depend on neither real record. A
// void pointer can stand in for the configuration pointer because only offsets and sizes are
// compared, not types.
struct ModelInstanceTwin {
  const char *errorStatus;
  void *loggingConfig;
  SolverInfoTwin solverInfo;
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
static_assert(sizeof(ModelInstance) == sizeof(ModelInstanceTwin), "ModelInstance size");
SAME_FIELD(ModelInstance, ModelInstanceTwin, errorStatus);
SAME_FIELD(ModelInstance, ModelInstanceTwin, loggingConfig);
SAME_FIELD(ModelInstance, ModelInstanceTwin, solverInfo);
SAME_FIELD(ModelInstance, ModelInstanceTwin, contStates);
SAME_FIELD(ModelInstance, ModelInstanceTwin, derivs);
SAME_FIELD(ModelInstance, ModelInstanceTwin, odeY);
SAME_FIELD(ModelInstance, ModelInstanceTwin, odeF0);
SAME_FIELD(ModelInstance, ModelInstanceTwin, odeF1);
SAME_FIELD(ModelInstance, ModelInstanceTwin, odeF2);
SAME_FIELD(ModelInstance, ModelInstanceTwin, odeWork);
SAME_FIELD(ModelInstance, ModelInstanceTwin, tickLow);
SAME_FIELD(ModelInstance, ModelInstanceTwin, tickHigh);
SAME_FIELD(ModelInstance, ModelInstanceTwin, stepSize);
SAME_FIELD(ModelInstance, ModelInstanceTwin, stepCountLow);
SAME_FIELD(ModelInstance, ModelInstanceTwin, stepCountHigh);
SAME_FIELD(ModelInstance, ModelInstanceTwin, stopTime);
SAME_FIELD(ModelInstance, ModelInstanceTwin, stepKind);
// The size check matters here: the flag sits between a 4-byte field and an aligned pointer, so
// widening it from 1 to 4 bytes would only use up padding and move nothing.
SAME_FIELD(ModelInstance, ModelInstanceTwin, stopRequested);
SAME_FIELD(ModelInstance, ModelInstanceTwin, timePtr);
SAME_FIELD(ModelInstance, ModelInstanceTwin, taskTime);

} // namespace
