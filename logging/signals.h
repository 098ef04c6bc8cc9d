// Signal descriptions and the signals part of a structure log variable: one values log
// variable per signal plus the fixed entries (dimensions, labels, titles, plot styles,
// block and state names, referenced-model flags) and the matching field-name list.
#pragma once
#include <stdint.h>

#include "logging/append.h"
#include "logging/datatypes.h"
#include "logging/logvar.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoggingConfig LoggingConfig;
typedef struct StructLogVariable StructLogVariable;

// Every field name of a structure takes this many bytes, NUL-padded, in memory and in the file.
enum { FIELD_NAME_WIDTH = 64 };
typedef char FieldName[FIELD_NAME_WIDTH];

// The model's read-only description of a set of signals.
typedef struct SignalInfo SignalInfo;
struct SignalInfo {
  int32_t numSignals;
  const int32_t *widths;
  const int32_t *numDims;
  const int32_t *dims;
  const uint8_t *variableSize;
  const void *const *dimValuePtrs;
  const int32_t *dimValueSizes;
  const BuiltInTypeId *dataTypes;
  const int32_t *complexSignals;
  const int32_t *frameData;
  const PreprocessFn *preprocessFns;
  const char *const *labels;
  const char *titles;
  const int32_t *titleLengths;
  const int32_t *plotStyles;
  const char *const *blockNames;
  const char *const *stateNames;
  const uint8_t *inReferencedModelFlags;
  const TypeConversion *conversions;
};

// Each block is one allocation: numSignals entries followed by the data they point at.
typedef struct StructLogSignals StructLogSignals;
struct StructLogSignals {
  int32_t numActiveFields;
  const FieldName *fieldNames; // a static table, or a list built for this part and owned by it
  int32_t numSignals;
  LogVariable *values;
  LogEntry *dimensions;
  LogEntry *label;
  LogEntry *plotStyle;
  LogEntry *title;
  LogEntry *blockName;
  LogEntry *stateName;
  LogEntry *inReferencedModel;
  uint8_t logValueDimensions;
  const uint8_t *variableSize; // borrowed from the SignalInfo
};

// The four static tables.
extern const FieldName sxi_OutputFieldNamesVarSize[6];
extern const FieldName sxi_StateFieldNamesVarSize[7];
extern const FieldName sxi_OutputFieldNames[5];
extern const FieldName sxi_StateFieldNames[6];

// Builds the signals part of svar from info (nothing for a null info). Null on success, else
// the failure text, also in *errorStatus ("Memory allocation error" unless a values variable
// gave its own), after "*** Error creating signals structure in the struct log variable NAME"
// on standard error; a failure frees the whole signals part. A null errorStatus is accepted.
const char *sx_CreateStructLogSignals(LoggingConfig *config, double startTime, double finalTime,
                                      double stepSize, const char **errorStatus,
                                      StructLogVariable *svar, int32_t maxRows, int32_t decimation,
                                      double sampleTime, const SignalInfo *info);
// 1 for the four static tables, which the signals part never frees.
uint8_t sxi_IsStaticFieldNameTable(const FieldName *fieldNames);
// Releases everything the signals part owns and leaves its owned fields null.
void sx_FreeStructLogSignals(StructLogSignals *signals);

#ifdef __cplusplus
}
#endif
