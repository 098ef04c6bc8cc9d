// Per-step appends against plain store loops into preallocated arrays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/twin.h"
#include "logging/append.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "numeric/nonfinite.h"

namespace {
// Each side writes 128 KiB per iteration, so that the variable's buffer and the twin's array
// stay in L2 together and the loops, not the memory, set the times.
constexpr size_t SIDE_BYTES = 128 * 1024;
constexpr int32_t rowsOf(int32_t nCols) {
  return static_cast<int32_t>(SIDE_BYTES / (sizeof(double) * size_t(nCols)));
}

LoggingConfig plainConfig() {
  LoggingConfig config{};
  config.namePrefix = "none";
  return config;
}

// A growable variable sized for exactly rowsOf(nCols) rows.
LogVariable *newVariable(LoggingConfig *config, BuiltInTypeId type, int32_t nCols, int32_t nDims,
                         const int32_t *dims, const TypeConversion *conversion = nullptr,
                         int32_t logValueDimensions = 0, const void *const *dimValuePtrs = nullptr,
                         const int32_t *dimValueSizes = nullptr) {
  const char *status = nullptr;
  const int32_t rows = rowsOf(nCols);
  LogVariable *var = sx_NewLogVariable(config, 0.0, rows - 1.0, 1.0, &status, "bench", type,
                                       conversion, 0, 0, nCols, nDims, dims, logValueDimensions,
                                       dimValuePtrs, dimValueSizes, 0, 1, 1.0, 0);
  if (!var || var->entry.nRows != rows) std::abort();
  return var;
}

// One double a row into a variable made as the start of data logging makes the time vector,
// through the per-step update's inline append or the general one, beside a store loop.
template <bool general> void appendOneDouble(benchmark::State &state) {
  sx_InitNonFinites();
  LoggingConfig config = plainConfig();
  int32_t dims[] = {1};
  LogVariable *var = newVariable(&config, BUILTIN_DOUBLE, 1, 1, dims);
  const int32_t rows = var->entry.nRows;
  std::vector<double> raw(static_cast<size_t>(rows));
  runBesideTwin(
      state, [&] { var->rowIdx = 0; },
      [&] {
        for (int32_t k = 0; k < rows; ++k) {
          double t = k * 0.0001;
          if (general)
            sx_AppendToLogVar(var, &t, 0);
          else
            sx_AppendToTimeLogVar(var, &t);
        }
      },
      [&] {
        double *out = raw.data();
        for (int32_t k = 0; k < rows; ++k) {
          double t = k * 0.0001;
          benchmark::DoNotOptimize(t);
          out[k] = t;
        }
        benchmark::DoNotOptimize(out);
      });
  sx_FreeLogVarChain(var);
}

void BM_AppendOneDouble(benchmark::State &state) {
  appendOneDouble<false>(state);
}
BENCHMARK(BM_AppendOneDouble)->UseManualTime();

void BM_AppendOneDoubleGeneral(benchmark::State &state) {
  appendOneDouble<true>(state);
}
BENCHMARK(BM_AppendOneDoubleGeneral)->UseManualTime();

void BM_AppendSixteenDoubles(benchmark::State &state) {
  LoggingConfig config = plainConfig();
  int32_t dims[] = {16};
  LogVariable *var = newVariable(&config, BUILTIN_DOUBLE, 16, 1, dims);
  const int32_t rows = var->entry.nRows;
  std::vector<double> raw(size_t(rows) * 16), row(16, 1.5);
  runBesideTwin(
      state, [&] { var->rowIdx = 0; },
      [&] {
        for (int32_t k = 0; k < rows; ++k)
          sx_AppendToLogVar(var, row.data(), 0);
      },
      [&] {
        for (int32_t k = 0; k < rows; ++k) {
          benchmark::DoNotOptimize(row.data());
          std::memcpy(raw.data() + size_t(k) * 16, row.data(), 16 * sizeof(double));
        }
      });
  sx_FreeLogVarChain(var);
}
BENCHMARK(BM_AppendSixteenDoubles)->UseManualTime();

// A 3 x 2 signal at its current size 2 x 2: the row gets four values and two NaN fills.
void BM_AppendVariableSize(benchmark::State &state) {
  sx_InitNonFinites();
  LoggingConfig config = plainConfig();
  int32_t dims[] = {3, 2};
  uint32_t rowsNow = 2, colsNow = 2;
  const void *sizePtrs[] = {&rowsNow, &colsNow};
  int32_t sizeWidths[] = {4, 4};
  LogVariable *var =
      newVariable(&config, BUILTIN_DOUBLE, 6, 2, dims, nullptr, 2, sizePtrs, sizeWidths);
  const int32_t rows = var->entry.nRows;
  std::vector<double> raw(size_t(rows) * 6), rawDims(size_t(rows) * 2);
  double sample[] = {1, 2, 3, 4};
  runBesideTwin(
      state, [&] { var->rowIdx = 0; },
      [&] {
        for (int32_t k = 0; k < rows; ++k)
          sx_AppendToLogVar(var, sample, 1);
      },
      [&] {
        // The current sizes are read at every row, as they may change between steps; the
        // declared 3 x 2 is the configuration's.
        for (int32_t k = 0; k < rows; ++k) {
          benchmark::DoNotOptimize(sample);
          const uint32_t rowsUsed = rowsNow, colsUsed = colsNow;
          double *row = raw.data() + size_t(k) * 6;
          const double *value = sample;
          for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t r = 0; r < 3; ++r)
              row[c * 3 + r] = c < colsUsed && r < rowsUsed ? *value++ : notANumber;
          rawDims[k] = rowsUsed, rawDims[rows + k] = colsUsed;
        }
      });
  sx_FreeLogVarChain(var);
}
BENCHMARK(BM_AppendVariableSize)->UseManualTime();

// An int16 stored integer with slope and exponent, logged as double.
void BM_AppendConvertedInt16(benchmark::State &state) {
  LoggingConfig config = plainConfig();
  int32_t dims[] = {1};
  TypeConversion conversion{1, BUILTIN_DOUBLE, BUILTIN_INT16, 0, 0, 0, 0.5, -3, 0.25};
  LogVariable *var = newVariable(&config, BUILTIN_DOUBLE, 1, 1, dims, &conversion);
  const int32_t rows = var->entry.nRows;
  std::vector<double> raw(static_cast<size_t>(rows));
  runBesideTwin(
      state, [&] { var->rowIdx = 0; },
      [&] {
        for (int32_t k = 0; k < rows; ++k) {
          int16_t q = static_cast<int16_t>(k);
          sx_AppendToLogVar(var, &q, 0);
        }
      },
      [&] {
        for (int32_t k = 0; k < rows; ++k) {
          int16_t q = static_cast<int16_t>(k);
          benchmark::DoNotOptimize(q);
          raw[k] = std::ldexp(q * 0.5, -3) + 0.25;
        }
      });
  sx_FreeLogVarChain(var);
}
BENCHMARK(BM_AppendConvertedInt16)->UseManualTime();

// One row of nine doubles put together from pieces of 2, 3 and 4.
void BM_AppendThreePieces(benchmark::State &state) {
  LoggingConfig config = plainConfig();
  int32_t dims[] = {9};
  LogVariable *var = newVariable(&config, BUILTIN_DOUBLE, 9, 1, dims);
  const int32_t rows = var->entry.nRows;
  double a[2] = {1, 2}, b[3] = {3, 4, 5}, c[4] = {6, 7, 8, 9};
  const void *pieces[] = {a, b, c};
  int32_t widths[] = {2, 3, 4};
  std::vector<double> raw(size_t(rows) * 9);
  runBesideTwin(
      state, [&] { var->rowIdx = 0; },
      [&] {
        for (int32_t k = 0; k < rows; ++k)
          sx_AppendRowFromPieces(var, pieces, widths, 3, nullptr);
      },
      [&] {
        for (int32_t k = 0; k < rows; ++k) {
          benchmark::DoNotOptimize(pieces);
          double *row = raw.data() + size_t(k) * 9;
          std::memcpy(row, pieces[0], 2 * sizeof(double));
          std::memcpy(row + 2, pieces[1], 3 * sizeof(double));
          std::memcpy(row + 5, pieces[2], 4 * sizeof(double));
        }
      });
  sx_FreeLogVarChain(var);
}
BENCHMARK(BM_AppendThreePieces)->UseManualTime();
} // namespace
