// Preparing a log variable for the file: row count, wrap report, column-major order (through
// a spill file when the heap refuses the reorder buffer), time order and trim.
#pragma once
#include <stdint.h>

#include "logging/logvar.h"

#ifdef __cplusplus
extern "C" {
#endif

// Null on success, else "unable to open data file\n".
const char *sx_PrepareLogVarForWrite(LogVariable *var, uint8_t verbose);

#ifdef __cplusplus
}
#endif
