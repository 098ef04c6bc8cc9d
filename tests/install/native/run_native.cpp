// The program's run, built into this consumer: it must leave the same protomod.qnt as the
// installed program (compared by the script), and the model's end-of-step time must be
// (tickLow + 1) h + 2^32 (tickHigh h) in that grouping, also for counts past 2^32 steps.
#include <cstdio>

#include "driver/driver.h"
#include "model/model.h"
#include "rounded.h"

int main() {
  const int status = DriverRun();
  if (status != 0) return status;

  // The logger is gone after the run, so further major steps only advance the model.
  ModelInstance *model = modelInstance;
  model->stopTime = -1.0;
  Random random;
  long differing = 0;
  const long steps = 100000;
  for (long n = 0; n < steps; ++n) {
    const uint32_t low = static_cast<uint32_t>(random.next() * 4294967295.0);
    const uint32_t high = static_cast<uint32_t>(random.next() * 65536.0);
    model->tickLow = low;
    model->tickHigh = high;
    model->stepKind = MAJOR_STEP;
    ModelStep();
    const double expected =
        low == 4294967295u
            ? product(4294967296.0, product(static_cast<double>(high + 1u), model->stepSize))
            : sum(product(static_cast<double>(low + 1u), model->stepSize),
                  product(4294967296.0, product(static_cast<double>(high), model->stepSize)));
    if (!sameBits(model->solverInfo.stepEndTime, expected) ||
        !sameBits(model->taskTime[0], expected))
      ++differing;
  }
  std::fprintf(stderr, "model: %ld of %ld step end times differ from the written grouping\n",
               differing, steps);
  return differing == 0 ? 0 : 1;
}
