// The floor of a per-step log: the row stored into a preallocated buffer behind a call, as a
// hand-written logger of the same signals would do it; and the logging configuration of the
// update measured beside it. The update benchmarks and the loops counted by callgrind share both.
#pragma once
#include <cstdint>

#include "logging/logconfig.h"

struct RowStore {
  double *times;
  double *values;
  int32_t count;
};

[[gnu::noinline]] inline void storeRow(RowStore *store, const double *time, const double *value) {
  const int32_t row = store->count++;
  if (store->times) store->times[row] = *time;
  if (store->values) store->values[row] = *value;
}

// The time (or not) and one output "y" of the signals `info` describes (none when `pointers` is
// null), neither states nor final states, no name prefix, every step logged.
inline void configureUpdate(LoggingConfig &config, int32_t format, bool withTime,
                            const void *const *pointers, const SignalInfo *info) {
  config.format = format;
  config.decimation = 1;
  config.namePrefix = "none";
  config.timeVarName = withTime ? "tout" : "";
  config.stateVarName = "";
  config.finalStateVarName = "";
  config.outputVarNames = pointers ? "y" : "";
  config.outputSignalPtrs = pointers;
  config.outputSignalInfo = info;
}
