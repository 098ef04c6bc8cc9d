// The ode3 solver: one fixed step of the Bogacki-Shampine third-order Runge-Kutta method,
// reaching the model only through its SolverInfo and the two model functions.
#include "model/ode3.h"

namespace {

constexpr int stateCount = 1;

// Stage time fractions; the last one is implied by stepEndTime.
constexpr double stageTimeFraction[3] = {0.5, 0.75, 1.0};
// Row s is the state update after stage s + 1; the last row gives the new state.
constexpr double stateUpdateWeight[3][3] = {
    {0.5, 0.0, 0.0},
    {0.0, 0.75, 0.0},
    {0.2222222222222222, 0.3333333333333333, 0.4444444444444444},
};

} // namespace

void Ode3Update(SolverInfo *solverInfo) {
  double *time = *solverInfo->timePtrPtr;
  const double t = *time;
  const double h = *solverInfo->stepSizePtr;
  double *x = *solverInfo->statesPtr;
  double *y = solverInfo->work[0];
  double *f0 = solverInfo->work[1];
  double *f1 = solverInfo->work[2];
  double *f2 = solverInfo->work[3];
  double hB[3];

  *solverInfo->stepKindPtr = MINOR_STEP;
  for (int i = 0; i < stateCount; i++)
    y[i] = x[i];

  // Stage 1: the derivatives at the start of the step.
  *solverInfo->derivsPtr = f0;
  ModelDerivatives();
  hB[0] = stateUpdateWeight[0][0] * h;
  for (int i = 0; i < stateCount; i++)
    x[i] = hB[0] * f0[i] + y[i];
  *time = stageTimeFraction[0] * h + t;

  // Stage 2, at the midpoint.
  *solverInfo->derivsPtr = f1;
  ModelStep();
  ModelDerivatives();
  for (int j = 0; j < 2; j++)
    hB[j] = stateUpdateWeight[1][j] * h;
  for (int i = 0; i < stateCount; i++)
    x[i] = (hB[0] * f0[i] + hB[1] * f1[i]) + y[i];
  *time = stageTimeFraction[1] * h + t;

  // Stage 3, at three quarters of the step; its update is the new state.
  *solverInfo->derivsPtr = f2;
  ModelStep();
  ModelDerivatives();
  for (int j = 0; j < 3; j++)
    hB[j] = stateUpdateWeight[2][j] * h;
  for (int i = 0; i < stateCount; i++) {
    x[i] = ((hB[0] * f0[i] + hB[1] * f1[i]) + hB[2] * f2[i]) + y[i];
  }

  // The counter-based end time, not t + h, so that time does not drift.
  *time = solverInfo->stepEndTime;
  *solverInfo->stepKindPtr = MAJOR_STEP;
}
