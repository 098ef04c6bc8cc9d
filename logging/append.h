// Appending rows to log variables: one sample or frame, one row from several pieces, and
// growing a full growable buffer.
#pragma once
#include <cstdint>

#include "logging/logvar.h"

// Copies one sample of a signal from where the model keeps it into destination, in the
// log variable's element layout.
typedef void (*PreprocessFn)(void *destination, const void *source);

void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize);
// Returns only on success; a failed resize reports and ends the program with status 1.
void sx_GrowLogVarBuffer(LogVariable *var, uint8_t withValueDims);
// Null on success (also when decimation skips the row), else the failure text; a failed row
// leaves the buffer as it was.
const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns);
