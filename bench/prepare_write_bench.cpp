// Preparing log variables for the file (reorder to column-major, rotation of wrapped buffers)
// against memcpy of the same bytes, and writing a prepared variable against fwrite.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arrayfile/prepare.h"
#include "arrayfile/qntwriter.h"
#include "bench/twin.h"
#include "logging/heap.h"
#include "logging/logvar.h"

namespace {
// A double variable of rows x cols allocated through the heap seam, contents set once.
LogVariable *makeVariable(int32_t rows, int32_t cols) {
  auto *var = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  size_t bytes = size_t(rows) * size_t(cols) * sizeof(double);
  var->entry.realData = sx_HeapAlloc(bytes);
  auto *values = static_cast<double *>(var->entry.realData);
  for (size_t i = 0; i < size_t(rows) * size_t(cols); ++i)
    values[i] = double(i);
  std::strcpy(var->entry.varName, "bench");
  var->entry.nRows = rows;
  var->entry.nCols = cols;
  var->entry.nDims = 1;
  var->entry.dimsStore[0] = cols;
  var->entry.dims = var->entry.dimsStore;
  var->entry.dataType = BUILTIN_DOUBLE;
  var->entry.elementSize = sizeof(double);
  var->entry.arrayClass = CLASS_DOUBLE;
  var->entry.frameSize = 1;
  var->decimation = 1;
  var->rowIdx = rows;
  return var;
}

// The raw twin of a preparation: memcpy of the same bytes. A reorder takes a fresh buffer and
// releases the old one, so its twin copies into a freshly allocated block and releases it; an
// in-place rotation takes nothing, so its twin copies into a block that is already resident.
// The source is the variable's buffer when the twin runs: the subject may have run first and
// replaced it.
struct CopyTwin {
  const LogVariable *var = nullptr;
  size_t bytes = 0;
  void *resident = nullptr; // the destination when the subject works in place
  void operator()() const {
    void *destination = resident ? resident : std::malloc(bytes);
    if (destination == nullptr) std::abort();
    std::memcpy(destination, var->entry.realData, bytes);
    benchmark::DoNotOptimize(destination);
    if (!resident) std::free(destination);
  }
};

// Single-column and multi-dimensional variables are rotated in place; the others are reordered
// into a fresh buffer with the rotation folded in.
void prepareBeside(benchmark::State &state, int32_t rows, int32_t cols, int32_t wrapRow) {
  LogVariable *var = makeVariable(rows, cols);
  size_t bytes = size_t(rows) * size_t(cols) * sizeof(double);
  CopyTwin twin{var, bytes, nullptr};
  if (cols == 1) {
    twin.resident = std::malloc(bytes);
    if (twin.resident == nullptr) std::abort();
    std::memset(twin.resident, 1, bytes);
  }
  runBesideTwin(
      state,
      [&] {
        var->entry.nRows = rows;
        var->rowIdx = wrapRow ? wrapRow : rows;
        var->wrapCount = wrapRow ? 1 : 0;
      },
      [&] {
        if (sx_PrepareLogVarForWrite(var, 0) != nullptr) std::abort();
      },
      twin, double(bytes));
  std::free(twin.resident);
  sx_HeapFree(var->entry.realData);
  sx_HeapFree(var);
}

void BM_ReorderRowsByColumns(benchmark::State &state) {
  prepareBeside(state, int32_t(state.range(0)), int32_t(state.range(1)), 0);
}
BENCHMARK(BM_ReorderRowsByColumns)
    ->Args({4 << 20, 8})
    ->Args({40000, 800})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A wrapped buffer whose oldest row sits a third of the way in.
void BM_RotateWrapped(benchmark::State &state) {
  int32_t rows = int32_t(state.range(0));
  prepareBeside(state, rows, int32_t(state.range(1)), rows / 3 + 1);
}
BENCHMARK(BM_RotateWrapped)
    ->Args({8 << 20, 1})
    ->Args({1 << 20, 8})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The subject and the twin write files of their own in the same directory, both removed
// before each iteration, so that each creates its file afresh: replacing a file by truncation
// makes ext4 flush it at close, which would time the disk rather than the writing.
void BM_WritePreparedVariable(benchmark::State &state) {
  const int32_t rows = 4 << 20, cols = 8;
  LogVariable *var = makeVariable(rows, cols);
  if (sx_PrepareLogVarForWrite(var, 0) != nullptr) std::abort();
  size_t bytes = size_t(rows) * cols * sizeof(double);
  const char *path = "protomod_bench_write.qnt";
  const char *twinPath = "protomod_bench_write_twin.qnt";
  auto open = [](const char *name) {
    FILE *stream = std::fopen(name, "w+b");
    if (stream == nullptr) std::abort();
    return stream;
  };
  runBesideTwin(
      state,
      [&] {
        std::remove(path);
        std::remove(twinPath);
      },
      [&] {
        FILE *stream = open(path);
        QntItem item{ELEMENT_MATRIX, 0, &var->entry};
        if (sx_WriteQntItem(stream, &item, MATRIX_ITEM) != 0) std::abort();
        if (std::fclose(stream) != 0) std::abort();
      },
      [&] {
        FILE *stream = open(twinPath);
        if (std::fwrite(var->entry.realData, 1, bytes, stream) != bytes) std::abort();
        if (std::fclose(stream) != 0) std::abort();
      },
      double(bytes));
  std::remove(path);
  std::remove(twinPath);
  sx_HeapFree(var->entry.realData);
  sx_HeapFree(var);
}
BENCHMARK(BM_WritePreparedVariable)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
