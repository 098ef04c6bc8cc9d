// Text forms of a parsed array file: the aligned listing, matrix values page by page, CSV.
#include "qntread/qntshow.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace {

constexpr uint32_t INDENT_STEP = 2;
constexpr int CLASS_COLUMN = 6; // the longest class name: "struct", "double", "uint16", ...

// A label is the name a line shows: a variable's own name, a field name, or "(k).field" for a
// field of element k of a structure array, or a whole path.
struct Label {
  uint64_t elementNumber; // 1-based; 0: no "(k)." prefix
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
  return label.length + (label.elementNumber ? decimalDigits(label.elementNumber) + 3 : 0);
}

void printLabel(const Label &label, FILE *out) {
  if (label.elementNumber) std::fprintf(out, "(%" PRIu64 ").", label.elementNumber);
  for (size_t i = 0; i < label.length; ++i) {
    const unsigned char c = static_cast<unsigned char>(label.text[i]);
    std::fputc(c < 0x20 || c == 0x7F ? '?' : c, out); // keep the listing on its lines
  }
}

Label fieldLabel(const QntMatrix *structure, uint64_t element, uint32_t field) {
  const char *name = sx_QntFieldName(structure, field);
  return Label{structure->numElements == 1 ? 0 : element + 1, name, std::strlen(name)};
}

// Calls visit(matrix, label, indent) for every field value under element range [first, last)
// of a structure, depth first, in file order.
template <typename Visit>
void visitFields(const QntMatrix *structure, uint64_t first, uint64_t last, uint32_t indent,
                 Visit &visit) {
  if (structure->numFields == 0) return; // no lines, however many elements
  for (uint64_t element = first; element < last; ++element)
    for (uint32_t field = 0; field < structure->numFields; ++field) {
      const QntMatrix *value = sx_QntFieldValue(structure, element, field);
      visit(value, fieldLabel(structure, element, field), indent);
      if (value->arrayClass == QNT_CLASS_STRUCT)
        visitFields(value, 0, value->numElements, indent + INDENT_STEP, visit);
    }
}

void printDims(const QntMatrix *matrix, FILE *out) {
  for (uint32_t i = 0; i < matrix->nDims; ++i)
    std::fprintf(out, i ? "x%" PRIu32 : "%" PRIu32, matrix->dims[i]);
}

// One listing line; wholeElement prints the 1x1 shape of one element of a structure array.
void printLine(const QntMatrix *matrix, const Label &label, uint32_t indent, size_t nameColumn,
               bool wholeElement, FILE *out) {
  std::fprintf(out, "%*s", static_cast<int>(indent), "");
  printLabel(label, out);
  std::fprintf(out, "%*s  %-*s  ", static_cast<int>(nameColumn - indent - labelWidth(label)), "",
               CLASS_COLUMN, sx_QntClassName(matrix->arrayClass));
  if (wholeElement)
    std::fputs("1x1", out);
  else
    printDims(matrix, out);
  if (matrix->isComplex) std::fputs("  complex", out);
  if (matrix->isLogical) std::fputs("  logical", out);
  std::fputc('\n', out);
}

struct WidthVisitor {
  size_t width = 0;
  void operator()(const QntMatrix *, const Label &label, uint32_t indent) {
    const size_t needed = indent + labelWidth(label);
    if (needed > width) width = needed;
  }
};

struct LineVisitor {
  size_t nameColumn;
  FILE *out;
  void operator()(const QntMatrix *matrix, const Label &label, uint32_t indent) {
    printLine(matrix, label, indent, nameColumn, false, out);
  }
};

// A matrix under its label with, for a structure, the fields of elements [first, last).
void listTree(const QntMatrix *matrix, const Label &label, uint64_t first, uint64_t last,
              bool wholeElement, FILE *out) {
  WidthVisitor width;
  width(matrix, label, 0);
  if (matrix->arrayClass == QNT_CLASS_STRUCT) visitFields(matrix, first, last, INDENT_STEP, width);
  printLine(matrix, label, 0, width.width, wholeElement, out);
  LineVisitor lines{width.width, out};
  if (matrix->arrayClass == QNT_CLASS_STRUCT) visitFields(matrix, first, last, INDENT_STEP, lines);
}

// Shortest text that reads back as the same value, in fixed notation for moderate exponents.
template <typename Number> void putNumber(Number value, FILE *out) {
  char text[64];
  std::to_chars_result result;
  if constexpr (std::is_floating_point_v<Number>)
    result = std::to_chars(text, text + sizeof text, value, std::chars_format::general);
  else
    result = std::to_chars(text, text + sizeof text, value);
  std::fwrite(text, 1, static_cast<size_t>(result.ptr - text), out);
}

void putPart(const QntMatrix *matrix, uint8_t imaginary, uint64_t index, FILE *out) {
  const uint64_t bits = sx_QntGetBits(matrix, imaginary, index);
  switch (matrix->arrayClass) {
  case QNT_CLASS_DOUBLE:
    putNumber(sx_QntGetDouble(matrix, imaginary, index), out);
    break;
  case QNT_CLASS_SINGLE:
    putNumber(static_cast<float>(sx_QntGetDouble(matrix, imaginary, index)), out);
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

bool isNegative(const QntMatrix *matrix, uint64_t index) {
  const double value = sx_QntGetDouble(matrix, 1, index);
  return value < 0 || (value == 0 && std::signbit(value));
}

void putValue(const QntMatrix *matrix, uint64_t index, FILE *out) {
  putPart(matrix, 0, index, out);
  if (!matrix->isComplex) return;
  // The imaginary part brings its own minus sign.
  if (!isNegative(matrix, index)) std::fputc('+', out);
  putPart(matrix, 1, index, out);
  std::fputc('i', out);
}

void putCharacter(uint32_t unit, FILE *out) {
  if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD; // a lone surrogate
  if (unit < 0x80) {
    std::fputc(static_cast<int>(unit), out);
  } else if (unit < 0x800) {
    std::fputc(static_cast<int>(0xC0 | (unit >> 6)), out);
    std::fputc(static_cast<int>(0x80 | (unit & 0x3F)), out);
  } else {
    std::fputc(static_cast<int>(0xE0 | (unit >> 12)), out);
    std::fputc(static_cast<int>(0x80 | ((unit >> 6) & 0x3F)), out);
    std::fputc(static_cast<int>(0x80 | (unit & 0x3F)), out);
  }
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
          putCharacter(static_cast<uint32_t>(sx_QntGetBits(matrix, 0, index)), out);
        } else {
          if (column) std::fputs("  ", out);
          putValue(matrix, index, out);
        }
      }
      std::fputc('\n', out);
    }
  }
}

} // namespace

void sx_QntList(const QntFile *file, FILE *out) {
  WidthVisitor width;
  for (uint32_t i = 0; i < file->numVariables; ++i) {
    const QntMatrix *variable = file->matrices + i;
    width(variable, Label{0, variable->name, variable->nameLength}, 0);
    if (variable->arrayClass == QNT_CLASS_STRUCT)
      visitFields(variable, 0, variable->numElements, INDENT_STEP, width);
  }
  LineVisitor lines{width.width, out};
  for (uint32_t i = 0; i < file->numVariables; ++i) {
    const QntMatrix *variable = file->matrices + i;
    lines(variable, Label{0, variable->name, variable->nameLength}, 0);
    if (variable->arrayClass == QNT_CLASS_STRUCT)
      visitFields(variable, 0, variable->numElements, INDENT_STEP, lines);
  }
}

void sx_QntPrint(const QntMatrix *matrix, uint64_t element, const char *path, FILE *out) {
  const Label label{0, path, std::strlen(path)};
  if (matrix->arrayClass == QNT_CLASS_STRUCT) {
    if (element == QNT_WHOLE)
      listTree(matrix, label, 0, matrix->numElements, false, out);
    else
      listTree(matrix, label, element, element + 1, true, out);
    return;
  }
  printLine(matrix, label, 0, label.length, false, out);
  printPages(matrix, out);
}

int32_t sx_QntPrintCsv(const QntMatrix *matrix, FILE *out) {
  if (matrix->arrayClass == QNT_CLASS_STRUCT || matrix->arrayClass == QNT_CLASS_CHAR) return 1;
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
