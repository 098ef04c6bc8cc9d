// The signals part of a structure log variable: the field-name tables, the fixed entry blocks
// built from a signal description (each one allocation), the field-name list and the release.
#include "logging/signals.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "logging/errorstatus.h"
#include "logging/heap.h"
#include "logging/structlogvar.h"

const FieldName sx_OutputFieldNamesVarSize[6] = {"values", "valueDimensions", "dimensions",
                                                 "label",  "title",           "plotStyle"};
const FieldName sx_StateFieldNamesVarSize[7] = {
    "values",    "valueDimensions", "dimensions",       "label",
    "blockName", "stateName",       "inReferencedModel"};
const FieldName sx_OutputFieldNames[5] = {"values", "dimensions", "label", "title", "plotStyle"};
const FieldName sx_StateFieldNames[6] = {"values",    "dimensions", "label",
                                         "blockName", "stateName",  "inReferencedModel"};

namespace {
const char *const memoryAllocationError = "Memory allocation error";

// The most fields a signal can have: values, valueDimensions, dimensions, label, title,
// plotStyle, blockName, stateName, inReferencedModel.
constexpr int maxFieldCount = 9;

bool addSizes(size_t &total, size_t more) {
  if (more > SIZE_MAX - total) return false;
  total += more;
  return true;
}

bool multiplySizes(size_t a, size_t b, size_t &product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  product = a * b;
  return true;
}

// A count read from the description; negative counts describe nothing that can be built.
bool readCount(int32_t value, size_t &count) {
  if (value < 0) return false;
  count = static_cast<size_t>(value);
  return true;
}

int32_t signalDimensionCount(const SignalInfo *info, int32_t i) {
  return info->numDims ? info->numDims[i] : 1;
}

// One allocation: entryCount zeroed entries, then elementCount elements aligned for their type.
template <typename Element>
LogEntry *allocateBlock(size_t entryCount, size_t elementCount, Element *&elements) {
  static_assert((alignof(Element) & (alignof(Element) - 1)) == 0, "alignments are powers of two");
  size_t offset = 0;
  size_t elementBytes = 0;
  size_t total = 0;
  if (!multiplySizes(entryCount, sizeof(LogEntry), offset)) return nullptr;
  if (!addSizes(offset, alignof(Element) - 1)) return nullptr;
  offset &= ~(alignof(Element) - 1);
  if (!multiplySizes(elementCount, sizeof(Element), elementBytes)) return nullptr;
  total = offset;
  if (!addSizes(total, elementBytes)) return nullptr;
  void *block = sx_HeapAllocZeroed(1, total);
  if (!block) return nullptr;
  elements = reinterpret_cast<Element *>(static_cast<unsigned char *>(block) + offset);
  return static_cast<LogEntry *>(block);
}

void nameEntry(LogEntry &entry, const char *name) {
  std::strncpy(entry.varName, name, VAR_NAME_SIZE - 1); // the block is zeroed: NUL-padded
}

void describeText(LogEntry &entry, const char *name, uint16_t *characters, int32_t length) {
  nameEntry(entry, name);
  entry.nRows = length > 0 ? 1 : 0;
  entry.nCols = length;
  entry.nDims = 1;
  entry.dimsStore[0] = length;
  entry.dims = entry.dimsStore;
  entry.realData = characters;
  entry.dataType = BUILTIN_INT16;
  entry.elementSize = 2;
  entry.arrayClass = CLASS_CHAR;
}

void describeNumbers(LogEntry &entry, const char *name, double *numbers, int32_t count) {
  nameEntry(entry, name);
  entry.nRows = 1;
  entry.nCols = count;
  entry.nDims = 1;
  entry.dimsStore[0] = count;
  entry.dims = entry.dimsStore;
  entry.realData = numbers;
  entry.dataType = BUILTIN_DOUBLE;
  entry.elementSize = 8;
  entry.arrayClass = CLASS_DOUBLE;
}

size_t textLength(const char *text) {
  return text ? std::strlen(text) : 0;
}

// Labels, block names and state names: n texts, each byte widened as an unsigned value.
LogEntry *buildTextBlock(size_t n, const char *const *texts, const char *name) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t length = textLength(texts[i]);
    if (length > INT32_MAX || !addSizes(total, length)) return nullptr;
  }
  uint16_t *characters = nullptr;
  LogEntry *block = allocateBlock(n, total, characters);
  if (!block) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    size_t length = textLength(texts[i]);
    for (size_t c = 0; c < length; ++c)
      characters[c] = static_cast<unsigned char>(texts[i][c]);
    describeText(block[i], name, characters, static_cast<int32_t>(length));
    characters += length;
  }
  return block;
}

// Titles: one text shared by n entries, each byte widened as a signed value. With title
// lengths each entry takes its own run of the text (cut where the text ends), else the whole.
LogEntry *buildTitleBlock(size_t n, const char *titles, const int32_t *titleLengths) {
  size_t length = std::strlen(titles);
  if (length > INT32_MAX) return nullptr;
  uint16_t *characters = nullptr;
  LogEntry *block = allocateBlock(n, length, characters);
  if (!block) return nullptr;
  for (size_t c = 0; c < length; ++c) {
    int16_t widened = static_cast<signed char>(titles[c]);
    characters[c] = static_cast<uint16_t>(widened);
  }
  size_t offset = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t entryLength = length;
    if (titleLengths) {
      entryLength = titleLengths[i] > 0 ? static_cast<size_t>(titleLengths[i]) : 0;
      if (entryLength > length - offset) entryLength = length - offset;
    }
    describeText(block[i], "title", characters + offset, static_cast<int32_t>(entryLength));
    if (titleLengths) offset += entryLength;
  }
  return block;
}

LogEntry *buildDimensionsBlock(const SignalInfo *info, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t count = 0;
    if (!readCount(signalDimensionCount(info, static_cast<int32_t>(i)), count)) return nullptr;
    if (!addSizes(total, count)) return nullptr;
  }
  double *numbers = nullptr;
  LogEntry *block = allocateBlock(n, total, numbers);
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
    if (!readCount(info->widths[i], width) || !addSizes(total, width)) return false;
  }
  double *numbers = nullptr;
  block = allocateBlock(n, total, numbers);
  if (!block) return false;
  for (size_t w = 0; w < total; ++w)
    numbers[w] = info->plotStyles[w];
  const int32_t *signalDims = info->dims;
  for (size_t i = 0; i < n; ++i) {
    LogEntry &entry = block[i];
    int32_t width = info->widths[i];
    int32_t dimensionCount = signalDimensionCount(info, static_cast<int32_t>(i));
    nameEntry(entry, "plotStyle");
    entry.nRows = width > 0 ? 1 : 0;
    entry.nCols = width;
    entry.nDims = dimensionCount;
    entry.realData = numbers;
    entry.dataType = BUILTIN_DOUBLE;
    entry.elementSize = 8;
    entry.arrayClass = CLASS_DOUBLE;
    size_t count = 0;
    if (!readCount(dimensionCount, count)) return false;
    if (count <= 2) {
      entry.dims = entry.dimsStore;
    } else {
      entry.dims = static_cast<int32_t *>(sx_HeapAlloc(count * sizeof(int32_t)));
      if (!entry.dims) return false;
    }
    std::memcpy(entry.dims, signalDims, count * sizeof(int32_t));
    signalDims += count;
    numbers += width;
  }
  return true;
}

LogEntry *buildReferencedModelBlock(const uint8_t *flags, size_t n) {
  double *numbers = nullptr;
  LogEntry *block = allocateBlock(n, n, numbers);
  if (!block) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    numbers[i] = flags[i];
    describeNumbers(block[i], "inReferencedModel", &numbers[i], 1);
    block[i].logicalFlag = LOGICAL_FLAG;
  }
  return block;
}

bool matchesTable(const FieldName *table, int tableSize, const char *const *names, int count) {
  if (tableSize != count) return false;
  for (int f = 0; f < count; ++f)
    if (std::strcmp(table[f], names[f]) != 0) return false;
  return true;
}

// Names the fields present, in the order the writer writes them: one of the four tables when
// it describes them exactly, else a list of the signals part's own.
bool chooseFieldNames(StructLogSignals &signals) {
  const char *names[maxFieldCount];
  int count = 0;
  names[count++] = "values";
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
  } tables[] = {{sx_OutputFieldNamesVarSize, 6},
                {sx_StateFieldNamesVarSize, 7},
                {sx_OutputFieldNames, 5},
                {sx_StateFieldNames, 6}};
  for (const auto &candidate : tables) {
    if (matchesTable(candidate.table, candidate.size, names, count)) {
      signals.fieldNames = candidate.table;
      return true;
    }
  }
  auto *built =
      static_cast<FieldName *>(sx_HeapAllocZeroed(static_cast<size_t>(count), FIELD_NAME_WIDTH));
  if (!built) return false;
  for (int f = 0; f < count; ++f)
    std::strncpy(built[f], names[f], FIELD_NAME_WIDTH - 1);
  signals.fieldNames = built;
  return true;
}

// One values log variable per signal, linked in signal order.
bool createValues(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                  const char **errorStatus, StructLogSignals &signals, int32_t maxRows,
                  int32_t decimation, double sampleTime, const SignalInfo *info,
                  bool anyVariableSize) {
  LogVariable **tail = &signals.values;
  size_t dimensionIndex = 0;
  for (int32_t i = 0; i < info->numSignals; ++i) {
    int32_t logValueDimensions = 0;
    if (anyVariableSize) logValueDimensions = info->variableSize[i] ? 2 : 1;
    LogVariable *var = sx_NewLogVariable(
        config, startTime, finalTime, stepSize, errorStatus, "values",
        info->dataTypes ? info->dataTypes[i] : BUILTIN_DOUBLE,
        info->conversions ? &info->conversions[i] : nullptr,
        info->complexSignals ? info->complexSignals[i] : 0,
        info->frameData ? info->frameData[i] : 0, info->widths[i], signalDimensionCount(info, i),
        info->dims + dimensionIndex, logValueDimensions,
        info->dimValuePtrs ? info->dimValuePtrs + dimensionIndex : nullptr,
        info->dimValueSizes ? info->dimValueSizes + dimensionIndex : nullptr, maxRows, decimation,
        sampleTime, 0);
    if (!var) return false;
    *tail = var;
    tail = &var->next;
    size_t count = 0;
    if (!readCount(signalDimensionCount(info, i), count)) return false;
    dimensionIndex += count;
  }
  return true;
}

bool buildSignals(LoggingConfig *config, double startTime, double finalTime, double stepSize,
                  const char **errorStatus, StructLogSignals &signals, int32_t maxRows,
                  int32_t decimation, double sampleTime, const SignalInfo *info) {
  size_t n = 0;
  if (!readCount(info->numSignals, n)) return false;
  bool anyVariableSize = false;
  for (size_t i = 0; info->variableSize && i < n; ++i)
    if (info->variableSize[i]) anyVariableSize = true;
  if (!createValues(config, startTime, finalTime, stepSize, errorStatus, signals, maxRows,
                    decimation, sampleTime, info, anyVariableSize))
    return false;
  signals.logValueDimensions = anyVariableSize ? 1 : 0;
  if (!(signals.dimensions = buildDimensionsBlock(info, n))) return false;
  if (info->labels && !(signals.label = buildTextBlock(n, info->labels, "label"))) return false;
  if (info->plotStyles && !buildPlotStyleBlock(info, n, signals.plotStyle)) return false;
  if (info->titles && !(signals.title = buildTitleBlock(n, info->titles, info->titleLengths)))
    return false;
  if (info->blockNames && !(signals.blockName = buildTextBlock(n, info->blockNames, "blockName")))
    return false;
  if (info->stateNames && !(signals.stateName = buildTextBlock(n, info->stateNames, "stateName")))
    return false;
  if (info->inReferencedModelFlags &&
      !(signals.inReferencedModel = buildReferencedModelBlock(info->inReferencedModelFlags, n)))
    return false;
  return chooseFieldNames(signals);
}
} // namespace

const char *sx_CreateStructLogSignals(LoggingConfig *config, double startTime, double finalTime,
                                      double stepSize, const char **errorStatus,
                                      StructLogVariable *svar, int32_t maxRows, int32_t decimation,
                                      double sampleTime, const SignalInfo *info) {
  errorStatus = sx_ErrorStatusSlot(errorStatus);
  *errorStatus = nullptr;
  StructLogSignals &signals = svar->signals;
  if (!info) return nullptr;
  signals.numActiveFields = 1;
  signals.numSignals = info->numSignals;
  signals.variableSize = info->variableSize;
  if (buildSignals(config, startTime, finalTime, stepSize, errorStatus, signals, maxRows,
                   decimation, sampleTime, info))
    return nullptr;
  std::fprintf(stderr, "*** Error creating signals structure in the struct log variable %s\n",
               svar->varName);
  if (!*errorStatus) *errorStatus = memoryAllocationError;
  sx_FreeStructLogSignals(&signals);
  return *errorStatus;
}

void sx_FreeStructLogSignals(StructLogSignals *signals) {
  sx_FreeLogVarChain(signals->values);
  signals->values = nullptr;
  if (signals->plotStyle) {
    for (int32_t i = 0; i < signals->numSignals; ++i) {
      LogEntry &entry = signals->plotStyle[i];
      if (entry.dims != entry.dimsStore) sx_HeapFree(entry.dims);
    }
  }
  LogEntry **blocks[] = {
      &signals->label,     &signals->plotStyle, &signals->dimensions,       &signals->title,
      &signals->blockName, &signals->stateName, &signals->inReferencedModel};
  for (LogEntry **block : blocks) {
    sx_HeapFree(*block);
    *block = nullptr;
  }
  // A list that is not one of the static tables was built by chooseFieldNames for this part.
  if (!sx_IsStaticFieldNameTable(signals->fieldNames))
    sx_HeapFree(const_cast<FieldName *>(signals->fieldNames));
  signals->fieldNames = nullptr;
}

uint8_t sx_IsStaticFieldNameTable(const FieldName *fieldNames) {
  return fieldNames == sx_OutputFieldNamesVarSize || fieldNames == sx_StateFieldNamesVarSize ||
         fieldNames == sx_OutputFieldNames || fieldNames == sx_StateFieldNames;
}
