// Compile-time layout checks of the logging records: each record is compared, field by field,
// with a twin written out from its field list (types and order), so that a field added,
// dropped or moved breaks the build. The twins are the records as a caller written in C sees
// them; offsets and sizes must agree on every platform the library builds for.
#include <cstddef>
#include <cstdint>

#include "logging/append.h"
#include "logging/datatypes.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {

// Same offset and same size of one field.
#define SAME_FIELD(Record, Twin, field)                                                            \
  static_assert(offsetof(Record, field) == offsetof(Twin, field), #Record "." #field " offset");   \
  static_assert(sizeof(Record::field) == sizeof(Twin::field), #Record "." #field " size")

// A field of the part a record begins with (LogVariable's leading entry).
#define SAME_LEADING_FIELD(Record, part, Part, Twin, field)                                        \
  static_assert(offsetof(Record, part) + offsetof(Part, field) == offsetof(Twin, field),           \
                #Record "." #field " offset");                                                     \
  static_assert(sizeof(Part::field) == sizeof(Twin::field), #Record "." #field " size")

// Complements the offset checks: a field appended after the last one moves none of the others, so
// only a larger total size can show it.
#define SAME_SIZE(Record, Twin) static_assert(sizeof(Record) == sizeof(Twin), #Record " size")

// Where double is aligned to 8 bytes, the six leading integers fill bytes 0 to 23, slope starts at
// 24, exponent at 32, and 4 bytes of padding put bias at 40, 48 bytes in all. The twin has to be
// complete before LogEntryTwin, which holds one by value.
struct TypeConversionTwin {
  int32_t needsConversion;
  int32_t loggedTypeId;
  int32_t storedTypeId;
  int32_t chunkBits;
  int32_t chunkCount;
  int32_t isSigned;
  double slope;
  int32_t exponent;
  double bias;
};
SAME_SIZE(TypeConversion, TypeConversionTwin);
// Offsets are looked up by field name, so a swap of two fields of equal width is caught although
// the size stays the same: with needsConversion and loggedTypeId exchanged in the record, offsets
// 0 and 4 would no longer match.
SAME_FIELD(TypeConversion, TypeConversionTwin, needsConversion);
SAME_FIELD(TypeConversion, TypeConversionTwin, loggedTypeId);
SAME_FIELD(TypeConversion, TypeConversionTwin, storedTypeId);
SAME_FIELD(TypeConversion, TypeConversionTwin, chunkBits);
SAME_FIELD(TypeConversion, TypeConversionTwin, chunkCount);
SAME_FIELD(TypeConversion, TypeConversionTwin, isSigned);
SAME_FIELD(TypeConversion, TypeConversionTwin, slope);
SAME_FIELD(TypeConversion, TypeConversionTwin, exponent);
SAME_FIELD(TypeConversion, TypeConversionTwin, bias);

// The entry records of a structure log variable: a log variable's fields from varName through
// frameSize.
struct LogEntryTwin {
  // The length is written as a number, so the twin does not silently follow a change of the
  // record's own array length.
  char varName[64];
  int32_t nRows;
  int32_t nCols;
  int32_t nDims;
  int32_t dimsStore[2];
  // May point at dimsStore in the same record, so a plain copy of a record still points into the
  // original; Copy in invariants_test.cpp redirects it for that reason. The store holds two sizes,
  // so three dimensions need an array elsewhere.
  int32_t *dims;
  void *realData;
  void *imagData;
  int32_t dataType;
  // The twins repeat the field's type instead of a byte count, so that width and alignment follow
  // the platform on both sides of a check.
  size_t elementSize;
  TypeConversionTwin conversion;
  int32_t arrayClass;
  int32_t logicalFlag;
  int32_t complexFlag;
  int32_t frameData;
  int32_t frameSize;
};
SAME_SIZE(LogEntry, LogEntryTwin);
SAME_FIELD(LogEntry, LogEntryTwin, varName);
SAME_FIELD(LogEntry, LogEntryTwin, nRows);
SAME_FIELD(LogEntry, LogEntryTwin, nCols);
SAME_FIELD(LogEntry, LogEntryTwin, nDims);
SAME_FIELD(LogEntry, LogEntryTwin, dimsStore);
SAME_FIELD(LogEntry, LogEntryTwin, dims);
SAME_FIELD(LogEntry, LogEntryTwin, realData);
SAME_FIELD(LogEntry, LogEntryTwin, imagData);
SAME_FIELD(LogEntry, LogEntryTwin, dataType);
SAME_FIELD(LogEntry, LogEntryTwin, elementSize);
// Compares only the start and the total width of the nested record; its inner fields are covered
// by the TypeConversion checks above.
SAME_FIELD(LogEntry, LogEntryTwin, conversion);
SAME_FIELD(LogEntry, LogEntryTwin, arrayClass);
SAME_FIELD(LogEntry, LogEntryTwin, logicalFlag);
SAME_FIELD(LogEntry, LogEntryTwin, complexFlag);
SAME_FIELD(LogEntry, LogEntryTwin, frameData);
SAME_FIELD(LogEntry, LogEntryTwin, frameSize);

struct ValueDimensionsLogTwin {
  char varName[64];
  int32_t nRows;
  int32_t nCols;
  const void *const *dimValuePtrs;
  const int32_t *dimValueSizes;
  // Holds column after column: row r of column k is at k * nRows + r. With 1025 rows the second
  // column starts at index 1025, and at 2049 once the rows have grown to 2049, which is why growth
  // has to move columns, as growth_test.cpp checks.
  double *data;
};
SAME_SIZE(ValueDimensionsLog, ValueDimensionsLogTwin);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, varName);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, nRows);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, nCols);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, dimValuePtrs);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, dimValueSizes);
SAME_FIELD(ValueDimensionsLog, ValueDimensionsLogTwin, data);

// Lists the entry's fields flat, where LogVariable nests them in its entry member. The checks
// below thereby prove that code seeing the flat record and code seeing the nested one find each
// field in the same place.
struct LogVariableTwin {
  char varName[64];
  int32_t nRows;
  int32_t nCols;
  int32_t nDims;
  int32_t dimsStore[2];
  int32_t *dims;
  void *realData;
  void *imagData;
  int32_t dataType;
  size_t elementSize;
  TypeConversionTwin conversion;
  int32_t arrayClass;
  int32_t logicalFlag;
  int32_t complexFlag;
  int32_t frameData;
  int32_t frameSize;
  // The first field after the nested entry. With 8-byte pointers frameSize ends at byte 196; the
  // nested entry is padded to 200, and in the flat twin the pointer's alignment gives 200 as well.
  // A 4-byte field here would land at 196 in the twin but at 200 in the record.
  ValueDimensionsLogTwin *valueDimensions;
  // May equal nRows, which marks a full buffer; growth raises nRows and leaves this index alone,
  // so 251 of 251 becomes 251 of 502.
  int32_t rowIdx;
  int32_t wrapCount;
  int32_t rowsLogged;
  int32_t defaultBufferUsed;
  int32_t growable;
  int32_t decimation;
  int32_t hitCount;
  int32_t *dimIndex;
  int32_t *strides;
  int32_t *currentStrides;
  LogVariableTwin *next;
};
SAME_SIZE(LogVariable, LogVariableTwin);
// The entry's own offset is added to the field's offset inside it, and the sum is compared with
// the flat twin: nCols, for instance, gives 0 + 68 = 68.
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, varName);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, nRows);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, nCols);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, nDims);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, dimsStore);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, dims);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, realData);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, imagData);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, dataType);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, elementSize);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, conversion);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, arrayClass);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, logicalFlag);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, complexFlag);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, frameData);
SAME_LEADING_FIELD(LogVariable, entry, LogEntry, LogVariableTwin, frameSize);
// From here on the fields belong to LogVariable itself, so the plain check applies.
SAME_FIELD(LogVariable, LogVariableTwin, valueDimensions);
SAME_FIELD(LogVariable, LogVariableTwin, rowIdx);
SAME_FIELD(LogVariable, LogVariableTwin, wrapCount);
SAME_FIELD(LogVariable, LogVariableTwin, rowsLogged);
SAME_FIELD(LogVariable, LogVariableTwin, defaultBufferUsed);
SAME_FIELD(LogVariable, LogVariableTwin, growable);
SAME_FIELD(LogVariable, LogVariableTwin, decimation);
SAME_FIELD(LogVariable, LogVariableTwin, hitCount);
SAME_FIELD(LogVariable, LogVariableTwin, dimIndex);
SAME_FIELD(LogVariable, LogVariableTwin, strides);
SAME_FIELD(LogVariable, LogVariableTwin, currentStrides);
SAME_FIELD(LogVariable, LogVariableTwin, next);

// After the signal count come only pointers of one width, so reordering them leaves the total size
// unchanged; the checks by name are what notice it.
struct SignalInfoTwin {
  int32_t numSignals;
  const int32_t *widths;
  const int32_t *numDims;
  const int32_t *dims;
  const uint8_t *variableSize;
  const void *const *dimValuePtrs;
  const int32_t *dimValueSizes;
  const int32_t *dataTypes;
  const int32_t *complexSignals;
  const int32_t *frameData;
  // Points to constant function pointers and is not one itself, so it has the width of an ordinary
  // object pointer.
  void (*const *preprocessFns)(void *, const void *);
  const char *const *labels;
  const char *titles;
  const int32_t *titleLengths;
  const int32_t *plotStyles;
  const char *const *blockNames;
  const char *const *stateNames;
  const uint8_t *inReferencedModelFlags;
  const TypeConversionTwin *conversions;
};
SAME_SIZE(SignalInfo, SignalInfoTwin);
SAME_FIELD(SignalInfo, SignalInfoTwin, numSignals);
SAME_FIELD(SignalInfo, SignalInfoTwin, widths);
SAME_FIELD(SignalInfo, SignalInfoTwin, numDims);
SAME_FIELD(SignalInfo, SignalInfoTwin, dims);
SAME_FIELD(SignalInfo, SignalInfoTwin, variableSize);
SAME_FIELD(SignalInfo, SignalInfoTwin, dimValuePtrs);
SAME_FIELD(SignalInfo, SignalInfoTwin, dimValueSizes);
SAME_FIELD(SignalInfo, SignalInfoTwin, dataTypes);
SAME_FIELD(SignalInfo, SignalInfoTwin, complexSignals);
SAME_FIELD(SignalInfo, SignalInfoTwin, frameData);
SAME_FIELD(SignalInfo, SignalInfoTwin, preprocessFns);
SAME_FIELD(SignalInfo, SignalInfoTwin, labels);
SAME_FIELD(SignalInfo, SignalInfoTwin, titles);
SAME_FIELD(SignalInfo, SignalInfoTwin, titleLengths);
SAME_FIELD(SignalInfo, SignalInfoTwin, plotStyles);
SAME_FIELD(SignalInfo, SignalInfoTwin, blockNames);
SAME_FIELD(SignalInfo, SignalInfoTwin, stateNames);
SAME_FIELD(SignalInfo, SignalInfoTwin, inReferencedModelFlags);
SAME_FIELD(SignalInfo, SignalInfoTwin, conversions);

struct StructLogSignalsTwin {
  int32_t numActiveFields;
  // The parentheses make this one pointer to rows of 64 characters, where a step of one moves 64
  // bytes. Without them it would be an array of 64 pointers, 512 bytes with 8-byte pointers, and
  // would shift every field after it.
  const char (*fieldNames)[64];
  int32_t numSignals;
  LogVariableTwin *values;
  LogEntryTwin *dimensions;
  LogEntryTwin *label;
  LogEntryTwin *plotStyle;
  LogEntryTwin *title;
  LogEntryTwin *blockName;
  LogEntryTwin *stateName;
  LogEntryTwin *inReferencedModel;
  // A single byte; the pointer after it must be aligned, so with 8-byte pointers 7 bytes of
  // padding follow and variableSize goes from offset 88 + 8 to 96.
  uint8_t logValueDimensions;
  const uint8_t *variableSize;
};
SAME_SIZE(StructLogSignals, StructLogSignalsTwin);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, numActiveFields);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, fieldNames);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, numSignals);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, values);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, dimensions);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, label);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, plotStyle);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, title);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, blockName);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, stateName);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, inReferencedModel);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, logValueDimensions);
SAME_FIELD(StructLogSignals, StructLogSignalsTwin, variableSize);

struct StructLogVariableTwin {
  char varName[64];
  int32_t numActiveFields;
  uint8_t logTime;
  LogVariableTwin *time;
  // Held by value, not through a pointer, so a change in the size of StructLogSignals also moves
  // blockName and next here and breaks the checks of both records.
  StructLogSignalsTwin signals;
  LogEntryTwin *blockName;
  StructLogVariableTwin *next;
};
SAME_SIZE(StructLogVariable, StructLogVariableTwin);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, varName);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, numActiveFields);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, logTime);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, time);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, signals);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, blockName);
SAME_FIELD(StructLogVariable, StructLogVariableTwin, next);

struct DataLoggerTwin {
  LogVariableTwin *timeLogVar;
  // Untyped, like the outputs and the final state, so code that follows it must learn the type of
  // the target some other way; timeLogVar and the two lists have fixed types.
  void *stateLogVar;
  int32_t numOutputLogVars;
  void **outputLogVars;
  void *finalStateLogVar;
  LogVariableTwin *logVarList;
  StructLogVariableTwin *structLogVarList;
};
SAME_SIZE(DataLogger, DataLoggerTwin);
SAME_FIELD(DataLogger, DataLoggerTwin, timeLogVar);
SAME_FIELD(DataLogger, DataLoggerTwin, stateLogVar);
SAME_FIELD(DataLogger, DataLoggerTwin, numOutputLogVars);
SAME_FIELD(DataLogger, DataLoggerTwin, outputLogVars);
SAME_FIELD(DataLogger, DataLoggerTwin, finalStateLogVar);
SAME_FIELD(DataLogger, DataLoggerTwin, logVarList);
SAME_FIELD(DataLogger, DataLoggerTwin, structLogVarList);

// With 8-byte pointers the three integers from format to decimation take bytes 24 to 35, and 4
// bytes of padding put namePrefix at 40; the whole record is 96 bytes.
struct LoggingConfigTwin {
  DataLoggerTwin *dataLogger;
  const void *const *stateSignalPtrs;
  const void *const *outputSignalPtrs;
  int32_t format;
  int32_t maxRows;
  int32_t decimation;
  const char *namePrefix;
  const char *timeVarName;
  const char *stateVarName;
  const char *finalStateVarName;
  const char *outputVarNames;
  const SignalInfoTwin *stateSignalInfo;
  const SignalInfoTwin *outputSignalInfo;
};
// A new field needs its line in the twin, at the same position, and a check of its own in this
// list.
SAME_SIZE(LoggingConfig, LoggingConfigTwin);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, dataLogger);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, stateSignalPtrs);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, outputSignalPtrs);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, format);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, maxRows);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, decimation);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, namePrefix);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, timeVarName);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, stateVarName);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, finalStateVarName);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, outputVarNames);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, stateSignalInfo);
SAME_FIELD(LoggingConfig, LoggingConfigTwin, outputSignalInfo);

} // namespace
