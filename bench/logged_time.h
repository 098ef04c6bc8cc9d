// What the stop benchmarks stop: a data logger holding one time vector of `rows` doubles, as the
// program's run leaves it, stopped into `path` when a benchmark has not stopped it; and the
// earlier file a replacing stop finds at the name.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"

struct LoggedTime {
  LoggingConfig config{};
  std::string path;
  LoggedTime(int64_t rows, std::string name) : path(std::move(name)) {
    config.namePrefix = "sx_";
    config.timeVarName = "";
    config.stateVarName = "";
    config.finalStateVarName = "";
    config.outputVarNames = "";
    config.decimation = 1;
    config.dataLogger = static_cast<DataLogger *>(sx_HeapAllocZeroed(1, sizeof(DataLogger)));
    const char *error = nullptr;
    const int32_t dims[1] = {1};
    LogVariable *var =
        sx_NewPlainLogVariable(&config, 0.0, double(rows - 1), 1.0, &error, "tout", BUILTIN_DOUBLE,
                               0, 0, 1, 1, dims, 0, nullptr, nullptr, 0, 1, -1.0, 1);
    if (var == nullptr) std::abort();
    for (int64_t k = 0; k < rows; ++k) {
      const double time = double(k) * 0.0001;
      sx_AppendToLogVar(var, &time, 0);
    }
  }
  ~LoggedTime() { sx_StopDataLoggingExt(path.c_str(), &config, 1); }
  LoggedTime(const LoggedTime &) = delete;
  LoggedTime &operator=(const LoggedTime &) = delete;
};

inline void putEarlierFile(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fputs("an earlier run's file", file) < 0 || std::fclose(file) != 0)
    std::abort();
}
