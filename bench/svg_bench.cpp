// qntdump --svg on a long log: the chart of a 10^7 x 4 double matrix, beside a raw twin that
// reads every value once through the reader. Goals: at most 1.5 x the twin's time (ratio), at
// most 1 MiB of SVG, and at most 64 MiB of memory beyond the variable itself (measured in a child
// process).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/file_header.h"
#include "bench/resident.h"
#include "bench/twin.h"
#include "plot/svgplot.h"
#include "qntread/qntread.h"

namespace {

constexpr uint32_t ROWS = 10000000;
constexpr uint32_t COLUMNS = 4;

void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value) {
  std::memcpy(bytes.data() + at, &value, 4); // the file is little-endian, as is this host
}

// A file holding one ROWS x COLUMNS double matrix "v": slow sines of different frequencies
// with a single-sample spike in each column.
std::vector<uint8_t> fileBytes() {
  const size_t dataBytes = size_t{ROWS} * COLUMNS * 8;
  std::vector<uint8_t> bytes(128 + 8 + 16 + 16 + 8 + 8 + dataBytes);
  fillFileHeader(bytes.data());
  size_t at = 128;
  put32(bytes, at, 14); // matrix
  put32(bytes, at + 4, static_cast<uint32_t>(bytes.size() - at - 8));
  put32(bytes, at + 8, 6); // array flags: class double
  put32(bytes, at + 12, 8);
  put32(bytes, at + 16, 6);
  put32(bytes, at + 20, 0);
  put32(bytes, at + 24, 5); // dimensions
  put32(bytes, at + 28, 8);
  put32(bytes, at + 32, ROWS);
  put32(bytes, at + 36, COLUMNS);
  put32(bytes, at + 40, 1 | 1 << 16); // name "v", small form
  bytes[at + 44] = 'v';
  put32(bytes, at + 48, 9); // doubles
  put32(bytes, at + 52, static_cast<uint32_t>(dataBytes));
  double *values = reinterpret_cast<double *>(bytes.data() + at + 56);
  for (uint32_t c = 0; c < COLUMNS; ++c)
    for (uint32_t r = 0; r < ROWS; ++r)
      values[size_t{c} * ROWS + r] = std::sin(1e-6 * r * (c + 1)) + (r == 1234567 * (c + 1));
  return bytes;
}

struct Loaded {
  QntFile file;
  const QntMatrix *variable;
};

const Loaded &loaded() {
  static const Loaded once = [] {
    Loaded l{};
    std::vector<uint8_t> bytes = fileBytes();
    if (sx_QntParse(bytes.data(), bytes.size(), &l.file) != 0) {
      std::fprintf(stderr, "svg bench: %s\n", l.file.message);
      std::abort();
    }
    l.variable = l.file.matrices;
    return l;
  }();
  return once;
}

int32_t writeChart(FILE *out) {
  const QntSvgRequest request{
      "v", QNT_WHOLE, nullptr, nullptr, QNT_SVG_DEFAULT_WIDTH, QNT_SVG_DEFAULT_HEIGHT};
  char message[256];
  const int32_t status = sx_QntWriteSvg(loaded().variable, &request, out, message, sizeof message);
  if (status != 0) std::fprintf(stderr, "svg bench: %s\n", message);
  return status;
}

// What one chart adds to the resident memory of a process that holds the variable, in MiB.
double chartMemoryMiB() {
  return bench::residentInChild([] {},
                                [] {
                                  FILE *out = std::fopen("/dev/null", "w");
                                  if (out == nullptr || writeChart(out) != 0) _exit(1);
                                  std::fclose(out);
                                })
      .growthMiB();
}

void BM_SvgChartTenMillionRows(benchmark::State &state) {
  const QntMatrix *variable = loaded().variable;
  FILE *out = std::tmpfile();
  if (out == nullptr) std::abort();
  double sum = 0;
  const TwinTimes times = runBesideTwin(
      state, [&] { std::rewind(out); },
      [&] {
        if (writeChart(out) != 0) std::abort();
      },
      [&] {
        for (uint64_t i = 0; i < variable->numElements; ++i)
          sum += sx_QntGetDouble(variable, 0, i);
        benchmark::DoNotOptimize(sum);
      });
  const double svgBytes = static_cast<double>(std::ftell(out));
  std::fclose(out);
  state.counters["seconds_per_chart"] = times.subjectSeconds / double(state.iterations());
  state.counters["svg_KiB"] = svgBytes / 1024;
  state.counters["variable_MiB"] = double(variable->numElements) * 8 / (1024 * 1024);
  state.counters["added_MiB"] = chartMemoryMiB();
}
BENCHMARK(BM_SvgChartTenMillionRows)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
