// The loops of the update benchmarks alone, for counting instructions a step: a minimal caller
// of sx_UpdateLogs, and the hand-written row store of BM_GoalUpdateBesideRowStore.
//   protomod_update_steps update|store CASE STEPS
// CASE 0 is the time alone, 1 one double without the time, 2 one double with the time (the
// goal's cases, which the row store also runs); 3 and 4 a row of 8 doubles without and with the
// time, 5 and 6 one of 100 doubles, 7 and 8 the structure output of four signals of 1, 2, 4 and
// 8 doubles with the time in format 2 and 4 (BM_UpdateMatrixOutput and BM_UpdateStructOutput).
// Counted with valgrind --tool=callgrind: the instructions of a run of 2 N steps less those of
// a run of N steps, divided by N, which leaves the loop's own work and the update.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/output_log.h"
#include "bench/row_store.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"

namespace {
constexpr double STEP = 0.0001;

[[gnu::noinline]] void runStepsOfUpdate(LoggingConfig *config, int32_t steps) {
  for (int32_t k = 0; k < steps; ++k) {
    const double time = k * STEP;
    sx_UpdateLogs(config, &time);
  }
}

[[gnu::noinline]] void runStepsOfStore(RowStore *store, int32_t steps, const double *value) {
  for (int32_t k = 0; k < steps; ++k) {
    const double time = k * STEP;
    storeRow(store, &time, value);
  }
}

struct Case {
  int32_t format;
  bool withTime;
  std::vector<int32_t> widths; // one output of these signals; none: the time alone
};
const Case cases[] = {
    {0, true, {}},    {0, false, {1}},         {0, true, {1}},
    {0, false, {8}},  {0, true, {8}},          {0, false, {100}},
    {0, true, {100}}, {2, true, {1, 2, 4, 8}}, {4, true, {1, 2, 4, 8}},
};
constexpr int CASES = static_cast<int>(sizeof cases / sizeof cases[0]);

int runUpdate(const Case &c, int32_t steps) {
  std::vector<int32_t> widths = c.widths;
  std::vector<std::vector<double>> signals;
  std::vector<const void *> pointers;
  for (int32_t width : widths)
    signals.emplace_back(static_cast<size_t>(width), 1.5);
  for (const std::vector<double> &signal : signals)
    pointers.push_back(signal.data());
  SignalInfo info{};
  info.numSignals = static_cast<int32_t>(widths.size());
  info.widths = widths.data();
  info.dims = widths.data();
  sx_InitNonFinites();
  LoggingConfig config{};
  configureOutputLog(config, c.format, c.withTime, widths.empty() ? nullptr : pointers.data(),
                     &info);
  const char *status = nullptr;
  sx_BeginDataLoggingAt(&config, 0.0, (steps - 1) * STEP, STEP, &status);
  if (status) return 1;
  runStepsOfUpdate(&config, steps);
  sx_ReleaseLoggerVariables(config.dataLogger);
  sx_HeapFree(config.dataLogger);
  return 0;
}

int runStore(int what, int32_t steps) {
  // Zero pages from the system, as the logger's buffers are, so that the count of a run holds
  // no filling of the arrays.
  const size_t rows = static_cast<size_t>(steps);
  auto *times = static_cast<double *>(std::calloc(rows, sizeof(double)));
  auto *values = static_cast<double *>(std::calloc(rows, sizeof(double)));
  const double value = 1.5;
  if (!times || !values) return 1;
  RowStore store{what != 1 ? times : nullptr, what != 0 ? values : nullptr, 0};
  runStepsOfStore(&store, steps, &value);
  std::free(times);
  std::free(values);
  return store.count == steps ? 0 : 1;
}
} // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 2;
  const bool update = std::strcmp(argv[1], "update") == 0;
  const int what = std::atoi(argv[2]);
  const int32_t steps = std::atoi(argv[3]);
  if (what < 0 || what >= (update ? CASES : 3) || steps < 1) return 2;
  return update ? runUpdate(cases[what], steps) : runStore(what, steps);
}
