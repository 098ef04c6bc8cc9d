// The data logger: checking the logging configuration and starting data logging (time, states,
// final states, then the outputs); the per-step update runs along the plan of updateplan.cpp.
#include "logging/datalogger.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "logging/append.h"
#include "logging/errorstatus.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "logging/updateplan.h"

namespace {
const char *const memoryAllocationError = "Memory allocation error";
const char *const invalidConfiguration = "Invalid logging configuration";

[[gnu::format(printf, 1, 2)]] bool refuse(const char *format, ...) {
  std::fputs("*** Invalid logging configuration: ", stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  return false;
}

// What a description is used for; the layouts read different parts of it.
enum class Described { STATES, LONE_OUTPUT, ONE_OF_SEVERAL_OUTPUTS };

// A description is checked whole: every signal of it is appended or written at some point.
// Only what would crash, read or write outside the model's arrays or give a file that readers
// misread is refused.
bool signalInfoIsValid(const SignalInfo *info, const char *label, int32_t format,
                       Described described) {
  const bool structures = format != LOG_FORMAT_MATRIX;
  // The matrix layout takes the type, complexity and conversion of the first signal, and an
  // output among several is appended from its first signal; structures of no signals are empty.
  const bool needsASignal = !structures || described == Described::ONE_OF_SEVERAL_OUTPUTS;
  if (info->numSignals < 0 || (needsASignal && info->numSignals < 1))
    return refuse("%s.numSignals is %d; it must be %s.\n", label, info->numSignals,
                  needsASignal ? "1 or more" : "0 or more");
  if (!info->widths) return refuse("%s.widths is null.\n", label);
  if (!info->dims) return refuse("%s.dims is null.\n", label);
  int64_t widthSum = 0;
  int64_t dimensionSum = 0;
  for (int32_t i = 0; i < info->numSignals; ++i) {
    int32_t width = info->widths[i];
    if (width < 0)
      return refuse("%s.widths[%d] is %d; it must not be negative.\n", label, i, width);
    int32_t dimensionCount = info->numDims ? info->numDims[i] : 1;
    if (dimensionCount < 0)
      return refuse("%s.numDims[%d] is %d; it must be 0 or more.\n", label, i, dimensionCount);
    if (info->dataTypes &&
        (info->dataTypes[i] < BUILTIN_DOUBLE || info->dataTypes[i] > BUILTIN_BOOLEAN))
      return refuse("%s.dataTypes[%d] is %d; it must be a type id from 0 to 8.\n", label, i,
                    info->dataTypes[i]);
    // The matrix layout logs every signal at its full size and never reads the flags.
    bool variableSize = structures && info->variableSize && info->variableSize[i];
    // Structure states are appended as fixed-size, so their current sizes would be written
    // without ever being logged.
    if (variableSize && described == Described::STATES)
      return refuse("%s.variableSize[%d] marks a variable-size signal; states are logged with "
                    "fixed sizes.\n",
                    label, i);
    if (variableSize && !info->dimValuePtrs)
      return refuse("%s.dimValuePtrs is null, but signal %d is variable-size.\n", label, i);
    if (variableSize && !info->dimValueSizes)
      return refuse("%s.dimValueSizes is null, but signal %d is variable-size.\n", label, i);
    widthSum += width;
    dimensionSum += dimensionCount;
  }
  if (widthSum > INT32_MAX) return refuse("%s.widths add up to more than %d.\n", label, INT32_MAX);
  if (dimensionSum > INT32_MAX)
    return refuse("%s.numDims add up to more than %d.\n", label, INT32_MAX);
  return true;
}

bool nameTextsAreGiven(const LoggingConfig *config) {
  const struct {
    const char *text;
    const char *field;
  } names[] = {{config->timeVarName, "timeVarName"},
               {config->stateVarName, "stateVarName"},
               {config->finalStateVarName, "finalStateVarName"},
               {config->outputVarNames, "outputVarNames"}};
  for (const auto &name : names)
    if (!name.text) return refuse("%s is null.\n", name.field);
  return true;
}

// Names are separated by single commas; none may be empty.
bool outputListIsValid(const char *list, int32_t &nameCount) {
  nameCount = 0;
  if (list[0] == '\0') return true;
  nameCount = 1;
  bool nameIsEmpty = true;
  for (const char *c = list;; ++c) {
    if (*c == ',' || *c == '\0') {
      if (nameIsEmpty)
        return refuse("outputVarNames \"%s\" holds an empty name (name %d).\n", list, nameCount);
      if (*c == '\0') return true;
      if (nameCount == INT32_MAX) return refuse("outputVarNames holds too many names.\n");
      ++nameCount;
      nameIsEmpty = true;
    } else {
      nameIsEmpty = false;
    }
  }
}

bool statesAreValid(const LoggingConfig *config) {
  if (!config->stateSignalInfo)
    return refuse("stateSignalInfo is null, but a state or final-state name is set.\n");
  if (!config->stateSignalPtrs)
    return refuse("stateSignalPtrs is null, but a state or final-state name is set.\n");
  const SignalInfo *info = config->stateSignalInfo;
  if (!signalInfoIsValid(info, "stateSignalInfo", config->format, Described::STATES)) return false;
  // The structure formats append each state signal from its own pointer.
  if (config->format != LOG_FORMAT_MATRIX)
    for (int32_t i = 0; i < info->numSignals; ++i)
      if (!config->stateSignalPtrs[i])
        return refuse("stateSignalPtrs[%d] is null, but stateSignalInfo has %d signals.\n", i,
                      info->numSignals);
  return true;
}

bool outputsAreValid(const LoggingConfig *config, int32_t nameCount) {
  if (!config->outputSignalInfo)
    return refuse("outputSignalInfo is null, but output names are set.\n");
  if (!config->outputSignalPtrs)
    return refuse("outputSignalPtrs is null, but output names are set.\n");
  // One name logs all its signals. In the structure layouts the update takes the non-null
  // entries of outputSignalPtrs in order, one per signal, skipping nulls; the array has no
  // length of its own, so enough such entries is the caller's part, as with any pointer array.
  if (nameCount == 1)
    return signalInfoIsValid(&config->outputSignalInfo[0], "outputSignalInfo[0]", config->format,
                             Described::LONE_OUTPUT);
  int32_t logged = 0;
  for (int32_t j = 0; j < nameCount; ++j)
    if (config->outputSignalPtrs[j]) ++logged;
  for (int32_t k = 0; k < logged; ++k) {
    char label[32];
    std::snprintf(label, sizeof label, "outputSignalInfo[%d]", k);
    if (!signalInfoIsValid(&config->outputSignalInfo[k], label, config->format,
                           Described::ONE_OF_SEVERAL_OUTPUTS))
      return false;
  }
  return true;
}

bool configurationIsValid(const LoggingConfig *config) {
  if (config->decimation < 1)
    return refuse("decimation is %d; it must be 1 or more.\n", config->decimation);
  if (config->maxRows < 0)
    return refuse("maxRows is %d; it must not be negative.\n", config->maxRows);
  if (!nameTextsAreGiven(config)) return false;
  int32_t nameCount = 0;
  if (!outputListIsValid(config->outputVarNames, nameCount)) return false;
  if ((config->stateVarName[0] || config->finalStateVarName[0]) && !statesAreValid(config))
    return false;
  if (nameCount > 0 && !outputsAreValid(config, nameCount)) return false;
  return true;
}

const char *failStart(LoggingConfig *config, const char **errorStatus) {
  std::fprintf(stderr, "*** Errors occurred when starting data logging.\n");
  if (!*errorStatus) *errorStatus = memoryAllocationError;
  DataLogger *logger = config->dataLogger;
  if (logger) {
    sx_ReleaseLoggerVariables(logger);
    sx_HeapFree(logger);
  }
  config->dataLogger = nullptr;
  return *errorStatus;
}

// All state signals side by side in one row, in the type of the first signal.
LogVariable *createMatrixStates(LoggingConfig *config, double startTime, double finalTime,
                                double stepSize, const char **errorStatus, const char *name,
                                int32_t maxRows) {
  const SignalInfo &info = *config->stateSignalInfo;
  int32_t width = 0;
  for (int32_t i = 0; i < info.numSignals; ++i)
    width += info.widths[i]; // checked at the start
  int32_t nDims = info.numDims ? info.numDims[0] : 1;
  const int32_t *dims = info.dims;
  const int32_t rowDims[1] = {width};
  if (info.numSignals != 1) {
    nDims = 1;
    dims = rowDims;
  }
  return sx_NewLogVariable(config, startTime, finalTime, stepSize, errorStatus, name,
                           info.dataTypes ? info.dataTypes[0] : BUILTIN_DOUBLE, info.conversions,
                           info.complexSignals ? info.complexSignals[0] : 0, 0, width, nDims, dims,
                           0, nullptr, nullptr, maxRows, config->decimation, stepSize, 1);
}

void *createStates(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                   const char **errorStatus, const char *name, int32_t maxRows) {
  if (config->format == LOG_FORMAT_MATRIX)
    return createMatrixStates(config, startTime, finalTime, stepSize, errorStatus, name, maxRows);
  uint8_t logTime = config->format == LOG_FORMAT_STRUCT_WITH_TIME ? 1 : 0;
  return sx_CreateStructLogVar(config, startTime, finalTime, stepSize, errorStatus, name, logTime,
                               maxRows, config->decimation, stepSize, config->stateSignalInfo,
                               nullptr);
}

} // namespace

const char *sx_BeginDataLoggingAt(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus) {
  errorStatus = sx_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  if (!config || !configurationIsValid(config)) {
    if (!config) refuse("the configuration is null.\n");
    std::fprintf(stderr, "*** Errors occurred when starting data logging.\n");
    *errorStatus = invalidConfiguration;
    if (config) config->dataLogger = nullptr;
    return *errorStatus;
  }
  const int32_t maxRows = config->maxRows;
  config->dataLogger = sx_NewPlannedDataLogger(config);
  if (!config->dataLogger) {
    *errorStatus = memoryAllocationError;
    return failStart(config, errorStatus);
  }
  DataLogger *logger = config->dataLogger;

  if (config->timeVarName[0]) {
    const int32_t timeDims[1] = {1};
    logger->timeLogVar =
        sx_NewLogVariable(config, startTime, finalTime, stepSize, errorStatus, config->timeVarName,
                          BUILTIN_DOUBLE, nullptr, 0, 0, 1, 1, timeDims, 0, nullptr, nullptr,
                          maxRows, config->decimation, stepSize, 1);
    if (!logger->timeLogVar) return failStart(config, errorStatus);
  }
  if (config->stateVarName[0]) {
    logger->stateLogVar = createStates(config, startTime, finalTime, stepSize, errorStatus,
                                       config->stateVarName, maxRows);
    if (!logger->stateLogVar) return failStart(config, errorStatus);
  }
  if (config->finalStateVarName[0]) {
    logger->finalStateLogVar = createStates(config, startTime, finalTime, stepSize, errorStatus,
                                            config->finalStateVarName, 1);
    if (!logger->finalStateLogVar) return failStart(config, errorStatus);
  }
  *errorStatus = sx_BeginOutputLogging(config, startTime, finalTime, stepSize, errorStatus);
  if (*errorStatus) return failStart(config, errorStatus);
  sx_PlanUpdate(config);
  return nullptr;
}

const char *sx_BeginDataLogging(LoggingConfig *config, double finalTime, double stepSize,
                                const char **errorStatus) {
  return sx_BeginDataLoggingAt(config, 0.0, finalTime, stepSize, errorStatus);
}

void sx_ReleaseLoggerVariables(DataLogger *logger) {
  sx_FreeLogVarChain(logger->logVarList);
  logger->logVarList = nullptr;
  sx_DestroyStructLogVars(logger->structLogVarList);
  logger->structLogVarList = nullptr;
  sx_HeapFree(logger->outputLogVars);
  logger->outputLogVars = nullptr;
}
