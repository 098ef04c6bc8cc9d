// Goals of the charts drawn in the pass that reads the file, as qntdump draws them, each beside
// a raw read pass over the same file in the same process (fread of 1 MiB pieces into one buffer),
// the file on /dev/shm:
// - plain --svg of a 10^7 x 4 double matrix: at most 1.1 x the read pass, and at most 16 MiB
//   beyond what the process held before (measured in a child);
// - --svg --time of the same matrix stored before its 10^7-row time, read again after the
//   time instead of waiting in a temporary file: at most 1.2 x the read pass over both; beside
//   it, for comparison, the same chart with the signal spilled to a temporary file in $TMPDIR,
//   as a stream that cannot be read again has it; and the plain chart of the matrix read whole
//   first, as it was drawn before.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_header.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "plot/svgplot.h"
#include "qntread/qntread.h"

namespace {

constexpr uint32_t ROWS = 10000000;
constexpr uint32_t COLUMNS = 4;

void put32(std::vector<uint8_t> &bytes, uint32_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  std::memcpy(bytes.data() + at, &value, 4); // the file is little-endian, as is this host
}

// A rows x columns double matrix named by one character, its values from value(row, column).
template <typename Value>
void putMatrix(std::vector<uint8_t> &bytes, char name, uint32_t rows, uint32_t columns,
               Value value) {
  const uint64_t dataBytes = uint64_t{rows} * columns * 8;
  for (uint32_t word : {14u, uint32_t(16 + 16 + 8 + 8 + dataBytes), 6u, 8u, 6u, 0u, 5u, 8u, rows,
                        columns, 1u | 1u << 16})
    put32(bytes, word);
  put32(bytes, uint32_t(uint8_t(name))); // the name in the small form, padded
  put32(bytes, 9);                       // doubles
  put32(bytes, uint32_t(dataBytes));
  const size_t at = bytes.size();
  bytes.resize(at + dataBytes);
  auto *values = reinterpret_cast<double *>(bytes.data() + at);
  for (uint32_t c = 0; c < columns; ++c)
    for (uint32_t r = 0; r < rows; ++r)
      values[size_t{c} * rows + r] = value(r, c);
}

// The file: the signal "v" (slow sines with a single-sample spike in each column), and with
// withTime its time "t" after it.
std::string writeFile(bool withTime) {
  std::vector<uint8_t> bytes(128);
  fillFileHeader(bytes.data());
  putMatrix(bytes, 'v', ROWS, COLUMNS, [](uint32_t r, uint32_t c) {
    return std::sin(1e-6 * r * (c + 1)) + (r == 1234567 * (c + 1));
  });
  if (withTime) putMatrix(bytes, 't', ROWS, 1, [](uint32_t r, uint32_t) { return 1e-3 * r; });
  const std::string path =
      "/dev/shm/protomod_svg_goal_" + std::to_string(getpid()) + (withTime ? "_time.qnt" : ".qnt");
  FILE *file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0)
    std::abort();
  return path;
}

// qntdump --svg [--time t] FILE v, as its main draws it: the pass over the open, the chart
// from it; with spill, the file opened as a stream read once.
void drawInThePass(const char *path, const char *time, FILE *out, bool spill = false) {
  if (!time && spill) { // held whole, then drawn
    QntOptions options{};
    options.values = "v";
    options.keep = QNT_KEEP_NAMED;
    QntFile file;
    if (sx_QntOpen(path, &file, &options) != 0) std::abort();
    const QntSvgRequest request{
        "v", QNT_WHOLE, nullptr, nullptr, QNT_SVG_DEFAULT_WIDTH, QNT_SVG_DEFAULT_HEIGHT};
    char message[256];
    if (sx_QntWriteSvg(file.matrices, &request, out, message, sizeof message) != 0) std::abort();
    sx_QntClose(&file);
    return;
  }
  QntOptions options{};
  options.values = "v";
  options.moreValues = time;
  options.keep = QNT_KEEP_NAMED;
  QntFile file;
  QntSvgRequest request{
      "v", QNT_WHOLE, nullptr, time, QNT_SVG_DEFAULT_WIDTH, QNT_SVG_DEFAULT_HEIGHT};
  QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
  if (!pass || (spill ? sx_QntOpen(path, &file, &options)
                      : sx_QntSvgPassOpen(pass, path, &file, &options)) != 0)
    std::abort();
  const QntMatrix *variable = nullptr;
  uint64_t element = QNT_WHOLE;
  char message[256];
  if (sx_QntFindPath(&file, "v", &variable, &element, message, sizeof message) != 0 ||
      !variable->isStreamed)
    std::abort();
  if (time && sx_QntFindPath(&file, time, &request.time, &element, message, sizeof message) != 0)
    std::abort();
  if (sx_QntSvgPassWrite(pass, variable, &request, out, message, sizeof message) != 0) {
    std::fprintf(stderr, "svg goal bench: %s\n", message);
    std::abort();
  }
  sx_QntSvgPassEnd(pass);
  sx_QntClose(&file);
}

// The floor: every byte of the file read once.
void readPass(const char *path, std::vector<char> &buffer) {
  FILE *file = std::fopen(path, "rb");
  if (!file) std::abort();
  while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
  }
  benchmark::DoNotOptimize(buffer.data());
  std::fclose(file);
}

void chartBesideReadPass(benchmark::State &state, bool withTime, double goal, bool spill = false) {
  const std::string path = writeFile(withTime);
  const char *time = withTime ? "t" : nullptr;
  std::vector<char> buffer(size_t{1} << 20);
  FILE *out = std::tmpfile();
  if (!out) std::abort();
  // One untimed round of each side first: the first huge pages a process takes after the file
  // was made can come from freed memory that this virtual machine has handed back to its host,
  // whose first touch took the chart 160 ms more (its time of 80 MB zeroed at 0.5 GB/s).
  drawInThePass(path.c_str(), time, out, spill);
  readPass(path.c_str(), buffer);
  // Each side's time in each iteration too, for the median of the iterations' ratios, which such
  // a first touch in one iteration moves less than the ratio of the sums.
  std::vector<double> subjectTimes, twinTimes;
  const auto timed = [](std::vector<double> &times, auto work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  runBesideTwin(
      state, [&] { std::rewind(out); },
      [&] { timed(subjectTimes, [&] { drawInThePass(path.c_str(), time, out, spill); }); },
      [&] { timed(twinTimes, [&] { readPass(path.c_str(), buffer); }); });
  std::vector<double> ratios;
  for (size_t i = 0; i < subjectTimes.size() && i < twinTimes.size(); ++i)
    ratios.push_back(subjectTimes[i] / twinTimes[i]);
  std::sort(ratios.begin(), ratios.end());
  if (!ratios.empty()) state.counters["median_iteration_ratio"] = ratios[ratios.size() / 2];
  state.counters["svg_KiB"] = double(std::ftell(out)) / 1024;
  std::fclose(out);
  if (goal > 0) state.counters["goal_ratio_at_most"] = goal;
  state.counters["added_MiB"] =
      bench::residentInChild([] {},
                             [&] {
                               FILE *null = std::fopen("/dev/null", "w");
                               if (!null) _exit(1);
                               drawInThePass(path.c_str(), time, null, spill);
                               std::fclose(null);
                             })
          .growthMiB();
  std::remove(path.c_str());
}

void BM_GoalPlainSvgInOneReadPass(benchmark::State &state) {
  chartBesideReadPass(state, false, 1.1);
}
BENCHMARK(BM_GoalPlainSvgInOneReadPass)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GoalSvgSignalBeforeItsTimeReadAgain(benchmark::State &state) {
  chartBesideReadPass(state, true, 1.2);
}
BENCHMARK(BM_GoalSvgSignalBeforeItsTimeReadAgain)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SvgPlainHeldWhole(benchmark::State &state) {
  chartBesideReadPass(state, false, 0, true);
}
BENCHMARK(BM_SvgPlainHeldWhole)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SvgSignalBeforeItsTimeSpilled(benchmark::State &state) {
  chartBesideReadPass(state, true, 0, true);
}
BENCHMARK(BM_SvgSignalBeforeItsTimeSpilled)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
