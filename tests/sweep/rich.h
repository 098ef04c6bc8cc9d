// A rich logging run driven without the model, in a matrix or structure format over a bounded,
// open or growing run length; and its fault sweep.
#pragma once
#include <cstdint>
#include <string>

#include "sweep/harness.h"

namespace sweep {

enum class RunLength {
  Bounded, // final time known, a row limit that makes every buffer wrap
  Open,    // final time +infinity: default buffers, notices, wrapping and the advice
  Growing, // final time known but far too short: growable buffers grow during the run
};

struct RichSetup {
  int32_t format; // 0, 2 or 4
  RunLength run;
  bool journaled = false; // the log kept in a journal beside the output file
};

std::string setupName(const RichSetup &setup);

// Sweeps the run in the calling process, whose working directory is `directory`: every heap
// request (allocations) or every write limit (writes). The report gets the problems found and
// the number of points exercised.
void sweepRichRun(const RichSetup &setup, bool allocations, const std::string &directory,
                  Report &report);

} // namespace sweep
