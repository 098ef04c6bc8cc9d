// A logging configuration written by name: the fields a test leaves out keep the defaults
// below (no logger, no names, prefix "sx_", structures without time, no row limit, every
// sample kept), so `LoggingConfig config = support::Config{.timeVarName = "tout"};` reads as
// what the test logs. Beside it, the rich configuration.
#pragma once
#include "logging/logconfig.h"

namespace support {

struct Config {
  DataLogger *dataLogger = nullptr;
  const void *const *stateSignalPtrs = nullptr;
  const void *const *outputSignalPtrs = nullptr;
  int32_t format = LOG_FORMAT_STRUCT_WITHOUT_TIME;
  int32_t maxRows = 0;
  int32_t decimation = 1;
  const char *namePrefix = "sx_";
  const char *timeVarName = nullptr;
  const char *stateVarName = nullptr;
  const char *finalStateVarName = nullptr;
  const char *outputVarNames = nullptr;
  const SignalInfo *stateSignalInfo = nullptr;
  const SignalInfo *outputSignalInfo = nullptr;

  operator LoggingConfig() const {
    LoggingConfig config{};
    config.dataLogger = dataLogger;
    config.stateSignalPtrs = stateSignalPtrs;
    config.outputSignalPtrs = outputSignalPtrs;
    config.format = format;
    config.maxRows = maxRows;
    config.decimation = decimation;
    config.namePrefix = namePrefix;
    config.timeVarName = timeVarName;
    config.stateVarName = stateVarName;
    config.finalStateVarName = finalStateVarName;
    config.outputVarNames = outputVarNames;
    config.stateSignalInfo = stateSignalInfo;
    config.outputSignalInfo = outputSignalInfo;
    return config;
  }
};

// The rich configuration, which logs every kind of variable: the time "tout", the states "xs",
// the final states "xf" and the outputs "ya,yb,yc", from the signals and pointers given, in
// format. The data logger's tests and the fault sweep's rich run both log it.
inline Config richConfig(int32_t format, const void *const *stateSignalPtrs,
                         const void *const *outputSignalPtrs, const SignalInfo *stateSignalInfo,
                         const SignalInfo *outputSignalInfo) {
  return Config{.stateSignalPtrs = stateSignalPtrs,
                .outputSignalPtrs = outputSignalPtrs,
                .format = format,
                .timeVarName = "tout",
                .stateVarName = "xs",
                .finalStateVarName = "xf",
                .outputVarNames = "ya,yb,yc",
                .stateSignalInfo = stateSignalInfo,
                .outputSignalInfo = outputSignalInfo};
}

// The program's own configuration: the time "tout", the states "xout", the final states "xFinal"
// and the outputs "yout" with the prefix "sx_", from the signals and pointers given, in format.
// The journal's tests, the journal model and the journal fuzz target log it.
inline Config programConfig(int32_t format, const void *const *stateSignalPtrs,
                            const void *const *outputSignalPtrs, const SignalInfo *stateSignalInfo,
                            const SignalInfo *outputSignalInfo) {
  return Config{.stateSignalPtrs = stateSignalPtrs,
                .outputSignalPtrs = outputSignalPtrs,
                .format = format,
                .timeVarName = "tout",
                .stateVarName = "xout",
                .finalStateVarName = "xFinal",
                .outputVarNames = "yout",
                .stateSignalInfo = stateSignalInfo,
                .outputSignalInfo = outputSignalInfo};
}

} // namespace support
