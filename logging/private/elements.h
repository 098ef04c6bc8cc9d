// Incoming elements (private to the project): how the appends read one element of a signal
// from where the model keeps it, whether it is a multi-word stored integer, and its value then;
// and whether a variable keeps the current sizes of its rows.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "logging/datatypes.h"
#include "logging/logvar.h"
#include "numeric/private/rounding.h"

// ldexp(value, exponent). Where 2^exponent is a double, normal or subnormal, one
// multiplication by it is the same correctly rounded product, without the call; rounded on its
// own, as the call's result is, so that no build fuses it with the bias that follows.
inline double sxi_ScaleByPowerOfTwo(double value, int32_t exponent) {
  if (exponent >= -1022 && exponent <= 1023)
    return sxi_RoundedProduct(value,
                              std::bit_cast<double>(static_cast<uint64_t>(exponent + 1023) << 52));
  if (exponent >= -1074 && exponent < -1022)
    return sxi_RoundedProduct(value, std::bit_cast<double>(uint64_t{1} << (exponent + 1074)));
  return std::ldexp(value, exponent);
}

// The one formula of stored-integer conversion: the real value ldexp(q x slope, exponent) + bias
// of the stored integer q (already read, of any width).
inline double sxi_RealValueOfStored(double q, const TypeConversion &conversion) {
  return sxi_ScaleByPowerOfTwo(q * conversion.slope, conversion.exponent) + conversion.bias;
}

// The value a missing converted element stands for: the stored zero's, ldexp(0, exponent) +
// bias, whatever the slope.
inline double sxi_RealValueOfStoredZero(const TypeConversion &conversion) {
  return std::ldexp(0.0, conversion.exponent) + conversion.bias;
}

// A stored value of several 32-bit chunks, or of a type outside the nine built-in ones, is
// read chunk by chunk.
inline bool sxi_IsMultiWord(const TypeConversion &conversion) {
  return conversion.chunkCount > 1 || conversion.storedTypeId < BUILTIN_DOUBLE ||
         conversion.storedTypeId > BUILTIN_BOOLEAN;
}

// The real value of the multi-word stored integer at source, which may lie at any address:
// chunk 0 is the least significant.
double sxi_MultiWordValueAt(const unsigned char *source, const TypeConversion &conversion);

// Bytes of one incoming element of the entry, both parts of a complex one: the logged type's
// without conversion, else the stored type's or the chunks'.
size_t sxi_InputElementWidth(const LogEntry &entry);

// A companion that logs current sizes, as opposed to none or a bare one, which only marks a
// fixed-size signal among variable-size ones.
inline bool sxi_HasFullCompanion(const LogVariable *var) {
  return var->valueDimensions && var->valueDimensions->data;
}
