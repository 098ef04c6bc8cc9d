// Random steps of the installed ode3 solver against a test model whose derivative depends on
// the state and the time; each new state must equal, bit for bit, the state computed here in
// the solver's grouping: x1 = hB0 f0 + y, x2 = (hB0 f0 + hB1 f1) + y,
// x3 = ((hB0 f0 + hB1 f1) + hB2 f2) + y, stage times A h + t. Prints the steps that differ.
#include <cstdio>

#include "model/ode3.h"
#include "rounded.h"

namespace {
int32_t stepKind;
double taskTime[1];
double *timePtr = taskTime;
double state[1];
double *statePtr = state;
double saved[1], stage1[1], stage2[1], stage3[1];
double *work[4] = {saved, stage1, stage2, stage3};
double stepSize;
double *derivs;
double a, b;

double derivative(double t, double x) {
  return sum(product(a, x), product(b, t));
}
} // namespace

extern "C" void ModelStep(void) {}
extern "C" void ModelDerivatives(void) {
  derivs[0] = derivative(taskTime[0], state[0]);
}

int main() {
  SolverInfo solver{&stepKind, work, "ode3", 0.0, &stepSize, &derivs, &timePtr, &statePtr};
  Random random;
  long differing = 0;
  const long steps = 200000;
  for (long n = 0; n < steps; ++n) {
    a = 2 * random.next() - 1;
    b = 2 * random.next() - 1;
    const double h = 0.01 * random.next() + 1e-6;
    const double t = random.next();
    const double x = 2 * random.next() - 1;
    stepSize = h;
    taskTime[0] = t;
    state[0] = x;
    solver.stepEndTime = sum(t, h);
    Ode3Update(&solver);

    const double f0 = derivative(t, x);
    const double x1 = sum(product(product(0.5, h), f0), x);
    const double f1 = derivative(sum(product(0.5, h), t), x1);
    const double x2 = sum(sum(product(product(0.0, h), f0), product(product(0.75, h), f1)), x);
    const double f2 = derivative(sum(product(0.75, h), t), x2);
    const double x3 = sum(sum(sum(product(product(0.2222222222222222, h), f0),
                                  product(product(0.3333333333333333, h), f1)),
                              product(product(0.4444444444444444, h), f2)),
                          x);
    if (!sameBits(state[0], x3) || !sameBits(taskTime[0], solver.stepEndTime)) ++differing;
  }
  std::printf("ode3: %ld of %ld steps differ from the written grouping\n", differing, steps);
  return differing == 0 ? 0 : 1;
}
