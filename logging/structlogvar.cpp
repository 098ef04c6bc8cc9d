// Structure log variables: creation with their time, signals and block-name members, the
// per-step signal appends and the release of a list of them.
#include "logging/structlogvar.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/private/elements.h"
#include "logging/private/entries.h"
#include "logging/private/errorstatus.h"
#include "logging/private/logvarbuild.h"
#include "logging/private/sizes.h"

namespace {
// Samples up to this size are preprocessed in a buffer on the stack, so that the common
// append allocates nothing.
constexpr size_t stackScratchBytes = 256;

// An empty 0 x 0 double named "time", for structures logged without time.
LogVariable *newTimePlaceholder() {
  // A single zeroed block with no data buffer behind it, which is why sx_DestroyStructLogVars
  // releases it with a plain sx_HeapFree and not as a chain.
  auto *placeholder = static_cast<LogVariable *>(sx_HeapAllocZeroed(1, sizeof(LogVariable)));
  if (!placeholder) return nullptr;
  sxi_DescribeDoubleEntry(&placeholder->entry, "time", 0, 0, nullptr);
  return placeholder;
}

// Room for one incoming sample: the signal's width, and never less than the append reads.
bool scratchBytes(int32_t width, const LogVariable *var, size_t &bytes) {
  // A negative count cast to size_t would become a huge size, so it is refused here, and the
  // caller ends the program on false.
  if (width < 0 || var->entry.nCols < 0) return false;
  // A framed signal brings frameSize rows at once. With nCols 2, frameSize 3 and width 4, elements
  // becomes 6, which exceeds the width and stays; at 8 bytes an element the buffer is 48 bytes.
  size_t rows = var->entry.frameData && var->entry.frameSize > 0
                    ? static_cast<size_t>(var->entry.frameSize)
                    : 1;
  size_t elements = 0;
  if (!sxi_MultiplySizes(static_cast<size_t>(var->entry.nCols), rows, &elements)) return false;
  if (static_cast<size_t>(width) > elements) elements = static_cast<size_t>(width);
  return sxi_MultiplySizes(elements, sxi_InputElementWidth(var->entry), &bytes);
}

// Without its scratch buffer the sample would be lost and the structure's time and values
// would fall out of step, so this ends the program as a failed growth does.
[[noreturn]] void reportScratchFailure(const LogVariable *var, int32_t width, double bytes) {
  sxi_ExitOnMemoryFailure("    varName          = %s\n    nCols            = %d\n"
                          "    elementSize      = %lu\n    Scratch buffer   = %.16g\n\n",
                          var->entry.varName, width,
                          static_cast<unsigned long>(sxi_InputElementWidth(var->entry)), bytes);
}
} // namespace

StructLogVariable *sx_CreateStructLogVar(LoggingConfig *config, double startTime, double finalTime,
                                         double stepSize, const char **errorStatus,
                                         const char *varName, uint8_t logTime, int32_t maxRows,
                                         int32_t decimation, double sampleTime,
                                         const SignalInfo *info, const char *blockName) {
  errorStatus = sxi_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  // Zeroed memory leaves every member null, so a structure that fails halfway can go through the
  // same release as a complete one.
  auto *svar = static_cast<StructLogVariable *>(sx_HeapAllocZeroed(1, sizeof(StructLogVariable)));
  bool built = svar != nullptr;
  if (built) {
    // The time and signals fields count even when they are empty; a block name makes it 3.
    svar->numActiveFields = 2;
    sx_ApplyNameModifier(config, varName, svar->varName);
    svar->logTime = logTime;
    const Sizing sizing = {.maxRows = maxRows, .decimation = decimation, .sampleTime = sampleTime};
    svar->time = logTime ? sxi_BuildTimeLogVariable(config, {startTime, finalTime, stepSize},
                                                    sizing, "time", 0, errorStatus)
                         : newTimePlaceholder();
    built = svar->time != nullptr;
  }
  // Without info the signals part stays zeroed, and its null values list makes later appends log
  // no signals. The callee returns null for success, hence the comparison.
  if (built && info)
    built = sx_CreateStructLogSignals(config, startTime, finalTime, stepSize, errorStatus, svar,
                                      maxRows, decimation, sampleTime, info) == nullptr;
  if (built && blockName) {
    svar->blockName = sxi_NewTextEntries(1, &blockName, "blockName");
    built = svar->blockName != nullptr;
    if (built) ++svar->numActiveFields;
  }
  // Every failure ends here. svar may be null, and it is not linked yet, so its null next confines
  // the release to this one structure.
  if (!built) {
    std::fprintf(stderr, "*** Error creating log variable %s\n", varName);
    sxi_SetDefaultErrorStatus(errorStatus, sxi_MemoryAllocationError);
    sx_DestroyStructLogVars(svar);
    return nullptr;
  }
  // Linking comes last, so the logger's list never holds a half-built structure. Walking the
  // address of each link handles an empty list without a special case and keeps creation order.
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
  // When the size overflows, bytes holds no usable result, so the report gets a product computed
  // in double, which cannot wrap.
  if (!scratchBytes(width, var, bytes))
    reportScratchFailure(var, width,
                         static_cast<double>(width) * sxi_InputElementWidth(var->entry));
  alignas(std::max_align_t) unsigned char stackScratch[stackScratchBytes];
  void *scratch = stackScratch;
  // Exactly 256 bytes still fits the stack: 32 elements of 8 bytes stay there, 33 need 264 and go
  // to the heap.
  if (bytes > stackScratchBytes) {
    scratch = sx_HeapAllocZeroed(1, bytes);
    if (!scratch) reportScratchFailure(var, width, static_cast<double>(bytes));
  } else {
    // Cleared like the heap buffer, so that elements the preprocessing function leaves unwritten
    // are appended as zeros and not as stack leftovers.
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
  // The placeholder used without time logging has no buffer, so it must not be appended to.
  if (svar->logTime) sx_AppendToLogVar(svar->time, time, 0);
  const auto *sample = static_cast<const unsigned char *>(data);
  int32_t i = 0;
  for (LogVariable *values = svar->signals.values; values; values = values->next, ++i) {
    // The flags run parallel to the values list, so i has to advance with each node; a null table
    // means fixed sizes throughout.
    uint8_t variableSize = svar->signals.variableSize ? svar->signals.variableSize[i] : 0;
    sx_AppendToLogVar(values, sample, variableSize);
    // Samples are packed without gaps, so the step must match each signal's size: 3 columns of 8
    // bytes advance by 24, or 48 when complex.
    size_t bytes = static_cast<size_t>(values->entry.nCols) * values->entry.elementSize;
    sample += values->entry.complexFlag ? 2 * bytes : bytes;
  }
}

// Frees everything after first as well and does not touch whatever pointed at it, so a caller that
// took the list from a logger must clear that pointer itself.
void sx_DestroyStructLogVars(StructLogVariable *first) {
  while (first) {
    StructLogVariable *next = first->next;
    // logTime also records how time was allocated, so it must not change after creation.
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
