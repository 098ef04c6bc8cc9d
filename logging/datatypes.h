// Built-in element types, their sizes and array classes, and the conversion of stored
// integers (fixed-point values, over-sized values of several 32-bit chunks) to doubles.
#pragma once
#include <cstddef>
#include <cstdint>

typedef int32_t BuiltInTypeId; // any value is possible; only 0 to 8 name a type
constexpr BuiltInTypeId BUILTIN_DOUBLE = 0;
constexpr BuiltInTypeId BUILTIN_SINGLE = 1;
constexpr BuiltInTypeId BUILTIN_INT8 = 2;
constexpr BuiltInTypeId BUILTIN_UINT8 = 3;
constexpr BuiltInTypeId BUILTIN_INT16 = 4;
constexpr BuiltInTypeId BUILTIN_UINT16 = 5;
constexpr BuiltInTypeId BUILTIN_INT32 = 6;
constexpr BuiltInTypeId BUILTIN_UINT32 = 7;
constexpr BuiltInTypeId BUILTIN_BOOLEAN = 8;

// Array classes of the Level-5 file format; part of the file format.
typedef int32_t ArrayClass;
constexpr ArrayClass CLASS_STRUCT = 2;
constexpr ArrayClass CLASS_CHAR = 4;
constexpr ArrayClass CLASS_DOUBLE = 6;
constexpr ArrayClass CLASS_SINGLE = 7;
constexpr ArrayClass CLASS_INT8 = 8;
constexpr ArrayClass CLASS_UINT8 = 9;
constexpr ArrayClass CLASS_INT16 = 10;
constexpr ArrayClass CLASS_UINT16 = 11;
constexpr ArrayClass CLASS_INT32 = 12;
constexpr ArrayClass CLASS_UINT32 = 13;
constexpr ArrayClass CLASS_INT64 = 14;
constexpr ArrayClass CLASS_UINT64 = 15;

constexpr int32_t LOGICAL_FLAG = 0x200;
constexpr int32_t COMPLEX_FLAG = 0x800;

// How incoming stored values become logged values: q * slope * 2^exponent + bias.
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

size_t sx_TypeSize(BuiltInTypeId id);
size_t sx_ComplexTypeSize(BuiltInTypeId id);
void sx_InitConversion(TypeConversion *destination, const TypeConversion *source,
                       BuiltInTypeId id);
// words[0] is the least significant chunk.
double sx_MultiWordValue(const uint32_t *words, int32_t chunkBits, int32_t chunkCount,
                         int32_t isSigned, double slope, int32_t exponent, double bias);
ArrayClass sx_NumericTypeClass(BuiltInTypeId id);
ArrayClass sx_FileTypeClass(BuiltInTypeId id);
ArrayClass sx_TypeClass(BuiltInTypeId id);
