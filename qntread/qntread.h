// Reading Level-5 array files as a stream: the header is checked first, then the elements are
// walked by their tags. Every variable becomes a tree of plain records holding its shape and
// names; the values are read only for the variables asked for, converted to the array's class
// in the machine's byte order. Data that is not needed is seeked past (or read past in a pipe).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The entry points throw nothing: in C++ each is noexcept, so that nothing can leave one.
#ifdef __cplusplus
#define QNT_NOTHROW noexcept
#else
#define QNT_NOTHROW
#endif

// Compiler hints with plain fallbacks, so that the header compiles with any C or C++ compiler.
// The reader links nothing of the other folders, so it keeps its own; defining
// QNT_PLAIN_PORTABILITY, or SX_PLAIN_PORTABILITY as for the other public headers, before
// including this header selects the fallbacks.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(QNT_PLAIN_PORTABILITY) &&                \
    !defined(SX_PLAIN_PORTABILITY)
#define QNT_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define QNT_PURE __attribute__((pure))
#else
#define QNT_LIKELY(condition) (condition)
#define QNT_PURE
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  QNT_HEADER_SIZE = 128,
  // Matrices inside matrices (structures and cells); deeper trees are refused to keep the
  // stack bounded. This system's own files nest 3 deep.
  QNT_MAX_DEPTH = 200,
  QNT_MESSAGE_SIZE = 256
};
#define QNT_WHOLE UINT64_MAX // a path that selects a whole matrix
// A compressed element that inflates to more than this is refused unless the caller sets
// another limit in QntOptions.
#define QNT_DEFAULT_INFLATE_LIMIT ((uint64_t)1 << 30)

// Array classes. The reader reads all of them but 3 and 16 and up, which it lists as
// unsupported.
enum {
  QNT_CLASS_CELL = 1,
  QNT_CLASS_STRUCT = 2,
  QNT_CLASS_CHAR = 4,
  QNT_CLASS_SPARSE = 5,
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

// One matrix. Everything it points to is owned by its QntFile and lives until sx_QntClose.
// Values are in the machine's byte order, as the C type of the class (double, float, int8_t,
// ..., uint64_t); characters as uint32_t code points; sparse nonzeros as double. A character
// stored as a UTF-16 surrogate pair takes the places of both its units, as the dimensions count
// them: the character in the first, its low surrogate (0xDC00 to 0xDFFF) in the second, which
// text is shown without. A surrogate without its pair is U+FFFD.
typedef struct QntMatrix QntMatrix;
struct QntMatrix {
  // File offset of the matrix's tag, or of the compressed element that holds it; inside a
  // compressed element, a nested matrix's offset counts the inflated bytes.
  size_t offset;
  const char *name; // nameLength bytes, NUL-terminated
  uint32_t nameLength;
  int32_t arrayClass; // QNT_CLASS_*, or the unsupported class as found
  uint8_t isLogical;
  uint8_t isComplex;
  uint8_t bigEndian;   // byte order of the file (the values here are native)
  uint8_t isSupported; // 0: a class the reader does not read; only name and dims are known
  uint8_t hasValues;   // the values were read (sx_QntOpen's QntOptions.values)
  // Only the name and shape were read: a variable other than the one QntOptions.values names.
  uint8_t isPartial;
  // The values were handed to QntOptions.valueSink as they were read, not kept (hasValues 0).
  uint8_t isStreamed;
  uint32_t nDims; // at least 2 (0 for an unsupported class whose dims could not be read)
  const uint32_t *dims;
  uint64_t numElements; // product of the dimensions
  // Numeric and character matrices: numElements values each, column-major. Sparse: the
  // numNonzeros stored values.
  int32_t elementType;  // the element type the real part is stored as in the file
  uint32_t elementSize; // bytes per value in realData and imagData
  const uint8_t *realData;
  const uint8_t *imagData; // null unless isComplex
  // Structures: numFields names, and numElements x numFields values, element after element.
  uint32_t numFields;
  uint32_t fieldNameWidth;
  const char *fieldNames; // numFields slots of fieldNameWidth bytes, each holding a NUL
  const QntMatrix *fieldValues;
  // Cells: numElements matrices, column-major.
  const QntMatrix *cells;
  // Sparse (2-D only): column c holds the nonzeros columnStarts[c] .. columnStarts[c+1]-1, at
  // the rows rowIndices[k] (0-based); numNonzeros = columnStarts[columns].
  uint64_t numNonzeros;
  uint64_t sparseCapacity; // the second word of the array flags
  const uint32_t *rowIndices;
  const uint32_t *columnStarts;
  uint8_t rowsAscending; // within every column, as writers store them: looked up by bisection
  // Null, or why the contents of this variable are malformed ("offset N: ..."), for a walk
  // that goes on past it (QntOptions.passMalformed): then only what was read before the fault
  // is known (the name, class and dimensions, each where it was read), no members, no values.
  const char *malformed;
};

// One top-level element, where it lies in the file.
typedef struct QntVariableInfo QntVariableInfo;
struct QntVariableInfo {
  uint64_t offset; // of its tag
  uint64_t length; // tag, data and padding
  uint8_t compressed;
};

// Every block the reader takes comes from here: reallocate(context, block, size) resizes block
// (null: a new one) to size bytes and returns it, or null when it cannot, leaving block as it
// was; size 0 frees block and returns null. A null function uses the C library.
typedef struct QntAllocator QntAllocator;
struct QntAllocator {
  void *(*reallocate)(void *context, void *block, size_t size);
  void *context;
};

// The part of a matrix that values belong to.
enum { QNT_PART_REAL = 0, QNT_PART_IMAGINARY = 1 };

// What QntValueSink.wants returns for values that are neither kept nor handed over.
enum { QNT_SINK_PASS_OVER = 2 };

// Values handed over as they are read instead of kept (QntOptions.valueSink), so that a caller
// that needs each value only once, in file order, holds none of them.
typedef struct QntValueSink QntValueSink;
struct QntValueSink {
  // Asked once the shape of the variable QntOptions.values names is known, when it is a numeric
  // matrix at the top level (not text, not sparse), and with QntOptions.sinkMembers set for every
  // numeric matrix inside it too, right after its visit (QntOptions.visit). Returns 1 to have its
  // values handed to take (the record then has isStreamed set and no values), 0 to have them kept
  // as usual, QNT_SINK_PASS_OVER to have them passed over, neither kept nor handed over
  // (isStreamed set, no values: the caller reads them another way), anything else to end the
  // walk, which fails. The variables kept before it are in the QntFile already.
  int32_t (*wants)(void *context, const QntMatrix *matrix);
  // Values first ... first + count - 1 (count > 0, column-major) of a part (QNT_PART_*) of matrix,
  // converted to its class and then to double; the real part comes before the imaginary one.
  // Returns 0 to go on; anything else ends the walk, which fails.
  int32_t (*take)(void *context, const QntMatrix *matrix, int32_t part, uint64_t first,
                  const double *values, size_t count);
  void *context;
};

// What an open keeps (QntOptions.keep).
enum {
  QNT_KEEP_EVERY = 0, // a record of every variable, with the values QntOptions.values names
  QNT_KEEP_NAMED = 1, // the record of the first variable QntOptions.values names, nothing else
  QNT_KEEP_NONE = 2   // no record and no values: the walk checks and visits, holding only the
                      // names and shapes of the matrices it is inside, within the limit below
};
// The memory a walk without records holds for names, dimensions and field names.
#define QNT_STREAMED_MEMORY_LIMIT ((uint64_t)16 << 20)
// The strict mode checks this many variable names for repeats, and says so when there are more.
#define QNT_CHECKED_NAMES ((uint64_t)1 << 21)

// Where a visited matrix sits in the file.
typedef struct QntPlace QntPlace;
struct QntPlace {
  uint32_t depth;         // 0: a variable; 1: one of its fields or cells; ...
  uint64_t elementNumber; // 1-based element of the structure it is a field of; 0: a 1x1 one
  uint64_t cellNumber;    // 1-based cell of the cell array holding it; 0: not a cell
  const char *fieldName;  // the field it is the value of; null for a variable or a cell
};

typedef struct QntOptions QntOptions;
struct QntOptions {
  // The values of the variable this path starts with are read (NAME of "NAME.field(2)"), and
  // of the other variables only the name and shape (isPartial). Null reads every variable's
  // shape and members without values (a listing); "*" reads everything.
  const char *values;
  uint64_t inflateLimit; // 0: QNT_DEFAULT_INFLATE_LIMIT
  // Strict mode: every deviation from the form this system writes is passed to note (with
  // its offset in the message, "offset N: ..."), and padding is read and checked.
  void (*note)(void *context, const char *message);
  void *context;
  uint8_t keep; // QNT_KEEP_*
  // Called for every matrix in file order once its shape is known (for a sparse matrix its
  // count of nonzeros too), before its members; the record lives only for the call unless kept.
  // Returns 0 to go on; anything else ends the walk, which fails.
  int32_t (*visit)(void *context, const QntMatrix *matrix, const QntPlace *place);
  QntAllocator allocator;
  // A second path whose variable's values are read (and kept) in the same pass, as values':
  // the time axis of a plot.
  const char *moreValues;
  // Where the values of the variable values names go instead of being kept; null members: kept.
  QntValueSink valueSink;
  // 1: the value sink is offered the numeric fields and cells inside that variable too.
  uint8_t sinkMembers;
  // 1: a variable whose contents are malformed, while its tag (type and size) is sound, does not
  // end the walk: it becomes a record with its reason in malformed (kept as the others are),
  // visit is called for it at depth 0 (again, if its shape was visited before the fault), the
  // strict mode's note is given the reason, and the walk goes on with the next variable. A
  // broken top-level tag, the end of the input inside an element, a broken compressed stream, a
  // read error, memory running out and a stop by visit or the value sink still end it.
  uint8_t passMalformed;
};

typedef struct QntFile QntFile;
struct QntFile {
  uint64_t size; // bytes read from the file
  uint8_t bigEndian;
  uint32_t numVariables;          // records in matrices
  QntMatrix *matrices;            // the variables kept (QntOptions.keep), in file order
  QntVariableInfo *elements;      // where each lies
  void *memory;                   // every block the records point into; owned
  char message[QNT_MESSAGE_SIZE]; // why the open failed
  uint64_t numWalked;             // the variables in the file, kept or not
  QntAllocator allocator;         // what the blocks came from
  uint64_t numMalformed;          // variables passed as malformed (QntOptions.passMalformed)
  uint8_t outOfMemory;            // 1 when the open failed for want of memory
};

// Opens and walks a file (a pipe is read once, front to back), a stream, or bytes in memory
// (copied). Return 0 on success and 1 on failure with the reason in file->message; a malformed
// file's reason starts with "offset N: ", a failed allocation's is "out of memory", with
// outOfMemory set. On failure
// nothing stays allocated. options may be null: no values, default limit, no notes, every
// record kept. Memory is taken as the data arrives, never on what a count claims alone. Close
// an opened file with sx_QntClose.
int32_t sx_QntOpen(const char *path, QntFile *file, const QntOptions *options) QNT_NOTHROW;
int32_t sx_QntOpenStream(FILE *stream, QntFile *file, const QntOptions *options) QNT_NOTHROW;
int32_t sx_QntOpenBytes(const void *bytes, size_t size, QntFile *file,
                        const QntOptions *options) QNT_NOTHROW;
void sx_QntClose(QntFile *file) QNT_NOTHROW;

// Every variable with its values: sx_QntOpen with values "*".
int32_t sx_QntReadFile(const char *path, QntFile *file) QNT_NOTHROW;
int32_t sx_QntParse(const void *bytes, size_t size, QntFile *file) QNT_NOTHROW;
void sx_QntFree(QntFile *file) QNT_NOTHROW; // the same as sx_QntClose

// Structure access. Field names are NUL-terminated within their slots.
const char *sx_QntFieldName(const QntMatrix *matrix, uint32_t field) QNT_NOTHROW;
int32_t sx_QntFindField(const QntMatrix *matrix,
                        const char *name) QNT_NOTHROW; // field index, or -1
const QntMatrix *sx_QntFieldValue(const QntMatrix *matrix, uint64_t element,
                                  uint32_t field) QNT_NOTHROW;
// Cell access: the index-th cell (0-based, column-major), or null.
const QntMatrix *sx_QntCell(const QntMatrix *matrix, uint64_t index) QNT_NOTHROW;

// What sx_QntFindPath returns.
enum {
  QNT_PATH_FOUND = 0,       // *found, and *element for a structure element, say where
  QNT_PATH_NOT_IN_FILE = 1, // the path names nothing the file holds, or nothing that was read
  QNT_PATH_MALFORMED = 2    // the path itself cannot be read
};

// Finds a variable or a member by path: NAME, then any number of ".FIELD", "(INDEX)" or
// "{INDEX}" steps with 1-based indices; "(INDEX)" selects an element of a structure (it may be
// left out on a 1x1 structure), "{INDEX}" a cell. A path that ends in "(INDEX)" selects one
// element of a structure: *found is the structure and *element the 0-based element; otherwise
// *element is QNT_WHOLE. Returns QNT_PATH_FOUND, or QNT_PATH_NOT_IN_FILE or QNT_PATH_MALFORMED
// with the reason in message; a path into a malformed variable is not in the file, the
// variable's reason the message.
int32_t sx_QntFindPath(const QntFile *file, const char *path, const QntMatrix **found,
                       uint64_t *element, char *message, size_t messageSize) QNT_NOTHROW;
// The length of the variable name a path starts with.
size_t sx_QntPathNameLength(const char *path) QNT_NOTHROW;

// Value number index (column-major) of the real or imaginary part: the bits of the class's C
// type zero-extended to 64 bits, or converted to double. Out of range, or values not read,
// gives 0. A sparse matrix answers for every position, 0 where nothing is stored.
uint64_t sx_QntGetBits(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) QNT_NOTHROW;
// Pure: a loop over a matrix keeps its fields in registers across the call.
double sx_QntSparseValue(const QntMatrix *matrix, uint8_t imaginary,
                         uint64_t index) QNT_NOTHROW QNT_PURE;

// Inline, so that a loop over one matrix keeps only the checks it needs.
static inline double sx_QntGetDouble(const QntMatrix *matrix, uint8_t imaginary,
                                     uint64_t index) QNT_NOTHROW {
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  if (index >= matrix->numElements || !data) return 0;
  if (QNT_LIKELY(matrix->arrayClass == QNT_CLASS_DOUBLE)) return ((const double *)data)[index];
  switch (matrix->arrayClass) {
  case QNT_CLASS_SPARSE:
    return sx_QntSparseValue(matrix, imaginary, index);
  case QNT_CLASS_SINGLE:
    return ((const float *)data)[index];
  case QNT_CLASS_INT8:
    return ((const int8_t *)data)[index];
  case QNT_CLASS_UINT8:
    return data[index];
  case QNT_CLASS_INT16:
    return ((const int16_t *)data)[index];
  case QNT_CLASS_UINT16:
    return ((const uint16_t *)data)[index];
  case QNT_CLASS_INT32:
    return ((const int32_t *)data)[index];
  case QNT_CLASS_UINT32:
  case QNT_CLASS_CHAR:
    return ((const uint32_t *)data)[index];
  case QNT_CLASS_INT64:
    return (double)((const int64_t *)data)[index];
  case QNT_CLASS_UINT64:
    return (double)((const uint64_t *)data)[index];
  default:
    return 0;
  }
}

// "double", "char", "struct", "cell", "sparse", ...; "?" for a class the reader does not read.
const char *sx_QntClassName(int32_t arrayClass) QNT_NOTHROW;

// An unnamed file in $TMPDIR (else /tmp) that only this process reaches, for values handed over
// by a value sink that must wait (a plot's signal before its time, a comparison's values out of
// order): made without a name where the file system can, else named and unlinked at once.
// Returns its descriptor, opened to read and write, or -1 with errno set.
int sx_QntOpenTemporary(void) QNT_NOTHROW;

#ifdef __cplusplus
}
#endif
