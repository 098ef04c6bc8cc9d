// The driver: runs the model step after step with overrun detection, ends data logging and
// reports how the run ended through standard output and the exit status.
#include "driver/driver.h"

#include <cstdio>
#include <cstring>

#include "arrayfile/stoplogging.h"
#include "model/model.h"

uint8_t overrunCounter = 0;

namespace {
const char overrunStatus[] = "Overrun";
const char normalEndStatus[] = "Simulation finished";
const char outputFileName[] = "protomod.qnt";
} // namespace

void DriverInitialize() {
  overrunCounter = 0;
  ModelInitialize();
}

// Written so that a periodic timer could call it: a call entered while the previous one is
// still running is an overrun, and the counter is then left raised.
void DriverStep() {
  const uint8_t stepsInProgress = overrunCounter;
  overrunCounter = static_cast<uint8_t>(overrunCounter + 1);
  if (stepsInProgress != 0) modelInstance->errorStatus = overrunStatus;
  if (modelInstance->errorStatus != nullptr) return;

  ModelStep();
  overrunCounter = static_cast<uint8_t>(overrunCounter - 1);
}

void DriverLoop() {
  while (modelInstance->errorStatus == nullptr && !modelInstance->stopRequested)
    DriverStep();
}

int DriverFinish() {
  ModelTerminate();
  const char *status = modelInstance->errorStatus;
  if (status == nullptr) return 0;
  // The model keeps its own copy of the text, so compare characters, not pointers.
  if (std::strcmp(status, normalEndStatus) == 0) return 0;

  std::printf("%s\n", status);
  if (overrunCounter != 0) std::printf("ISR overrun - base sampling rate too fast.\n");
  return 1;
}

int DriverRun() {
  DriverInitialize();
  std::printf("\n** starting the model **\n");
  DriverLoop();
  sx_StopDataLogging(outputFileName, modelInstance->loggingConfig); // whatever the status
  return DriverFinish();
}
