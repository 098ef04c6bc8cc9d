// Text forms of a parsed array file: the aligned listing, matrix values page by page, CSV.
#include "qntread/qntshow.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

constexpr uint32_t INDENT_STEP = 2;
constexpr int CLASS_COLUMN = 6; // the longest class name: "struct", "double", "uint16", ...
// Names longer than this do not widen the name column of every other line.
constexpr size_t NAME_COLUMN_CAP = QNT_NAME_COLUMN_CAP;

// One character as the output shows it: control characters (C0, DEL, C1) and the backslash as
// escapes, everything else as UTF-8. Returns the number of columns taken.
size_t putCodePoint(uint32_t c, FILE *out) {
  char text[8];
  size_t n = 0;
  if (c == '\\') {
    n = static_cast<size_t>(std::snprintf(text, sizeof text, "\\\\"));
  } else if (c == '\n') {
    n = static_cast<size_t>(std::snprintf(text, sizeof text, "\\n"));
  } else if (c == '\t') {
    n = static_cast<size_t>(std::snprintf(text, sizeof text, "\\t"));
  } else if (c == '\r') {
    n = static_cast<size_t>(std::snprintf(text, sizeof text, "\\r"));
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    n = static_cast<size_t>(std::snprintf(text, sizeof text, "\\x%02x", c));
  } else {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      text[n++] = static_cast<char>(c);
    } else if (c < 0x800) {
      text[n++] = static_cast<char>(0xC0 | (c >> 6));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text[n++] = static_cast<char>(0xE0 | (c >> 12));
      text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      text[n++] = static_cast<char>(0xF0 | (c >> 18));
      text[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      text[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      text[n++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    if (out) std::fwrite(text, 1, n, out);
    return 1;
  }
  if (out) std::fwrite(text, 1, n, out);
  return n;
}

// A name's bytes: UTF-8 shown as its characters, any other byte as \xNN. With out null it
// only counts the columns.
size_t putName(const char *bytes, size_t length, FILE *out) {
  size_t columns = 0;
  const auto *in = reinterpret_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < length;) {
    const unsigned char b = in[i];
    const size_t n = b < 0x80 ? 1 : b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
    bool valid = n != 0 && i + n <= length;
    for (size_t k = 1; valid && k < n; ++k) {
      if ((in[i + k] & 0xC0) != 0x80) valid = false;
      c = c << 6 | (in[i + k] & 0x3Fu);
    }
    if (valid && ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                  (c >= 0xD800 && c <= 0xDFFF)))
      valid = false;
    if (valid) {
      columns += putCodePoint(c, out);
      i += n;
    } else {
      if (out) std::fprintf(out, "\\x%02x", b);
      columns += 4;
      ++i;
    }
  }
  return columns;
}

// A label is the name a line shows: a variable's own name, a field name, "(k).field" for a
// field of element k of a structure array, "{k}" for a cell, or a whole path.
struct Label {
  uint64_t elementNumber; // 1-based; 0: no "(k)." prefix
  uint64_t cellNumber;    // 1-based; 0: not a cell
  const char *text;
  size_t length;
};

size_t decimalDigits(uint64_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

size_t labelWidth(const Label &label) {
  if (label.cellNumber) return decimalDigits(label.cellNumber) + 2;
  return putName(label.text, label.length, nullptr) +
         (label.elementNumber ? decimalDigits(label.elementNumber) + 3 : 0);
}

void printLabel(const Label &label, FILE *out) {
  if (label.cellNumber) {
    std::fprintf(out, "{%" PRIu64 "}", label.cellNumber);
    return;
  }
  if (label.elementNumber) std::fprintf(out, "(%" PRIu64 ").", label.elementNumber);
  putName(label.text, label.length, out);
}

Label fieldLabel(const QntMatrix *structure, uint64_t element, uint32_t field) {
  const char *name = sx_QntFieldName(structure, field);
  return Label{structure->numElements == 1 ? 0 : element + 1, 0, name, std::strlen(name)};
}

template <typename Visit>
void visitChildren(const QntMatrix *matrix, uint64_t first, uint64_t last, uint32_t indent,
                   Visit &visit);

// Calls visit(matrix, label, indent) for every member under element range [first, last)
// of a structure, or every cell of a cell array, depth first, in file order.
template <typename Visit>
void visitMember(const QntMatrix *value, const Label &label, uint32_t indent, Visit &visit) {
  visit(value, label, indent);
  visitChildren(value, 0, value->numElements, indent + INDENT_STEP, visit);
}

template <typename Visit>
void visitChildren(const QntMatrix *matrix, uint64_t first, uint64_t last, uint32_t indent,
                   Visit &visit) {
  if (matrix->arrayClass == QNT_CLASS_CELL) {
    for (uint64_t element = first; element < last; ++element) {
      const QntMatrix *cell = sx_QntCell(matrix, element);
      if (cell) visitMember(cell, Label{0, element + 1, "", 0}, indent, visit);
    }
    return;
  }
  if (matrix->arrayClass != QNT_CLASS_STRUCT || matrix->numFields == 0) return;
  for (uint64_t element = first; element < last; ++element)
    for (uint32_t field = 0; field < matrix->numFields; ++field) {
      const QntMatrix *value = sx_QntFieldValue(matrix, element, field);
      if (value) visitMember(value, fieldLabel(matrix, element, field), indent, visit);
    }
}

void printDims(const QntMatrix *matrix, FILE *out) {
  if (matrix->nDims == 0) std::fputs("-", out);
  for (uint32_t i = 0; i < matrix->nDims; ++i)
    std::fprintf(out, i ? "x%" PRIu32 : "%" PRIu32, matrix->dims[i]);
}

// One listing line; wholeElement prints the 1x1 shape of one element of a structure array.
void printLine(const QntMatrix *matrix, const Label &label, uint32_t indent, size_t nameColumn,
               bool wholeElement, FILE *out) {
  std::fprintf(out, "%*s", static_cast<int>(indent), "");
  printLabel(label, out);
  const size_t used = indent + labelWidth(label);
  const size_t pad = used < nameColumn ? nameColumn - used : 0;
  std::fprintf(out, "%*s  %-*s  ", static_cast<int>(pad), "", CLASS_COLUMN,
               sx_QntClassName(matrix->arrayClass));
  if (wholeElement)
    std::fputs("1x1", out);
  else
    printDims(matrix, out);
  if (!matrix->isSupported) {
    std::fprintf(out, "  unsupported class %" PRId32 "\n", matrix->arrayClass);
    return;
  }
  if (matrix->arrayClass == QNT_CLASS_SPARSE)
    std::fprintf(out, "  %" PRIu64 " nonzeros", matrix->numNonzeros);
  if (matrix->isComplex) std::fputs("  complex", out);
  if (matrix->isLogical) std::fputs("  logical", out);
  std::fputc('\n', out);
}

struct WidthVisitor {
  size_t width = 0;
  void operator()(const QntMatrix *, const Label &label, uint32_t indent) {
    const size_t needed = indent + labelWidth(label);
    if (needed > width) width = needed < NAME_COLUMN_CAP ? needed : NAME_COLUMN_CAP;
  }
};

struct LineVisitor {
  size_t nameColumn;
  FILE *out;
  void operator()(const QntMatrix *matrix, const Label &label, uint32_t indent) {
    printLine(matrix, label, indent, nameColumn, false, out);
  }
};

// A matrix under its label with, for a structure or cell array, the members of elements
// [first, last).
void listTree(const QntMatrix *matrix, const Label &label, uint64_t first, uint64_t last,
              bool wholeElement, FILE *out) {
  WidthVisitor width;
  width(matrix, label, 0);
  visitChildren(matrix, first, last, INDENT_STEP, width);
  printLine(matrix, label, 0, width.width, wholeElement, out);
  LineVisitor lines{width.width, out};
  visitChildren(matrix, first, last, INDENT_STEP, lines);
}

// Shortest text that reads back as the same value, in fixed notation for moderate exponents;
// NaN (of either sign), Inf and -Inf for the values that have no digits.
template <typename Number> void putNumber(Number value, FILE *out) {
  char text[64];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<Number>) {
    if (std::isnan(value)) {
      std::fputs("NaN", out);
      return;
    }
    if (std::isinf(value)) {
      std::fputs(value < 0 ? "-Inf" : "Inf", out);
      return;
    }
    result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  } else {
    result = std::to_chars(text, text + sizeof text, value);
  }
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), out);
}

void putPart(const QntMatrix *matrix, uint8_t imaginary, uint64_t index, FILE *out) {
  const uint64_t bits = sx_QntGetBits(matrix, imaginary, index);
  switch (matrix->arrayClass) {
  case QNT_CLASS_DOUBLE:
  case QNT_CLASS_SPARSE:
    putNumber(sx_QntGetDouble(matrix, imaginary, index), out);
    break;
  case QNT_CLASS_SINGLE:
    putNumber(std::bit_cast<float>(static_cast<uint32_t>(bits)), out);
    break;
  case QNT_CLASS_INT8:
  case QNT_CLASS_INT16:
  case QNT_CLASS_INT32:
    putNumber(static_cast<int64_t>(sx_QntGetDouble(matrix, imaginary, index)), out);
    break;
  case QNT_CLASS_INT64:
    putNumber(static_cast<int64_t>(bits), out);
    break;
  default: // the unsigned classes
    putNumber(bits, out);
    break;
  }
}

// The imaginary part brings its own sign; a NaN shows none, so it takes a '+'.
bool needsPlus(const QntMatrix *matrix, uint64_t index) {
  const double value = sx_QntGetDouble(matrix, 1, index);
  if (std::isnan(value)) return true;
  return !(value < 0 ||
           (value == 0 && std::signbit(value) &&
            (matrix->arrayClass == QNT_CLASS_DOUBLE || matrix->arrayClass == QNT_CLASS_SINGLE ||
             matrix->arrayClass == QNT_CLASS_SPARSE)));
}

void putValue(const QntMatrix *matrix, uint64_t index, FILE *out) {
  putPart(matrix, 0, index, out);
  if (!matrix->isComplex) return;
  if (needsPlus(matrix, index)) std::fputc('+', out);
  putPart(matrix, 1, index, out);
  std::fputc('i', out);
}

// Values page by page: a page is one 2-D slice (rows x columns) at fixed higher indices.
void printPages(const QntMatrix *matrix, FILE *out) {
  if (matrix->numElements == 0) return;
  const uint64_t rows = matrix->dims[0];
  const uint64_t columns = matrix->dims[1];
  const uint64_t pageSize = rows * columns; // no overflow: at most numElements
  const uint64_t pages = matrix->numElements / pageSize;
  const bool isText = matrix->arrayClass == QNT_CLASS_CHAR;
  for (uint64_t page = 0; page < pages; ++page) {
    if (matrix->nDims > 2) {
      std::fputs(page ? "\n(:,:" : "(:,:", out);
      uint64_t rest = page;
      for (uint32_t d = 2; d < matrix->nDims; ++d) {
        std::fprintf(out, ",%" PRIu64, rest % matrix->dims[d] + 1);
        rest /= matrix->dims[d];
      }
      std::fputs(")\n", out);
    }
    for (uint64_t row = 0; row < rows; ++row) {
      for (uint64_t column = 0; column < columns; ++column) {
        const uint64_t index = page * pageSize + column * rows + row;
        if (isText) {
          putCodePoint(static_cast<uint32_t>(sx_QntGetBits(matrix, 0, index)), out);
        } else {
          if (column) std::fputs("  ", out);
          putValue(matrix, index, out);
        }
      }
      std::fputc('\n', out);
    }
  }
}

// The stored values of a sparse matrix, column by column, as "(row,col) value".
void printSparse(const QntMatrix *matrix, FILE *out) {
  if (!matrix->columnStarts) return;
  const uint64_t columns = matrix->dims[1];
  for (uint64_t column = 0; column < columns; ++column)
    for (uint32_t k = matrix->columnStarts[column]; k < matrix->columnStarts[column + 1]; ++k) {
      const uint64_t row = matrix->rowIndices[k];
      std::fprintf(out, "(%" PRIu64 ",%" PRIu64 ") ", row + 1, column + 1);
      putValue(matrix, column * matrix->dims[0] + row, out);
      std::fputc('\n', out);
    }
}

} // namespace

void sx_QntPutText(const char *bytes, size_t length, FILE *out) {
  putName(bytes, length, out);
}

void sx_QntList(const QntFile *file, FILE *out) {
  WidthVisitor width;
  for (uint32_t i = 0; i < file->numVariables; ++i) {
    const QntMatrix *variable = file->matrices + i;
    visitMember(variable, Label{0, 0, variable->name, variable->nameLength}, 0, width);
  }
  LineVisitor lines{width.width, out};
  for (uint32_t i = 0; i < file->numVariables; ++i) {
    const QntMatrix *variable = file->matrices + i;
    visitMember(variable, Label{0, 0, variable->name, variable->nameLength}, 0, lines);
  }
}

int32_t sx_QntPrint(const QntMatrix *matrix, uint64_t element, const char *path, FILE *out) {
  const Label label{0, 0, path, std::strlen(path)};
  if (!matrix->isSupported) return 1;
  if (matrix->arrayClass == QNT_CLASS_STRUCT) {
    if (element == QNT_WHOLE)
      listTree(matrix, label, 0, matrix->numElements, false, out);
    else
      listTree(matrix, label, element, element + 1, true, out);
    return 0;
  }
  if (matrix->arrayClass == QNT_CLASS_CELL) {
    // The cell array's line, then each cell under its own path.
    printLine(matrix, label, 0, 0, false, out);
    for (uint64_t k = 0; k < matrix->numElements; ++k) {
      const QntMatrix *cell = sx_QntCell(matrix, k);
      if (!cell) return 1;
      const std::string cellPath = std::string(path) + "{" + std::to_string(k + 1) + "}";
      std::fputc('\n', out);
      if (sx_QntPrint(cell, QNT_WHOLE, cellPath.c_str(), out) != 0) {
        printLine(cell, Label{0, 0, cellPath.c_str(), cellPath.size()}, 0, 0, false, out);
      }
    }
    return 0;
  }
  if (!matrix->hasValues) return 1;
  printLine(matrix, label, 0, 0, false, out);
  if (matrix->arrayClass == QNT_CLASS_SPARSE)
    printSparse(matrix, out);
  else
    printPages(matrix, out);
  return 0;
}

int32_t sx_QntPrintCsv(const QntMatrix *matrix, FILE *out) {
  const int32_t c = matrix->arrayClass;
  if (c == QNT_CLASS_STRUCT || c == QNT_CLASS_CHAR || c == QNT_CLASS_CELL || !matrix->isSupported ||
      !matrix->hasValues)
    return 1;
  if (matrix->numElements == 0) return 0;
  const bool twoDimensional = matrix->nDims == 2;
  const uint64_t lines = twoDimensional ? matrix->dims[0] : matrix->dims[matrix->nDims - 1];
  const uint64_t columns = matrix->numElements / lines;
  for (uint64_t line = 0; line < lines; ++line) {
    for (uint64_t column = 0; column < columns; ++column) {
      const uint64_t index = twoDimensional ? column * lines + line : line * columns + column;
      if (column) std::fputc(',', out);
      putPart(matrix, 0, index, out);
      if (matrix->isComplex) {
        std::fputc(',', out);
        putPart(matrix, 1, index, out);
      }
    }
    std::fputc('\n', out);
  }
  return 0;
}
