// The ode3 solver: one fixed step of the Bogacki-Shampine third-order Runge-Kutta method,
// reaching the model only through its SolverInfo and the two model functions.
#include "model/ode3.h"

#include "model/private/ode3stages.h"

void Ode3Update(SolverInfo *solverInfo) {
  double **const work = solverInfo->work;
  const Ode3Places places = {
      solverInfo->stepKindPtr,     *solverInfo->timePtrPtr, *solverInfo->statesPtr,   work[0],
      {work[1], work[2], work[3]}, solverInfo->derivsPtr,   &solverInfo->stepEndTime,
  };
  sxi_Ode3Step(&places, *solverInfo->stepSizePtr, ModelStep, ModelDerivatives);
}
