// Reaching into what a walk kept: structure fields, cells, values by index (a sparse matrix's
// by bisection of its rows), class names, and the lookup of a path such as "s.signals(2).values"
// or "c{2}{1}".
#include <bit>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qntread/private/walk.h"
#include "qntread/qntread.h"

namespace {

// Copies through memcpy, so the bytes need neither alignment nor a matching type. T must be
// unsigned: the return then widens with zeros, so the uint16_t 0xFFFE comes back as 0xFFFE, not
// sign-extended.
template <typename T> uint64_t held(const uint8_t *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

} // namespace

const char *sx_QntFieldName(const QntMatrix *matrix, uint32_t field) noexcept {
  if (field >= matrix->numFields) return nullptr;
  // Widened before multiplying, so a large field number times the slot width cannot wrap at 32
  // bits. With slots 32 bytes wide, field 2 starts at byte 64.
  return matrix->fieldNames + size_t{field} * matrix->fieldNameWidth;
}

namespace {

// The one field lookup: the first field named by the length bytes at name (which need not end
// there, as a name inside a path does not), or -1.
int32_t findField(const QntMatrix *matrix, const char *name, size_t length) {
  // The INT32_MAX bound keeps each index returned representable as int32_t, leaving -1 free to
  // mean not found.
  for (uint32_t field = 0; field < matrix->numFields && field <= INT32_MAX; ++field) {
    const char *held = sx_QntFieldName(matrix, field);
    // Equal lengths are required first: "ab" must not match "abc", and memcmp then stays within
    // both names.
    if (std::strlen(held) == length && std::memcmp(held, name, length) == 0)
      return static_cast<int32_t>(field);
  }
  return -1;
}

} // namespace

// Compares only the leading name of the path, so "s.x(2)" names the variable s, while "sig" does
// not.
bool qnt::pathNames(const char *path, const QntMatrix &variable) {
  const size_t length = sx_QntPathNameLength(path);
  return length == variable.nameLength && std::memcmp(path, variable.name, length) == 0;
}

int32_t sx_QntFindField(const QntMatrix *matrix, const char *name) noexcept {
  return findField(matrix, name, std::strlen(name));
}

const QntMatrix *sx_QntFieldValue(const QntMatrix *matrix, uint64_t element,
                                  uint32_t field) noexcept {
  if (element >= matrix->numElements || field >= matrix->numFields || !matrix->fieldValues)
    return nullptr;
  // Values lie element after element: with 3 fields, field 1 of element 2 is at 2 * 3 + 1 = 7.
  return matrix->fieldValues + element * matrix->numFields + field;
}

const QntMatrix *sx_QntCell(const QntMatrix *matrix, uint64_t index) noexcept {
  if (!matrix->cells || index >= matrix->numElements) return nullptr;
  return matrix->cells + index;
}

uint64_t sx_QntGetBits(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) noexcept {
  // Sparse values are stored per nonzero, not per position, so indexing the data directly would
  // read the wrong value.
  if (matrix->arrayClass == QNT_CLASS_SPARSE)
    return std::bit_cast<uint64_t>(sx_QntSparseValue(matrix, imaginary, index));
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  if (!data || index >= matrix->numElements) return 0;
  // The values are held in the machine's order: read one as the unsigned type of its width, so
  // that the widening puts its bits low on any machine.
  const uint8_t *at = data + index * matrix->elementSize;
  switch (matrix->elementSize) {
  case 1:
    return *at;
  case 2:
    return held<uint16_t>(at);
  case 4:
    return held<uint32_t>(at);
  // Any other width is read as 8 bytes, so elementSize must be 1, 2, 4 or 8.
  default:
    return held<uint64_t>(at);
  }
}

double sx_QntSparseValue(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) noexcept {
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  // An index below numElements, the product of the dimensions, also means that there is at least
  // one row, so the divisions below are defined.
  if (!data || !matrix->columnStarts || index >= matrix->numElements) return 0;
  const uint64_t rows = matrix->dims[0];
  // Column-major: with 4 rows, index 9 is row 1 of column 2.
  const uint64_t row = index % rows;
  const uint64_t column = index / rows;
  const auto *values = reinterpret_cast<const double *>(data);
  uint32_t low = matrix->columnStarts[column];
  uint32_t high = matrix->columnStarts[column + 1];
  if (matrix->rowsAscending) {
    // Entries of the column before low have smaller rows, and those from high on have rows not
    // smaller, so low ends at the first entry whose row is at least the one sought.
    while (low < high) {
      // Written as an offset from low because low + high could wrap at 32 bits.
      const uint32_t middle = low + (high - low) / 2;
      if (matrix->rowIndices[middle] < row)
        low = middle + 1;
      else
        high = middle;
    }
    // When every row in the column is smaller, low is the column's end, where the next column's
    // entries begin or the arrays stop; hence the bound is tested before the row.
    return low < matrix->columnStarts[column + 1] && matrix->rowIndices[low] == row ? values[low]
                                                                                    : 0;
  }
  // Rows out of order or repeated within a column cannot be bisected; of repeated rows the first
  // stored one answers.
  for (uint32_t k = low; k < high; ++k)
    if (matrix->rowIndices[k] == row) return values[k];
  return 0;
}

const char *sx_QntClassName(int32_t arrayClass) noexcept {
  switch (arrayClass) {
  case QNT_CLASS_CELL:
    return "cell";
  case QNT_CLASS_STRUCT:
    return "struct";
  case QNT_CLASS_CHAR:
    return "char";
  case QNT_CLASS_SPARSE:
    return "sparse";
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

// Gives the whole length when no delimiter occurs, and 0 for an empty path or one starting with a
// delimiter. Closing brackets count too, so a stray one ends the name and is left for
// sx_QntFindPath to reject.
size_t sx_QntPathNameLength(const char *path) noexcept {
  return std::strcspn(path, ".(){}");
}

namespace {

// Hands status back so that a caller can set the message and return in one statement; a message
// too long for messageSize is cut.
int32_t pathFault(int32_t status, char *message, size_t messageSize, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, messageSize, format, arguments);
  va_end(arguments);
  return status;
}

} // namespace

// Walks the path once, left to right: at is the position, current the matrix reached, selected a
// structure element awaiting its field. For "s.signals(2).values", at goes from 1 to 9 with
// current at signals, then to 12 with selected 1, and the last step takes values from that
// element. On failure *found stays null.
int32_t sx_QntFindPath(const QntFile *file, const char *path, const QntMatrix **found,
                       uint64_t *element, char *message, size_t messageSize) noexcept {
  *found = nullptr;
  *element = QNT_WHOLE;
  size_t at = sx_QntPathNameLength(path);
  if (at == 0)
    return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                     "malformed path \"%s\": no variable name", path);
  const QntMatrix *current = nullptr;
  // Stops at the first match, so of variables sharing a name the earliest record is used.
  for (uint32_t i = 0; i < file->numVariables && !current; ++i)
    if (qnt::pathNames(path, file->matrices[i])) current = file->matrices + i;
  if (!current)
    return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "no variable %.*s in the file",
                     static_cast<int>(at), path);
  // Nothing of a malformed variable can be shown: its reason says why.
  if (current->malformed)
    return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "%s", current->malformed);
  uint64_t selected = QNT_WHOLE;
  // A variable with only its shape read can still be found by its bare name; any further step is
  // refused.
  if (current->isPartial && path[at] != '\0')
    return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize,
                     "the members of %.*s were not read", static_cast<int>(at), path);
  while (path[at] != '\0') {
    const int done = static_cast<int>(at);
    const char open = path[at];
    if (open == '(' || open == '{') {
      const char close = open == '(' ? ')' : '}';
      // Only decimal digits count, so "()", "(-1)" and "( 1)" are malformed.
      size_t digits = std::strspn(path + at + 1, "0123456789");
      if (digits == 0 || path[at + 1 + digits] != close)
        return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                         "malformed path \"%s\": expected a number and '%c' after '%c'", path,
                         close, open);
      uint64_t index = 0;
      bool tooLarge = false;
      for (size_t d = 0; d < digits; ++d) {
        const uint64_t digit = static_cast<uint64_t>(path[at + 1 + d] - '0');
        // Tests before multiplying, so index cannot wrap: 18446744073709551615 passes, one more
        // sets tooLarge. An oversized number is well formed, and is reported below as an element
        // that does not exist.
        if (index > (UINT64_MAX - digit) / 10) tooLarge = true;
        index = tooLarge ? index : index * 10 + digit;
      }
      if (!tooLarge && index == 0)
        return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                         "malformed path \"%s\": indices start at 1", path);
      // Refuses "s(1)(2)" and "s(1){2}": after an element is chosen only a field may follow.
      if (selected != QNT_WHOLE)
        return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                         "malformed path \"%s\": one index per structure", path);
      const int32_t wanted = open == '(' ? QNT_CLASS_STRUCT : QNT_CLASS_CELL;
      if (current->arrayClass != wanted)
        return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "%.*s is not a %s", done, path,
                         open == '(' ? "structure" : "cell array");
      // Past this check index - 1 is below numElements; an empty array refuses every index.
      if (tooLarge || index > current->numElements)
        return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize,
                         "%.*s has %" PRIu64 " elements, no element %.*s", done, path,
                         current->numElements, static_cast<int>(digits), path + at + 1);
      if (open == '(') {
        // current stays on the structure; the element is used by the next field step or returned
        // through *element.
        selected = index - 1;
      } else {
        // The cell itself becomes current, so steps such as "{2}{1}" chain.
        current = sx_QntCell(current, index - 1);
        if (!current) // a cell array read without its cells
          return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "%.*s was not read", done,
                           path);
      }
      // Skips the digits and both brackets.
      at += digits + 2;
    } else if (open == '.') {
      const size_t length = sx_QntPathNameLength(path + at + 1);
      if (length == 0)
        return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                         "malformed path \"%s\": expected a field name after '.'", path);
      if (current->arrayClass != QNT_CLASS_STRUCT)
        return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "%.*s is not a structure",
                         done, path);
      if (selected == QNT_WHOLE) {
        // An empty structure is refused here as well as one with several elements, since neither
        // has a single element to imply.
        if (current->numElements != 1)
          return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize,
                           "%.*s has %" PRIu64 " elements; name one, as in %.*s(1)", done, path,
                           current->numElements, done, path);
        selected = 0;
      }
      const int32_t field = findField(current, path + at + 1, length);
      if (field < 0)
        return pathFault(QNT_PATH_NOT_IN_FILE, message, messageSize, "%.*s has no field %.*s", done,
                         path, static_cast<int>(length), path + at + 1);
      current = sx_QntFieldValue(current, selected, static_cast<uint32_t>(field));
      // The selection belonged to the structure just left; kept, it would make an index on the
      // field's value look like a second one.
      selected = QNT_WHOLE;
      at += 1 + length;
    } else {
      // Reached by a stray closing bracket, or by text directly after one, as in "c{1}x".
      return pathFault(QNT_PATH_MALFORMED, message, messageSize,
                       "malformed path \"%s\": unexpected '%c'", path, path[at]);
    }
  }
  *found = current;
  *element = selected;
  return QNT_PATH_FOUND;
}
