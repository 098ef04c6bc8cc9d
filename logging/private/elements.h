// Incoming elements (private to the project): how the appends read one element of a signal
// from where the model keeps it, whether it is a multi-word stored integer, and its value then;
// and whether a variable keeps the current sizes of its rows.
#pragma once
#include <cstddef>

#include "logging/datatypes.h"
#include "logging/logvar.h"

// A stored value of several 32-bit chunks, or of a type outside the nine built-in ones, is
// read chunk by chunk.
inline bool sx_IsMultiWord(const TypeConversion &conversion) {
  return conversion.chunkCount > 1 || conversion.storedTypeId < BUILTIN_DOUBLE ||
         conversion.storedTypeId > BUILTIN_BOOLEAN;
}

// The real value of the multi-word stored integer at source, which may lie at any address:
// chunk 0 is the least significant.
double sx_MultiWordValueAt(const unsigned char *source, const TypeConversion &conversion);

// Bytes of one incoming element of the entry, both parts of a complex one: the logged type's
// without conversion, else the stored type's or the chunks'.
size_t sx_InputElementWidth(const LogEntry &entry);

// A companion that logs current sizes, as opposed to none or a bare one, which only marks a
// fixed-size signal among variable-size ones.
inline bool sx_HasFullCompanion(const LogVariable *var) {
  return var->valueDimensions && var->valueDimensions->data;
}
