// Log variables: the in-memory row-major matrix of one logged quantity, its value-dimensions
// companion, naming with the name modifier, buffer sizing, creation and release.
#pragma once
#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "logging/datatypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LoggingConfig LoggingConfig;

#ifndef DEFAULT_BUFFER_SIZE
#define DEFAULT_BUFFER_SIZE 1024
#endif

enum { VAR_NAME_SIZE = 64 }; // 63 characters and the terminating NUL

// The part of a log variable that describes a matrix. The fixed entries of a structure log
// variable (labels, dimensions, block names, ...) are records of exactly this part, and the
// array-file writer reads matrices through it.
typedef struct LogEntry LogEntry;
struct LogEntry {
  char varName[VAR_NAME_SIZE];
  int32_t nRows;
  int32_t nCols;
  int32_t nDims;
  int32_t dimsStore[2];
  int32_t *dims; // dimsStore when nDims <= 2, else an owned array
  void *realData;
  void *imagData;
  BuiltInTypeId dataType;
  size_t elementSize;
  TypeConversion conversion;
  int32_t arrayClass;
  int32_t logicalFlag;
  int32_t complexFlag;
  int32_t frameData;
  int32_t frameSize;
};

// Current sizes of a variable-size signal, one column per dimension, column-major.
typedef struct ValueDimensionsLog ValueDimensionsLog;
struct ValueDimensionsLog {
  char varName[VAR_NAME_SIZE]; // "valueDimensions"
  int32_t nRows;
  int32_t nCols;
  const void *const *dimValuePtrs; // borrowed
  const int32_t *dimValueSizes;    // borrowed: 1, 2 or 4 bytes per current size
  double *data;                    // owned
};

typedef struct LogVariable LogVariable;
struct LogVariable {
  LogEntry entry;
  ValueDimensionsLog *valueDimensions;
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
  LogVariable *next;
};
static_assert(offsetof(LogVariable, entry) == 0, "a log variable begins with its matrix entry");

// Returns a new log variable sized for the run, or null after a failure, with the reason in
// *errorStatus: "Invalid logging configuration" for a type id outside 0 to 8, a decimation
// below 1, a negative row limit, negative sizes, missing dimensions or a logger list without a
// data logger (nothing is allocated then), else "Memory allocation error". Prints the reason on
// standard error (a default buffer on standard output); after a failure nothing it took stays
// allocated. With inLoggerList the variable is named with the name modifier and the data
// logger's list owns it; else the caller frees it with sx_FreeLogVarChain. A null errorStatus
// or config is accepted. An infinite final time is recognised through posInfinity, so
// sx_InitNonFinites must have run.
LogVariable *sx_NewLogVariable(LoggingConfig *config, double startTime, double finalTime,
                               double stepSize, const char **errorStatus, const char *varName,
                               BuiltInTypeId dataType, const TypeConversion *conversion,
                               int32_t complex, int32_t frameData, int32_t nCols, int32_t nDims,
                               const int32_t *dims, int32_t logValueDimensions,
                               const void *const *dimValuePtrs, const int32_t *dimValueSizes,
                               int32_t maxRows, int32_t decimation, double sampleTime,
                               int32_t inLoggerList);
// sx_NewLogVariable without a conversion: the values are logged as they come.
LogVariable *sx_NewPlainLogVariable(LoggingConfig *config, double startTime, double finalTime,
                                    double stepSize, const char **errorStatus, const char *varName,
                                    BuiltInTypeId dataType, int32_t complex, int32_t frameData,
                                    int32_t nCols, int32_t nDims, const int32_t *dims,
                                    int32_t logValueDimensions, const void *const *dimValuePtrs,
                                    const int32_t *dimValueSizes, int32_t maxRows,
                                    int32_t decimation, double sampleTime, int32_t inLoggerList);
// Writes name with the configuration's name modifier ("none" or null: none; one beginning with
// '_' follows the name, any other precedes it) into destination, cut at 63 characters and
// NUL-padded; prints and frees nothing.
void sx_ApplyNameModifier(const LoggingConfig *config, const char *name,
                          char destination[VAR_NAME_SIZE]);
// Frees every variable of the chain from first on, with all its buffers; null does nothing.
void sx_FreeLogVarChain(LogVariable *first);

#ifdef __cplusplus
}
#endif
