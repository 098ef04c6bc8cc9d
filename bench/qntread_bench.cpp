// The reader on a 512 MiB file of a few variables, beside reading the file's bytes once:
// listing it, printing one variable, and element access beside summing the doubles directly.
// Peak resident memory is measured in a child process of its own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/file_header.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

namespace {

const char *const FILE_NAME = "protomod_bench_read.qnt";
constexpr uint64_t MEDIUM_VALUES = uint64_t{1} << 20; // 8 MiB, printed and summed
constexpr uint64_t BIG_VALUES = (uint64_t{63} << 20); // 504 MiB, left as a hole of zeros
constexpr uint64_t MEDIUM_DATA_OFFSET =
    128 + 8 + 16 + 16 + 16 + 8; // "medium" takes 16 for its name

void put32(FILE *f, uint32_t v) {
  std::fwrite(&v, 4, 1, f);
}

// A double matrix's element up to its data: tag, flags, dims rows x 1, a name of 5 to 8
// characters, the data tag.
void matrixHead(FILE *f, const char *name, uint64_t rows) {
  const uint32_t dataBytes = static_cast<uint32_t>(rows * 8);
  put32(f, 14);
  put32(f, 16 + 16 + 16 + 8 + dataBytes);
  put32(f, 6), put32(f, 8), put32(f, 6), put32(f, 0);
  put32(f, 5), put32(f, 8), put32(f, static_cast<uint32_t>(rows)), put32(f, 1);
  char padded[8] = {};
  std::memcpy(padded, name, std::strlen(name));
  put32(f, 1), put32(f, static_cast<uint32_t>(std::strlen(name)));
  std::fwrite(padded, 1, 8, f);
  put32(f, 9), put32(f, dataBytes);
}

double mediumValue(uint64_t i) {
  return static_cast<double>(i) * 0.5 - 1000.0;
}

// The file, made once: a 1M-double "medium", a 63M-double "bigger" whose data is a hole (read
// back as zeros, on no disk), and a small "trail" after it.
void makeFile() {
  static bool made = false;
  if (made) return;
  FILE *f = std::fopen(FILE_NAME, "wb");
  if (!f) std::abort();
  char header[128];
  fillFileHeader(header);
  std::fwrite(header, 1, sizeof header, f);
  matrixHead(f, "medium", MEDIUM_VALUES);
  std::vector<double> medium(MEDIUM_VALUES);
  for (uint64_t i = 0; i < MEDIUM_VALUES; ++i)
    medium[i] = mediumValue(i);
  std::fwrite(medium.data(), 8, medium.size(), f);
  matrixHead(f, "bigger", BIG_VALUES);
  if (std::fseek(f, static_cast<long>(BIG_VALUES * 8), SEEK_CUR) != 0) std::abort();
  matrixHead(f, "trail", 1);
  const double one = 1.0;
  std::fwrite(&one, 8, 1, f);
  if (std::fclose(f) != 0) std::abort();
  made = true;
  std::atexit([] { std::remove(FILE_NAME); });
}

FILE *devNull() {
  static FILE *f = std::fopen("/dev/null", "w");
  return f;
}

// Reads the whole file once, in 1 MiB blocks: the twin of listing.
void readFileOnce() {
  FILE *f = std::fopen(FILE_NAME, "rb");
  static std::vector<char> block(1 << 20);
  while (std::fread(block.data(), 1, block.size(), f) == block.size()) {
  }
  std::fclose(f);
}

// As qntdump lists: while the file is walked, keeping no records.
void listFile() {
  QntFile file;
  if (sx_QntListPath(FILE_NAME, devNull(), nullptr, &file) != 0) std::abort();
}

// The options that read the values of one variable, keeping only it, as qntdump prints.
QntOptions valuesOf(const char *name) {
  QntOptions options{};
  options.values = name;
  options.keep = QNT_KEEP_NAMED;
  return options;
}

void printMedium() {
  QntFile file;
  const QntOptions options = valuesOf("medium");
  if (sx_QntOpen(FILE_NAME, &file, &options) != 0) std::abort();
  const QntMatrix *found = nullptr;
  uint64_t element = 0;
  char message[QNT_MESSAGE_SIZE];
  if (sx_QntFindPath(&file, "medium", &found, &element, message, sizeof message) != 0) std::abort();
  sx_QntPrintCsv(found, devNull());
  sx_QntClose(&file);
}

// Reads one variable's data bytes: the twin of printing it.
void readMediumOnce() {
  FILE *f = std::fopen(FILE_NAME, "rb");
  static std::vector<double> values(MEDIUM_VALUES);
  std::fseek(f, MEDIUM_DATA_OFFSET, SEEK_SET);
  if (std::fread(values.data(), 8, values.size(), f) != values.size()) std::abort();
  std::fclose(f);
}

void BM_ListLargeFile(benchmark::State &state) {
  makeFile();
  const TwinTimes times = runBesideTwin(
      state, [] {}, [] { listFile(); }, [] { readFileOnce(); });
  state.counters["file_MiB"] = (MEDIUM_VALUES + BIG_VALUES) * 8.0 / (1 << 20);
  state.counters["seconds"] = times.subjectSeconds / double(state.iterations());
  state.counters["peak_growth_MiB"] = bench::residentInChild([] {}, [] { listFile(); }).growthMiB();
}
BENCHMARK(BM_ListLargeFile)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintOneVariable(benchmark::State &state) {
  makeFile();
  // Measured before the timed iterations, whose freed blocks the child would reuse.
  state.counters["peak_growth_MiB"] =
      bench::residentInChild([] {}, [] { printMedium(); }).growthMiB();
  runBesideTwin(
      state, [] {}, [] { printMedium(); }, [] { readMediumOnce(); });
  state.counters["variable_MiB"] = MEDIUM_VALUES * 8.0 / (1 << 20);
  // Reading the large variable's values alone: its own size and what the reader adds.
  state.counters["bigger_MiB"] = BIG_VALUES * 8.0 / (1 << 20);
  state.counters["bigger_peak_growth_MiB"] =
      bench::residentInChild([] {},
                             [] {
                               QntFile file;
                               const QntOptions options = valuesOf("bigger");
                               if (sx_QntOpen(FILE_NAME, &file, &options) != 0) std::abort();
                               sx_QntClose(&file);
                             })
          .growthMiB();
}
BENCHMARK(BM_PrintOneVariable)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Both loops are functions of their own, compiled alike whatever the benchmark around them.
[[gnu::noinline]] double sumThroughReader(const QntMatrix *matrix) {
  double sum = 0;
  for (uint64_t i = 0; i < matrix->numElements; ++i)
    sum += sx_QntGetDouble(matrix, 0, i);
  return sum;
}

[[gnu::noinline]] double sumDirectly(const double *values, uint64_t count) {
  double sum = 0;
  for (uint64_t i = 0; i < count; ++i)
    sum += values[i];
  return sum;
}

void BM_ElementAccess(benchmark::State &state) {
  makeFile();
  QntFile file;
  const QntOptions options = valuesOf("medium");
  if (sx_QntOpen(FILE_NAME, &file, &options) != 0) std::abort();
  const QntMatrix *matrix = file.matrices;
  // The twin: the same doubles read from the file straight into an array.
  std::vector<double> direct(MEDIUM_VALUES);
  FILE *f = std::fopen(FILE_NAME, "rb");
  std::fseek(f, MEDIUM_DATA_OFFSET, SEEK_SET);
  if (std::fread(direct.data(), 8, direct.size(), f) != direct.size()) std::abort();
  std::fclose(f);
  double subjectSum = 0, twinSum = 0;
  runBesideTwin(
      state, [] {},
      [&] {
        subjectSum = sumThroughReader(matrix);
        benchmark::DoNotOptimize(subjectSum);
      },
      [&] {
        twinSum = sumDirectly(direct.data(), direct.size());
        benchmark::DoNotOptimize(twinSum);
      },
      MEDIUM_VALUES * 8.0);
  if (subjectSum != twinSum) std::abort();
  sx_QntClose(&file);
}
BENCHMARK(BM_ElementAccess)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
