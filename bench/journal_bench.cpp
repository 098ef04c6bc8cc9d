// The journal beside today's in-memory log, in the same run: the per-step update, growth, whole
// runs, the stop and recovery, each in a tmpfs folder (/dev/shm) and in the working folder (a
// disk where the benchmarks are run as bench/README.md says). The subject is the journaled log,
// the twin the same log in memory (for recovery: an fwrite of the recovered file's bytes).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arrayfile/recover.h"
#include "arrayfile/stoplogging.h"
#include "bench/twin.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/journal.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"

namespace {
constexpr double STEP = 0.0001;

const char *folderOf(int64_t place) {
  return place == 0 ? "/dev/shm" : ".";
}

// One output of `width` doubles and, with time, the time vector, for `rows` steps; journaled
// beside `folder` when asked. `finalRows` sizes the buffers (fewer rows make them grow).
class Logged {
public:
  Logged(int32_t width, bool withTime, int32_t finalRows, bool journaled, const char *folder)
      : signal(size_t(width), 1.5), widths{width}, dims{width} {
    sx_InitNonFinites();
    pointers[0] = signal.data();
    info.numSignals = 1;
    info.widths = widths;
    info.dims = dims;
    config.format = LOG_FORMAT_MATRIX;
    config.decimation = 1;
    config.namePrefix = "none";
    config.timeVarName = withTime ? "tout" : "";
    config.stateVarName = "";
    config.finalStateVarName = "";
    config.outputVarNames = "y";
    config.outputSignalPtrs = pointers;
    config.outputSignalInfo = &info;
    name = std::string(folder) + (journaled ? "/journaled.qnt" : "/memory.qnt");
    sx_SetLogJournal(journaled ? name.c_str() : nullptr);
    if (sx_BeginDataLoggingAt(&config, 0.0, (finalRows - 1) * STEP, STEP, nullptr)) std::abort();
    sx_SetLogJournal(nullptr);
    if (journaled && !sx_LogJournalName()) std::abort();
  }
  ~Logged() {
    if (config.dataLogger) stop(true);
    std::remove(name.c_str());
  }
  Logged(const Logged &) = delete;
  Logged &operator=(const Logged &) = delete;

  void steps(int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      const double time = double(k) * STEP;
      sx_UpdateLogs(&config, &time);
      sx_MarkLoggedStep();
    }
  }
  void stop(bool quiet) { sx_StopDataLoggingExt(name.c_str(), &config, quiet ? 1 : 0); }
  LoggingConfig config{};
  std::string name;

private:
  std::vector<double> signal;
  const void *pointers[1] = {};
  int32_t widths[1];
  int32_t dims[1];
  SignalInfo info{};
};

// The update of one step, journaled and in memory: rows steps a pass, the buffers rewound.
void BM_JournalUpdate(benchmark::State &state) {
  const int32_t width = int32_t(state.range(0));
  const bool withTime = state.range(1) != 0;
  const char *folder = folderOf(state.range(2));
  const int32_t rows = int32_t((size_t(128) << 10) / (size_t(width) * sizeof(double)));
  Logged journaled(width, withTime, rows, true, folder);
  Logged memory(width, withTime, rows, false, folder);
  auto rewind = [](Logged &logged) {
    for (LogVariable *var = logged.config.dataLogger->logVarList; var; var = var->next)
      var->rowIdx = 0;
  };
  runBesideTwin(
      state,
      [&] {
        rewind(journaled);
        rewind(memory);
      },
      [&] { journaled.steps(rows); }, [&] { memory.steps(rows); });
  state.counters["rows"] = rows;
}
BENCHMARK(BM_JournalUpdate)
    ->ArgsProduct({{1, 8, 100}, {0, 1}, {0, 1}})
    ->ArgNames({"doubles", "time", "disk"})
    ->UseManualTime();

// A whole run, start to stop: `steps` steps of 8 doubles and the time, sized for the run or
// grown from 2 rows; the journaled run's stop writes its file from the journal.
void BM_JournalWholeRun(benchmark::State &state) {
  const int64_t steps = state.range(0);
  const bool growing = state.range(1) != 0;
  const char *folder = folderOf(state.range(2));
  const int32_t finalRows = growing ? 2 : int32_t(steps);
  auto whole = [&](bool journaled) {
    Logged logged(8, true, finalRows, journaled, folder);
    logged.steps(steps);
    logged.stop(true);
  };
  runBesideTwin(
      state, [] {}, [&] { whole(true); }, [&] { whole(false); });
}
BENCHMARK(BM_JournalWholeRun)
    ->ArgsProduct({{1000, 1000000}, {0, 1}, {0, 1}})
    ->ArgNames({"steps", "growing", "disk"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The stop alone, of a log of 10^6 steps of 8 doubles and the time: from the journal and from
// memory, the same bytes.
void BM_JournalStop(benchmark::State &state) {
  const char *folder = folderOf(state.range(0));
  constexpr int64_t steps = 1000000;
  Logged *journaled = nullptr;
  Logged *memory = nullptr;
  runBesideTwin(
      state,
      [&] {
        delete journaled;
        delete memory;
        journaled = new Logged(8, true, steps, true, folder);
        journaled->steps(steps);
        memory = new Logged(8, true, steps, false, folder);
        memory->steps(steps);
      },
      [&] { journaled->stop(true); }, [&] { memory->stop(true); }, 80.0 * steps);
  delete journaled;
  delete memory;
}
BENCHMARK(BM_JournalStop)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Recovery of the journal a run of 10^6 steps left, beside an fwrite of the recovered file's
// bytes put on the device (the recovered file is, before it takes its name).
void BM_JournalRecovery(benchmark::State &state) {
  const std::string folder = folderOf(state.range(0));
  const std::string journal = folder + "/left.journal";
  const std::string recovered = folder + "/recovered.qnt";
  const std::string twinFile = folder + "/twin.qnt";
  std::vector<char> bytes;
  runBesideTwin(
      state,
      [&] {
        Logged logged(8, true, 1000000, true, folder.c_str());
        logged.steps(1000000);
        if (std::system(("cp " + std::string(sx_LogJournalName()) + " " + journal).c_str()) != 0)
          std::abort();
        logged.stop(true);
        struct stat status {};
        if (stat(logged.name.c_str(), &status) == 0) bytes.assign(size_t(status.st_size), 'x');
      },
      [&] {
        if (sx_RecoverJournal(journal.c_str(), recovered.c_str(), nullptr, nullptr).failed)
          std::abort();
      },
      [&] {
        // Put on the device as the recovered file is.
        FILE *file = std::fopen(twinFile.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fflush(file);
        fsync(fileno(file));
        std::fclose(file);
      },
      double(bytes.size()));
  std::remove(recovered.c_str());
  std::remove(twinFile.c_str());
}
BENCHMARK(BM_JournalRecovery)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
} // namespace
