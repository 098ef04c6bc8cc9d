// Output log variables at the start of data logging: one variable per logged name of the
// comma-separated output list, packed at the front of the data logger's output array.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/private/errorstatus.h"
#include "logging/private/journal.h"
#include "logging/private/logvarbuild.h"
#include "logging/private/outputarrays.h"
#include "logging/private/updateplan.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {
// Everything the logger holds goes, the variables created before the outputs included; the
// caller then frees the logger itself. A failure without a text of its own is a refused heap
// request.
const char *failOutputLogging(DataLogger *logger, const char **errorStatus) {
  sxi_ReportStartFailure();
  const char *failure = sxi_SetDefaultErrorStatus(errorStatus, sxi_MemoryAllocationError);
  sx_ReleaseLoggerVariables(logger);
  return failure;
}
} // namespace

namespace {
const char *beginOutputs(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                         const char **errorStatus);
} // namespace

// Output logging begun after the start takes its blocks from its logger's journal.
const char *sx_BeginOutputLogging(LoggingConfig *config, double startTime, double finalTime,
                                  double stepSize, const char **errorStatus) {
  const bool journaled = sxi_JournalBeginOutputs(config ? config->dataLogger : nullptr);
  const char *failure = beginOutputs(config, startTime, finalTime, stepSize, errorStatus);
  sxi_JournalEndOutputs(journaled);
  return failure;
}

namespace {
// Expects a configuration that the start of data logging has checked, and its data logger.
const char *beginOutputs(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                         const char **errorStatus) {
  errorStatus = sxi_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  if (!config || !config->dataLogger) {
    sxi_ReportInvalidConfiguration("%s.\n", config ? "the configuration has no data logger"
                                                   : "the configuration is null");
    sxi_ReportStartFailure();
    return sxi_SetErrorStatus(errorStatus, sxi_InvalidConfigurationError);
  }
  const int32_t format = config->format;
  const uint8_t logTime = format == LOG_FORMAT_STRUCT_WITH_TIME ? 1 : 0;
  DataLogger *logger = config->dataLogger;
  const char *list = config->outputVarNames;
  if (list[0] == '\0') return nullptr;
  noteLoggerVariablesChanged();

  // A list that the start has checked: its count fits.
  const int32_t nameCount = static_cast<int32_t>(sxi_CountOutputNames(list).names);
  // Output logging begun again replaces the array, its variables staying on the logger's lists.
  void **outputs = sxi_NewOutputArray(config, nameCount);
  if (!outputs) return failOutputLogging(logger, errorStatus);
  sx_HeapFree(logger->outputLogVars);
  logger->numOutputLogVars = nameCount;
  logger->outputLogVars = outputs;

  int32_t logged = 0;
  const char *cursor = list;
  for (int32_t j = 0; j < nameCount; ++j) {
    const char *end = std::strchr(cursor, ',');
    if (!end) end = cursor + std::strlen(cursor);
    char name[VAR_NAME_SIZE];
    size_t length = static_cast<size_t>(end - cursor);
    if (length > VAR_NAME_SIZE - 1) length = VAR_NAME_SIZE - 1;
    std::memcpy(name, cursor, length);
    name[length] = '\0';
    cursor = *end ? end + 1 : end;
    if (nameCount > 1 && !config->outputSignalPtrs[j]) continue;

    const SignalInfo &info = config->outputSignalInfo[logged];
    void *created = nullptr;
    // With one name, its record describes every signal of the output, logged side by side;
    // with several, each record describes the one signal of its output.
    if (format == LOG_FORMAT_MATRIX)
      created =
          sxi_BuildSignalMatrix(config, {startTime, finalTime, stepSize}, name, info,
                                nameCount == 1 ? info.numSignals : 1, config->maxRows, errorStatus);
    else
      created =
          sx_CreateStructLogVar(config, startTime, finalTime, stepSize, errorStatus, name, logTime,
                                config->maxRows, config->decimation, stepSize, &info, nullptr);
    if (!created) return failOutputLogging(logger, errorStatus);
    logger->outputLogVars[logged++] = created;
  }
  return nullptr;
}
} // namespace

OutputNameCount sxi_CountOutputNames(const char *list) {
  OutputNameCount count{0, 0};
  if (list[0] == '\0') return count;
  count.names = 1;
  bool nameIsEmpty = true;
  for (const char *c = list;; ++c) {
    if (*c == ',' || *c == '\0') {
      if (nameIsEmpty && count.firstEmpty == 0) count.firstEmpty = count.names;
      if (*c == '\0') return count;
      ++count.names;
      nameIsEmpty = true;
    } else {
      nameIsEmpty = false;
    }
  }
}

void sxi_FreeOutputArrays(DataLogger *logger) {
  sx_HeapFree(logger->outputLogVars);
  logger->outputLogVars = nullptr;
  logger->numOutputLogVars = 0;
}
