// The signals part of a structure log variable: the field-name tables, the fixed entry blocks
// built from a signal description (each one allocation), the field-name list and the release.
#include "logging/signals.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/heap.h"
#include "logging/private/entries.h"
#include "logging/private/errorstatus.h"
#include "logging/private/logvarbuild.h"
#include "logging/private/sizes.h"
#include "logging/structlogvar.h"

// Each table lists its fields in the order chooseFieldNames collects them, since matchesTable
// compares position by position. A table in another order would match nothing, and those signals
// would get a heap-built list instead.
const FieldName sxi_OutputFieldNamesVarSize[6] = {"values", "valueDimensions", "dimensions",
                                                  "label",  "title",           "plotStyle"};
const FieldName sxi_StateFieldNamesVarSize[7] = {
    "values",    "valueDimensions", "dimensions",       "label",
    "blockName", "stateName",       "inReferencedModel"};
const FieldName sxi_OutputFieldNames[5] = {"values", "dimensions", "label", "title", "plotStyle"};
const FieldName sxi_StateFieldNames[6] = {"values",    "dimensions", "label",
                                          "blockName", "stateName",  "inReferencedModel"};

namespace {
// The most fields a signal can have: values, valueDimensions, dimensions, label, title,
// plotStyle, blockName, stateName, inReferencedModel.
constexpr int maxFieldCount = 9;

// A count read from the description; negative counts describe nothing that can be built.
bool readCount(int32_t value, size_t &count) {
  // Refused before the cast: -1 would otherwise become the largest size_t.
  if (value < 0) return false;
  count = static_cast<size_t>(value);
  return true;
}

// Without a numDims array each signal has one dimension, so dims then holds one number per signal.
int32_t signalDimensionCount(const SignalInfo *info, int32_t i) {
  return info->numDims ? info->numDims[i] : 1;
}

// A row of count doubles with its dimension list.
void describeNumbers(LogEntry &entry, const char *name, double *numbers, int32_t count) {
  sxi_DescribeDoubleEntry(&entry, name, 1, count, numbers);
  // Set after the call above, which leaves the entry without a dimension list.
  entry.nDims = 1;
  entry.dimsStore[0] = count;
}

// Titles: one text shared by n entries, each byte widened as a signed value. With title
// lengths each entry takes its own run of the text (cut where the text ends), else the whole.
LogEntry *buildTitleBlock(size_t n, const char *titles, const int32_t *titleLengths) {
  size_t length = std::strlen(titles);
  // Entry lengths are 32-bit, so this bound keeps the cast of entryLength below exact.
  if (length > INT32_MAX) return nullptr;
  uint16_t *characters = nullptr;
  LogEntry *block = sxi_NewEntryBlock(n, length, &characters);
  if (!block) return nullptr;
  for (size_t c = 0; c < length; ++c) {
    // Sign extension shows for bytes above 127: 0xE9 is stored as 0xFFE9, whereas the labels,
    // widened as unsigned, would hold 0x00E9.
    int16_t widened = static_cast<signed char>(titles[c]);
    characters[c] = static_cast<uint16_t>(widened);
  }
  // The offset never passes length, so length - offset cannot wrap. With an 11-character text and
  // titleLengths {5, 10, 4}, the entries take 5, 6 and 0 characters.
  size_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t entryLength = length;
    if (titleLengths) {
      entryLength = titleLengths[i] > 0 ? static_cast<size_t>(titleLengths[i]) : 0;
      if (entryLength > length - offset) entryLength = length - offset;
    }
    sxi_DescribeTextEntry(&block[i], "title", characters + offset,
                          static_cast<int32_t>(entryLength));
    // Without lengths the offset stays 0, and all entries point at the same characters in the
    // block.
    if (titleLengths) offset += entryLength;
  }
  return block;
}

// Counts first, then fills, because entries and numbers share one allocation. With numDims {1, 2}
// and dims {3, 2, 4}, total is 3; the first entry gets 3, the second 2 and 4.
LogEntry *buildDimensionsBlock(const SignalInfo *info, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t count = 0;
    if (!readCount(signalDimensionCount(info, static_cast<int32_t>(i)), count)) return nullptr;
    if (!sxi_AddSize(&total, count)) return nullptr;
  }
  double *numbers = nullptr;
  LogEntry *block = sxi_NewEntryBlock(n, total, &numbers);
  if (!block) return nullptr;
  for (size_t d = 0; d < total; ++d)
    numbers[d] = info->dims[d];
  for (size_t i = 0; i < n; ++i) {
    int32_t count = signalDimensionCount(info, static_cast<int32_t>(i));
    describeNumbers(block[i], "dimensions", numbers, count);
    numbers += count;
  }
  return block;
}

// Plot styles: widths[i] codes per signal, shaped by the signal's maximum dimensions. A
// dimension list longer than the inline storage is an allocation of the entry's own.
bool buildPlotStyleBlock(const SignalInfo *info, size_t n, LogEntry *&block) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t width = 0;
    if (!readCount(info->widths[i], width) || !sxi_AddSize(&total, width)) return false;
  }
  double *numbers = nullptr;
  // The block goes straight into the caller's field, so after a later failure
  // sx_FreeStructLogSignals can still reach it and the dimension lists already allocated.
  block = sxi_NewEntryBlock(n, total, &numbers);
  if (!block) return false;
  for (size_t w = 0; w < total; ++w)
    numbers[w] = info->plotStyles[w];
  const int32_t *signalDims = info->dims;
  for (size_t i = 0; i < n; ++i) {
    LogEntry &entry = block[i];
    int32_t width = info->widths[i];
    int32_t dimensionCount = signalDimensionCount(info, static_cast<int32_t>(i));
    // A signal of width 0 becomes a 0 x 0 entry. The dimension count is set afterwards because
    // this call clears it.
    sxi_DescribeDoubleEntry(&entry, "plotStyle", width > 0 ? 1 : 0, width, numbers);
    entry.nDims = dimensionCount;
    size_t count = 0;
    if (!readCount(dimensionCount, count)) return false;
    if (count <= 2) {
      entry.dims = entry.dimsStore;
    } else {
      entry.dims = static_cast<int32_t *>(sx_HeapAlloc(count * sizeof(int32_t)));
      if (!entry.dims) return false;
    }
    std::memcpy(entry.dims, signalDims, count * sizeof(int32_t));
    // The two cursors advance by different amounts: a 2 x 3 signal of width 6 uses two dimensions
    // but six codes.
    signalDims += count;
    numbers += width;
  }
  return true;
}

// One double per signal, each described as a single logical value. The logical flag is set last,
// since describing an entry marks it as not logical.
LogEntry *buildReferencedModelBlock(const uint8_t *flags, size_t n) {
  double *numbers = nullptr;
  LogEntry *block = sxi_NewEntryBlock(n, n, &numbers);
  if (!block) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    numbers[i] = flags[i];
    describeNumbers(block[i], "inReferencedModel", &numbers[i], 1);
    block[i].logicalFlag = LOGICAL_FLAG;
  }
  return block;
}

bool matchesTable(const FieldName *table, int tableSize, const char *const *names, int count) {
  // Comparing sizes first keeps the loop within both lists.
  if (tableSize != count) return false;
  for (int f = 0; f < count; ++f)
    if (std::strcmp(table[f], names[f]) != 0) return false;
  return true;
}

// Names the fields present, in the order the writer writes them: one of the four tables when
// it describes them exactly, else a list of the signals part's own.
bool chooseFieldNames(StructLogSignals &signals) {
  // Holds one slot for each name that can be added below; a further field needs maxFieldCount
  // raised with it.
  const char *names[maxFieldCount];
  int count = 0;
  names[count++] = "values";
  // Reads the flag that buildSignals sets, and the tests below read the block pointers, so this
  // must run after all of them are in place.
  if (signals.logValueDimensions) names[count++] = "valueDimensions";
  names[count++] = "dimensions";
  if (signals.label) names[count++] = "label";
  if (signals.title) names[count++] = "title";
  if (signals.plotStyle) names[count++] = "plotStyle";
  if (signals.blockName) names[count++] = "blockName";
  if (signals.stateName) names[count++] = "stateName";
  if (signals.inReferencedModel) names[count++] = "inReferencedModel";
  signals.numActiveFields = count;

  static const struct {
    const FieldName *table;
    int size;
  } tables[] = {{sxi_OutputFieldNamesVarSize, 6},
                {sxi_StateFieldNamesVarSize, 7},
                {sxi_OutputFieldNames, 5},
                {sxi_StateFieldNames, 6}};
  // Size alone does not decide: the variable-size output table and the fixed-size state table both
  // have six names, so the texts are compared too.
  for (const auto &candidate : tables) {
    if (matchesTable(candidate.table, candidate.size, names, count)) {
      signals.fieldNames = candidate.table;
      return true;
    }
  }
  auto *built =
      static_cast<FieldName *>(sx_HeapAllocZeroed(static_cast<size_t>(count), FIELD_NAME_WIDTH));
  if (!built) return false;
  // At most FIELD_NAME_WIDTH - 1 characters are copied into zeroed memory, so each name keeps its
  // terminator.
  for (int f = 0; f < count; ++f)
    std::strncpy(built[f], names[f], FIELD_NAME_WIDTH - 1);
  signals.fieldNames = built;
  return true;
}

// One values log variable per signal, linked in signal order.
bool createValues(LoggingConfig *config, const RunSpan &span, const Sizing &sizing,
                  const char **errorStatus, StructLogSignals &signals, const SignalInfo *info,
                  bool anyVariableSize) {
  // Each variable is linked as soon as it exists, so if a later signal fails, the ones already
  // built hang from signals.values and are released with it.
  LogVariable **tail = &signals.values;
  size_t dimensionIndex = 0;
  for (int32_t i = 0; i < info->numSignals; ++i) {
    int32_t logValueDimensions = 0;
    // With variableSize {0, 1, 0} the signals get 1, 2, 1; when none varies, all get 0 and the
    // array, which may be null, is not read here.
    if (anyVariableSize) logValueDimensions = info->variableSize[i] ? 2 : 1;
    // A missing optional array means double, unconverted, real and not frame data. The dims and
    // dimValue arrays are indexed by dimension, the others by signal.
    const MatrixShape shape = {
        .dataType = info->dataTypes ? info->dataTypes[i] : BUILTIN_DOUBLE,
        .conversion = info->conversions ? &info->conversions[i] : nullptr,
        .complex = info->complexSignals ? info->complexSignals[i] : 0,
        .frameData = info->frameData ? info->frameData[i] : 0,
        .nCols = info->widths[i],
        .nDims = signalDimensionCount(info, i),
        .dims = info->dims + dimensionIndex,
        .logValueDimensions = logValueDimensions,
        .dimValuePtrs = info->dimValuePtrs ? info->dimValuePtrs + dimensionIndex : nullptr,
        .dimValueSizes = info->dimValueSizes ? info->dimValueSizes + dimensionIndex : nullptr};
    // inLoggerList keeps its default of 0: the variable stays off the data logger's list and
    // belongs to this chain, which sx_FreeStructLogSignals frees.
    LogVariable *var = sxi_BuildLogVariable(
        config, {.span = span, .varName = "values", .shape = shape, .sizing = sizing}, errorStatus);
    if (!var) return false;
    *tail = var;
    tail = &var->next;
    size_t count = 0;
    if (!readCount(signalDimensionCount(info, i), count)) return false;
    // With numDims {2, 1, 3} the signals' dimensions start at 0, 2 and 3.
    dimensionIndex += count;
  }
  return true;
}

// Stops at the first failure and returns false without cleaning up: what was built stays in
// signals for sx_CreateStructLogSignals to release. Optional parts are built only where the
// description has their array.
bool buildSignals(LoggingConfig *config, const RunSpan &span, const Sizing &sizing,
                  const char **errorStatus, StructLogSignals &signals, const SignalInfo *info) {
  size_t n = 0;
  if (!readCount(info->numSignals, n)) return false;
  bool anyVariableSize = false;
  // A null variableSize ends the loop at once, leaving every signal fixed-size.
  for (size_t i = 0; info->variableSize && i < n; ++i)
    if (info->variableSize[i]) anyVariableSize = true;
  if (!createValues(config, span, sizing, errorStatus, signals, info, anyVariableSize))
    return false;
  signals.logValueDimensions = anyVariableSize ? 1 : 0;
  if (!(signals.dimensions = buildDimensionsBlock(info, n))) return false;
  if (info->labels && !(signals.label = sxi_NewTextEntries(n, info->labels, "label"))) return false;
  if (info->plotStyles && !buildPlotStyleBlock(info, n, signals.plotStyle)) return false;
  if (info->titles && !(signals.title = buildTitleBlock(n, info->titles, info->titleLengths)))
    return false;
  if (info->blockNames &&
      !(signals.blockName = sxi_NewTextEntries(n, info->blockNames, "blockName")))
    return false;
  if (info->stateNames &&
      !(signals.stateName = sxi_NewTextEntries(n, info->stateNames, "stateName")))
    return false;
  if (info->inReferencedModelFlags &&
      !(signals.inReferencedModel = buildReferencedModelBlock(info->inReferencedModelFlags, n)))
    return false;
  // Comes last, because the names depend on which parts now exist.
  return chooseFieldNames(signals);
}
} // namespace

const char *sx_CreateStructLogSignals(LoggingConfig *config, double startTime, double finalTime,
                                      double stepSize, const char **errorStatus,
                                      StructLogVariable *svar, int32_t maxRows, int32_t decimation,
                                      double sampleTime, const SignalInfo *info) {
  errorStatus = sxi_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  StructLogSignals &signals = svar->signals;
  // Without a description there is nothing to build: null, the success result, is returned and the
  // signals part is left as it was.
  if (!info) return nullptr;
  signals.numActiveFields = 1;
  // Set before anything is built, since the release uses it to walk the plot-style entries after a
  // partial build.
  signals.numSignals = info->numSignals;
  // Only the address is kept; the release does not free this array, so it remains the
  // description's.
  signals.variableSize = info->variableSize;
  const Sizing sizing = {.maxRows = maxRows, .decimation = decimation, .sampleTime = sampleTime};
  if (buildSignals(config, {startTime, finalTime, stepSize}, sizing, errorStatus, signals, info))
    return nullptr;
  std::fprintf(stderr, "*** Error creating signals structure in the struct log variable %s\n",
               svar->varName);
  // A status text left by a failed variable build is kept; the memory error fills the slot only
  // when it is still empty.
  const char *failure = sxi_SetDefaultErrorStatus(errorStatus, sxi_MemoryAllocationError);
  sx_FreeStructLogSignals(&signals);
  return failure;
}

// Also releases a partly built signals part. Extra dimension lists go before the blocks, because
// the pointers to them are stored in the plot-style entries.
void sx_FreeStructLogSignals(StructLogSignals *signals) {
  sx_FreeLogVarChain(signals->values);
  signals->values = nullptr;
  if (signals->plotStyle) {
    for (int32_t i = 0; i < signals->numSignals; ++i) {
      LogEntry &entry = signals->plotStyle[i];
      // A list in dimsStore lies inside the block and goes with it; only a separately allocated
      // one, for more than two dimensions, is freed here.
      if (entry.dims != entry.dimsStore) sx_HeapFree(entry.dims);
    }
  }
  LogEntry **blocks[] = {
      &signals->label,     &signals->plotStyle, &signals->dimensions,       &signals->title,
      &signals->blockName, &signals->stateName, &signals->inReferencedModel};
  for (LogEntry **block : blocks) {
    // Entries and their data share one allocation, so one free per block is enough.
    sx_HeapFree(*block);
    *block = nullptr;
  }
  // A list that is not one of the static tables was built by chooseFieldNames for this part.
  if (!sxi_IsStaticFieldNameTable(signals->fieldNames))
    sx_HeapFree(const_cast<FieldName *>(signals->fieldNames));
  signals->fieldNames = nullptr;
}

// Compares addresses, not texts: a heap-built list is told apart from the tables whatever names it
// holds, and so gets freed.
uint8_t sxi_IsStaticFieldNameTable(const FieldName *fieldNames) {
  return fieldNames == sxi_OutputFieldNamesVarSize || fieldNames == sxi_StateFieldNamesVarSize ||
         fieldNames == sxi_OutputFieldNames || fieldNames == sxi_StateFieldNames;
}
