// Preparing a log variable for the file: row count, wrap report, column-major order (through
// a spill file when the heap refuses the reorder buffer), time order and trim.
#pragma once
#include <cstdint>

#include "logging/logvar.h"

// Null on success, else "unable to open data file\n".
const char *sx_PrepareLogVarForWrite(LogVariable *var, uint8_t verbose);
