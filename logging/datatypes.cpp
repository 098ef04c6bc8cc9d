// Element sizes and array classes of the built-in types, conversion records, and the
// conversion of over-sized stored integers (several 32-bit chunks) to doubles.
#include "logging/datatypes.h"

#include "logging/private/elements.h"

namespace {
// One byte holding 0 or 1.
typedef uint8_t BooleanStorage;

constexpr size_t elementSizes[] = {
    sizeof(double),   sizeof(float),   sizeof(int8_t),   sizeof(uint8_t),        sizeof(int16_t),
    sizeof(uint16_t), sizeof(int32_t), sizeof(uint32_t), sizeof(BooleanStorage),
};
constexpr int32_t typeCount = sizeof(elementSizes) / sizeof(elementSizes[0]);

bool isKnownType(BuiltInTypeId id) {
  return id >= 0 && id < typeCount;
}

// The integer class of a storage width: 1, 2 or 4 bytes; 0 for any other width.
ArrayClass integerClassOfWidth(size_t width, bool isSigned) {
  switch (width) {
  case 1:
    return isSigned ? CLASS_INT8 : CLASS_UINT8;
  case 2:
    return isSigned ? CLASS_INT16 : CLASS_UINT16;
  case 4:
    return isSigned ? CLASS_INT32 : CLASS_UINT32;
  default:
    return 0;
  }
}

} // namespace

size_t sx_TypeSize(BuiltInTypeId id) {
  return isKnownType(id) ? elementSizes[id] : 0;
}

// A complex element is the real and the imaginary part side by side; a boolean has no
// imaginary part.
size_t sx_ComplexTypeSize(BuiltInTypeId id) {
  if (!isKnownType(id)) return 0;
  return id == BUILTIN_BOOLEAN ? elementSizes[id] : 2 * elementSizes[id];
}

void sx_InitConversion(TypeConversion *destination, const TypeConversion *source,
                       BuiltInTypeId id) {
  if (source) {
    *destination = *source;
    return;
  }
  *destination = TypeConversion{};
  destination->loggedTypeId = id;
  destination->storedTypeId = id;
  destination->slope = 1.0;
}

// The words are read byte-wise, so they may lie in a buffer of any declared type.
double sx_MultiWordValue(const uint32_t *words, int32_t chunkBits, int32_t chunkCount,
                         int32_t isSigned, double slope, int32_t exponent, double bias) {
  const TypeConversion conversion = {.needsConversion = 1,
                                     .loggedTypeId = BUILTIN_DOUBLE,
                                     .storedTypeId = -1,
                                     .chunkBits = chunkBits,
                                     .chunkCount = chunkCount,
                                     .isSigned = isSigned,
                                     .slope = slope,
                                     .exponent = exponent,
                                     .bias = bias};
  return sxi_MultiWordValueAt(reinterpret_cast<const unsigned char *>(words), conversion);
}

// The two 8-bit types take their class from the width of the character type.
ArrayClass sx_NumericTypeClass(BuiltInTypeId id) {
  switch (id) {
  case BUILTIN_DOUBLE:
    return CLASS_DOUBLE;
  case BUILTIN_SINGLE:
    return CLASS_SINGLE;
  case BUILTIN_INT8:
    return integerClassOfWidth(sizeof(signed char), true);
  case BUILTIN_UINT8:
    return integerClassOfWidth(sizeof(unsigned char), false);
  case BUILTIN_INT16:
    return CLASS_INT16;
  case BUILTIN_UINT16:
    return CLASS_UINT16;
  case BUILTIN_INT32:
    return CLASS_INT32;
  case BUILTIN_UINT32:
    return CLASS_UINT32;
  default:
    return 0;
  }
}

// Booleans are written as unsigned integers of their storage width, marked by the logical
// flag of the variable.
ArrayClass sx_FileTypeClass(BuiltInTypeId id) {
  if (id != BUILTIN_BOOLEAN) return sx_NumericTypeClass(id);
  ArrayClass widthClass = integerClassOfWidth(sizeof(BooleanStorage), false);
  return widthClass == 0 ? CLASS_UINT8 : widthClass;
}

// Booleans of one byte get a class of their own (3).
ArrayClass sx_TypeClass(BuiltInTypeId id) {
  if (id != BUILTIN_BOOLEAN) return sx_NumericTypeClass(id);
  constexpr ArrayClass booleanClass = 3;
  size_t width = sizeof(BooleanStorage);
  if (width == 2) return CLASS_UINT16;
  if (width == 4) return CLASS_UINT32;
  return booleanClass;
}
