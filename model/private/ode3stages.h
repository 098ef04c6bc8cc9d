// The arithmetic of one ode3 step (private to the model folder): the solver's Ode3Update runs
// it on the places its SolverInfo points at, calling the model functions whoever links it
// provides; the model's own major step runs it on its record's fields with its minor step and
// derivatives inlined, so that a step makes no calls and reloads no pointers. One copy of the
// method, so both give the same bits; every product that an addition takes is rounded on its
// own, so that no build fuses the two.
#pragma once
#include <stdint.h>

#include "model/ode3.h"
#include "numeric/private/rounding.h"

enum { ODE3_STATE_COUNT = 1 };

// Where a step reads and writes, taken once at its start.
typedef struct Ode3Places {
  int32_t *stepKind;
  double *time;
  double *states;
  double *savedStates;         // y
  double *stageDerivatives[3]; // f0, f1, f2
  double **derivs;             // pointed at each stage's array before its derivatives
  const double *stepEndTime;   // read when the step ends
} Ode3Places;

// The stage calls are inline functions in the model and the linked model functions in the
// solver; both are called in minor-step mode.
static inline void sxi_Ode3Step(const Ode3Places *places, double stepSize, void (*minorStep)(void),
                                void (*derivatives)(void)) {
  // Stage time fractions; the last one is implied by stepEndTime.
  static const double stageTimeFraction[3] = {0.5, 0.75, 1.0};
  // Row s is the state update after stage s + 1; the last row gives the new state.
  static const double stateUpdateWeight[3][3] = {
      {0.5, 0.0, 0.0},
      {0.0, 0.75, 0.0},
      {0.2222222222222222, 0.3333333333333333, 0.4444444444444444},
  };
  double *const time = places->time;
  const double t = *time;
  const double h = stepSize;
  double *const x = places->states;
  double *const y = places->savedStates;
  double *const f0 = places->stageDerivatives[0];
  double *const f1 = places->stageDerivatives[1];
  double *const f2 = places->stageDerivatives[2];
  double hB[3];

  *places->stepKind = MINOR_STEP;
  for (int i = 0; i < ODE3_STATE_COUNT; i++)
    y[i] = x[i];

  // Stage 1: the derivatives at the start of the step.
  *places->derivs = f0;
  derivatives();
  hB[0] = stateUpdateWeight[0][0] * h;
  for (int i = 0; i < ODE3_STATE_COUNT; i++)
    x[i] = sxi_RoundedProduct(hB[0], f0[i]) + y[i];
  *time = sxi_RoundedProduct(stageTimeFraction[0], h) + t;

  // Stage 2, at the midpoint.
  *places->derivs = f1;
  minorStep();
  derivatives();
  for (int j = 0; j < 2; j++)
    hB[j] = stateUpdateWeight[1][j] * h;
  for (int i = 0; i < ODE3_STATE_COUNT; i++)
    x[i] = (sxi_RoundedProduct(hB[0], f0[i]) + sxi_RoundedProduct(hB[1], f1[i])) + y[i];
  *time = sxi_RoundedProduct(stageTimeFraction[1], h) + t;

  // Stage 3, at three quarters of the step; its update is the new state.
  *places->derivs = f2;
  minorStep();
  derivatives();
  for (int j = 0; j < 3; j++)
    hB[j] = stateUpdateWeight[2][j] * h;
  for (int i = 0; i < ODE3_STATE_COUNT; i++) {
    x[i] = ((sxi_RoundedProduct(hB[0], f0[i]) + sxi_RoundedProduct(hB[1], f1[i])) +
            sxi_RoundedProduct(hB[2], f2[i])) +
           y[i];
  }

  // The counter-based end time, not t + h, so that time does not drift.
  *time = *places->stepEndTime;
  *places->stepKind = MAJOR_STEP;
}
