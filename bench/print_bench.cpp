// Printing and CSV of 8 MiB of values held in memory, beside their floor: the same values, in
// the same order and with the same separators, formatted by std::to_chars into a 64 KiB buffer
// that is written whenever it fills. Both write to /dev/null. These benchmarks judge the goal of
// printing at the speed of formatting: ratio at most 1.15 for doubles, integers and complex.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "bench/file_header.h"
#include "bench/twin.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

namespace {

constexpr double GOAL = 1.15;
constexpr uint64_t COLUMNS = 8;

// Both sides write to one stream, buffered as qntdump buffers its standard output.
FILE *devNull() {
  static FILE *f = [] {
    FILE *opened = std::fopen("/dev/null", "w");
    if (!opened || std::setvbuf(opened, nullptr, _IOFBF, size_t{1} << 16) != 0) std::abort();
    return opened;
  }();
  return f;
}

// The values of one benchmark: rows x COLUMNS of one C type, column-major, and the imaginary
// part when complex.
template <typename T> struct Table {
  uint64_t rows;
  std::vector<T> real;
  std::vector<T> imaginary; // empty unless complex
};

template <typename T> constexpr uint32_t elementType() {
  if constexpr (std::is_same_v<T, double>) return 9;
  if constexpr (std::is_same_v<T, uint8_t>) return 2;
  if constexpr (std::is_same_v<T, int32_t>) return 5;
  if constexpr (std::is_same_v<T, int64_t>) return 12;
}
template <typename T> constexpr uint32_t arrayClass() {
  if constexpr (std::is_same_v<T, double>) return 6;
  if constexpr (std::is_same_v<T, uint8_t>) return 9;
  if constexpr (std::is_same_v<T, int32_t>) return 12;
  if constexpr (std::is_same_v<T, int64_t>) return 14;
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(&v);
  out.insert(out.end(), bytes, bytes + 4);
}

void putElement(std::vector<uint8_t> &out, uint32_t type, const void *data, size_t size) {
  put32(out, type);
  put32(out, static_cast<uint32_t>(size));
  const auto *bytes = static_cast<const uint8_t *>(data);
  out.insert(out.end(), bytes, bytes + size);
  out.resize(out.size() + (8 - size % 8) % 8, 0);
}

// A file of one variable "v" holding the table.
template <typename T> std::vector<uint8_t> fileOf(const Table<T> &table) {
  std::vector<uint8_t> body;
  const uint32_t flags[2] = {arrayClass<T>() | (table.imaginary.empty() ? 0u : 0x800u), 0};
  putElement(body, 6, flags, sizeof flags);
  const int32_t dims[2] = {static_cast<int32_t>(table.rows), static_cast<int32_t>(COLUMNS)};
  putElement(body, 5, dims, sizeof dims);
  putElement(body, 1, "v", 1);
  putElement(body, elementType<T>(), table.real.data(), table.real.size() * sizeof(T));
  if (!table.imaginary.empty())
    putElement(body, elementType<T>(), table.imaginary.data(), table.imaginary.size() * sizeof(T));
  std::vector<uint8_t> file(128);
  fillFileHeader(file.data());
  put32(file, 14);
  put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// The floor: every value through std::to_chars into a buffer written to the stream as it fills.
template <bool Csv, typename T> void floorOf(const Table<T> &table, FILE *out) {
  static char buffer[64 << 10];
  char *at = buffer;
  const bool complex = !table.imaginary.empty();
  const T *real = table.real.data();
  const T *imaginary = table.imaginary.data();
  const auto number = [](char *to, T value) {
    if constexpr (std::is_floating_point_v<T>)
      return std::to_chars(to, to + 32, value, std::chars_format::general).ptr;
    else
      return std::to_chars(to, to + 32, value).ptr;
  };
  for (uint64_t row = 0; row < table.rows; ++row) {
    uint64_t index = row;
    for (uint64_t column = 0; column < COLUMNS; ++column, index += table.rows) {
      if (buffer + sizeof buffer - at < 128) {
        std::fwrite(buffer, 1, static_cast<size_t>(at - buffer), out);
        at = buffer;
      }
      if (column) {
        *at++ = Csv ? ',' : ' ';
        if (!Csv) *at++ = ' ';
      }
      at = number(at, real[index]);
      if (complex) {
        if (Csv)
          *at++ = ',';
        else if (!std::signbit(static_cast<double>(imaginary[index])))
          *at++ = '+';
        at = number(at, imaginary[index]);
        if (!Csv) *at++ = 'i';
      }
    }
    *at++ = '\n';
  }
  std::fwrite(buffer, 1, static_cast<size_t>(at - buffer), out);
}

template <typename T> void printBesideFloor(benchmark::State &state, const Table<T> &table) {
  const std::vector<uint8_t> bytes = fileOf(table);
  QntFile file;
  QntOptions options{};
  options.values = "*";
  if (sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options) != 0) std::abort();
  const QntMatrix *matrix = file.matrices;
  const bool csv = state.range(0) != 0;
  runBesideTwin(
      state, [] {},
      [&] {
        if ((csv ? sx_QntPrintCsv(matrix, devNull())
                 : sx_QntPrint(matrix, QNT_WHOLE, "v", devNull())) != 0)
          std::abort();
      },
      [&] { csv ? floorOf<true>(table, devNull()) : floorOf<false>(table, devNull()); });
  state.counters["goal"] = GOAL;
  state.counters["values"] = static_cast<double>(table.real.size() + table.imaginary.size());
  state.SetLabel(csv ? "csv, goal ratio <= 1.15 of to_chars"
                     : "print, goal ratio <= 1.15 of to_chars");
  sx_QntClose(&file);
}

// 2^20 values of 8 bytes, or 2^20 of 1 or 4 bytes: rows x 8.
template <typename T, typename Make> Table<T> tableOf(uint64_t values, bool complex, Make make) {
  Table<T> table{values / COLUMNS, {}, {}};
  for (uint64_t i = 0; i < values; ++i)
    table.real.push_back(make(i));
  if (complex)
    for (uint64_t i = 0; i < values; ++i)
      table.imaginary.push_back(make(i * 7 + 3));
  return table;
}

void BM_PrintGoalDoubles(benchmark::State &state) {
  // Half steps around zero: "-1000", "-999.5", ..., the short texts of a logged ramp.
  static const Table<double> table = tableOf<double>(
      1 << 20, false, [](uint64_t i) { return static_cast<double>(i) * 0.5 - 1000.0; });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalDoubles)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintGoalFullDoubles(benchmark::State &state) {
  // Values that take all 16 or 17 digits.
  static const Table<double> table = tableOf<double>(
      1 << 20, false, [](uint64_t i) { return std::sin(static_cast<double>(i)) * 1e3; });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalFullDoubles)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintGoalComplex(benchmark::State &state) {
  // 2^19 complex values, both parts of either sign.
  static const Table<double> table = tableOf<double>(
      1 << 19, true, [](uint64_t i) { return static_cast<double>(i % 4001) * 0.25 - 500.0; });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalComplex)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintGoalInt32(benchmark::State &state) {
  // Spread over the whole range: up to 10 digits and a sign.
  static const Table<int32_t> table = tableOf<int32_t>(1 << 21, false, [](uint64_t i) {
    return static_cast<int32_t>(static_cast<uint32_t>(i * 2654435761u));
  });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalInt32)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintGoalInt64(benchmark::State &state) {
  static const Table<int64_t> table = tableOf<int64_t>(
      1 << 20, false, [](uint64_t i) { return static_cast<int64_t>(i * 0x9E3779B97F4A7C15u); });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalInt64)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrintGoalUint8(benchmark::State &state) {
  // One to three digits: the least formatting a value can take.
  static const Table<uint8_t> table =
      tableOf<uint8_t>(1 << 23, false, [](uint64_t i) { return static_cast<uint8_t>(i * 37); });
  printBesideFloor(state, table);
}
BENCHMARK(BM_PrintGoalUint8)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
