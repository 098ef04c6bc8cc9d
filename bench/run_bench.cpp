// The whole run (start of data logging, the steps, the stop with the file written) per step,
// over run lengths from 10^3 to 10^7 steps, beside a raw twin that stores the same times and
// fwrites them to a file it flushes to the device, and beside the same run of the model without
// the library's logging followed by that raw twin. The peak resident memory of a run is
// measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "driver/driver.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "model/model.h"

namespace {
const char *const FILE_NAME = "protomod_bench_run.qnt";
const char *const TWIN_FILE_NAME = "protomod_bench_twin.qnt";
const char *const PREPARATION_FILE_NAME = "protomod_bench_preparation.qnt";

// The file of a run of n steps: header, matrix tag, flags, dimensions, the name "sx_tout",
// the data tag and n + 1 times.
long expectedFileSize(int64_t steps) {
  return 128 + 8 + 16 + 16 + 16 + 8 + 8 * long(steps + 1);
}

// Untimed: the model initialized as the program does, its data logger (sized for the built-in
// stop time) stopped again, and the stop time moved to steps x 0.0001. The files are removed
// first, so that the run and its twin create theirs as a run in a fresh directory does, and the
// stopped logger's file is written under a name of its own and removed: replacing a file, by
// truncation or by a rename over it, makes ext4 start writing the new file out at once, and
// that disk work would still be under way while the run is timed.
void prepareRun(int64_t steps) {
  std::remove(FILE_NAME);
  std::remove(TWIN_FILE_NAME);
  ModelInitialize();
  sx_StopDataLoggingExt(PREPARATION_FILE_NAME, modelInstance->loggingConfig, 1);
  std::remove(PREPARATION_FILE_NAME);
  modelInstance->stopTime = double(steps) * 0.0001;
  modelInstance->errorStatus = nullptr;
  overrunCounter = 0;
}

// Timed: data logging started for the moved stop time, the run loop, the stop that writes the
// file, and termination.
void timedRun() {
  ModelInstance *model = modelInstance;
  sx_BeginDataLoggingAt(model->loggingConfig, 0.0, model->stopTime, model->stepSize,
                        &model->errorStatus);
  DriverLoop();
  sx_StopDataLoggingExt(FILE_NAME, model->loggingConfig, 1);
  ModelTerminate();
}

// The times stored and written to a new file, which is put on the device with its folder, as
// the stop puts its file.
void rawTwin(int64_t steps) {
  std::vector<double> times(size_t(steps) + 1);
  for (int64_t k = 0; k <= steps; ++k)
    times[size_t(k)] = double(k) * 0.0001;
  FILE *stream = std::fopen(TWIN_FILE_NAME, "w+b");
  if (stream == nullptr) std::abort();
  std::fwrite(times.data(), sizeof(double), times.size(), stream);
  if (std::fflush(stream) != 0 || fsync(fileno(stream)) != 0) std::abort();
  std::fclose(stream);
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) std::abort();
  close(folder);
}

// Timed: the same run of the model with no data logger (the model's per-step update finds
// none), then the raw twin's stores and file: what the run costs when its times are logged by
// hand.
void unloggedRunAndRawTwin(int64_t steps) {
  DriverLoop();
  ModelTerminate();
  rawTwin(steps);
}

// Resident memory of a child that makes one run: before it (what the child inherits from the
// benchmark process) and at its peak, in MiB.
bench::Resident childResident(int64_t steps) {
  return bench::residentInChild([&] { prepareRun(steps); }, [] { timedRun(); });
}

// The per-step counters of a whole run beside its twin.
void countPerStep(benchmark::State &state, const TwinTimes &times, int64_t steps) {
  const double stepsRun = double(steps + 1) * double(state.iterations());
  state.counters["ns_per_step"] = times.subjectSeconds * 1e9 / stepsRun;
  state.counters["twin_ns_per_step"] = times.twinSeconds * 1e9 / stepsRun;
  // What the run costs beyond its twin.
  state.counters["excess_ns_per_step"] =
      (times.subjectSeconds - times.twinSeconds) * 1e9 / stepsRun;
}

void BM_WholeRunPerStep(benchmark::State &state) {
  int64_t steps = state.range(0);
  TwinTimes times = runBesideTwin(
      state, [&] { prepareRun(steps); }, [] { timedRun(); }, [&] { rawTwin(steps); });
  struct stat written {};
  if (stat(FILE_NAME, &written) != 0 || written.st_size != expectedFileSize(steps)) {
    std::fprintf(stderr, "the run of %lld steps did not write the expected file\n",
                 static_cast<long long>(steps));
    std::abort();
  }
  countPerStep(state, times, steps);
  double logMiB = double(steps + 1) * 8.0 / (1024.0 * 1024.0);
  const bench::Resident resident = childResident(steps);
  state.counters["log_MiB"] = logMiB;
  state.counters["rss_before_MiB"] = resident.beforeMiB;
  state.counters["peak_MiB"] = resident.peakMiB;
  state.counters["peak_over_log_MiB"] = resident.peakMiB - logMiB;
  std::remove(FILE_NAME);
  std::remove(TWIN_FILE_NAME);
}
BENCHMARK(BM_WholeRunPerStep)
    ->RangeMultiplier(10)
    ->Range(1000, 10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The run beside the same run of the model without the library's logging, followed by the raw
// twin: the difference is what logging through the library costs a run over logging its times
// by hand. Each side gets a freshly initialized model, untimed.
void BM_WholeRunBesideUnloggedRun(benchmark::State &state) {
  const int64_t steps = state.range(0);
  TwinTimes times = runBesideTwin(
      state, [&] { prepareRun(steps); }, [] { timedRun(); }, [&] { unloggedRunAndRawTwin(steps); },
      0.0, SetupRuns::beforeEachSide);
  countPerStep(state, times, steps);
  std::remove(FILE_NAME);
  std::remove(TWIN_FILE_NAME);
}
BENCHMARK(BM_WholeRunBesideUnloggedRun)
    ->RangeMultiplier(10)
    ->Range(1000, 10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
