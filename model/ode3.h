// The fixed-step third-order (Bogacki-Shampine) solver, "ode3", and its interface to the model:
// the SolverInfo through which it reaches the model's record, the step kinds it sets, and the
// two model functions it calls, which whoever links the solver provides.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { MINOR_STEP = 0, MAJOR_STEP = 1 };

typedef struct SolverInfo SolverInfo;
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

// Advances the states by one third-order step of stepSize, the stages in minor-step mode
// through ModelStep and ModelDerivatives; ends with the time set to stepEndTime and the mode
// set back to a major step. Prints and allocates nothing.
void Ode3Update(SolverInfo *solverInfo);

// Called by the solver: a step in minor-step mode at each stage, and the derivatives.
void ModelStep(void);
void ModelDerivatives(void);

#ifdef __cplusplus
}
#endif
