// The per-step update of the data logger against the raw way of logging the same signals: the
// time stored into an array and each signal's row memcpy-ed into an array of its own.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/output_log.h"
#include "bench/row_store.h"
#include "bench/twin.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"

namespace {
constexpr double STEP = 0.0001;
// Each side writes about 128 KiB of signal rows per iteration, so that the variables' buffers
// and the twin's arrays stay in L2 together and the loops, not the memory, set the times.
constexpr size_t SIDE_BYTES = 128 * 1024;

// One output of the given signals (none: the time alone), logged for exactly `rows` steps, with
// or without the time vector; in structure formats the time of the output is logged too in
// format 2.
class LoggedOutput {
public:
  LoggedOutput(int32_t format, bool withTime, const std::vector<int32_t> &widths)
      : widths(widths), dims(widths) {
    sx_InitNonFinites();
    size_t rowBytes = widths.empty() ? sizeof(double) : 0;
    for (int32_t width : widths) {
      signals.emplace_back(size_t(width), 1.5);
      rowBytes += size_t(width) * sizeof(double);
    }
    rows = int32_t(SIDE_BYTES / rowBytes);
    for (const std::vector<double> &signal : signals)
      pointers.push_back(signal.data());
    info.numSignals = int32_t(widths.size());
    info.widths = this->widths.data();
    info.dims = dims.data();
    configureOutputLog(config, format, withTime, widths.empty() ? nullptr : pointers.data(), &info);
    const char *status = nullptr;
    sx_BeginDataLoggingAt(&config, 0.0, (rows - 1) * STEP, STEP, &status);
    if (status) std::abort();
    for (LogVariable *var = config.dataLogger->logVarList; var; var = var->next)
      if (var->entry.nRows != rows) std::abort();
  }
  ~LoggedOutput() {
    sx_ReleaseLoggerVariables(config.dataLogger);
    sx_HeapFree(config.dataLogger);
  }
  LoggedOutput(const LoggedOutput &) = delete;
  LoggedOutput &operator=(const LoggedOutput &) = delete;

  // Every variable back at its first row, its buffer kept: a warm heap.
  void rewind() {
    DataLogger *logger = config.dataLogger;
    for (LogVariable *var = logger->logVarList; var; var = var->next)
      var->rowIdx = 0;
    for (StructLogVariable *svar = logger->structLogVarList; svar; svar = svar->next) {
      svar->time->rowIdx = 0;
      for (LogVariable *var = svar->signals.values; var; var = var->next)
        var->rowIdx = 0;
    }
  }
  void run() {
    for (int32_t k = 0; k < rows; ++k) {
      const double time = k * STEP;
      sx_UpdateLogs(&config, &time);
    }
  }

  std::vector<int32_t> widths;
  std::vector<int32_t> dims;
  std::vector<std::vector<double>> signals;
  std::vector<const void *> pointers;
  SignalInfo info{};
  LoggingConfig config{};
  int32_t rows = 0;
};

// The raw way: `timeArrays` times stored a step (the logger's time vector and, in format 2, the
// output's own), then a memcpy of each signal's row into its array.
class RawLog {
public:
  RawLog(const LoggedOutput &output, int timeArrays)
      : output(output), times(size_t(timeArrays), std::vector<double>(size_t(output.rows))) {
    for (const std::vector<double> &signal : output.signals)
      arrays.emplace_back(signal.size() * size_t(output.rows));
  }
  void run() {
    const size_t signalCount = output.signals.size();
    for (int32_t k = 0; k < output.rows; ++k) {
      double time = k * STEP;
      benchmark::DoNotOptimize(time);
      for (std::vector<double> &column : times)
        column[size_t(k)] = time;
      for (size_t s = 0; s < signalCount; ++s) {
        const std::vector<double> &signal = output.signals[s];
        const void *source = output.pointers[s];
        benchmark::DoNotOptimize(source);
        std::memcpy(arrays[s].data() + size_t(k) * signal.size(), source,
                    signal.size() * sizeof(double));
      }
    }
    benchmark::DoNotOptimize(arrays.data());
  }

private:
  const LoggedOutput &output;
  std::vector<std::vector<double>> times;
  std::vector<std::vector<double>> arrays;
};

void runUpdateBeside(benchmark::State &state, int32_t format, bool withTime,
                     const std::vector<int32_t> &widths) {
  LoggedOutput output(format, withTime, widths);
  int timeArrays = (withTime ? 1 : 0) + (format == LOG_FORMAT_STRUCT_WITH_TIME ? 1 : 0);
  RawLog raw(output, timeArrays);
  runBesideTwin(
      state, [&] { output.rewind(); }, [&] { output.run(); }, [&] { raw.run(); });
  state.counters["rows"] = output.rows;
}

// A matrix-format output of K doubles (one signal), with (1) or without (0) the time vector.
void BM_UpdateMatrixOutput(benchmark::State &state) {
  runUpdateBeside(state, LOG_FORMAT_MATRIX, state.range(1) != 0, {int32_t(state.range(0))});
}
BENCHMARK(BM_UpdateMatrixOutput)
    ->ArgNames({"K", "time"})
    ->ArgsProduct({{1, 8, 100}, {0, 1}})
    ->UseManualTime();

// One structure output of four signals of 1, 2, 4 and 8 doubles, with the time vector; in
// format 2 the structure logs its own time as well.
void BM_UpdateStructOutput(benchmark::State &state) {
  runUpdateBeside(state, int32_t(state.range(0)), true, {1, 2, 4, 8});
}
BENCHMARK(BM_UpdateStructOutput)->ArgName("format")->Arg(2)->Arg(4)->UseManualTime();

// Goal: the update of the time alone (case 0), of one double without (1) and with (2) the time
// takes at most 1.2 x the row store above.
void BM_GoalUpdateBesideRowStore(benchmark::State &state) {
  const int64_t what = state.range(0);
  const bool withTime = what != 1;
  const std::vector<int32_t> widths = what == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{1};
  LoggedOutput output(LOG_FORMAT_MATRIX, withTime, widths);
  std::vector<double> times(size_t(output.rows)), values(size_t(output.rows));
  RowStore store{withTime ? times.data() : nullptr, what == 0 ? nullptr : values.data(), 0};
  const double *value = output.signals.empty() ? nullptr : output.signals[0].data();
  runBesideTwin(
      state,
      [&] {
        output.rewind();
        store.count = 0;
      },
      [&] { output.run(); },
      [&] {
        for (int32_t k = 0; k < output.rows; ++k) {
          const double time = k * STEP;
          storeRow(&store, &time, value);
        }
      });
  state.counters["rows"] = output.rows;
}
BENCHMARK(BM_GoalUpdateBesideRowStore)->ArgName("case")->DenseRange(0, 2)->UseManualTime();
} // namespace
