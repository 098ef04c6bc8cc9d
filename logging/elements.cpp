// Incoming elements: the width the appends read, and the value of multi-word stored integers.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "logging/private/elements.h"

namespace {
// A chunk read as a signed or as an unsigned 32-bit integer.
double chunkValue(const unsigned char *source, int32_t index, int32_t isSigned) {
  uint32_t word;
  std::memcpy(&word, source + sizeof(uint32_t) * static_cast<size_t>(index), sizeof word);
  if (isSigned) return static_cast<double>(static_cast<int32_t>(word));
  return static_cast<double>(word);
}
} // namespace

// Horner's rule from the most significant chunk down, so no scratch array is needed. Every
// chunk is read signed when the value is signed; a negative lower chunk then stands for
// word - 2^32, and the carry of 1 into the chunk above makes up for it. The chunks are read
// byte-wise, so the words may lie in a buffer of any declared type and alignment.
double sxi_MultiWordValueAt(const unsigned char *source, const TypeConversion &conversion) {
  const int32_t count = conversion.chunkCount;
  double accumulated = 0.0;
  if (count > 0) {
    accumulated = chunkValue(source, count - 1, conversion.isSigned);
    for (int32_t index = count - 1; index >= 1; --index) {
      double lower = chunkValue(source, index - 1, conversion.isSigned);
      double carry = lower < 0.0 ? 1.0 : 0.0;
      accumulated = std::ldexp(accumulated + carry, conversion.chunkBits) + lower;
    }
  }
  return sxi_RealValueOfStored(accumulated, conversion);
}

size_t sxi_InputElementWidth(const LogEntry &entry) {
  const TypeConversion &conversion = entry.conversion;
  const bool complex = entry.complexFlag != 0;
  if (!conversion.needsConversion)
    return complex ? sx_ComplexTypeSize(entry.dataType) : entry.elementSize;
  if (sxi_IsMultiWord(conversion)) {
    size_t bits = conversion.chunkBits > 0 ? static_cast<size_t>(conversion.chunkBits) : 0;
    size_t chunks = conversion.chunkCount > 0 ? static_cast<size_t>(conversion.chunkCount) : 0;
    size_t bytes = bits * chunks / 8; // both come from 32-bit values: no overflow in size_t
    return complex ? 2 * bytes : bytes;
  }
  return complex ? sx_ComplexTypeSize(conversion.storedTypeId)
                 : sx_TypeSize(conversion.storedTypeId);
}
