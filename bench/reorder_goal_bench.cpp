// Goal: the row-to-column reorder of the stop at no less than half of memcpy's bandwidth. The
// stop reorders a log of rows into a block of 1 MiB at a time (up to 2 MiB where each row lies
// on pages of its own), as its writer groups them: whole columns a group when the block holds
// several (whole cache lines of each row, or as many as fit where each row lies on pages of its
// own), else about 256 bytes of each row by as many rows as fill the block (groups made even,
// runs kept off whole pages). The twin copies the same bytes from the same log into the same
// block with memcpy, a run per column. About 80 MiB of doubles at 8, 100 and 1000 columns;
// `group`, `run_rows` and `block_KiB` say how the writer cut them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "arrayfile/private/transpose.h"
#include "bench/twin.h"

namespace {

constexpr size_t BLOCK_BYTES = size_t{1} << 20;
constexpr size_t LOG_BYTES = size_t{80} << 20;

void BM_GoalReorderAtHalfOfMemcpy(benchmark::State &state) {
  const size_t cols = size_t(state.range(0));
  const size_t rows = LOG_BYTES / 8 / cols;
  std::vector<double> log(rows * cols);
  for (size_t i = 0; i < log.size(); ++i)
    log[i] = double(i);
  // The writer's block and groups (reorderBlockBytes and writeByColumns in
  // arrayfile/qntwriter.cpp) for a file that can seek: rows on pages of their own get a block
  // of up to 2 MiB that holds groups 128 bytes wide.
  const size_t blockBytes = cols * 8 >= 4096 && rows * 128 <= 2 * BLOCK_BYTES
                                ? std::max(BLOCK_BYTES, rows * 128)
                                : BLOCK_BYTES;
  const size_t blockElements = blockBytes / 8;
  std::vector<unsigned char> block(blockBytes, 1);
  const size_t wholeColumns = rows <= blockElements ? blockElements / rows : 0;
  size_t group = 0, runRows = rows;
  if (wholeColumns >= std::min<size_t>(cols, 8)) {
    const size_t lines = wholeColumns - wholeColumns % 8;
    group = std::min(cols, lines > 0 && cols * 8 < 4096 ? lines : wholeColumns);
  } else {
    const size_t widest = std::min<size_t>(cols, 32), groups = (cols + widest - 1) / widest;
    group = (cols + groups - 1) / groups;
    runRows = blockElements / group;
    if (group > 8 && runRows * 8 % 4096 == 0) runRows -= 8;
  }
  const auto *bytes = reinterpret_cast<const unsigned char *>(log.data());
  const auto eachRun = [&](auto &&work) {
    for (size_t c0 = 0; c0 < cols; c0 += group)
      for (size_t r0 = 0; r0 < rows; r0 += runRows)
        work(c0, std::min(group, cols - c0), r0, std::min(runRows, rows - r0));
    benchmark::DoNotOptimize(block.data());
  };
  runBesideTwin(
      state, [] {},
      [&] {
        eachRun([&](size_t c0, size_t g, size_t r0, size_t n) {
          sxi_Transpose({bytes + (r0 * cols + c0) * 8, n, g, cols, block.data(), n}, 8);
        });
      },
      [&] {
        // The same bytes, a run of n for each column, from where the log holds them in a row.
        eachRun([&](size_t c0, size_t g, size_t r0, size_t n) {
          for (size_t k = 0; k < g; ++k)
            std::memcpy(block.data() + k * n * 8, bytes + ((c0 + k) * rows + r0) * 8, n * 8);
        });
      },
      double(rows * cols * 8));
  state.counters["goal_bandwidth_at_least"] = 0.5;
  state.counters["group"] = double(group);
  state.counters["run_rows"] = double(runRows);
  state.counters["block_KiB"] = double(blockBytes >> 10);
}
BENCHMARK(BM_GoalReorderAtHalfOfMemcpy)
    ->ArgName("cols")
    ->Arg(8)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
