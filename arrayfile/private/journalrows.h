// Writing from a journal's buffers (private to the project): a journaled circular buffer holds
// rows beyond the ones asked for, so that a step cut short never overwrites a row of the last
// complete one; before it is written it is made the buffer the in-memory log would hold.
#pragma once
#include <cstddef>
#include <cstdint>

#include "arrayfile/stoplogging.h"
#include "logging/logvar.h"
#include "logging/structlogvar.h"

// Turns a circular buffer of nRows = asked + spareRows rows into one of the rows asked for,
// holding the newest of them where the in-memory buffer would, with its row index and wrap
// count; the value-dimensions companion likewise. Nothing for spareRows 0.
void sxi_SettleSpareRows(LogVariable *var, int32_t spareRows);

// Rotates `rows` rows of `rowBytes` bytes so that row `first` becomes row 0.
void sxi_RotateRowsLeft(void *data, size_t rows, size_t rowBytes, size_t first);

// The stop's writing of the matrices and then the structures to fileName, with its replacement
// rules and failure messages but without the wrap reports and the "created" line; the
// variables are only read.
StopLoggingResult sxi_WriteLoggedVariables(const char *fileName, LogVariable *matrices,
                                           StructLogVariable *structures);
