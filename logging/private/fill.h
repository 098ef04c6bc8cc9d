// The fill of elements outside the current size of a variable-size signal (private to the
// project): NaN for floating-point data, zero bytes otherwise; an imaginary part is zero.
#pragma once
#include <cstddef>
#include <cstring>

#include "logging/datatypes.h"
#include "numeric/nonfinite.h"

// Whether data of this type shows a missing element as NaN rather than as zero.
inline bool sxi_FillsWithNotANumber(BuiltInTypeId dataType) {
  return dataType == BUILTIN_DOUBLE || dataType == BUILTIN_SINGLE;
}

// Fills count elements of elementSize bytes from `real` on. The NaN is read once, since the
// stores into the row may, for all the compiler knows, change it.
inline void sxi_FillMissingElements(BuiltInTypeId dataType, size_t elementSize, unsigned char *real,
                                    size_t count) {
  unsigned char *const end = real + count * elementSize;
  if (dataType == BUILTIN_DOUBLE) {
    const double missing = notANumber;
    for (; real != end; real += elementSize)
      std::memcpy(real, &missing, sizeof missing);
  } else if (dataType == BUILTIN_SINGLE) {
    const float missing = notANumberSingle;
    for (; real != end; real += elementSize)
      std::memcpy(real, &missing, sizeof missing);
  } else {
    std::memset(real, 0, count * elementSize); // integers, and floats of another size
  }
}
