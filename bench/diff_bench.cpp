// qntdump --diff on two 1 GiB files of one double column each, equal and differing in every
// value, beside cmp on the same two files and beside a plain read of both. The files stay in
// the page cache between the runs, so the figures compare the work done on the bytes. Peak
// resident memory is measured in a child process of its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/file_header.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "qntdump/qntdiff.h"

namespace {

const char *const FILE_A = "protomod_bench_diff_a.qnt";
const char *const FILE_SAME = "protomod_bench_diff_same.qnt";
const char *const FILE_OTHER = "protomod_bench_diff_other.qnt";
constexpr uint64_t ROWS = (uint64_t{1} << 27) - 16; // 1 GiB of doubles with the element's head

void put32(FILE *f, uint32_t v) {
  std::fwrite(&v, 4, 1, f);
}

// A file of one ROWS x 1 double matrix "y" holding value(i) at row i.
template <typename Value> void writeColumn(const char *name, Value value) {
  FILE *f = std::fopen(name, "wb");
  if (!f) std::abort();
  char header[128];
  fillFileHeader(header);
  std::fwrite(header, 1, sizeof header, f);
  const uint32_t dataBytes = static_cast<uint32_t>(ROWS * 8);
  put32(f, 14), put32(f, 16 + 16 + 16 + 8 + dataBytes);
  put32(f, 6), put32(f, 8), put32(f, 6), put32(f, 0);
  put32(f, 5), put32(f, 8), put32(f, static_cast<uint32_t>(ROWS)), put32(f, 1);
  put32(f, 1), put32(f, 1), put32(f, 'y'), put32(f, 0);
  put32(f, 9), put32(f, dataBytes);
  std::vector<double> block(1 << 16);
  for (uint64_t at = 0; at < ROWS; at += block.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), ROWS - at));
    for (size_t i = 0; i < n; ++i)
      block[i] = value(at + i);
    std::fwrite(block.data(), 8, n, f);
  }
  if (std::fclose(f) != 0) std::abort();
}

void makeFiles() {
  static bool made = false;
  if (made) return;
  const auto wave = [](uint64_t i) { return static_cast<double>(i % 100003) * 0.001 - 7.5; };
  writeColumn(FILE_A, wave);
  writeColumn(FILE_SAME, wave);
  writeColumn(FILE_OTHER, [&](uint64_t i) { return wave(i) + 0.25; });
  made = true;
  std::atexit([] {
    std::remove(FILE_A);
    std::remove(FILE_SAME);
    std::remove(FILE_OTHER);
  });
}

int diffFiles(const char *b) {
  static FILE *devNull = std::fopen("/dev/null", "w");
  QntDiffOptions options{};
  options.count = QNT_DIFF_DEFAULT_COUNT;
  return sx_QntDiff(FILE_A, b, &options, devNull, stderr);
}

// cmp over two equal files, which it reads to their ends: the reference for both cases (on
// files that differ at once, cmp stops at the first byte).
void cmpFiles() {
  const std::string command = std::string("cmp -s ") + FILE_A + " " + FILE_SAME;
  if (std::system(command.c_str()) == -1) std::abort();
}

// Both files' bytes read once, in 1 MiB blocks.
void readBoth(const char *b) {
  static std::vector<char> block(1 << 20);
  for (const char *name : {FILE_A, b}) {
    FILE *f = std::fopen(name, "rb");
    while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
  }
}

void diffBeside(benchmark::State &state, const char *b, int expected, bool besideCmp) {
  makeFiles();
  readBoth(b); // into the page cache
  int status = -1;
  runBesideTwin(
      state, [] {}, [&] { status = diffFiles(b); }, [&] { besideCmp ? cmpFiles() : readBoth(b); },
      2.0 * double(ROWS) * 8);
  if (status != expected) std::abort();
  state.counters["files_MiB"] = 2.0 * double(ROWS) * 8 / (1 << 20);
  state.counters["peak_growth_MiB"] =
      bench::residentInChild([] {}, [&] { diffFiles(b); }).growthMiB();
}

void BM_DiffEqualBesideCmp(benchmark::State &state) {
  diffBeside(state, FILE_SAME, QNT_DIFF_EQUAL, true);
}
void BM_DiffEqualBesideRead(benchmark::State &state) {
  diffBeside(state, FILE_SAME, QNT_DIFF_EQUAL, false);
}
void BM_DiffEverywhereBesideCmp(benchmark::State &state) {
  diffBeside(state, FILE_OTHER, QNT_DIFF_DIFFERENT, true);
}
void BM_DiffEverywhereBesideRead(benchmark::State &state) {
  diffBeside(state, FILE_OTHER, QNT_DIFF_DIFFERENT, false);
}
BENCHMARK(BM_DiffEqualBesideCmp)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffEqualBesideRead)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffEverywhereBesideCmp)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffEverywhereBesideRead)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
