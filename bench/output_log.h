// The logging configuration the per-step benchmarks log with: the time (or not) and one output.
#pragma once
#include <cstdint>

#include "logging/logconfig.h"

// The time (or not) and one output "y" of the signals `info` describes (none when `pointers` is
// null), neither states nor final states, no name prefix, every step logged.
inline void configureOutputLog(LoggingConfig &config, int32_t format, bool withTime,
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
