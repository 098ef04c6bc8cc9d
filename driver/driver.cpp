// The driver: runs the model step after step with overrun detection, ends data logging and
// reports how the run ended through standard output and the exit status.
#include "driver/driver.h"

#include <cerrno>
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

// A run whose file or standard output did not get all of its bytes has failed, whatever the
// model's status says. The library's messages may end mid-line, so the reason that follows
// them starts a line of its own.
int DriverRun() {
  DriverInitialize();
  std::printf("\n** starting the model **\n");
  DriverLoop();
  const StopLoggingResult stop = // whatever the status
      sx_StopDataLoggingResult(outputFileName, modelInstance->loggingConfig, 0);
  if (stop.failed)
    std::fprintf(stderr, "%sprotomod: %s was not written: %s\n", stop.lineOpen ? "\n" : "",
                 outputFileName, stop.reason);
  int result = DriverFinish();
  if (stop.failed) result = 1;
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "protomod: standard output was not written: %s\n", std::strerror(error));
    result = 1;
  }
  return result;
}
