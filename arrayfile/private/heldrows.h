// The rows a log variable holds as the appends left them (private to the project): how many, which
// one is the oldest, and the count of rows logged with its wrap report. Preparing a variable and
// writing one straight from its buffers both start here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logging/logvar.h"

struct HeldRows {
  size_t used;  // rows held: the rows of the matrix in the file
  size_t first; // the buffer row that is the oldest held (0 when no rotation is due)
};

HeldRows sxi_HeldRowsOf(const LogVariable *var);

// Sets rowsLogged (saturated) and, when verbose, prints the wrap report and the advice on
// standard output.
void sxi_CountLoggedRows(LogVariable *var, uint8_t verbose);
