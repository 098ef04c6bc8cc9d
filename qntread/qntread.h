// Reading Level-5 array files: the file is loaded whole, every element is checked against the
// file's size, and its matrices become a tree of plain records that point into the loaded bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  QNT_HEADER_SIZE = 128,
  QNT_MAX_DEPTH = 16, // structures inside structures; this system nests 3 deep
  QNT_MESSAGE_SIZE = 200
};
#define QNT_WHOLE UINT64_MAX // a path that selects a whole matrix

// Array classes the reader accepts.
enum {
  QNT_CLASS_STRUCT = 2,
  QNT_CLASS_CHAR = 4,
  QNT_CLASS_DOUBLE = 6,
  QNT_CLASS_SINGLE = 7,
  QNT_CLASS_INT8 = 8,
  QNT_CLASS_UINT8 = 9,
  QNT_CLASS_INT16 = 10,
  QNT_CLASS_UINT16 = 11,
  QNT_CLASS_INT32 = 12,
  QNT_CLASS_UINT32 = 13,
  QNT_CLASS_INT64 = 14,
  QNT_CLASS_UINT64 = 15
};

// One matrix element. Names and data point into the loaded file; numbers in realData and
// imagData are still in the file's byte order (read them with sx_QntGetBits/sx_QntGetDouble).
typedef struct QntMatrix QntMatrix;
struct QntMatrix {
  size_t offset;    // file offset of the matrix's tag
  const char *name; // nameLength bytes, not NUL-terminated
  uint32_t nameLength;
  int32_t arrayClass; // QNT_CLASS_*
  uint8_t isLogical;
  uint8_t isComplex;
  uint8_t bigEndian; // byte order of the numbers in realData and imagData
  uint32_t nDims;    // at least 2
  const uint32_t *dims;
  uint64_t numElements; // product of the dimensions
  // Numeric and character matrices: numElements values each, column-major.
  int32_t elementType;
  uint32_t elementSize;
  const uint8_t *realData;
  const uint8_t *imagData; // null unless isComplex
  // Structures: numFields names, and numElements x numFields values, element after element.
  uint32_t numFields;
  uint32_t fieldNameWidth;
  const char *fieldNames; // numFields slots of fieldNameWidth bytes, each holding a NUL
  const QntMatrix *fieldValues;
};

typedef struct QntFile QntFile;
struct QntFile {
  uint8_t *bytes; // the whole file, owned
  size_t size;
  uint8_t bigEndian;
  uint32_t numVariables;
  QntMatrix *matrices; // the top-level variables first, then every nested matrix; owned
  size_t numMatrices;
  uint32_t *dims; // every matrix's dimensions; owned
  size_t numDims;
  char message[QNT_MESSAGE_SIZE]; // why the last read or parse failed
};

// Both return 0 on success and 1 on failure with the reason in file->message; a malformed
// file's reason starts with "offset N: ". On failure nothing stays allocated. Free a
// successfully read file with sx_QntFree.
int32_t sx_QntReadFile(const char *path, QntFile *file);
int32_t sx_QntParse(const void *bytes, size_t size, QntFile *file); // copies the bytes
void sx_QntFree(QntFile *file);

// Structure access. Field names are NUL-terminated within their slots.
const char *sx_QntFieldName(const QntMatrix *matrix, uint32_t field);
int32_t sx_QntFindField(const QntMatrix *matrix, const char *name); // field index, or -1
const QntMatrix *sx_QntFieldValue(const QntMatrix *matrix, uint64_t element, uint32_t field);

// Finds a variable or a structure member by path: NAME, then any number of ".FIELD" or
// "(INDEX)" steps with 1-based element indices; the index may be left out on a 1x1 structure.
// A path that ends in an index selects one element of a structure: *found is the structure and
// *element the 0-based element; otherwise *element is QNT_WHOLE. Returns 0 when found, 1 when
// the path names nothing in the file, 2 when the path itself is malformed (reason in message).
int32_t sx_QntFindPath(const QntFile *file, const char *path, const QntMatrix **found,
                       uint64_t *element, char *message, size_t messageSize);

// Value number index (column-major) of the real or imaginary part, as the raw bits of its
// element type zero-extended to 64 bits, or converted to double. Out of range gives 0.
uint64_t sx_QntGetBits(const QntMatrix *matrix, uint8_t imaginary, uint64_t index);
double sx_QntGetDouble(const QntMatrix *matrix, uint8_t imaginary, uint64_t index);

// "double", "char", "struct", ...; "?" for a class the reader does not accept.
const char *sx_QntClassName(int32_t arrayClass);

#ifdef __cplusplus
}
#endif
