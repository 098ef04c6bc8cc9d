// The Level-5 array-file writer: the 128-byte header and data elements, with matrix elements
// sized in a first pass and streamed in a second (numeric and character matrices, structure
// log variables, signals structure arrays).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "logging/datatypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The numbers of the file format. Log variables carry their class and flags already (the
// classes and flags of logging/datatypes.h, the field-name width of logging/signals.h); what
// only the writer uses is here.
typedef int32_t ElementType;
enum {
  ELEMENT_INT8 = 1,
  ELEMENT_UINT8 = 2,
  ELEMENT_INT16 = 3,
  ELEMENT_UINT16 = 4,
  ELEMENT_INT32 = 5,
  ELEMENT_UINT32 = 6,
  ELEMENT_SINGLE = 7,
  ELEMENT_DOUBLE = 9,
  ELEMENT_INT64 = 12,
  ELEMENT_UINT64 = 13,
  ELEMENT_MATRIX = 14
};

// Classes that no log variable stores: structures, and the 64-bit integers the class-to-element
// mapping knows.
enum { CLASS_STRUCT = 2, CLASS_INT64 = 14, CLASS_UINT64 = 15 };

// The array-flags bits, which are the flags a log variable carries.
enum { ARRAY_FLAG_LOGICAL = LOGICAL_FLAG, ARRAY_FLAG_COMPLEX = COMPLEX_FLAG };

// One data element; type and nBytes are exactly the 8 bytes of a normal-form tag.
typedef struct QntItem QntItem;
struct QntItem {
  int32_t type;
  uint32_t nBytes;
  const void *data;
};

typedef int32_t QntItemKind;
enum {
  DATA_ITEM = 0,
  MATRIX_ITEM = 1,         // data: a LogEntry (or a LogVariable's entry)
  STRUCT_LOG_VAR_ITEM = 2, // data: a StructLogVariable
  SIGNALS_STRUCT_ITEM = 3  // data: a StructLogSignals
};

// What the writing routines return. The values are fixed: callers may test for 0.
typedef int32_t QntWriteResult;
enum {
  QNT_WRITE_OK = 0,           // written (in the size pass: sized)
  QNT_WRITE_FAILED = 1,       // a write fell short, or the record cannot be written as it is
  QNT_WRITE_UNKNOWN_KIND = -1 // sx_ProcessQntItem only: itemKind names no matrix record
};

// The element type a class's data is written in; -1 for the cell, structure and function
// classes, which hold no plain data, and 0 for a class the format does not know.
ElementType sx_GetQntElementType(int32_t arrayClass);
// Writes the 128-byte header. Returns QNT_WRITE_OK, or QNT_WRITE_FAILED when a write fell
// short (the stream's error flag tells a refused write); prints nothing.
QntWriteResult sx_WriteQntFileHeader(FILE *stream);
// Writes one element: a plain one (DATA_ITEM) from item's type, nBytes and data, in the small
// form up to 4 bytes; a matrix (type ELEMENT_MATRIX) from the record of itemKind, after a size
// pass that sets item->nBytes. Returns QNT_WRITE_OK, or QNT_WRITE_FAILED when a write failed or
// the item cannot be written (QNT_WRITE_UNKNOWN_KIND from sx_ProcessQntItem included);
// allocates only for matrices of more than 15 dimensions, and frees that again.
QntWriteResult sx_WriteQntItem(FILE *stream, QntItem *item, int32_t itemKind);
// One pass over the matrix record of item: the size pass (writePass 0) sets item->nBytes to the
// element's byte count after its tag, the write pass writes those bytes. Returns QNT_WRITE_OK;
// QNT_WRITE_FAILED when the record cannot be written as it is (a null record, counts past the
// format's 32-bit limits, field names that do not match the fields, a refused heap request) or
// a write failed; QNT_WRITE_UNKNOWN_KIND when itemKind names no matrix record, after
// "Unexpected itemKind ..." on standard error.
QntWriteResult sx_ProcessQntItem(FILE *stream, QntItem *item, int32_t itemKind, int32_t writePass);

#ifdef __cplusplus
}
#endif
