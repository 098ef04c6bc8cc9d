// Built-in element types, their sizes and array classes, and the conversion of stored
// integers (fixed-point values, over-sized values of several 32-bit chunks) to doubles.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t BuiltInTypeId; // any value is possible; only 0 to 8 name a type
enum {
  BUILTIN_DOUBLE = 0,
  BUILTIN_SINGLE = 1,
  BUILTIN_INT8 = 2,
  BUILTIN_UINT8 = 3,
  BUILTIN_INT16 = 4,
  BUILTIN_UINT16 = 5,
  BUILTIN_INT32 = 6,
  BUILTIN_UINT32 = 7,
  BUILTIN_BOOLEAN = 8
};

// The array classes under which log variables are stored; numbers of the file format, which
// the array-file writer (arrayfile/qntwriter.h) completes with the classes only it writes.
typedef int32_t ArrayClass;
enum {
  CLASS_CHAR = 4,
  CLASS_DOUBLE = 6,
  CLASS_SINGLE = 7,
  CLASS_INT8 = 8,
  CLASS_UINT8 = 9,
  CLASS_INT16 = 10,
  CLASS_UINT16 = 11,
  CLASS_INT32 = 12,
  CLASS_UINT32 = 13
};

// The flags a log variable carries beside its class; the writer ORs them into the file's
// array-flags word.
enum { LOGICAL_FLAG = 0x200, COMPLEX_FLAG = 0x800 };

// How incoming stored values become logged values: q * slope * 2^exponent + bias.
typedef struct TypeConversion TypeConversion;
struct TypeConversion {
  int32_t needsConversion;
  BuiltInTypeId loggedTypeId;
  BuiltInTypeId storedTypeId;
  int32_t chunkBits;
  int32_t chunkCount;
  int32_t isSigned;
  double slope;
  int32_t exponent;
  double bias;
};

// None of these prints, allocates or frees anything.

// Bytes of one element of the type; 0 for an id outside 0 to 8.
size_t sx_TypeSize(BuiltInTypeId id);
// Bytes of a complex element (both parts; a boolean has one); 0 for an id outside 0 to 8.
size_t sx_ComplexTypeSize(BuiltInTypeId id);
// Copies source into destination, or without one makes the identity conversion of type id.
void sx_InitConversion(TypeConversion *destination, const TypeConversion *source, BuiltInTypeId id);
// Returns the value of chunkCount chunks of chunkBits bits, scaled as a conversion is; words[0]
// is the least significant chunk. The words may lie at any address.
double sx_MultiWordValue(const uint32_t *words, int32_t chunkBits, int32_t chunkCount,
                         int32_t isSigned, double slope, int32_t exponent, double bias);
// The array class of a numeric type; 0 for booleans and ids outside 0 to 8.
ArrayClass sx_NumericTypeClass(BuiltInTypeId id);
// The class a variable of the type is written under: booleans as unsigned integers of their
// width (with the logical flag); 0 for ids outside 0 to 8.
ArrayClass sx_FileTypeClass(BuiltInTypeId id);
// The class of the type, with booleans of one byte in a class of their own (3).
ArrayClass sx_TypeClass(BuiltInTypeId id);

#ifdef __cplusplus
}
#endif
