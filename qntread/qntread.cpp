// The array-file parser: header, data elements in the normal and small forms, numeric,
// character and structure matrices, all checked against the file's size before use.
#include "qntread/qntread.h"

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t TYPE_INT8 = 1;
constexpr uint32_t TYPE_UINT8 = 2;
constexpr uint32_t TYPE_INT16 = 3;
constexpr uint32_t TYPE_UINT16 = 4;
constexpr uint32_t TYPE_INT32 = 5;
constexpr uint32_t TYPE_UINT32 = 6;
constexpr uint32_t TYPE_SINGLE = 7;
constexpr uint32_t TYPE_DOUBLE = 9;
constexpr uint32_t TYPE_INT64 = 12;
constexpr uint32_t TYPE_UINT64 = 13;
constexpr uint32_t TYPE_MATRIX = 14;

constexpr uint32_t FLAG_LOGICAL = 0x0200;
constexpr uint32_t FLAG_COMPLEX = 0x0800;

// The smallest nested matrix: its tag, array flags (16), dimensions (16) and a short name (8).
// Bounding a structure's field count by it keeps the record array within the file's size.
constexpr size_t MIN_MATRIX_BYTES = 8 + 16 + 16 + 8;

// Bytes per value of an element type, 0 for types that hold no plain values.
uint32_t elementTypeSize(uint32_t type) {
  switch (type) {
  case TYPE_INT8:
  case TYPE_UINT8:
    return 1;
  case TYPE_INT16:
  case TYPE_UINT16:
    return 2;
  case TYPE_INT32:
  case TYPE_UINT32:
  case TYPE_SINGLE:
    return 4;
  case TYPE_DOUBLE:
  case TYPE_INT64:
  case TYPE_UINT64:
    return 8;
  default:
    return 0;
  }
}

bool knownElementType(uint32_t type) {
  return type == TYPE_MATRIX || elementTypeSize(type) != 0;
}

// The element type that holds the values of an array class; 0 for structures.
uint32_t classElementType(int32_t arrayClass) {
  switch (arrayClass) {
  case QNT_CLASS_CHAR:
    return TYPE_UINT16;
  case QNT_CLASS_DOUBLE:
    return TYPE_DOUBLE;
  case QNT_CLASS_SINGLE:
    return TYPE_SINGLE;
  case QNT_CLASS_INT8:
    return TYPE_INT8;
  case QNT_CLASS_UINT8:
    return TYPE_UINT8;
  case QNT_CLASS_INT16:
    return TYPE_INT16;
  case QNT_CLASS_UINT16:
    return TYPE_UINT16;
  case QNT_CLASS_INT32:
    return TYPE_INT32;
  case QNT_CLASS_UINT32:
    return TYPE_UINT32;
  case QNT_CLASS_INT64:
    return TYPE_INT64;
  case QNT_CLASS_UINT64:
    return TYPE_UINT64;
  default:
    return 0;
  }
}

uint64_t readUnsigned(const uint8_t *at, uint32_t width, bool bigEndian) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = 8 * (bigEndian ? width - 1 - i : i);
    value |= uint64_t{at[i]} << shift;
  }
  return value;
}

// One data element as found in the file.
struct Element {
  size_t offset; // of the tag
  uint32_t type;
  uint32_t count;
  size_t data; // offset of the first data byte
  size_t end;  // offset after the padding
};

// Where elements may lie: up to end, inside the file or inside the matrix at matrixOffset.
struct Container {
  size_t end;
  size_t matrixOffset;
  bool isFile;
};

// Both passes run the same checks. The counting pass only counts matrices and dimensions;
// the filling pass stores them in arrays of exactly those sizes.
struct Parser {
  const uint8_t *bytes;
  size_t size;
  bool bigEndian;
  bool fill;
  size_t nextMatrix;
  size_t nextDim;
  QntMatrix *matrices;
  uint32_t *dims;
  char *message;
};

bool fail(Parser &parser, size_t offset, const char *format, ...) {
  const int prefix = std::snprintf(parser.message, QNT_MESSAGE_SIZE, "offset %zu: ", offset);
  if (prefix > 0 && static_cast<size_t>(prefix) < QNT_MESSAGE_SIZE) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(parser.message + prefix, QNT_MESSAGE_SIZE - static_cast<size_t>(prefix), format,
                   arguments);
    va_end(arguments);
  }
  return false;
}

uint32_t read32(const Parser &parser, size_t offset) {
  return static_cast<uint32_t>(readUnsigned(parser.bytes + offset, 4, parser.bigEndian));
}

// "the file" or "the matrix at offset N", for messages.
const char *containerText(const Container &container, char *buffer, size_t bufferSize) {
  if (container.isFile) return "file";
  std::snprintf(buffer, bufferSize, "matrix at offset %zu", container.matrixOffset);
  return buffer;
}

bool checkZeros(Parser &parser, size_t from, size_t to) {
  for (size_t at = from; at < to; ++at)
    if (parser.bytes[at] != 0)
      return fail(parser, at, "padding byte is 0x%02X, not 0", parser.bytes[at]);
  return true;
}

// Reads the tag at offset and checks that the element with its padding lies in the container.
bool readElement(Parser &parser, size_t offset, const Container &container, Element &element) {
  char where[48];
  const size_t left = container.end - offset;
  if (left < 8)
    return fail(parser, offset, "element tag needs 8 bytes, only %zu left in the %s", left,
                containerText(container, where, sizeof where));
  const uint32_t first = read32(parser, offset);
  element.offset = offset;
  if ((first >> 16) != 0) { // small form: type and count share the first word
    element.type = first & 0xFFFF;
    element.count = first >> 16;
    if (!knownElementType(element.type))
      return fail(parser, offset, "unknown element type %" PRIu32, element.type);
    if (element.type == TYPE_MATRIX)
      return fail(parser, offset, "a matrix element cannot take the small form");
    if (element.count > 4)
      return fail(parser, offset, "small element claims %" PRIu32 " bytes, at most 4 fit",
                  element.count);
    element.data = offset + 4;
    element.end = offset + 8;
    return checkZeros(parser, element.data + element.count, element.end);
  }
  element.type = first;
  element.count = read32(parser, offset + 4);
  if (!knownElementType(element.type))
    return fail(parser, offset, "unknown element type %" PRIu32, element.type);
  element.data = offset + 8;
  const size_t room = left - 8;
  if (element.count > room)
    return fail(parser, offset,
                "element of %" PRIu32 " bytes runs past the end of the %s (%zu bytes left)",
                element.count, containerText(container, where, sizeof where), room);
  const size_t padding = (8 - element.count % 8) % 8;
  if (padding > room - element.count)
    return fail(parser, offset, "padding of %zu bytes runs past the end of the %s", padding,
                containerText(container, where, sizeof where));
  element.end = element.data + element.count + padding;
  return checkZeros(parser, element.data + element.count, element.end);
}

bool parseMatrix(Parser &parser, const Element &matrixElement, uint32_t depth, QntMatrix *slot);

bool parseValues(Parser &parser, const Container &inside, size_t &cursor, QntMatrix &matrix,
                 const char *part, const uint8_t **data) {
  Element element;
  if (!readElement(parser, cursor, inside, element)) return false;
  const uint32_t expected = classElementType(matrix.arrayClass);
  if (element.type != expected)
    return fail(parser, cursor,
                "%s part of a %s array must be element type %" PRIu32 ", found %" PRIu32, part,
                sx_QntClassName(matrix.arrayClass), expected, element.type);
  const uint32_t size = elementTypeSize(expected);
  if (element.count % size != 0 || element.count / size != matrix.numElements)
    return fail(parser, cursor,
                "%s part holds %" PRIu32 " bytes, dimensions call for %" PRIu64
                " values of %" PRIu32 " bytes",
                part, element.count, matrix.numElements, size);
  matrix.elementType = static_cast<int32_t>(expected);
  matrix.elementSize = size;
  *data = parser.bytes + element.data;
  cursor = element.end;
  return true;
}

bool parseStructure(Parser &parser, const Container &inside, size_t &cursor, QntMatrix &matrix,
                    uint32_t depth) {
  Element width;
  if (!readElement(parser, cursor, inside, width)) return false;
  if (width.type != TYPE_INT32 || width.count != 4)
    return fail(parser, cursor,
                "field-name width must be an int32 element of 4 bytes, found type %" PRIu32
                " of %" PRIu32 " bytes",
                width.type, width.count);
  const int32_t widthValue = static_cast<int32_t>(read32(parser, width.data));
  if (widthValue <= 0)
    return fail(parser, width.data, "field-name width %" PRId32 " is not positive", widthValue);
  cursor = width.end;

  Element names;
  if (!readElement(parser, cursor, inside, names)) return false;
  if (names.type != TYPE_INT8)
    return fail(parser, cursor, "field names must be an int8 element, found type %" PRIu32,
                names.type);
  const uint32_t slotSize = static_cast<uint32_t>(widthValue);
  if (names.count % slotSize != 0)
    return fail(parser, cursor,
                "field names of %" PRIu32 " bytes are not a whole number of %" PRIu32 "-byte slots",
                names.count, slotSize);
  matrix.numFields = names.count / slotSize;
  matrix.fieldNameWidth = slotSize;
  matrix.fieldNames = reinterpret_cast<const char *>(parser.bytes + names.data);
  for (uint32_t field = 0; field < matrix.numFields; ++field) {
    const size_t slot = names.data + size_t{field} * slotSize;
    if (std::memchr(parser.bytes + slot, 0, slotSize) == nullptr)
      return fail(parser, slot, "field name %" PRIu32 " has no terminating NUL", field + 1);
  }
  cursor = names.end;

  if (matrix.numFields == 0) return true;
  const size_t room = inside.end - cursor;
  if (matrix.numElements > room / MIN_MATRIX_BYTES / matrix.numFields)
    return fail(parser, cursor,
                "structure of %" PRIu64 " elements x %" PRIu32 " fields cannot fit in %zu bytes",
                matrix.numElements, matrix.numFields, room);
  const size_t count = static_cast<size_t>(matrix.numElements) * matrix.numFields;
  QntMatrix *values = parser.fill ? parser.matrices + parser.nextMatrix : nullptr;
  parser.nextMatrix += count;
  matrix.fieldValues = values;
  for (size_t i = 0; i < count; ++i) {
    Element value;
    if (!readElement(parser, cursor, inside, value)) return false;
    if (value.type != TYPE_MATRIX)
      return fail(parser, cursor, "structure field value of type %" PRIu32 " is not a matrix",
                  value.type);
    if (!parseMatrix(parser, value, depth + 1, values ? values + i : nullptr)) return false;
    cursor = value.end;
  }
  return true;
}

bool parseFlags(Parser &parser, const Container &inside, size_t &cursor, QntMatrix &matrix) {
  Element flags;
  if (!readElement(parser, cursor, inside, flags)) return false;
  if (flags.type != TYPE_UINT32 || flags.count != 8)
    return fail(parser, cursor,
                "array flags must be a uint32 element of 8 bytes, found type %" PRIu32
                " of %" PRIu32 " bytes",
                flags.type, flags.count);
  const uint32_t word = read32(parser, flags.data);
  if ((word & ~(0xFFu | FLAG_LOGICAL | FLAG_COMPLEX)) != 0)
    return fail(parser, flags.data, "array flags 0x%08" PRIX32 " hold unknown bits", word);
  matrix.arrayClass = static_cast<int32_t>(word & 0xFF);
  matrix.isLogical = (word & FLAG_LOGICAL) != 0;
  matrix.isComplex = (word & FLAG_COMPLEX) != 0;
  if (matrix.arrayClass != QNT_CLASS_STRUCT && classElementType(matrix.arrayClass) == 0)
    return fail(parser, flags.data, "array class %" PRId32 " is not supported", matrix.arrayClass);
  if ((matrix.arrayClass == QNT_CLASS_STRUCT || matrix.arrayClass == QNT_CLASS_CHAR) &&
      (matrix.isLogical || matrix.isComplex))
    return fail(parser, flags.data, "a %s array cannot be logical or complex",
                sx_QntClassName(matrix.arrayClass));
  cursor = flags.end;
  return true;
}

bool parseDimensions(Parser &parser, const Container &inside, size_t &cursor, QntMatrix &matrix) {
  Element dims;
  if (!readElement(parser, cursor, inside, dims)) return false;
  if (dims.type != TYPE_INT32 || dims.count % 4 != 0 || dims.count < 8)
    return fail(parser, cursor,
                "dimensions must be an int32 element of 2 or more values, found type %" PRIu32
                " of %" PRIu32 " bytes",
                dims.type, dims.count);
  matrix.nDims = dims.count / 4;
  uint32_t *store = parser.fill ? parser.dims + parser.nextDim : nullptr;
  parser.nextDim += matrix.nDims;
  matrix.dims = store;
  uint64_t product = 1;
  bool overflow = false;
  bool empty = false;
  for (uint32_t i = 0; i < matrix.nDims; ++i) {
    const size_t at = dims.data + size_t{i} * 4;
    const int32_t value = static_cast<int32_t>(read32(parser, at));
    if (value < 0)
      return fail(parser, at, "dimension %" PRIu32 " is negative (%" PRId32 ")", i + 1, value);
    const uint64_t size = static_cast<uint32_t>(value);
    if (size == 0)
      empty = true;
    else if (product > UINT64_MAX / size)
      overflow = true;
    else
      product *= size;
    if (store) store[i] = static_cast<uint32_t>(value);
  }
  // A zero anywhere leaves no elements, however large the other dimensions are.
  if (empty)
    product = 0;
  else if (overflow)
    return fail(parser, dims.data, "dimension product overflows");
  matrix.numElements = product;
  cursor = dims.end;
  return true;
}

bool parseMatrix(Parser &parser, const Element &matrixElement, uint32_t depth, QntMatrix *slot) {
  if (depth > QNT_MAX_DEPTH)
    return fail(parser, matrixElement.offset, "matrices nested more than %" PRIu32 " deep",
                QNT_MAX_DEPTH);
  const Container inside{matrixElement.data + matrixElement.count, matrixElement.offset, false};
  QntMatrix matrix{};
  matrix.offset = matrixElement.offset;
  matrix.bigEndian = parser.bigEndian;
  size_t cursor = matrixElement.data;
  if (!parseFlags(parser, inside, cursor, matrix)) return false;
  if (!parseDimensions(parser, inside, cursor, matrix)) return false;

  Element name;
  if (!readElement(parser, cursor, inside, name)) return false;
  if (name.type != TYPE_INT8)
    return fail(parser, cursor, "array name must be an int8 element, found type %" PRIu32,
                name.type);
  matrix.name = reinterpret_cast<const char *>(parser.bytes + name.data);
  matrix.nameLength = name.count;
  cursor = name.end;

  if (matrix.arrayClass == QNT_CLASS_STRUCT) {
    if (!parseStructure(parser, inside, cursor, matrix, depth)) return false;
  } else {
    if (!parseValues(parser, inside, cursor, matrix, "real", &matrix.realData)) return false;
    if (matrix.isComplex &&
        !parseValues(parser, inside, cursor, matrix, "imaginary", &matrix.imagData))
      return false;
  }
  if (cursor != inside.end)
    return fail(parser, cursor, "%zu bytes left over at the end of the matrix at offset %zu",
                inside.end - cursor, matrixElement.offset);
  if (slot) *slot = matrix;
  return true;
}

bool parseHeader(Parser &parser) {
  if (parser.size < QNT_HEADER_SIZE)
    return fail(parser, 0, "file of %zu bytes is shorter than the 128-byte header", parser.size);
  const uint8_t *mark = parser.bytes + 126;
  if (mark[0] == 'I' && mark[1] == 'M')
    parser.bigEndian = false;
  else if (mark[0] == 'M' && mark[1] == 'I')
    parser.bigEndian = true;
  else
    return fail(parser, 126, "byte-order mark is %02X %02X, not \"IM\" or \"MI\"", mark[0],
                mark[1]);
  const uint32_t version =
      static_cast<uint32_t>(readUnsigned(parser.bytes + 124, 2, parser.bigEndian));
  if (version != 0x0100)
    return fail(parser, 124, "version is 0x%04" PRIX32 ", not 0x0100", version);
  return true;
}

// One pass over the top-level elements; returns their number through variables.
bool parseVariables(Parser &parser, size_t &variables) {
  const Container file{parser.size, 0, true};
  size_t offset = QNT_HEADER_SIZE;
  variables = 0;
  while (offset < parser.size) {
    Element element;
    if (!readElement(parser, offset, file, element)) return false;
    if (element.type != TYPE_MATRIX)
      return fail(parser, offset, "top-level element of type %" PRIu32 " is not a matrix",
                  element.type);
    QntMatrix *slot = parser.fill ? parser.matrices + variables : nullptr;
    if (!parseMatrix(parser, element, 0, slot)) return false;
    if (++variables == UINT32_MAX)
      return fail(parser, element.end, "more than %" PRIu32 " variables", UINT32_MAX - 1);
    offset = element.end;
  }
  return true;
}

// Parses file->bytes, which the file already owns; frees them on failure.
int32_t parseOwnedBytes(QntFile *file) {
  Parser parser{};
  parser.bytes = file->bytes;
  parser.size = file->size;
  parser.message = file->message;
  size_t variables = 0;
  if (!parseHeader(parser) || !parseVariables(parser, variables)) {
    std::free(file->bytes);
    file->bytes = nullptr;
    file->size = 0;
    return 1;
  }
  const size_t matrices = variables + parser.nextMatrix;
  const size_t dims = parser.nextDim;
  // Both counts are bounded by the file's size: every matrix takes at least 48 bytes of it and
  // every dimension 4.
  file->matrices =
      static_cast<QntMatrix *>(std::calloc(matrices ? matrices : 1, sizeof(QntMatrix)));
  file->dims = static_cast<uint32_t *>(std::calloc(dims ? dims : 1, sizeof(uint32_t)));
  if (!file->matrices || !file->dims) {
    sx_QntFree(file);
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "out of memory");
    return 1;
  }
  parser.fill = true;
  parser.nextMatrix = variables;
  parser.nextDim = 0;
  parser.matrices = file->matrices;
  parser.dims = file->dims;
  if (!parseVariables(parser, variables)) { // cannot happen: the same checks passed before
    sx_QntFree(file);
    return 1;
  }
  file->bigEndian = parser.bigEndian;
  file->numVariables = static_cast<uint32_t>(variables);
  file->numMatrices = matrices;
  file->numDims = dims;
  file->message[0] = '\0';
  return 0;
}

void clearFile(QntFile *file) {
  std::memset(file, 0, sizeof *file);
}

// Reads the rest of a stream whose size is not known, doubling the buffer as it fills.
bool readUnknownSize(FILE *stream, QntFile *file) {
  size_t capacity = 4096;
  size_t size = 0;
  uint8_t *buffer = static_cast<uint8_t *>(std::malloc(capacity));
  while (buffer) {
    size += std::fread(buffer + size, 1, capacity - size, stream);
    if (size < capacity) {
      if (!std::ferror(stream)) break;
      std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot read: %s", std::strerror(errno));
      std::free(buffer);
      return false;
    }
    uint8_t *larger = capacity <= SIZE_MAX / 2
                          ? static_cast<uint8_t *>(std::realloc(buffer, capacity * 2))
                          : nullptr;
    if (!larger) {
      std::free(buffer);
      buffer = nullptr;
      break;
    }
    buffer = larger;
    capacity *= 2;
  }
  if (!buffer) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "out of memory");
    return false;
  }
  file->bytes = buffer;
  file->size = size;
  return true;
}

bool loadStream(FILE *stream, QntFile *file) {
  // A first byte proves the stream readable (a directory opens but does not read) before its
  // size decides an allocation.
  const int first = std::fgetc(stream);
  if (first == EOF && std::ferror(stream)) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot read: %s", std::strerror(errno));
    return false;
  }
  long size = -1;
  if (first != EOF && std::fseek(stream, 0, SEEK_END) == 0) size = std::ftell(stream);
  if (size <= 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
    // Empty or not seekable: take the bytes as they come.
    if (first != EOF) std::ungetc(first, stream);
    return readUnknownSize(stream, file);
  }
  const size_t length = static_cast<size_t>(size);
  file->bytes = static_cast<uint8_t *>(std::malloc(length));
  if (!file->bytes) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "out of memory");
    return false;
  }
  file->size = std::fread(file->bytes, 1, length, stream);
  if (file->size != length && std::ferror(stream)) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot read: %s", std::strerror(errno));
    std::free(file->bytes);
    file->bytes = nullptr;
    return false;
  }
  return true; // a file that shrank meanwhile is parsed as far as it goes
}

} // namespace

int32_t sx_QntReadFile(const char *path, QntFile *file) {
  clearFile(file);
  FILE *stream = std::fopen(path, "rb");
  if (!stream) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot open: %s", std::strerror(errno));
    return 1;
  }
  const bool loaded = loadStream(stream, file);
  std::fclose(stream);
  if (!loaded) return 1;
  return parseOwnedBytes(file);
}

int32_t sx_QntParse(const void *bytes, size_t size, QntFile *file) {
  clearFile(file);
  file->bytes = static_cast<uint8_t *>(std::malloc(size ? size : 1));
  if (!file->bytes) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "out of memory");
    return 1;
  }
  if (size) std::memcpy(file->bytes, bytes, size);
  file->size = size;
  return parseOwnedBytes(file);
}

void sx_QntFree(QntFile *file) {
  std::free(file->bytes);
  std::free(file->matrices);
  std::free(file->dims);
  file->bytes = nullptr;
  file->matrices = nullptr;
  file->dims = nullptr;
  file->size = 0;
  file->numVariables = 0;
  file->numMatrices = 0;
  file->numDims = 0;
}

const char *sx_QntFieldName(const QntMatrix *matrix, uint32_t field) {
  if (field >= matrix->numFields) return nullptr;
  return matrix->fieldNames + size_t{field} * matrix->fieldNameWidth;
}

int32_t sx_QntFindField(const QntMatrix *matrix, const char *name) {
  for (uint32_t field = 0; field < matrix->numFields && field <= INT32_MAX; ++field)
    if (std::strcmp(sx_QntFieldName(matrix, field), name) == 0) return static_cast<int32_t>(field);
  return -1;
}

const QntMatrix *sx_QntFieldValue(const QntMatrix *matrix, uint64_t element, uint32_t field) {
  if (element >= matrix->numElements || field >= matrix->numFields) return nullptr;
  return matrix->fieldValues + element * matrix->numFields + field;
}

uint64_t sx_QntGetBits(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) {
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  if (!data || index >= matrix->numElements) return 0;
  return readUnsigned(data + index * matrix->elementSize, matrix->elementSize,
                      matrix->bigEndian != 0);
}

double sx_QntGetDouble(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) {
  const uint64_t bits = sx_QntGetBits(matrix, imaginary, index);
  switch (static_cast<uint32_t>(matrix->elementType)) {
  case TYPE_DOUBLE:
    return std::bit_cast<double>(bits);
  case TYPE_SINGLE:
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
  case TYPE_INT8:
    return static_cast<int8_t>(static_cast<uint8_t>(bits));
  case TYPE_INT16:
    return static_cast<int16_t>(static_cast<uint16_t>(bits));
  case TYPE_INT32:
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
  case TYPE_INT64:
    return static_cast<double>(static_cast<int64_t>(bits));
  default: // the unsigned types
    return static_cast<double>(bits);
  }
}

const char *sx_QntClassName(int32_t arrayClass) {
  switch (arrayClass) {
  case QNT_CLASS_STRUCT:
    return "struct";
  case QNT_CLASS_CHAR:
    return "char";
  case QNT_CLASS_DOUBLE:
    return "double";
  case QNT_CLASS_SINGLE:
    return "single";
  case QNT_CLASS_INT8:
    return "int8";
  case QNT_CLASS_UINT8:
    return "uint8";
  case QNT_CLASS_INT16:
    return "int16";
  case QNT_CLASS_UINT16:
    return "uint16";
  case QNT_CLASS_INT32:
    return "int32";
  case QNT_CLASS_UINT32:
    return "uint32";
  case QNT_CLASS_INT64:
    return "int64";
  case QNT_CLASS_UINT64:
    return "uint64";
  default:
    return "?";
  }
}

namespace {

// One name of a path: the characters up to the next '.', '(' or ')'.
size_t pathNameLength(const char *at) {
  return std::strcspn(at, ".()");
}

int32_t pathFault(int32_t status, char *message, size_t messageSize, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, messageSize, format, arguments);
  va_end(arguments);
  return status;
}

} // namespace

int32_t sx_QntFindPath(const QntFile *file, const char *path, const QntMatrix **found,
                       uint64_t *element, char *message, size_t messageSize) {
  *found = nullptr;
  *element = QNT_WHOLE;
  size_t at = pathNameLength(path);
  if (at == 0)
    return pathFault(2, message, messageSize, "malformed path \"%s\": no variable name", path);
  const QntMatrix *current = nullptr;
  for (uint32_t i = 0; i < file->numVariables && !current; ++i) {
    const QntMatrix *variable = file->matrices + i;
    if (variable->nameLength == at && std::memcmp(variable->name, path, at) == 0)
      current = variable;
  }
  if (!current)
    return pathFault(1, message, messageSize, "no variable %.*s in the file", static_cast<int>(at),
                     path);
  uint64_t selected = QNT_WHOLE;
  while (path[at] != '\0') {
    const int done = static_cast<int>(at);
    if (path[at] == '(') {
      size_t digits = std::strspn(path + at + 1, "0123456789");
      if (digits == 0 || path[at + 1 + digits] != ')')
        return pathFault(2, message, messageSize,
                         "malformed path \"%s\": expected a number and ')' after '('", path);
      uint64_t index = 0;
      bool tooLarge = false;
      for (size_t d = 0; d < digits; ++d) {
        const uint64_t digit = static_cast<uint64_t>(path[at + 1 + d] - '0');
        if (index > (UINT64_MAX - digit) / 10) tooLarge = true;
        index = tooLarge ? index : index * 10 + digit;
      }
      if (!tooLarge && index == 0)
        return pathFault(2, message, messageSize, "malformed path \"%s\": indices start at 1",
                         path);
      if (selected != QNT_WHOLE)
        return pathFault(2, message, messageSize, "malformed path \"%s\": one index per structure",
                         path);
      if (current->arrayClass != QNT_CLASS_STRUCT)
        return pathFault(1, message, messageSize, "%.*s is not a structure", done, path);
      if (tooLarge || index > current->numElements)
        return pathFault(1, message, messageSize, "%.*s has %" PRIu64 " elements, no element %.*s",
                         done, path, current->numElements, static_cast<int>(digits), path + at + 1);
      selected = index - 1;
      at += digits + 2;
    } else if (path[at] == '.') {
      const size_t length = pathNameLength(path + at + 1);
      if (length == 0)
        return pathFault(2, message, messageSize,
                         "malformed path \"%s\": expected a field name after '.'", path);
      if (current->arrayClass != QNT_CLASS_STRUCT)
        return pathFault(1, message, messageSize, "%.*s is not a structure", done, path);
      if (selected == QNT_WHOLE) {
        if (current->numElements != 1)
          return pathFault(1, message, messageSize,
                           "%.*s has %" PRIu64 " elements; name one, as in %.*s(1)", done, path,
                           current->numElements, done, path);
        selected = 0;
      }
      int32_t field = -1;
      for (uint32_t f = 0; f < current->numFields && field < 0; ++f) {
        const char *name = sx_QntFieldName(current, f);
        if (std::strlen(name) == length && std::memcmp(name, path + at + 1, length) == 0)
          field = static_cast<int32_t>(f);
      }
      if (field < 0)
        return pathFault(1, message, messageSize, "%.*s has no field %.*s", done, path,
                         static_cast<int>(length), path + at + 1);
      current = sx_QntFieldValue(current, selected, static_cast<uint32_t>(field));
      selected = QNT_WHOLE;
      at += 1 + length;
    } else {
      return pathFault(2, message, messageSize, "malformed path \"%s\": unexpected '%c'", path,
                       path[at]);
    }
  }
  *found = current;
  *element = selected;
  return 0;
}
