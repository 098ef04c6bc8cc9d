// journal_model: the program's driver (driver/driver.cpp, as protomod runs it, journal and
// interruptions included) linked against a long-running test model, so that kills, crashes,
// signals and recoveries are tested on the program's own path. The environment chooses:
//   JOURNAL_LAYOUT     matrix, struct-time, struct, wrapped, wrapped-struct, growth, decimation,
//                      varsize, complex, frames (default matrix)
//   JOURNAL_STEPS      steps of the run (default 1000)
//   JOURNAL_STOP_AFTER steps after which the run is told to stop, as a stop request
//   JOURNAL_CRASH_AT   step (counted from 0) that raises SIGSEGV, before its update, or after it
//                      with JOURNAL_CRASH_AFTER_UPDATE=1
//   JOURNAL_STEP_NANOS time each step takes at least
// Every logged value is a function of the step's number, so two runs of the same layout log the
// same rows for the steps both make. It writes protomod.qnt, as the program does.
#include <signal.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "model/model.h"
#include "numeric/nonfinite.h"
#include "tests/support/logging_config.h"

namespace {
constexpr double stepSize = 0.001;
const char finished[] = "Simulation finished";

ModelInstance instance;
double timeNow[1];
LoggingConfig config;
long long steps = 1000;
long long stepsDone = 0;
long long stopAfter = -1;
long long crashAt = -1;
bool crashAfterUpdate = false;
long long stepNanos = 0;

double states[2];
double output[12];
uint32_t currentSizes[2];
const void *statePointers[2] = {&states[0], &states[1]};
const void *outputPointers[1] = {output};

const int32_t stateWidths[2] = {1, 1};
const int32_t stateDims[2] = {1, 1};
const char *const stateLabels[2] = {"x", "v"};
const char *const stateBlocks[2] = {"spring", "spring"};
SignalInfo stateInfo;

int32_t outputWidths[1] = {3};
int32_t outputNumDims[1] = {1};
int32_t outputDims[2] = {3, 1};
uint8_t outputVariable[1] = {0};
const void *outputSizePlaces[2] = {&currentSizes[0], &currentSizes[1]};
const int32_t outputSizeWidths[2] = {4, 4};
int32_t outputComplex[1] = {0};
int32_t outputFrames[1] = {0};
const char *const outputLabels[1] = {"y"};
SignalInfo outputInfo;

long long number(const char *name, long long fallback) {
  const char *text = std::getenv(name);
  return text && text[0] ? std::atoll(text) : fallback;
}

bool layoutIs(const char *layout, const char *name) {
  return std::strcmp(layout, name) == 0;
}

void configure(double *finalTime) {
  const char *layout = std::getenv("JOURNAL_LAYOUT");
  if (!layout) layout = "matrix";
  stateInfo = SignalInfo{};
  stateInfo.numSignals = 2;
  stateInfo.widths = stateWidths;
  stateInfo.dims = stateDims;
  stateInfo.labels = stateLabels;
  stateInfo.blockNames = stateBlocks;
  stateInfo.stateNames = stateLabels;
  outputInfo = SignalInfo{};
  outputInfo.numSignals = 1;
  outputInfo.widths = outputWidths;
  outputInfo.numDims = outputNumDims;
  outputInfo.dims = outputDims;
  outputInfo.labels = outputLabels;
  outputInfo.complexSignals = outputComplex;
  outputInfo.frameData = outputFrames;

  config = support::programConfig(LOG_FORMAT_MATRIX, statePointers, outputPointers, &stateInfo,
                                  &outputInfo);
  if (layoutIs(layout, "struct-time") || layoutIs(layout, "decimation") ||
      layoutIs(layout, "wrapped-struct") || layoutIs(layout, "frames") ||
      layoutIs(layout, "varsize"))
    config.format = LOG_FORMAT_STRUCT_WITH_TIME;
  if (layoutIs(layout, "struct")) config.format = LOG_FORMAT_STRUCT_WITHOUT_TIME;
  if (layoutIs(layout, "wrapped")) config.maxRows = 7;
  if (layoutIs(layout, "wrapped-struct")) config.maxRows = 5;
  if (layoutIs(layout, "decimation")) config.decimation = 3;
  if (layoutIs(layout, "growth")) *finalTime = 2 * stepSize; // three rows, then doubling
  if (layoutIs(layout, "complex")) outputComplex[0] = 1;
  if (layoutIs(layout, "varsize")) {
    outputWidths[0] = 4;
    outputNumDims[0] = 2;
    outputDims[0] = 2;
    outputDims[1] = 2;
    outputVariable[0] = 1;
    outputInfo.variableSize = outputVariable;
    outputInfo.dimValuePtrs = outputSizePlaces;
    outputInfo.dimValueSizes = outputSizeWidths;
    *finalTime = 2 * stepSize; // and the companion grows by its 1024 rows
  }
  if (layoutIs(layout, "frames")) {
    outputWidths[0] = 6;
    outputNumDims[0] = 2;
    outputDims[0] = 2; // two rows a frame
    outputDims[1] = 3;
    outputFrames[0] = 1;
    *finalTime = 2 * stepSize; // grown from a few rows
  }
}

void fillSignals(long long n) {
  states[0] = 0.25 * static_cast<double>(n);
  states[1] = std::sin(static_cast<double>(n));
  for (int i = 0; i < 12; ++i)
    output[i] = static_cast<double>(n) + 0.125 * i;
  currentSizes[0] = 1 + static_cast<uint32_t>(n % 2);
  currentSizes[1] = 1 + static_cast<uint32_t>((n / 2) % 2);
}

void waitStep() {
  if (stepNanos <= 0) return;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long passed =
        (now.tv_sec - start.tv_sec) * 1000000000LL + now.tv_nsec - start.tv_nsec;
    if (passed >= stepNanos) return;
  }
}
} // namespace

ModelInstance *modelInstance = &instance;

void ModelInitialize() {
  sx_InitNonFinites();
  instance = ModelInstance{};
  steps = number("JOURNAL_STEPS", 1000);
  stopAfter = number("JOURNAL_STOP_AFTER", -1);
  crashAt = number("JOURNAL_CRASH_AT", -1);
  crashAfterUpdate = number("JOURNAL_CRASH_AFTER_UPDATE", 0) != 0;
  stepNanos = number("JOURNAL_STEP_NANOS", 0);
  double finalTime = static_cast<double>(steps - 1) * stepSize;
  configure(&finalTime);
  instance.loggingConfig = &config;
  instance.timePtr = timeNow;
  instance.stepSize = stepSize;
  sx_BeginDataLoggingAt(&config, 0.0, finalTime, stepSize, &instance.errorStatus);
}

void ModelStep() {
  const long long n = stepsDone;
  if (n == crashAt && !crashAfterUpdate) raise(SIGSEGV);
  fillSignals(n);
  timeNow[0] = static_cast<double>(n) * stepSize;
  sx_UpdateLogs(&config, timeNow);
  if (n == crashAt && crashAfterUpdate) raise(SIGSEGV);
  waitStep();
  ++stepsDone;
  if (stepsDone >= steps) instance.errorStatus = finished;
  if (stopAfter >= 0 && stepsDone >= stopAfter) instance.stopRequested = 1;
}

void ModelDerivatives() {}

void ModelTerminate() {}

int main(int, char **) {
  return DriverRunJournaled();
}
