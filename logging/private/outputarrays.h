// The data logger's output arrays (private to the logging library). Output logging begun again
// replaces the array; the replaced one stays allocated, linked from the new one, until the
// update has made its plan again, so that no new array can take the address of the array a
// plan was made from, and the update can tell a changed logger by its array alone. Each array
// holds its numOutputLogVars entries and two slots after them: the array it replaced and that
// array's entry count.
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
OutputNameCount sx_CountOutputNames(const char *list);

// A zeroed array of nameCount entries that replaces the logger's current one (linked, not
// freed); null when the heap refuses it, the current array untouched.
void **sx_NewOutputArray(DataLogger *logger, int32_t nameCount);
// Frees the arrays the logger's current one replaced.
void sx_FreeReplacedOutputArrays(DataLogger *logger);
// Frees the current array and those it replaced; leaves the logger without outputs.
void sx_FreeOutputArrays(DataLogger *logger);
