// The journal beside today's in-memory log, in the same run: the per-step update, a short run's
// fixed cost, growth, whole runs, the stop, recovery, the release of a journal's pages and a log
// larger than the memory the process may hold, each in a tmpfs folder (/dev/shm) and in the working
// folder (a disk where the benchmarks are run as bench/README.md says). The subject is the
// journaled log, the twin the same log in memory (for recovery: an fwrite of the recovered file's
// bytes). The benchmarks named BM_Goal... judge a goal: "median_ratio" (or "added_us") against the
// figure in the name.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arrayfile/recover.h"
#include "arrayfile/stoplogging.h"
#include "bench/output_log.h"
#include "bench/resident.h"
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
    configureOutputLog(config, LOG_FORMAT_MATRIX, withTime, pointers, &info);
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
void BM_GoalJournalUpdateWithin105(benchmark::State &state) {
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
BENCHMARK(BM_GoalJournalUpdateWithin105)
    ->ArgsProduct({{1, 8, 100}, {0, 1}, {0, 1}})
    ->ArgNames({"doubles", "time", "disk"})
    ->UseManualTime();

// A whole run, start to stop and the journal's removal: `steps` steps of 8 doubles and the
// time, sized for the run or grown from 2 rows; the journaled run's stop writes its file from
// the journal. Each side starts with what earlier runs left to write put on the device, so that
// neither meets the other's write-back.
TwinTimes wholeRuns(benchmark::State &state, int64_t steps, bool growing, const char *folder) {
  const int32_t finalRows = growing ? 2 : int32_t(steps);
  auto whole = [&](bool journaled) {
    Logged logged(8, true, finalRows, journaled, folder);
    logged.steps(steps);
    logged.stop(true);
  };
  return runBesideTwin(
      state, [] { sync(); }, [&] { whole(true); }, [&] { whole(false); }, 0.0,
      SetupRuns::beforeEachSide);
}

// What the journal adds to a run of 10^3 steps, sized or grown: "added_us", the median of the
// pairs' differences in microseconds.
void BM_GoalJournalFixedCostUnder100us(benchmark::State &state) {
  const TwinTimes times = wholeRuns(state, 1000, state.range(0) != 0, folderOf(state.range(1)));
  state.counters["added_us"] = times.medianExtraSeconds * 1e6;
}
BENCHMARK(BM_GoalJournalFixedCostUnder100us)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"growing", "disk"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A run of 10^7 steps of 8 doubles and the time (720 MB of rows) sized for its length, end to end.
void BM_GoalJournalWholeRunWithin110(benchmark::State &state) {
  wholeRuns(state, state.range(0), false, folderOf(state.range(1)));
}
BENCHMARK(BM_GoalJournalWholeRunWithin110)
    ->ArgsProduct({{1000000, 10000000}, {0, 1}})
    ->ArgNames({"steps", "disk"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same runs with buffers grown from 2 rows.
void BM_GoalJournalGrowthWithin120(benchmark::State &state) {
  wholeRuns(state, state.range(0), true, folderOf(state.range(1)));
}
BENCHMARK(BM_GoalJournalGrowthWithin120)
    ->ArgsProduct({{1000000, 10000000}, {0, 1}})
    ->ArgNames({"steps", "disk"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The stop alone, of a log of 10^6 steps of 8 doubles and the time: from the journal and from
// memory, the same bytes.
void BM_GoalJournalStopWithin110(benchmark::State &state) {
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
BENCHMARK(BM_GoalJournalStopWithin110)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Recovery of the journal a run of 10^6 steps left, beside an fwrite of the recovered file's
// bytes put on the device (the recovered file is, before it takes its name).
void BM_GoalJournalRecoveryWithin130(benchmark::State &state) {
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
        const std::string copy =
            "cp --sparse=always " + std::string(sx_LogJournalName()) + " " + journal;
        if (std::system(copy.c_str()) != 0) std::abort();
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
BENCHMARK(BM_GoalJournalRecoveryWithin130)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What the stop's removal of a journal costs beyond the heap's release in the in-memory stop:
// the rows of the stop's log (72 MB) in a file mapped shared and written, as the journal holds
// them, unmapped and removed, beside the same bytes of an anonymous mapping unmapped. No
// project code: the floor the journaled stop and recovery cannot go under.
void BM_JournalPagesFreedBesideHeap(benchmark::State &state) {
  const std::string name = std::string(folderOf(state.range(0))) + "/freed.pages";
  constexpr size_t bytes = size_t{72} << 20;
  int fd = -1;
  void *filePages = nullptr;
  void *heapPages = nullptr;
  // Before each side: what the last side freed is made and written again.
  auto written = [](void *pages) {
    if (pages == MAP_FAILED) std::abort();
    std::memset(pages, 1, bytes);
    return pages;
  };
  runBesideTwin(
      state,
      [&] {
        if (!filePages) {
          fd = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0 || ftruncate(fd, off_t(bytes)) != 0) std::abort();
          filePages = written(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        }
        if (!heapPages)
          heapPages = written(
              mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      },
      [&] {
        munmap(filePages, bytes);
        unlink(name.c_str());
        close(fd);
        filePages = nullptr;
      },
      [&] {
        munmap(heapPages, bytes);
        heapPages = nullptr;
      },
      double(bytes), SetupRuns::beforeEachSide);
  if (filePages) {
    munmap(filePages, bytes);
    unlink(name.c_str());
    close(fd);
  }
  if (heapPages) munmap(heapPages, bytes);
}
BENCHMARK(BM_JournalPagesFreedBesideHeap)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- A log larger than the memory the process may hold ----

constexpr int64_t LIMIT_BYTES = int64_t{256} << 20;
constexpr int64_t LIMITED_STEPS = 10000000; // 720 MB of rows

// A memory cgroup of its own under the one this process is in, limited to LIMIT_BYTES, where
// the machine lets us make one (cgroup v1 or v2); empty when it does not.
std::string limitedGroup() {
  FILE *groups = std::fopen("/proc/self/cgroup", "r");
  if (!groups) return "";
  char line[1024];
  std::string v1, v2;
  while (std::fgets(line, sizeof line, groups)) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t first = text.find(':'), second = text.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = text.substr(first + 1, second - first - 1);
    const std::string path = text.substr(second + 1);
    if (controllers == "memory") v1 = "/sys/fs/cgroup/memory" + path;
    if (controllers.empty() && text.compare(0, first, "0") == 0) v2 = "/sys/fs/cgroup" + path;
  }
  std::fclose(groups);
  const std::string name = "/protomod-journal-bench-" + std::to_string(getpid());
  auto put = [](const std::string &file, const std::string &value) {
    FILE *out = std::fopen(file.c_str(), "w");
    if (!out) return false;
    const bool written = std::fputs(value.c_str(), out) >= 0;
    return std::fclose(out) == 0 && written;
  };
  const std::string limit = std::to_string(LIMIT_BYTES);
  if (!v1.empty() && mkdir((v1 + name).c_str(), 0755) == 0) {
    if (put(v1 + name + "/memory.limit_in_bytes", limit)) return v1 + name;
    rmdir((v1 + name).c_str());
  }
  if (!v2.empty() && mkdir((v2 + name).c_str(), 0755) == 0) {
    if (put(v2 + name + "/memory.max", limit)) {
      put(v2 + name + "/memory.swap.max", "0");
      return v2 + name;
    }
    rmdir((v2 + name).c_str());
  }
  return "";
}

// What a limited child reports: whether its run completed, and its memory then.
struct LimitedRun {
  int completed = 0; // 1: the stop wrote the whole file
  double peakMiB = -1, anonMiB = -1, fileMiB = -1, shmemMiB = -1;
  int signal = 0; // what ended the child, if a signal did
};

// Runs LIMITED_STEPS steps of 8 doubles and the time, grown from 2 rows, in a child placed in
// `group` (none: no limit), journaled or in memory, and stops it into `folder`.
LimitedRun runLimited(const std::string &group, bool journaled, const char *folder) {
  LimitedRun result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!group.empty()) {
      FILE *procs = std::fopen((group + "/cgroup.procs").c_str(), "w");
      if (!procs || std::fprintf(procs, "%d", int(getpid())) < 0 || std::fclose(procs) != 0)
        _exit(3);
    }
    LimitedRun measured;
    {
      Logged logged(8, true, 2, journaled, folder);
      logged.steps(LIMITED_STEPS);
      measured.anonMiB = bench::statusMiB("RssAnon:");
      measured.fileMiB = bench::statusMiB("RssFile:");
      measured.shmemMiB = bench::statusMiB("RssShmem:");
      logged.stop(true);
      struct stat status {};
      measured.completed =
          stat(logged.name.c_str(), &status) == 0 && status.st_size > LIMITED_STEPS * 72;
    }
    measured.peakMiB = bench::statusMiB("VmHWM:");
    if (write(fds[1], &measured, sizeof measured) != sizeof measured) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0 || read(fds[0], &result, sizeof result) != sizeof result) result = LimitedRun{};
  close(fds[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  // A killed child leaves its journal and its file's temporary behind.
  for (const auto &entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".qntjournal.journaled.qnt.", 0) == 0 ||
        name.rfind(".qntjournal.memory.qnt.", 0) == 0)
      std::filesystem::remove(entry.path());
  }
  std::remove((std::string(folder) + "/journaled.qnt").c_str());
  std::remove((std::string(folder) + "/memory.qnt").c_str());
  return result;
}

// A run of 10^7 steps grown from 2 rows (720 MB of rows) in a child whose memory cgroup holds
// it to 256 MiB: journaled, its log's pages are written back and dropped by the system (on a
// disk folder), so the run completes; in memory the same run is ended by the out-of-memory
// killer. Without a cgroup the benchmark reports the run's resident and file-backed sizes
// unlimited ("limit_MiB" 0). "journal_completed" and "memory_completed" say which completed.
void BM_GoalJournalLogLargerThanTheMemoryLimit(benchmark::State &state) {
  const char *folder = folderOf(state.range(0));
  const std::string group = limitedGroup();
  LimitedRun journaled, memory;
  for (auto _ : state) {
    journaled = runLimited(group, true, folder);
    memory = runLimited(group, false, folder);
  }
  if (!group.empty()) rmdir(group.c_str());
  state.counters["limit_MiB"] = group.empty() ? 0.0 : double(LIMIT_BYTES >> 20);
  state.counters["log_MiB"] = double(LIMITED_STEPS * 72) / double(1 << 20);
  state.counters["journal_completed"] = journaled.completed;
  state.counters["journal_killed_by"] = journaled.signal;
  state.counters["journal_peak_MiB"] = journaled.peakMiB;
  state.counters["journal_anon_MiB"] = journaled.anonMiB;
  state.counters["journal_file_MiB"] = journaled.fileMiB;
  state.counters["journal_shmem_MiB"] = journaled.shmemMiB;
  state.counters["memory_completed"] = memory.completed;
  state.counters["memory_killed_by"] = memory.signal;
  state.counters["memory_peak_MiB"] = memory.peakMiB;
}
BENCHMARK(BM_GoalJournalLogLargerThanTheMemoryLimit)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("disk")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
} // namespace
