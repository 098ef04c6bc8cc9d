// The data logger's output arrays (private to the logging library): one entry per name of the
// output list, made with room for the update's plan of the outputs (logging/private/
// updateplan.h). Output logging begun again replaces the array and frees the one it replaced;
// the variables stay on the logger's lists.
#pragma once
#include <cstddef>
#include <cstdint>

#include "logging/logconfig.h"

// The names of an output list, separated by single commas: how many there are (none in an
// empty list, else one more than the commas), and the number, counted from 1, of the first
// empty one (0 when none is). Counted in size_t, so that no list overflows the count.
struct OutputNameCount {
  size_t names;
  size_t firstEmpty;
};
OutputNameCount sxi_CountOutputNames(const char *list);

// Frees the current array; leaves the logger without outputs.
void sxi_FreeOutputArrays(DataLogger *logger);
