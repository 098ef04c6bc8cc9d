// The whole run (initialize, steps, stop with the file written) per step, over run lengths
// from 10^3 to 10^7 steps, beside a raw twin that stores the same times and fwrites them.
// The peak resident memory of a run is measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "bench/twin.h"
#include "driver/driver.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "model/model.h"

namespace {
const char *const FILE_NAME = "protomod_bench_run.qnt";

// The program's run with the stop time moved to steps x 0.0001.
void runModel(int64_t steps) {
  ModelInitialize();
  LoggingConfig *config = modelInstance->loggingConfig;
  sx_StopDataLoggingExt(FILE_NAME, config, 1); // drop the logger sized for the built-in stop time
  modelInstance->stopTime = double(steps) * 0.0001;
  modelInstance->errorStatus = nullptr;
  sx_BeginDataLoggingAt(config, 0.0, modelInstance->stopTime, modelInstance->stepSize,
                        &modelInstance->errorStatus);
  while (modelInstance->errorStatus == nullptr && !modelInstance->stopRequested) DriverStep();
  sx_StopDataLoggingExt(FILE_NAME, config, 1);
  ModelTerminate();
}

void rawTwin(int64_t steps) {
  std::vector<double> times(size_t(steps) + 1);
  for (int64_t k = 0; k <= steps; ++k) times[size_t(k)] = double(k) * 0.0001;
  FILE *stream = std::fopen(FILE_NAME, "w+b");
  std::fwrite(times.data(), sizeof(double), times.size(), stream);
  std::fclose(stream);
}

double childPeakMiB(int64_t steps) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    runModel(steps);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double mib = double(usage.ru_maxrss) / 1024.0;
    if (write(fds[1], &mib, sizeof mib) != sizeof mib) _exit(1);
    _exit(0);
  }
  double mib = -1;
  close(fds[1]);
  if (read(fds[0], &mib, sizeof mib) != sizeof mib) mib = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return mib;
}

void BM_WholeRunPerStep(benchmark::State &state) {
  int64_t steps = state.range(0);
  runBesideTwin(
      state, [] {}, [&] { runModel(steps); }, [&] { rawTwin(steps); });
  state.counters["ns_per_step"] =
      benchmark::Counter(double(steps + 1) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["log_MiB"] = double(steps + 1) * 8.0 / (1024.0 * 1024.0);
  state.counters["peak_MiB"] = childPeakMiB(steps);
  std::remove(FILE_NAME);
}
BENCHMARK(BM_WholeRunPerStep)
    ->RangeMultiplier(10)
    ->Range(1000, 10000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
