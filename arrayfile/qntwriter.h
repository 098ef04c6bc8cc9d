// The Level-5 array-file writer: the 128-byte header and data elements, with matrix elements
// sized in a first pass and streamed in a second (numeric and character matrices, structure
// log variables, signals structure arrays).
#pragma once
#include <cstdint>
#include <cstdio>

typedef int32_t ElementType;
constexpr ElementType ELEMENT_INT8 = 1;
constexpr ElementType ELEMENT_UINT8 = 2;
constexpr ElementType ELEMENT_INT16 = 3;
constexpr ElementType ELEMENT_UINT16 = 4;
constexpr ElementType ELEMENT_INT32 = 5;
constexpr ElementType ELEMENT_UINT32 = 6;
constexpr ElementType ELEMENT_SINGLE = 7;
constexpr ElementType ELEMENT_DOUBLE = 9;
constexpr ElementType ELEMENT_INT64 = 12;
constexpr ElementType ELEMENT_UINT64 = 13;
constexpr ElementType ELEMENT_MATRIX = 14;

constexpr uint32_t ARRAY_FLAG_LOGICAL = 0x0200;
constexpr uint32_t ARRAY_FLAG_COMPLEX = 0x0800;
constexpr int32_t FIELD_NAME_WIDTH = 64;

// One data element; type and nBytes are exactly the 8 bytes of a normal-form tag.
struct QntItem {
  int32_t type;
  uint32_t nBytes;
  const void *data;
};

typedef int32_t QntItemKind;
constexpr QntItemKind DATA_ITEM = 0;
constexpr QntItemKind MATRIX_ITEM = 1;         // data: a LogEntry (or a LogVariable's entry)
constexpr QntItemKind STRUCT_LOG_VAR_ITEM = 2; // data: a StructLogVariable
constexpr QntItemKind SIGNALS_STRUCT_ITEM = 3; // data: a StructLogSignals

ElementType sx_GetQntElementType(int32_t arrayClass);
int32_t sx_WriteQntFileHeader(FILE *stream);
int32_t sx_WriteQntItem(FILE *stream, QntItem *item, int32_t itemKind);
int32_t sx_ProcessQntItem(FILE *stream, QntItem *item, int32_t itemKind, int32_t writePass);
