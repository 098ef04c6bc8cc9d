// Text forms of an array file: the aligned listing (of records, or streamed as a file is walked),
// matrix values page by page, CSV.
#include "qntdump/qntshow.h"

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qntread/private/allocator.h"
#include "qntread/private/text.h"

namespace {

constexpr uint32_t INDENT_STEP = 2;
constexpr int CLASS_COLUMN = 6; // the longest class name: "struct", "double", "uint16", ...
// Names longer than this do not widen the name column of every other line.
constexpr size_t NAME_COLUMN_CAP = QNT_NAME_COLUMN_CAP;

// One character as the output shows it: control characters (C0, DEL, C1) and the backslash as
// escapes, everything else as UTF-8. Returns the number of columns taken.
// Where a listing line goes: straight to a stream, or into the lines a listing holds until it
// knows the width of the name column.
struct HeldLines {
  QntAllocator allocator;
  char *bytes = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  bool failed = false; // out of memory
};

void hold(HeldLines &lines, const char *text, size_t n) {
  if (lines.failed) return;
  if (lines.size + n > lines.capacity) {
    size_t larger = lines.capacity ? lines.capacity * 2 : 4096;
    while (larger < lines.size + n)
      larger *= 2;
    auto *grown = static_cast<char *>(qnt::reallocate(lines.allocator, lines.bytes, larger));
    if (!grown) {
      lines.failed = true;
      return;
    }
    lines.bytes = grown;
    lines.capacity = larger;
  }
  std::memcpy(lines.bytes + lines.size, text, n);
  lines.size += n;
}

// Small writes are gathered and go out together, when the buffer fills and at the end.
struct Out {
  FILE *file;
  HeldLines *held; // where the text goes when file is null
  mutable char pending[512];
  mutable size_t used = 0;

  Out(FILE *file, HeldLines *held) : file(file), held(held) {}
  Out(const Out &) = delete;
  Out &operator=(const Out &) = delete;
  ~Out() { flush(); }
  void flush() const {
    if (used == 0) return;
    if (file)
      std::fwrite(pending, 1, used, file);
    else
      hold(*held, pending, used);
    used = 0;
  }
  void put(const char *text, size_t n) const {
    if (used + n > sizeof pending) {
      flush();
      if (n > sizeof pending) {
        if (file)
          std::fwrite(text, 1, n, file);
        else
          hold(*held, text, n);
        return;
      }
    }
    std::memcpy(pending + used, text, n);
    used += n;
  }
  void put(const char *text) const { put(text, std::strlen(text)); }
  void number(uint64_t value) const {
    char text[24];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
    put(text, static_cast<size_t>(result.ptr - text));
  }
  void spaces(size_t n) const {
    static const char blank[] = "                                        ";
    for (; n > 0;) {
      const size_t step = n < sizeof blank - 1 ? n : sizeof blank - 1;
      put(blank, step);
      n -= step;
    }
  }
};

size_t putCodePoint(uint32_t c, const Out *out) {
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
    if (out) out->put(text, n);
    return 1;
  }
  if (out) out->put(text, n);
  return n;
}

// A name's bytes: UTF-8 shown as its characters, any other byte as \xNN, and so are the bytes of
// a character a listing cannot show as it is (qnt::escapedInName). With out null it only
// counts the columns.
size_t putName(const char *bytes, size_t length, const Out *out) {
  size_t columns = 0;
  const auto *in = reinterpret_cast<const uint8_t *>(bytes);
  char text[8];
  const qnt::NameEnds ends = qnt::nameEnds(bytes, length);
  // Printable ASCII shows as it is, a run at a time.
  const auto plain = [&](size_t at) {
    const uint8_t b = in[at];
    if (b == ' ') return at >= ends.leadingEnd && at < ends.trailingStart;
    return b > 0x20 && b < 0x7F && b != '\\' && !(at == 0 && (b == '(' || b == '{'));
  };
  for (size_t i = 0; i < length;) {
    if (plain(i)) {
      size_t j = i + 1;
      while (j < length && plain(j))
        ++j;
      if (out) out->put(bytes + i, j - i);
      columns += j - i;
      i = j;
      continue;
    }
    uint32_t c = 0;
    const uint32_t n = qnt::decodeUtf8(in + i, length - i, &c);
    // Control characters keep their own escapes (\\n, \\x1b).
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (n != 0 && (control || !qnt::escapedInName(c, i, ends))) {
      columns += putCodePoint(c, out);
      i += n;
      continue;
    }
    for (uint32_t k = 0; k < (n ? n : 1); ++k) {
      std::snprintf(text, sizeof text, "\\x%02x", in[i + k]);
      if (out) out->put(text, 4);
      columns += 4;
    }
    i += n ? n : 1;
  }
  return columns;
}

// The cells a printed path goes through, innermost last: "c{2}{1}".
struct CellSteps {
  const CellSteps *outer;
  uint64_t cellNumber;
};

// A label is the name a line shows: a variable's own name, a field name, "(k).field" for a
// field of element k of a structure array, "{k}" for a cell, or a whole path.
struct Label {
  uint64_t elementNumber; // 1-based; 0: no "(k)." prefix
  uint64_t cellNumber;    // 1-based; 0: not a cell
  const char *text;
  size_t length;
  const CellSteps *cells = nullptr; // after text
};

size_t decimalDigits(uint64_t value) {
  size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

size_t putCells(const CellSteps *steps, const Out *out) {
  if (!steps) return 0;
  const size_t columns = putCells(steps->outer, out);
  if (out) {
    out->put("{", 1);
    out->number(steps->cellNumber);
    out->put("}", 1);
  }
  return columns + decimalDigits(steps->cellNumber) + 2;
}

// Prints the label (with out null only measures it); returns its columns.
size_t putLabel(const Label &label, const Out *out) {
  if (label.cellNumber) {
    if (out) {
      out->put("{", 1);
      out->number(label.cellNumber);
      out->put("}", 1);
    }
    return decimalDigits(label.cellNumber) + 2;
  }
  size_t columns = 0;
  if (label.elementNumber) {
    if (out) {
      out->put("(", 1);
      out->number(label.elementNumber);
      out->put(").", 2);
    }
    columns += decimalDigits(label.elementNumber) + 3;
  }
  columns += putName(label.text, label.length, out);
  return columns + putCells(label.cells, out);
}

size_t labelWidth(const Label &label) {
  return putLabel(label, nullptr);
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
  // A matrix whose members were not read (a malformed or partial one) has no children, whatever
  // count its dimensions claim.
  if (matrix->arrayClass == QNT_CLASS_CELL) {
    if (!matrix->cells) return;
    for (uint64_t element = first; element < last; ++element) {
      const QntMatrix *cell = sx_QntCell(matrix, element);
      if (cell) visitMember(cell, Label{0, element + 1, "", 0}, indent, visit);
    }
    return;
  }
  if (matrix->arrayClass != QNT_CLASS_STRUCT || matrix->numFields == 0 || !matrix->fieldValues)
    return;
  for (uint64_t element = first; element < last; ++element)
    for (uint32_t field = 0; field < matrix->numFields; ++field) {
      const QntMatrix *value = sx_QntFieldValue(matrix, element, field);
      if (value) visitMember(value, fieldLabel(matrix, element, field), indent, visit);
    }
}

// What follows the name column of a listing line: class, dimensions and what else is known.
void putLineEnd(const QntMatrix *matrix, bool wholeElement, const Out &out) {
  out.put("  ");
  const char *className = sx_QntClassName(matrix->arrayClass);
  out.put(className);
  const size_t length = std::strlen(className);
  out.spaces(static_cast<size_t>(CLASS_COLUMN) > length ? CLASS_COLUMN - length : 0);
  out.put("  ");
  if (wholeElement) {
    out.put("1x1");
  } else {
    if (matrix->nDims == 0) out.put("-");
    for (uint32_t i = 0; i < matrix->nDims; ++i) {
      if (i) out.put("x", 1);
      out.number(matrix->dims[i]);
    }
  }
  if (matrix->malformed) {
    out.put("  malformed: ");
    putName(matrix->malformed, std::strlen(matrix->malformed), &out);
    out.put("\n", 1);
    return;
  }
  if (!matrix->isSupported) {
    char text[48];
    const int n =
        std::snprintf(text, sizeof text, "  unsupported class %" PRId32 "\n", matrix->arrayClass);
    out.put(text, static_cast<size_t>(n));
    return;
  }
  if (matrix->arrayClass == QNT_CLASS_SPARSE) {
    out.put("  ", 2);
    out.number(matrix->numNonzeros);
    out.put(matrix->numNonzeros == 1 ? " nonzero" : " nonzeros");
  }
  if (matrix->isComplex) out.put("  complex");
  if (matrix->isLogical) out.put("  logical");
  out.put("\n", 1);
}

// One listing line; wholeElement prints the 1x1 shape of one element of a structure array.
void printLine(const QntMatrix *matrix, const Label &label, uint32_t indent, size_t nameColumn,
               bool wholeElement, FILE *file) {
  const Out out{file, nullptr};
  out.spaces(indent);
  const size_t used = indent + putLabel(label, &out);
  out.spaces(used < nameColumn ? nameColumn - used : 0);
  putLineEnd(matrix, wholeElement, out);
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

// The listing of a walk that keeps no records: each line is held, with its start's width,
// until the name column's width is known at the end; past QNT_LISTING_HELD bytes of lines the
// column takes its full width and the lines go out as they come.
struct StreamedListing {
  FILE *out;
  HeldLines held;
  const QntFile *file; // its count of variables walked tells one variable from the next
  size_t width = 0;
  bool streaming = false;
  // Where the held lines of the last variable visited start, and its number in the file.
  size_t variableStart = 0;
  uint64_t variableNumber = UINT64_MAX;
};

struct HeldLineStart {
  uint32_t columns; // of the indent and label
  uint32_t startBytes;
  uint32_t endBytes;
};

void releaseHeld(StreamedListing &listing) {
  const Out out{listing.out, nullptr};
  for (size_t at = 0; at < listing.held.size;) {
    HeldLineStart line;
    std::memcpy(&line, listing.held.bytes + at, sizeof line);
    at += sizeof line;
    out.put(listing.held.bytes + at, line.startBytes);
    out.spaces(line.columns < listing.width ? listing.width - line.columns : 0);
    out.put(listing.held.bytes + at + line.startBytes, line.endBytes);
    at += line.startBytes + line.endBytes;
  }
  listing.held.size = 0;
}

// The width of the name column the held lines call for.
size_t heldWidth(const StreamedListing &listing) {
  size_t width = 0;
  for (size_t at = 0; at < listing.held.size;) {
    HeldLineStart line;
    std::memcpy(&line, listing.held.bytes + at, sizeof line);
    const size_t needed = line.columns < NAME_COLUMN_CAP ? line.columns : NAME_COLUMN_CAP;
    if (needed > width) width = needed;
    at += sizeof line + line.startBytes + line.endBytes;
  }
  return width;
}

int32_t listVisited(void *context, const QntMatrix *matrix, const QntPlace *place) {
  auto &listing = *static_cast<StreamedListing *>(context);
  const uint32_t indent = place->depth * INDENT_STEP;
  // A malformed variable is listed on one line in place of the lines held for it so far.
  if (place->depth == 0 && matrix->malformed && !listing.streaming &&
      listing.variableNumber == listing.file->numWalked)
    listing.held.size = listing.variableStart;
  if (place->depth == 0) {
    listing.variableStart = listing.held.size;
    listing.variableNumber = listing.file->numWalked;
  }
  Label label{place->elementNumber, place->cellNumber, matrix->name, matrix->nameLength};
  if (place->fieldName) {
    label.text = place->fieldName;
    label.length = std::strlen(place->fieldName);
  }
  if (listing.streaming) {
    printLine(matrix, label, indent, listing.width, false, listing.out);
    return 0;
  }
  const size_t columns = indent + labelWidth(label);
  const Out out{nullptr, &listing.held};
  const size_t headerAt = listing.held.size;
  HeldLineStart line{static_cast<uint32_t>(columns < UINT32_MAX ? columns : UINT32_MAX), 0, 0};
  hold(listing.held, reinterpret_cast<const char *>(&line), sizeof line);
  const size_t startAt = listing.held.size;
  out.spaces(indent);
  putLabel(label, &out);
  out.flush();
  const size_t endAt = listing.held.size;
  putLineEnd(matrix, false, out);
  out.flush();
  if (listing.held.failed) return 1;
  line.startBytes = static_cast<uint32_t>(endAt - startAt);
  line.endBytes = static_cast<uint32_t>(listing.held.size - endAt);
  std::memcpy(listing.held.bytes + headerAt, &line, sizeof line);
  if (listing.held.size > QNT_LISTING_HELD) {
    listing.width = NAME_COLUMN_CAP;
    releaseHeld(listing);
    listing.streaming = true;
  }
  return 0;
}

template <typename Open>
int32_t listStreamed(FILE *out, const QntOptions *options, QntFile *file, Open open) {
  StreamedListing listing{out, {}, file};
  QntOptions walk{};
  if (options) walk = *options;
  listing.held.allocator = walk.allocator;
  walk.values = nullptr;
  walk.keep = QNT_KEEP_NONE;
  // Notes and the listing share one context.
  struct Both {
    StreamedListing *listing;
    const QntOptions *caller;
  } both{&listing, options};
  walk.context = &both;
  walk.visit = [](void *context, const QntMatrix *matrix, const QntPlace *place) {
    return listVisited(static_cast<Both *>(context)->listing, matrix, place);
  };
  if (walk.note)
    walk.note = [](void *context, const char *message) {
      const QntOptions *caller = static_cast<Both *>(context)->caller;
      caller->note(caller->context, message);
    };
  const int32_t status = open(&walk);
  // What was listed before a fault that ends the walk is shown; nothing after memory ran out.
  if (listing.held.failed) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "out of memory");
  } else if (status == 0 || std::strcmp(file->message, "out of memory") != 0) {
    if (!listing.streaming) listing.width = heldWidth(listing);
    releaseHeld(listing);
  }
  if (status == 0) {
    const uint64_t malformed = file->numMalformed;
    sx_QntClose(file);
    file->numMalformed = malformed;
  }
  qnt::reallocate(listing.held.allocator, listing.held.bytes, 0);
  return status;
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
          const uint32_t c = static_cast<uint32_t>(sx_QntGetBits(matrix, 0, index));
          if (qnt::isLowSurrogate(c)) continue; // the second unit of the character before it
          const Out text{out, nullptr};
          putCodePoint(c, &text);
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

void sx_QntPutText(const char *bytes, size_t length, FILE *out) noexcept {
  const Out text{out, nullptr};
  putName(bytes, length, &text);
}

void sx_QntList(const QntFile *file, FILE *out) noexcept {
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

namespace {

// What sx_QntPrint prints, under a label that may go through cells of the path.
int32_t printMatrix(const QntMatrix *matrix, uint64_t element, const Label &label, FILE *out) {
  if (!matrix->isSupported || matrix->malformed) return 1;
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
      const CellSteps steps{label.cells, k + 1};
      Label cellLabel = label;
      cellLabel.cells = &steps;
      std::fputc('\n', out);
      if (printMatrix(cell, QNT_WHOLE, cellLabel, out) != 0)
        printLine(cell, cellLabel, 0, 0, false, out);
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

} // namespace

int32_t sx_QntPrint(const QntMatrix *matrix, uint64_t element, const char *path,
                    FILE *out) noexcept {
  return printMatrix(matrix, element, Label{0, 0, path, std::strlen(path)}, out);
}

int32_t sx_QntListPath(const char *path, FILE *out, const QntOptions *options,
                       QntFile *file) noexcept {
  return listStreamed(out, options, file,
                      [&](const QntOptions *walk) { return sx_QntOpen(path, file, walk); });
}

int32_t sx_QntListBytes(const void *bytes, size_t size, FILE *out, const QntOptions *options,
                        QntFile *file) noexcept {
  return listStreamed(out, options, file, [&](const QntOptions *walk) {
    return sx_QntOpenBytes(bytes, size, file, walk);
  });
}

namespace {

bool hasCsvForm(const QntMatrix *matrix) {
  const int32_t c = matrix->arrayClass;
  return c != QNT_CLASS_STRUCT && c != QNT_CLASS_CHAR && c != QNT_CLASS_CELL &&
         matrix->isSupported && matrix->hasValues && !matrix->malformed;
}

// Every cell: a 2-D matrix one line per row; with more dimensions one line per index of the last
// dimension, the rest in storage order. Stops after the first line that cannot be written.
void printCells(const QntMatrix *matrix, FILE *out) {
  if (matrix->numElements == 0) return;
  const bool twoDimensional = matrix->nDims == 2;
  const uint64_t lines = twoDimensional ? matrix->dims[0] : matrix->dims[matrix->nDims - 1];
  const uint64_t columns = matrix->numElements / lines;
  for (uint64_t line = 0; line < lines && !std::ferror(out); ++line) {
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
}

// The stored entries of a sparse matrix in storage order, each with its own stored value (a
// position stored twice shows both): "row,column,value", or "row,column,real,imaginary". Stops
// after the first entry that cannot be written.
void printEntries(const QntMatrix *matrix, FILE *out) {
  if (!matrix->columnStarts || matrix->numNonzeros == 0) return;
  const auto *real = reinterpret_cast<const double *>(matrix->realData);
  const auto *imaginary = reinterpret_cast<const double *>(matrix->imagData);
  const uint64_t columns = matrix->dims[1];
  for (uint64_t column = 0; column < columns; ++column)
    for (uint32_t k = matrix->columnStarts[column]; k < matrix->columnStarts[column + 1]; ++k) {
      if (std::ferror(out)) return;
      std::fprintf(out, "%" PRIu64 ",%" PRIu64 ",", uint64_t{matrix->rowIndices[k]} + 1,
                   column + 1);
      putNumber(real[k], out);
      if (imaginary) {
        std::fputc(',', out);
        putNumber(imaginary[k], out);
      }
      std::fputc('\n', out);
    }
}

} // namespace

int32_t sx_QntPrintCsv(const QntMatrix *matrix, FILE *out) noexcept {
  if (!hasCsvForm(matrix)) return 1;
  if (matrix->arrayClass == QNT_CLASS_SPARSE)
    printEntries(matrix, out);
  else
    printCells(matrix, out);
  return 0;
}

int32_t sx_QntPrintDenseCsv(const QntMatrix *matrix, FILE *out) noexcept {
  if (!hasCsvForm(matrix)) return 1;
  if (matrix->arrayClass == QNT_CLASS_SPARSE && matrix->numElements > QNT_CSV_DENSE_CELLS) return 2;
  printCells(matrix, out);
  return 0;
}
