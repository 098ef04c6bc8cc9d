// What making the output file durable adds to a stop that replaces an earlier file: the
// library's stop (the file flushed to the device before the rename, the folder after) and the
// same replacement done raw with those flushes, each beside the raw replacement without them,
// as the stop made it before (the bytes fwritten to a fresh file beside, renamed over).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "bench/logged_time.h"
#include "bench/twin.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"

namespace {
const char *const FILE_NAME = "protomod_bench_stop.qnt";
const char *const TWIN_FILE_NAME = "protomod_bench_stop_twin.qnt";
const char *const TWIN_TEMPORARY = "protomod_bench_stop_twin.qnt.new";

// The file's bytes: header, matrix tag, flags, dimensions, the name "sx_tout", data tag, rows.
size_t fileSize(int64_t rows) {
  return 128 + 8 + 16 + 16 + 16 + 8 + 8 * size_t(rows);
}

// Untimed before each side: the earlier files in place and everything on the device, so that
// neither side meets the other's disk work.
void settle() {
  putEarlierFile(FILE_NAME);
  putEarlierFile(TWIN_FILE_NAME);
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || syncfs(folder) != 0) std::abort();
  close(folder);
}

// The bytes written to a fresh file beside the twin's name and renamed over it, with or
// without the flushes.
void rawReplace(const std::vector<char> &bytes, bool durable) {
  FILE *stream = std::fopen(TWIN_TEMPORARY, "w+b");
  if (stream == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size() ||
      std::fflush(stream) != 0)
    std::abort();
  if (durable && fsync(fileno(stream)) != 0) std::abort();
  if (std::fclose(stream) != 0 || std::rename(TWIN_TEMPORARY, TWIN_FILE_NAME) != 0) std::abort();
  if (!durable) return;
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  if (folder < 0 || fsync(folder) != 0) std::abort();
  close(folder);
}

void countAdded(benchmark::State &state, const TwinTimes &times) {
  const double iterations = double(state.iterations());
  state.counters["subject_us"] = times.subjectSeconds * 1e6 / iterations;
  state.counters["twin_us"] = times.twinSeconds * 1e6 / iterations;
  state.counters["added_us"] = (times.subjectSeconds - times.twinSeconds) * 1e6 / iterations;
}

void BM_StopReplacingFile(benchmark::State &state) {
  const int64_t rows = state.range(0);
  const std::vector<char> bytes(fileSize(rows), 'x');
  LoggedTime *run = nullptr;
  const TwinTimes times = runBesideTwin(
      state,
      [&] {
        delete run;
        run = new LoggedTime(rows, FILE_NAME);
        settle();
      },
      [&] { sx_StopDataLoggingExt(FILE_NAME, &run->config, 1); }, [&] { rawReplace(bytes, false); },
      double(bytes.size()), SetupRuns::beforeEachSide);
  delete run;
  countAdded(state, times);
  std::remove(FILE_NAME);
  std::remove(TWIN_FILE_NAME);
}
BENCHMARK(BM_StopReplacingFile)
    ->Arg(251)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void BM_DurableRawReplace(benchmark::State &state) {
  const std::vector<char> bytes(fileSize(state.range(0)), 'x');
  const TwinTimes times = runBesideTwin(
      state, [] { settle(); }, [&] { rawReplace(bytes, true); }, [&] { rawReplace(bytes, false); },
      double(bytes.size()), SetupRuns::beforeEachSide);
  countAdded(state, times);
  std::remove(FILE_NAME);
  std::remove(TWIN_FILE_NAME);
}
BENCHMARK(BM_DurableRawReplace)
    ->Arg(251)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace
