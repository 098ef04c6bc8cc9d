// Structure log variables: creation with their time, signals and block-name members, the
// per-step signal appends and the release of a list of them.
#include "logging/structlogvar.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/append.h"
#include "logging/errorstatus.h"
#include "logging/heap.h"
#include "logging/logconfig.h"

namespace {
const char *const memoryAllocationError = "Memory allocation error";

// Samples up to this size are preprocessed in a buffer on the stack, so that the common
// append allocates nothing.
constexpr size_t stackScratchBytes = 256;

// An empty 0 x 0 double named "time", for structures logged without time.
LogVariable *newTimePlaceholder() {
  auto *placeholder = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  if (!placeholder) return nullptr;
  LogEntry &entry = placeholder->entry;
  std::strcpy(entry.varName, "time");
  entry.dims = entry.dimsStore;
  entry.dataType = BUILTIN_DOUBLE;
  entry.elementSize = 8;
  entry.arrayClass = CLASS_DOUBLE;
  return placeholder;
}

// One allocation: the entry, then the text's bytes widened as unsigned values.
LogEntry *newBlockNameEntry(const char *text) {
  size_t length = std::strlen(text);
  if (length > INT32_MAX) return nullptr;
  size_t charactersAt = (sizeof(LogEntry) + alignof(uint16_t) - 1) & ~(alignof(uint16_t) - 1);
  if (length > (SIZE_MAX - charactersAt) / sizeof(uint16_t)) return nullptr;
  void *block = sx_HeapAllocZeroed(1, charactersAt + length * sizeof(uint16_t));
  if (!block) return nullptr;
  auto *entry = static_cast<LogEntry *>(block);
  auto *characters =
      reinterpret_cast<uint16_t *>(static_cast<unsigned char *>(block) + charactersAt);
  for (size_t c = 0; c < length; ++c)
    characters[c] = static_cast<unsigned char>(text[c]);
  std::strcpy(entry->varName, "blockName");
  entry->nRows = length > 0 ? 1 : 0;
  entry->nCols = static_cast<int32_t>(length);
  entry->nDims = 1;
  entry->dimsStore[0] = entry->nCols;
  entry->dims = entry->dimsStore;
  entry->realData = characters;
  entry->dataType = BUILTIN_INT16;
  entry->elementSize = 2;
  entry->arrayClass = CLASS_CHAR;
  return entry;
}

// Bytes of one incoming element of var, as the append reads it.
size_t inputElementWidth(const LogVariable *var) {
  const LogEntry &entry = var->entry;
  const TypeConversion &conversion = entry.conversion;
  bool complex = entry.complexFlag != 0;
  if (!conversion.needsConversion)
    return complex ? sx_ComplexTypeSize(entry.dataType) : entry.elementSize;
  bool multiWord = conversion.chunkCount > 1 || conversion.storedTypeId < BUILTIN_DOUBLE ||
                   conversion.storedTypeId > BUILTIN_BOOLEAN;
  if (multiWord) {
    size_t bits = conversion.chunkBits > 0 ? static_cast<size_t>(conversion.chunkBits) : 0;
    size_t chunks = conversion.chunkCount > 0 ? static_cast<size_t>(conversion.chunkCount) : 0;
    size_t bytes = bits * chunks / 8; // both come from 32-bit values: no overflow in size_t
    return complex ? 2 * bytes : bytes;
  }
  return complex ? sx_ComplexTypeSize(conversion.storedTypeId)
                 : sx_TypeSize(conversion.storedTypeId);
}

// Room for one incoming sample: the signal's width, and never less than the append reads.
bool scratchBytes(int32_t width, const LogVariable *var, size_t &bytes) {
  if (width < 0 || var->entry.nCols < 0) return false;
  size_t rows = var->entry.frameData && var->entry.frameSize > 0
                    ? static_cast<size_t>(var->entry.frameSize)
                    : 1;
  size_t elements = static_cast<size_t>(var->entry.nCols);
  if (elements > SIZE_MAX / rows) return false;
  elements *= rows;
  if (static_cast<size_t>(width) > elements) elements = static_cast<size_t>(width);
  size_t elementWidth = inputElementWidth(var);
  if (elementWidth != 0 && elements > SIZE_MAX / elementWidth) return false;
  bytes = elements * elementWidth;
  return true;
}

// Without its scratch buffer the sample would be lost and the structure's time and values
// would fall out of step, so this ends the program as a failed growth does.
[[noreturn]] void reportScratchFailure(const LogVariable *var, int32_t width, double bytes) {
  std::fprintf(stderr, "*** Memory allocation error.\n");
  std::fprintf(stderr,
               "    varName          = %s\n    nCols            = %d\n"
               "    elementSize      = %lu\n    Scratch buffer   = %.16g\n\n",
               var->entry.varName, width, static_cast<unsigned long>(inputElementWidth(var)),
               bytes);
  std::exit(1);
}
} // namespace

StructLogVariable *sx_CreateStructLogVar(LoggingConfig *config, double startTime, double finalTime,
                                         double stepSize, const char **errorStatus,
                                         const char *varName, uint8_t logTime, int32_t maxRows,
                                         int32_t decimation, double sampleTime,
                                         const SignalInfo *info, const char *blockName) {
  errorStatus = sx_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  auto *svar = static_cast<StructLogVariable *>(sx_HeapAllocZeroed(1, sizeof(StructLogVariable)));
  bool built = svar != nullptr;
  if (built) {
    svar->numActiveFields = 2;
    sx_ApplyNameModifier(config, varName, svar->varName);
    svar->logTime = logTime;
    if (logTime) {
      const int32_t timeDims[1] = {1};
      svar->time = sx_NewLogVariable(config, startTime, finalTime, stepSize, errorStatus, "time",
                                     BUILTIN_DOUBLE, nullptr, 0, 0, 1, 1, timeDims, 0, nullptr,
                                     nullptr, maxRows, decimation, sampleTime, 0);
    } else {
      svar->time = newTimePlaceholder();
    }
    built = svar->time != nullptr;
  }
  if (built && info)
    built = sx_CreateStructLogSignals(config, startTime, finalTime, stepSize, errorStatus, svar,
                                      maxRows, decimation, sampleTime, info) == nullptr;
  if (built && blockName) {
    svar->blockName = newBlockNameEntry(blockName);
    built = svar->blockName != nullptr;
    if (built) ++svar->numActiveFields;
  }
  if (!built) {
    std::fprintf(stderr, "*** Error creating log variable %s\n", varName);
    if (!*errorStatus) *errorStatus = memoryAllocationError;
    sx_DestroyStructLogVars(svar);
    return nullptr;
  }
  if (config && config->dataLogger) { // without a logger the caller keeps the structure
    StructLogVariable **tail = &config->dataLogger->structLogVarList;
    while (*tail)
      tail = &(*tail)->next;
    *tail = svar;
  }
  return svar;
}

StructLogVariable *sx_CreateStructLogVariable(LoggingConfig *config, double startTime,
                                              double finalTime, double stepSize,
                                              const char **errorStatus, const char *varName,
                                              uint8_t logTime, int32_t maxRows, int32_t decimation,
                                              double sampleTime, const SignalInfo *info,
                                              const char *blockName) {
  return sx_CreateStructLogVar(config, startTime, finalTime, stepSize, errorStatus, varName,
                               logTime, maxRows, decimation, sampleTime, info, blockName);
}

void sx_AppendSignal(const SignalInfo *info, int32_t index, LogVariable *var, const void *data,
                     uint8_t isVariableSize) {
  int32_t k = index == -1 ? 0 : index;
  PreprocessFn preprocess = info->preprocessFns ? info->preprocessFns[k] : nullptr;
  if (!preprocess) {
    sx_AppendToLogVar(var, data, isVariableSize);
    return;
  }
  int32_t width = info->widths[k];
  size_t bytes = 0;
  if (!scratchBytes(width, var, bytes))
    reportScratchFailure(var, width, static_cast<double>(width) * inputElementWidth(var));
  alignas(std::max_align_t) unsigned char stackScratch[stackScratchBytes];
  void *scratch = stackScratch;
  if (bytes > stackScratchBytes) {
    scratch = sx_HeapAllocZeroed(1, bytes);
    if (!scratch) reportScratchFailure(var, width, static_cast<double>(bytes));
  } else {
    std::memset(stackScratch, 0, bytes);
  }
  preprocess(scratch, data);
  sx_AppendToLogVar(var, scratch, isVariableSize);
  if (scratch != stackScratch) sx_HeapFree(scratch);
}

void sx_AppendSingleSignal(SignalInfo info, LogVariable *var, const void *data,
                           uint8_t isVariableSize) {
  sx_AppendSignal(&info, -1, var, data, isVariableSize);
}

void sx_AppendToStructLogVar(StructLogVariable *svar, const void *time, const void *data) {
  if (svar->logTime) sx_AppendToLogVar(svar->time, time, 0);
  const auto *sample = static_cast<const unsigned char *>(data);
  int32_t i = 0;
  for (LogVariable *values = svar->signals.values; values; values = values->next, ++i) {
    uint8_t variableSize = svar->signals.variableSize ? svar->signals.variableSize[i] : 0;
    sx_AppendToLogVar(values, sample, variableSize);
    size_t bytes = static_cast<size_t>(values->entry.nCols) * values->entry.elementSize;
    sample += values->entry.complexFlag ? 2 * bytes : bytes;
  }
}

void sx_DestroyStructLogVars(StructLogVariable *first) {
  while (first) {
    StructLogVariable *next = first->next;
    if (first->logTime)
      sx_FreeLogVarChain(first->time);
    else
      sx_HeapFree(first->time);
    sx_FreeStructLogSignals(&first->signals);
    sx_HeapFree(first->blockName);
    sx_HeapFree(first);
    first = next;
  }
}
