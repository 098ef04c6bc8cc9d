// Appending rows to log variables: one sample or frame, one row from several pieces, and
// growing a full growable buffer.
#pragma once
#include <assert.h>
#include <stdint.h>
#include <string.h>

#include "logging/logvar.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies one sample of a signal from where the model keeps it into destination, in the
// log variable's element layout.
typedef void (*PreprocessFn)(void *destination, const void *source);

// Appends one sample (a frame: frameSize rows) unless decimation skips it; returns nothing and
// prints nothing, except that a growable buffer whose growth fails ends the program (see
// sx_GrowLogVarBuffer). A full circular buffer overwrites its oldest row; one of no rows drops
// the sample. With isVariableSize the current sizes are read and logged with the row.
void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize);

// sx_AppendToLogVar of one time. Declared cold, so that a caller's loop keeps the inline store
// below in one straight run and the call apart; the time comes in a register, so that the
// caller need not keep it in memory for the rare call.
__attribute__((cold)) void sx_AppendToTimeLogVarInFull(LogVariable *var, double time);

// The per-step append of the time vector, the same as sx_AppendToLogVar(var, time, 0). The
// time vector is a real one-column double variable without frames or conversion, as the start
// of data logging makes it, so only decimation and room are checked: with decimation 1 and a
// free row the append is a store.
static inline void sx_AppendToTimeLogVar(LogVariable *var, const double *time) {
  LogEntry *entry = &var->entry;
  assert(entry->nCols == 1 && entry->elementSize == sizeof(double) && entry->frameData == 0 &&
         entry->complexFlag == 0 && entry->conversion.needsConversion == 0);
  const int32_t row = var->rowIdx;
  if (__builtin_expect(var->decimation == 1 && row < entry->nRows, 1)) {
    unsigned char *destination = (unsigned char *)entry->realData;
    memcpy(destination + (size_t)row * sizeof(double), time, sizeof(double));
    var->hitCount = 0;
    var->rowIdx = row + 1;
    return;
  }
  sx_AppendToTimeLogVarInFull(var, *time);
}

// Doubles the rows of a full growable buffer (adds 1024 rows, to the companion too, with
// withValueDims). Returns only on success; a failed resize prints "*** Memory allocation
// error." and the sizes on standard error and ends the program with status 1.
void sx_GrowLogVarBuffer(LogVariable *var, uint8_t withValueDims);
// Appends one row made of nPieces pieces side by side, each through its preprocessing function
// where one is given, cut at the row's end. Null on success (also when decimation skips the
// row), else "Could not allocate memory for logging." (a null piece, or no temporary for the
// preprocessed pieces), which is printed with a line end on standard error; a failed row leaves
// the buffer as it was. Frees the temporary it took.
const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns);

#ifdef __cplusplus
}
#endif
