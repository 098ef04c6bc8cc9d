// Building log variables from a description (private to the project): the public creation
// operations take their long argument lists only to fill one of these records, and the
// library's own callers fill it directly, with designated initializers.
#pragma once
#include <cstdint>

#include "logging/datatypes.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"

// The run a variable logs: its span and the base step.
struct RunSpan {
  double startTime;
  double finalTime;
  double stepSize;
};

// The matrix one row of a variable holds: type, conversion, flags and dimensions.
struct MatrixShape {
  BuiltInTypeId dataType = BUILTIN_DOUBLE;
  const TypeConversion *conversion = nullptr; // null: the values are logged as they come
  int32_t complex = 0;
  int32_t frameData = 0; // dims[0] rows of dims[1] columns per sample
  int32_t nCols = 0;     // taken from dims[1] for frame data
  int32_t nDims = 0;
  const int32_t *dims = nullptr;
  // 0: none; 1: a bare companion, which marks a fixed-size signal among variable-size ones;
  // 2: the current sizes of every dimension, read through the two arrays, logged with each row.
  int32_t logValueDimensions = 0;
  const void *const *dimValuePtrs = nullptr;
  const int32_t *dimValueSizes = nullptr;
};

// How many rows the buffer gets and which samples it keeps.
struct Sizing {
  int32_t maxRows = 0; // above 0: only the newest rows are kept
  int32_t decimation = 1;
  double sampleTime = 0.0; // the step of the samples; 0 or -1: the base step; -2: the final time
};

struct LogVariableDescription {
  RunSpan span;
  const char *varName = "";
  MatrixShape shape;
  Sizing sizing;
  // Named with the configuration's name modifier and kept in the data logger's list.
  int32_t inLoggerList = 0;
};

// sx_NewLogVariable of a description; the same failures, messages and status texts.
LogVariable *sxi_BuildLogVariable(LoggingConfig *config, const LogVariableDescription &description,
                                  const char **errorStatus);

// The time vector: one real double column, logged unconverted.
LogVariable *sxi_BuildTimeLogVariable(LoggingConfig *config, const RunSpan &span,
                                      const Sizing &sizing, const char *varName,
                                      int32_t inLoggerList, const char **errorStatus);

// A matrix variable holding the first signalCount signals of the description side by side in
// one row, in the type, complexity and conversion of the first: the states, or the outputs of
// one output name. Named with the name modifier and kept in the data logger's list, at the base
// step and the configuration's decimation. A single signal keeps its dimensions; several give a
// row of their summed widths. The description has been checked by the start.
LogVariable *sxi_BuildSignalMatrix(LoggingConfig *config, const RunSpan &span, const char *varName,
                                   const SignalInfo &info, int32_t signalCount, int32_t maxRows,
                                   const char **errorStatus);
