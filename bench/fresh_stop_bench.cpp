// The stop of data logging, and a whole logged run, each in a fresh process beside a raw twin in
// a fresh process of its own, on tmpfs: the stop against an fwrite of the same bytes, the run
// (start, steps, stop) against storing the same rows in an array and fwrite-ing it. Each child
// reports its timed seconds and its peak resident memory over what it held before the timing.
// The stop of a short run is measured in this process, many times, beside the same fwrite.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "bench/fresh_child.h"
#include "bench/output_log.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"

extern char **environ;

namespace {
constexpr double STEP = 0.0001;
constexpr const char *DIRECTORY = "/dev/shm";
bool isChild = false; // set in a fresh process that runs one side

// What a child was asked to do: the stop alone or the whole run, of one output signal of `width`
// doubles (complex or not) over `steps` steps, in a buffer of `maxRows` rows (0: sized for the
// run), as the library or as the raw twin.
struct ChildTask {
  bool wholeRun;
  int64_t width;
  int64_t steps;
  int64_t maxRows;
  bool complex;
  bool twin;
};

struct ChildReport {
  double seconds = -1;
  double beforeMiB = -1;
  double peakMiB = -1;
  double fileBytes = -1;
};

// Files of the benchmark process's own: a child names them by its parent.
std::string filePath(bool twin, pid_t owner) {
  return std::string(DIRECTORY) + "/protomod_stop_bench_" + std::to_string(owner) +
         (twin ? "_twin.bin" : ".qnt");
}
std::string filePath(bool twin) {
  return filePath(twin, isChild ? getppid() : getpid());
}

void resetPeak() {
  FILE *clear = std::fopen("/proc/self/clear_refs", "w");
  if (clear) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
}

double seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The library's side: one output of one signal, logged through the per-step update.
struct LoggedRun {
  std::vector<double> signal;
  const void *pointer = nullptr;
  int32_t width = 0, dims = 0, complexFlag = 0;
  SignalInfo info{};
  LoggingConfig config{};
  double finalTime = 0;

  explicit LoggedRun(const ChildTask &task) {
    sx_InitNonFinites();
    width = dims = int32_t(task.width);
    complexFlag = task.complex ? 1 : 0;
    signal.assign(size_t(task.width) * (task.complex ? 2 : 1), 1.5);
    pointer = signal.data();
    info.numSignals = 1;
    info.widths = &width;
    info.dims = &dims;
    info.complexSignals = &complexFlag;
    configureOutputLog(config, 0, false, &pointer, &info);
    config.maxRows = int32_t(task.maxRows);
    finalTime = double(task.steps - 1) * STEP;
  }
  void begin() {
    const char *status = nullptr;
    sx_BeginDataLoggingAt(&config, 0.0, finalTime, STEP, &status);
    if (status) std::abort();
  }
  void steps(int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      signal[0] = double(k);
      const double time = double(k) * STEP;
      sx_UpdateLogs(&config, &time);
    }
  }
  void stop() { sx_StopDataLoggingExt(filePath(false).c_str(), &config, 1); }
};

// The raw side: the rows stored in an array as they come, then one fwrite of them.
struct RawRun {
  size_t rowDoubles, rows;
  std::vector<double> signal;
  double *store = nullptr;
  explicit RawRun(const ChildTask &task)
      : rowDoubles(size_t(task.width) * (task.complex ? 2 : 1)),
        rows(size_t(task.maxRows > 0 && task.maxRows < task.steps ? task.maxRows : task.steps)),
        signal(rowDoubles, 1.5) {}
  void allocate() { store = static_cast<double *>(std::calloc(rows * rowDoubles, sizeof(double))); }
  void steps(int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      signal[0] = double(k);
      std::memcpy(store + size_t(k) % rows * rowDoubles, signal.data(),
                  rowDoubles * sizeof(double));
    }
  }
  void write() {
    FILE *file = std::fopen(filePath(true).c_str(), "w+b");
    if (file == nullptr) std::abort();
    if (std::fwrite(store, sizeof(double), rows * rowDoubles, file) != rows * rowDoubles)
      std::abort();
    if (std::fclose(file) != 0) std::abort();
  }
};

ChildReport runTask(const ChildTask &task) {
  ChildReport report;
  double start = 0;
  if (!task.twin) {
    LoggedRun run(task);
    if (!task.wholeRun) {
      run.begin();
      run.steps(task.steps);
    }
    resetPeak();
    report.beforeMiB = bench::statusMiB("VmRSS:");
    start = seconds();
    if (task.wholeRun) {
      run.begin();
      run.steps(task.steps);
    }
    run.stop();
    report.seconds = seconds() - start;
  } else {
    RawRun run(task);
    if (!task.wholeRun) {
      run.allocate();
      run.steps(task.steps);
    }
    resetPeak();
    report.beforeMiB = bench::statusMiB("VmRSS:");
    start = seconds();
    if (task.wholeRun) {
      run.allocate();
      run.steps(task.steps);
    }
    run.write();
    std::free(run.store);
    report.seconds = seconds() - start;
  }
  report.peakMiB = bench::statusMiB("VmHWM:");
  struct stat written {};
  if (stat(filePath(task.twin).c_str(), &written) == 0) report.fileBytes = double(written.st_size);
  std::remove(filePath(task.twin).c_str());
  return report;
}

// Runs the task in a fresh process: this program again, told so by its first argument.
ChildReport inFreshProcess(const ChildTask &task) {
  ChildReport report;
  int fds[2];
  if (pipe(fds) != 0) return report;
  std::vector<std::string> words = {"/proc/self/exe",
                                    STOP_CHILD_ARGUMENT,
                                    std::to_string(task.wholeRun),
                                    std::to_string(task.width),
                                    std::to_string(task.steps),
                                    std::to_string(task.maxRows),
                                    std::to_string(task.complex),
                                    std::to_string(task.twin)};
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    FILE *from = fdopen(fds[0], "r");
    if (from != nullptr) {
      if (std::fscanf(from, "%lf %lf %lf %lf", &report.seconds, &report.beforeMiB, &report.peakMiB,
                      &report.fileBytes) != 4)
        report = ChildReport{};
      std::fclose(from);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report = ChildReport{};
  } else {
    close(fds[0]);
  }
  return report;
}

// Both sides in every iteration, the twin first in the even ones; two iterations a run, so that
// each side goes first once (repetitions are the caller's, --benchmark_repetitions=3).
void besideTwin(benchmark::State &state, ChildTask task) {
  double subjectSeconds = 0, twinSeconds = 0, added = 0, twinAdded = 0, fileBytes = 0;
  bool twinFirst = true;
  for (auto _ : state) {
    ChildReport sides[2];
    for (int k = 0; k < 2; ++k) {
      task.twin = (k == 0) == twinFirst;
      sides[task.twin ? 1 : 0] = inFreshProcess(task);
    }
    twinFirst = !twinFirst;
    if (sides[0].seconds < 0 || sides[1].seconds < 0) {
      state.SkipWithError("a child failed");
      return;
    }
    subjectSeconds += sides[0].seconds;
    twinSeconds += sides[1].seconds;
    added = std::max(added, sides[0].peakMiB - sides[0].beforeMiB);
    twinAdded = std::max(twinAdded, sides[1].peakMiB - sides[1].beforeMiB);
    fileBytes = sides[0].fileBytes;
    state.SetIterationTime(sides[0].seconds);
  }
  const double rowDoubles = double(task.width) * (task.complex ? 2 : 1);
  const double rows =
      double(task.maxRows > 0 && task.maxRows < task.steps ? task.maxRows : task.steps);
  state.counters["ratio"] = subjectSeconds / twinSeconds;
  state.counters["log_MiB"] = rows * rowDoubles * 8 / (1024.0 * 1024.0);
  // What the timed part took beyond what the process held before it, at its peak.
  state.counters["added_MiB"] = added;
  state.counters["twin_added_MiB"] = twinAdded;
  state.counters["file_MiB"] = fileBytes / (1024.0 * 1024.0);
}

// The stop of one output of 8 doubles over 10^7 steps, 1000 over 10^4, 1 over 10^6, 8 over
// 10^3; 8 over 1.3 x 10^7 steps in a buffer of 10^7 rows (wrapped); 8 complex over 5 x 10^6.
void BM_StopBesideFwrite(benchmark::State &state) {
  besideTwin(state,
             {false, state.range(0), state.range(1), state.range(2), state.range(3) != 0, false});
}
BENCHMARK(BM_StopBesideFwrite)
    ->ArgNames({"width", "steps", "maxRows", "complex"})
    ->Args({8, 10000000, 0, 0})
    ->Args({1000, 10000, 0, 0})
    ->Args({1, 1000000, 0, 0})
    ->Args({8, 13000000, 10000000, 0})
    ->Args({8, 5000000, 0, 1})
    ->Args({8, 1000, 0, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The whole run: the start of data logging, the steps and the stop, against storing the rows
// and fwrite-ing them, with about 8 x 10^7 doubles logged at every width.
void BM_LoggedRunBesideRawStore(benchmark::State &state) {
  besideTwin(state, {true, state.range(0), state.range(1), 0, false, false});
}
BENCHMARK(BM_LoggedRunBesideRawStore)
    ->ArgNames({"width", "steps"})
    ->Args({8, 10000000})
    ->Args({100, 800000})
    ->Args({1000, 80000})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// The stop of a short run in this process, many times over (a warm heap), beside an fwrite of the
// same bytes to a new file: one output of `width` doubles over 10^3 steps.
void BM_ShortStopBesideFwrite(benchmark::State &state) {
  const ChildTask task{false, state.range(0), 1000, 0, false, false};
  std::unique_ptr<LoggedRun> run;
  RawRun raw(task);
  raw.allocate();
  raw.steps(task.steps);
  runBesideTwin(
      state,
      [&] {
        std::remove(filePath(false).c_str());
        std::remove(filePath(true).c_str());
        run = std::make_unique<LoggedRun>(task);
        run->begin();
        run->steps(task.steps);
      },
      [&] { run->stop(); }, [&] { raw.write(); });
  std::free(raw.store);
  std::remove(filePath(false).c_str());
  std::remove(filePath(true).c_str());
}
BENCHMARK(BM_ShortStopBesideFwrite)
    ->ArgName("width")
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace

int RunStopBenchChild(int argc, char **argv) {
  if (argc != 8) return 2;
  isChild = true;
  const ChildTask task{std::atoi(argv[2]) != 0, std::atoll(argv[3]),     std::atoll(argv[4]),
                       std::atoll(argv[5]),     std::atoi(argv[6]) != 0, std::atoi(argv[7]) != 0};
  const ChildReport report = runTask(task);
  std::printf("%.9f %.3f %.3f %.0f\n", report.seconds, report.beforeMiB, report.peakMiB,
              report.fileBytes);
  return report.fileBytes > 0 ? 0 : 1;
}
