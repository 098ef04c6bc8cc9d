// The driver: runs the model step after step with overrun detection, ends data logging and
// reports how the run ended through standard output and the exit status.
//
// The folder: main.cpp is the program's entry and runs the pieces here (driver.h): the
// model's initialization (which starts data logging, model/), the loop of steps, the end,
// which stops data logging (arrayfile/) and reports, and the journaled run with the handling
// of interruptions.
#include "driver/driver.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arrayfile/stoplogging.h"
#include "logging/journal.h"
#include "model/model.h"

uint8_t overrunCounter = 0;

namespace {
const char overrunStatus[] = "Overrun";
const char normalEndStatus[] = "Simulation finished";
const char outputFileName[] = "protomod.qnt";

// The signal that asked the run to end after its step, or 0.
volatile sig_atomic_t interruption = 0;
constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP};

// The first interruption ends the run after the step in progress; the handlers go back to the
// default at once, so that a second one ends the process where it stands.
void noteInterruption(int signal) {
  if (interruption == 0) interruption = signal;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int each : interruptions)
    sigaction(each, &standard, nullptr);
}

const char *signalName(int signal) {
  switch (signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "a signal";
  }
}
} // namespace

void DriverCatchInterruptions() {
  struct sigaction catcher {};
  catcher.sa_handler = noteInterruption;
  sigemptyset(&catcher.sa_mask);
  for (int each : interruptions)
    sigaddset(&catcher.sa_mask, each);
  for (int each : interruptions) {
    struct sigaction previous {};
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(each, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(each, &catcher, nullptr);
  }
}

int DriverInterruption() {
  return interruption;
}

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
  sx_MarkLoggedStep(); // the step's rows are complete
  overrunCounter = static_cast<uint8_t>(overrunCounter - 1);
}

void DriverLoop() {
  while (modelInstance->errorStatus == nullptr && !modelInstance->stopRequested &&
         interruption == 0)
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
  const char *kept = sx_KeptLogJournalName();
  if (kept)
    std::fprintf(stderr, "protomod: the log stays in %s; qntdump --recover %s writes its file\n",
                 kept, kept);
  int result = DriverFinish();
  if (stop.failed) result = 1;
  if (interruption != 0) {
    std::printf("Interrupted by %s\n", signalName(interruption));
    result = 128 + interruption; // as shells report a process ended by the signal
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int error = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "protomod: standard output was not written: %s\n", std::strerror(error));
    result = 1;
  }
  return result;
}

int DriverRunJournaled() {
  sx_ReportLeftoverJournals(outputFileName);
  sx_SetLogJournal(outputFileName);
  DriverCatchInterruptions();
  return DriverRun();
}
