// The data logger: checking the logging configuration and starting data logging (time, states,
// final states, then the outputs); the per-step update runs along the plan of updateplan.cpp.
//
// The folder, in the order a run meets it: the model fills the configuration (logconfig.h);
// the start, here, builds every log variable (logvar.cpp, structlogvar.cpp, signals.cpp; the
// outputs in outputs.cpp) and the plan of the per-step update (updateplan.cpp); each step then
// appends rows (append.h inline, append.cpp for the rest, linkable.c for code without the
// header; growth.cpp when a growable buffer fills). Beside them: element types and conversion
// (datatypes.cpp, elements.cpp), fixed entries (entries.cpp), the status texts
// (errorstatus.cpp), the heap seam every block goes through (heap.cpp), the journal that keeps
// the buffers in a file (journal.cpp) and the invariants' self-check (invariants.cpp). Writing
// the file is arrayfile/'s.
#include "logging/datalogger.h"

#include <cstdint>
#include <cstdio>

#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/private/errorstatus.h"
#include "logging/private/journal.h"
#include "logging/private/logvarbuild.h"
#include "logging/private/outputarrays.h"
#include "logging/private/updateplan.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {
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
    return sxi_ReportInvalidConfiguration("%s.numSignals is %d; it must be %s.\n", label,
                                          info->numSignals,
                                          needsASignal ? "1 or more" : "0 or more");
  if (!info->widths) return sxi_ReportInvalidConfiguration("%s.widths is null.\n", label);
  if (!info->dims) return sxi_ReportInvalidConfiguration("%s.dims is null.\n", label);
  int64_t widthSum = 0;
  int64_t dimensionSum = 0;
  for (int32_t i = 0; i < info->numSignals; ++i) {
    int32_t width = info->widths[i];
    if (width < 0)
      return sxi_ReportInvalidConfiguration("%s.widths[%d] is %d; it must not be negative.\n",
                                            label, i, width);
    int32_t dimensionCount = info->numDims ? info->numDims[i] : 1;
    if (dimensionCount < 0)
      return sxi_ReportInvalidConfiguration("%s.numDims[%d] is %d; it must be 0 or more.\n", label,
                                            i, dimensionCount);
    if (info->dataTypes &&
        (info->dataTypes[i] < BUILTIN_DOUBLE || info->dataTypes[i] > BUILTIN_BOOLEAN))
      return sxi_ReportInvalidConfiguration(
          "%s.dataTypes[%d] is %d; it must be a type id from 0 to 8.\n", label, i,
          info->dataTypes[i]);
    // The matrix layout logs every signal at its full size and never reads the flags.
    bool variableSize = structures && info->variableSize && info->variableSize[i];
    // Structure states are appended as fixed-size, so their current sizes would be written
    // without ever being logged.
    if (variableSize && described == Described::STATES)
      return sxi_ReportInvalidConfiguration(
          "%s.variableSize[%d] marks a variable-size signal; states are logged with "
          "fixed sizes.\n",
          label, i);
    if (variableSize && !info->dimValuePtrs)
      return sxi_ReportInvalidConfiguration(
          "%s.dimValuePtrs is null, but signal %d is variable-size.\n", label, i);
    if (variableSize && !info->dimValueSizes)
      return sxi_ReportInvalidConfiguration(
          "%s.dimValueSizes is null, but signal %d is variable-size.\n", label, i);
    widthSum += width;
    dimensionSum += dimensionCount;
  }
  if (widthSum > INT32_MAX)
    return sxi_ReportInvalidConfiguration("%s.widths add up to more than %d.\n", label, INT32_MAX);
  if (dimensionSum > INT32_MAX)
    return sxi_ReportInvalidConfiguration("%s.numDims add up to more than %d.\n", label, INT32_MAX);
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
    if (!name.text) return sxi_ReportInvalidConfiguration("%s is null.\n", name.field);
  return true;
}

// Names are separated by single commas; none may be empty. An empty name beyond the first
// INT32_MAX ones is not reached: the list has too many names before it.
bool outputListIsValid(const char *list, int32_t &nameCount) {
  nameCount = 0;
  const OutputNameCount count = sxi_CountOutputNames(list);
  if (count.firstEmpty != 0 && count.firstEmpty <= INT32_MAX)
    return sxi_ReportInvalidConfiguration("outputVarNames \"%s\" holds an empty name (name %d).\n",
                                          list, static_cast<int32_t>(count.firstEmpty));
  if (count.names > INT32_MAX)
    return sxi_ReportInvalidConfiguration("outputVarNames holds too many names.\n");
  nameCount = static_cast<int32_t>(count.names);
  return true;
}

bool statesAreValid(const LoggingConfig *config) {
  if (!config->stateSignalInfo)
    return sxi_ReportInvalidConfiguration(
        "stateSignalInfo is null, but a state or final-state name is set.\n");
  if (!config->stateSignalPtrs)
    return sxi_ReportInvalidConfiguration(
        "stateSignalPtrs is null, but a state or final-state name is set.\n");
  const SignalInfo *info = config->stateSignalInfo;
  if (!signalInfoIsValid(info, "stateSignalInfo", config->format, Described::STATES)) return false;
  // The structure formats append each state signal from its own pointer.
  if (config->format != LOG_FORMAT_MATRIX)
    for (int32_t i = 0; i < info->numSignals; ++i)
      if (!config->stateSignalPtrs[i])
        return sxi_ReportInvalidConfiguration(
            "stateSignalPtrs[%d] is null, but stateSignalInfo has %d signals.\n", i,
            info->numSignals);
  return true;
}

bool outputsAreValid(const LoggingConfig *config, int32_t nameCount) {
  if (!config->outputSignalInfo)
    return sxi_ReportInvalidConfiguration("outputSignalInfo is null, but output names are set.\n");
  if (!config->outputSignalPtrs)
    return sxi_ReportInvalidConfiguration("outputSignalPtrs is null, but output names are set.\n");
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
    return sxi_ReportInvalidConfiguration("decimation is %d; it must be 1 or more.\n",
                                          config->decimation);
  if (config->maxRows < 0)
    return sxi_ReportInvalidConfiguration("maxRows is %d; it must not be negative.\n",
                                          config->maxRows);
  if (!nameTextsAreGiven(config)) return false;
  int32_t nameCount = 0;
  if (!outputListIsValid(config->outputVarNames, nameCount)) return false;
  if ((config->stateVarName[0] || config->finalStateVarName[0]) && !statesAreValid(config))
    return false;
  if (nameCount > 0 && !outputsAreValid(config, nameCount)) return false;
  return true;
}

// A failure without a text of its own is a refused heap request.
const char *failStart(LoggingConfig *config, const char **errorStatus) {
  sxi_ReportStartFailure();
  const char *failure = sxi_SetDefaultErrorStatus(errorStatus, sxi_MemoryAllocationError);
  DataLogger *logger = config->dataLogger;
  if (logger) {
    sx_ReleaseLoggerVariables(logger);
    sx_HeapFree(logger);
  }
  config->dataLogger = nullptr;
  return failure;
}

// In the matrix layout all state signals lie side by side in one row.
void *createStates(LoggingConfig *config, const RunSpan &span, const char **errorStatus,
                   const char *name, int32_t maxRows) {
  const SignalInfo *info = config->stateSignalInfo;
  if (config->format == LOG_FORMAT_MATRIX)
    return sxi_BuildSignalMatrix(config, span, name, *info, info->numSignals, maxRows, errorStatus);
  uint8_t logTime = config->format == LOG_FORMAT_STRUCT_WITH_TIME ? 1 : 0;
  return sx_CreateStructLogVar(config, span.startTime, span.finalTime, span.stepSize, errorStatus,
                               name, logTime, maxRows, config->decimation, span.stepSize, info,
                               nullptr);
}

const char *startLogging(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                         const char **errorStatus);
} // namespace

const char *sx_BeginDataLoggingAt(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus) {
  errorStatus = sxi_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  if (!config || !configurationIsValid(config)) {
    if (!config) sxi_ReportInvalidConfiguration("the configuration is null.\n");
    sxi_ReportStartFailure();
    if (config) config->dataLogger = nullptr;
    return sxi_SetErrorStatus(errorStatus, sxi_InvalidConfigurationError);
  }
  const bool journaled = sxi_JournalBeginStart();
  const char *failure = startLogging(config, startTime, finalTime, stepSize, errorStatus);
  if (journaled) sxi_JournalEndStart(config->dataLogger, failure == nullptr);
  return failure;
}

const char *sx_BeginDataLogging(LoggingConfig *config, double finalTime, double stepSize,
                                const char **errorStatus) {
  return sx_BeginDataLoggingAt(config, 0.0, finalTime, stepSize, errorStatus);
}

namespace {
// The start after its checks: the logger and every variable, or the failure.
const char *startLogging(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                         const char **errorStatus) {
  const RunSpan span = {startTime, finalTime, stepSize};
  const int32_t maxRows = config->maxRows;
  config->dataLogger = sxi_NewPlannedDataLogger(config);
  if (!config->dataLogger) return failStart(config, errorStatus);
  DataLogger *logger = config->dataLogger;

  if (config->timeVarName[0]) {
    const Sizing sizing = {
        .maxRows = maxRows, .decimation = config->decimation, .sampleTime = stepSize};
    logger->timeLogVar =
        sxi_BuildTimeLogVariable(config, span, sizing, config->timeVarName, 1, errorStatus);
    if (!logger->timeLogVar) return failStart(config, errorStatus);
  }
  if (config->stateVarName[0]) {
    logger->stateLogVar = createStates(config, span, errorStatus, config->stateVarName, maxRows);
    if (!logger->stateLogVar) return failStart(config, errorStatus);
  }
  if (config->finalStateVarName[0]) {
    logger->finalStateLogVar =
        createStates(config, span, errorStatus, config->finalStateVarName, 1);
    if (!logger->finalStateLogVar) return failStart(config, errorStatus);
  }
  *errorStatus = sx_BeginOutputLogging(config, startTime, finalTime, stepSize, errorStatus);
  if (*errorStatus) return failStart(config, errorStatus);
  sxi_PlanUpdate(config);
  return nullptr;
}
} // namespace

void sx_ReleaseLoggerVariables(DataLogger *logger) {
  noteLoggerVariablesChanged();
  sx_FreeLogVarChain(logger->logVarList);
  logger->logVarList = nullptr;
  sx_DestroyStructLogVars(logger->structLogVarList);
  logger->structLogVarList = nullptr;
  sxi_FreeOutputArrays(logger);
  // The references into the lists go with them, so that no update reaches a freed variable.
  logger->timeLogVar = nullptr;
  logger->stateLogVar = nullptr;
  logger->finalStateLogVar = nullptr;
}
