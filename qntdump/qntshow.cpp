// Text forms of an array file: the aligned listing (of records, or streamed as a file is walked),
// matrix values page by page, CSV.
#include "qntdump/qntshow.h"

#include <array>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "qntread/private/allocator.h"
#include "qntread/private/classtype.h"
#include "qntread/private/text.h"

namespace {

constexpr uint32_t INDENT_STEP = 2;
constexpr int CLASS_COLUMN = 6; // the longest class name: "struct", "double", "uint16", ...
// Names longer than this do not widen the name column of every other line.
constexpr size_t NAME_COLUMN_CAP = QNT_NAME_COLUMN_CAP;

// The text a listing holds until it knows the width of the name column: one block from the
// reader's allocator that doubles as it fills. A refused growth marks it failed, and what comes
// after is dropped.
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

// Where listing text goes: straight to a stream, or into held lines. Small writes are gathered
// and go out together, when the buffer fills and at the end.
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

// The bytes of one character as the output shows it, at most 8, into text; *columns the
// columns they take.
size_t codePointText(uint32_t c, char *text, size_t *columns) {
  size_t n = 0;
  if (c == '\\') {
    n = static_cast<size_t>(std::snprintf(text, 8, "\\\\"));
  } else if (c == '\n') {
    n = static_cast<size_t>(std::snprintf(text, 8, "\\n"));
  } else if (c == '\t') {
    n = static_cast<size_t>(std::snprintf(text, 8, "\\t"));
  } else if (c == '\r') {
    n = static_cast<size_t>(std::snprintf(text, 8, "\\r"));
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    n = static_cast<size_t>(std::snprintf(text, 8, "\\x%02x", c));
  } else {
    if (!qnt::isScalarValue(c)) c = 0xFFFD;
    n = qnt::encodeUtf8(c, text);
    *columns = 1;
    return n;
  }
  *columns = n;
  return n;
}

// One character as the output shows it: control characters (C0, DEL, C1) and the backslash as
// escapes, everything else as UTF-8. With out null it only counts. Returns the columns taken.
size_t putCodePoint(uint32_t c, const Out *out) {
  char text[8];
  size_t columns = 0;
  const size_t n = codePointText(c, text, &columns);
  if (out) out->put(text, n);
  return columns;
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
    file->outOfMemory = 1;
  } else if (status == 0 || !file->outOfMemory) {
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

// Text gathered in a block of its own and handed to the stream a block at a time, so that a
// value costs its formatting and not a call into the stream. A block of a page is no larger
// than a stream's own buffer (BUFSIZ, or the device's block size): the stream still sizes its
// writes, and one that fails is not tried again for the rest of the block.
// After a write fails nothing more is written (ferror(file) tells); nor is anything when the
// stream had failed before.
struct TextBlock {
  static constexpr size_t SIZE = 4096;
  FILE *file;
  char *at; // where the next byte goes
  bool failed;
  char bytes[SIZE];

  explicit TextBlock(FILE *file) : file(file), at(bytes), failed(std::ferror(file) != 0) {}
  TextBlock(const TextBlock &) = delete;
  TextBlock &operator=(const TextBlock &) = delete;
  ~TextBlock() { flush(); }
  // Writes what is gathered; false once a write has failed.
  bool flush() {
    const size_t n = static_cast<size_t>(at - bytes);
    at = bytes;
    if (!failed && n != 0 && std::fwrite(bytes, 1, n, file) != n) failed = true;
    return !failed;
  }
  // Room for n more bytes (n at most SIZE); false when the writing has to stop.
  bool room(size_t n) { return static_cast<size_t>(bytes + SIZE - at) >= n || flush(); }
  // The same for a loop that keeps where the next byte goes in cursor, and sets at when done.
  bool room(char *&cursor, size_t n) {
    if (static_cast<size_t>(bytes + SIZE - cursor) >= n) return true;
    at = cursor;
    const bool going = flush();
    cursor = at;
    return going;
  }
  bool put(const char *text, size_t n) {
    if (!room(n)) return false;
    std::memcpy(at, text, n);
    at += n;
    return true;
  }
};

// The most bytes one number takes: "-2.2250738585072014e-308" has 24.
constexpr size_t NUMBER_ROOM = 32;
// A complex value with its separator: two numbers, a sign, 'i' and up to two separator bytes.
constexpr size_t VALUE_ROOM = 2 * NUMBER_ROOM + 4;

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// The number of decimal digits of value, four at a time: branches that follow the lengths of
// the values as they come, where a length computed from the bit width would hold up the next
// value's place until it is known.
template <typename Word> uint32_t decimalLength(Word value) {
  for (uint32_t digits = 1;; digits += 4, value /= 10000) {
    if (value < 10) return digits;
    if (value < 100) return digits + 1;
    if (value < 1000) return digits + 2;
    if (value < 10000) return digits + 3;
  }
}

// The texts of 0 to 255, for the 8-bit classes (the logical arrays among them): a value is one
// load and one store.
struct ByteText {
  char digits[3];
  uint8_t length;
};
constexpr auto BYTE_TEXTS = [] {
  std::array<ByteText, 256> texts{};
  for (uint32_t value = 0; value < 256; ++value) {
    ByteText &text = texts[value];
    const char digits[3] = {static_cast<char>('0' + value / 100),
                            static_cast<char>('0' + value / 10 % 10),
                            static_cast<char>('0' + value % 10)};
    text.length = value >= 100 ? 3 : value >= 10 ? 2 : 1;
    for (uint32_t k = 0; k < text.length; ++k)
      text.digits[k] = digits[3 - text.length + k];
  }
  return texts;
}();

// The decimal digits of an unsigned value, two at a time from the end; returns the end. The
// values of 32 bits or fewer divide in 32 bits.
template <typename Unsigned> char *putDecimal(Unsigned value, char *at) {
  if constexpr (sizeof(Unsigned) == 1) {
    std::memcpy(at, &BYTE_TEXTS[value], sizeof(ByteText)); // the length lands past the end
    return at + BYTE_TEXTS[value].length;
  }
  using Word = std::conditional_t<(sizeof(Unsigned) > 4), uint64_t, uint32_t>;
  Word rest = value;
  char *const end = at + decimalLength(rest);
  char *digits = end;
  while (rest >= 100) {
    digits -= 2;
    std::memcpy(digits, DIGIT_PAIRS + 2 * (rest % 100), 2);
    rest /= 100;
  }
  if (rest >= 10) {
    std::memcpy(digits - 2, DIGIT_PAIRS + 2 * rest, 2);
  } else {
    digits[-1] = static_cast<char>('0' + rest);
  }
  return end;
}

// Shortest text that reads back as the same value, in fixed notation for moderate exponents;
// NaN (of either sign), Inf and -Inf for the values that have no digits; integers in decimal,
// a '-' before a negative one. Writes at most NUMBER_ROOM bytes at at; returns the end.
template <typename Number> char *putNumber(Number value, char *at) {
  if constexpr (std::is_floating_point_v<Number>) {
    if (!std::isfinite(value)) [[unlikely]] {
      const char *text = std::isnan(value) ? "NaN" : value < 0 ? "-Inf" : "Inf";
      const size_t n = std::strlen(text);
      std::memcpy(at, text, n);
      return at + n;
    }
    return std::to_chars(at, at + NUMBER_ROOM, value, std::chars_format::general).ptr;
  } else if constexpr (std::is_signed_v<Number>) {
    // The sign is written always and kept only for a negative value: no branch on it.
    using Unsigned = std::make_unsigned_t<Number>;
    const bool negative = value < 0;
    const Unsigned magnitude =
        negative ? static_cast<Unsigned>(Unsigned{0} - static_cast<Unsigned>(value))
                 : static_cast<Unsigned>(value);
    *at = '-';
    return putDecimal(magnitude, at + (negative ? 1 : 0));
  } else {
    return putDecimal(value, at);
  }
}

// The imaginary part brings its own sign; a NaN shows none, so it takes a '+'.
template <typename Number> bool needsPlus(Number value) {
  if constexpr (std::is_floating_point_v<Number>)
    return std::isnan(value) || !std::signbit(value);
  else if constexpr (std::is_signed_v<Number>)
    return value >= 0;
  else
    return true;
}

// One part's values as the class's C type, read straight from where they are held.
template <typename Held> struct HeldValues {
  const uint8_t *data;
  Held operator[](uint64_t index) const {
    Held value;
    std::memcpy(&value, data + index * sizeof value, sizeof value);
    return value;
  }
};

// One part's values through element access: the positions of a sparse matrix, and a record
// whose values are not held as an array of the class's C type.
template <typename Held> struct LookedUpValues {
  const QntMatrix *matrix;
  uint8_t imaginary;
  auto operator[](uint64_t index) const {
    if constexpr (std::is_same_v<Held, double>) {
      return sx_QntGetDouble(matrix, imaginary, index);
    } else if constexpr (std::is_same_v<Held, float>) {
      return std::bit_cast<float>(static_cast<uint32_t>(sx_QntGetBits(matrix, imaginary, index)));
    } else if constexpr (std::is_signed_v<Held> && sizeof(Held) < 8) {
      return static_cast<int64_t>(sx_QntGetDouble(matrix, imaginary, index));
    } else if constexpr (std::is_signed_v<Held>) {
      return static_cast<int64_t>(sx_QntGetBits(matrix, imaginary, index));
    } else {
      return sx_QntGetBits(matrix, imaginary, index);
    }
  }
};

// Calls use(real, imaginary) with the readers of a numeric matrix's two parts (the imaginary
// one read only when complex), for the C type of its class.
template <typename Use> void withParts(const QntMatrix *matrix, Use use) {
  const auto as = [&](auto held) {
    using Held = decltype(held);
    if (matrix->arrayClass != QNT_CLASS_SPARSE && matrix->realData &&
        (matrix->imagData || !matrix->isComplex) && matrix->elementSize == sizeof(Held))
      use(HeldValues<Held>{matrix->realData}, HeldValues<Held>{matrix->imagData});
    else
      use(LookedUpValues<Held>{matrix, 0}, LookedUpValues<Held>{matrix, 1});
  };
  qnt::withClassType(matrix->arrayClass, as);
}

// A value as the printed forms show it: "re", or "re+imi" / "re-imi" when complex.
template <bool Complex, typename Values>
char *putValue(const Values &real, const Values &imaginary, uint64_t index, char *at) {
  at = putNumber(real[index], at);
  if constexpr (Complex) {
    const auto value = imaginary[index];
    if (needsPlus(value)) *at++ = '+';
    at = putNumber(value, at);
    *at++ = 'i';
  }
  return at;
}

// The rows of one page of numbers, values two spaces apart. False when the writing stopped.
// Flattened, so that the formatting of integers is inlined for the type at hand.
template <bool Complex, typename Values>
[[gnu::flatten]] bool putPage(const Values real, const Values imaginary, uint64_t first,
                              uint64_t rows, uint64_t columns, TextBlock &text) {
  char *at = text.at;
  for (uint64_t row = 0; row < rows; ++row) {
    uint64_t index = first + row;
    for (uint64_t column = 0; column < columns; ++column, index += rows) {
      if (!text.room(at, VALUE_ROOM + 1)) return false; // and the line's end
      if (column) {
        at[0] = ' ';
        at[1] = ' ';
        at += 2;
      }
      at = putValue<Complex>(real, imaginary, index, at);
    }
    *at++ = '\n';
  }
  text.at = at;
  return true;
}

// "(:,:,k,...)" before each page of a matrix of more than two dimensions, a blank line before
// every page but the first.
bool putPageHead(const QntMatrix *matrix, uint64_t page, TextBlock &text) {
  if (!text.put(page ? "\n(:,:" : "(:,:", page ? 5 : 4)) return false;
  uint64_t rest = page;
  for (uint32_t d = 2; d < matrix->nDims; ++d) {
    if (!text.room(1 + NUMBER_ROOM)) return false;
    *text.at++ = ',';
    text.at = putNumber(rest % matrix->dims[d] + 1, text.at);
    rest /= matrix->dims[d];
  }
  return text.put(")\n", 2);
}

// Values page by page: a page is one 2-D slice (rows x columns) at fixed higher indices. Not
// inlined: its block stays off the frames of the calls that print cells within cells.
[[gnu::noinline]] void printPages(const QntMatrix *matrix, FILE *out) {
  if (matrix->numElements == 0) return;
  const uint64_t rows = matrix->dims[0];
  const uint64_t columns = matrix->dims[1];
  const uint64_t pageSize = rows * columns; // no overflow: at most numElements
  const uint64_t pages = matrix->numElements / pageSize;
  TextBlock text{out};
  if (text.failed) return;
  if (matrix->arrayClass == QNT_CLASS_CHAR) {
    for (uint64_t page = 0; page < pages; ++page) {
      if (matrix->nDims > 2 && !putPageHead(matrix, page, text)) return;
      for (uint64_t row = 0; row < rows; ++row) {
        for (uint64_t column = 0; column < columns; ++column) {
          if (!text.room(8)) return;
          const uint64_t index = page * pageSize + column * rows + row;
          const uint32_t c = static_cast<uint32_t>(sx_QntGetBits(matrix, 0, index));
          if (qnt::isLowSurrogate(c)) continue; // the second unit of the character before it
          size_t shown = 0;
          text.at += codePointText(c, text.at, &shown);
        }
        if (!text.put("\n", 1)) return;
      }
    }
    return;
  }
  withParts(matrix, [&](const auto &real, const auto &imaginary) {
    for (uint64_t page = 0; page < pages; ++page) {
      if (matrix->nDims > 2 && !putPageHead(matrix, page, text)) return;
      const bool going =
          matrix->isComplex ? putPage<true>(real, imaginary, page * pageSize, rows, columns, text)
                            : putPage<false>(real, imaginary, page * pageSize, rows, columns, text);
      if (!going) return;
    }
  });
}

// The stored values of a sparse matrix, column by column, as "(row,col) value".
[[gnu::noinline]] void printSparse(const QntMatrix *matrix, FILE *out) {
  if (!matrix->columnStarts) return;
  TextBlock text{out};
  if (text.failed) return;
  const LookedUpValues<double> real{matrix, 0};
  const LookedUpValues<double> imaginary{matrix, 1};
  const uint64_t columns = matrix->dims[1];
  for (uint64_t column = 0; column < columns; ++column)
    for (uint32_t k = matrix->columnStarts[column]; k < matrix->columnStarts[column + 1]; ++k) {
      if (!text.room(2 * NUMBER_ROOM + 4 + VALUE_ROOM + 1)) return;
      const uint64_t row = matrix->rowIndices[k];
      char *at = text.at;
      *at++ = '(';
      at = putNumber(row + 1, at);
      *at++ = ',';
      at = putNumber(column + 1, at);
      *at++ = ')';
      *at++ = ' ';
      const uint64_t index = column * matrix->dims[0] + row;
      at = matrix->isComplex ? putValue<true>(real, imaginary, index, at)
                             : putValue<false>(real, imaginary, index, at);
      *at++ = '\n';
      text.at = at;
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

// The cells of a numeric matrix, line after line, the value at (line, column) at
// line * lineStep + column * columnStep. False when the writing stopped. Flattened as putPage.
template <bool Complex, typename Values>
[[gnu::flatten]] bool putCells(const Values real, const Values imaginary, uint64_t lines,
                               uint64_t columns, uint64_t lineStep, uint64_t columnStep,
                               TextBlock &text) {
  char *at = text.at;
  for (uint64_t line = 0; line < lines; ++line) {
    uint64_t index = line * lineStep;
    for (uint64_t column = 0; column < columns; ++column, index += columnStep) {
      if (!text.room(at, VALUE_ROOM + 1)) return false; // and the line's end
      if (column) *at++ = ',';
      at = putNumber(real[index], at);
      if constexpr (Complex) {
        *at++ = ',';
        at = putNumber(imaginary[index], at);
      }
    }
    *at++ = '\n';
  }
  text.at = at;
  return true;
}

// Every cell: a 2-D matrix one line per row; with more dimensions one line per index of the last
// dimension, the rest in storage order. Stops at the first write that fails.
[[gnu::noinline]] void printCells(const QntMatrix *matrix, FILE *out) {
  if (matrix->numElements == 0) return;
  const bool twoDimensional = matrix->nDims == 2;
  const uint64_t lines = twoDimensional ? matrix->dims[0] : matrix->dims[matrix->nDims - 1];
  const uint64_t columns = matrix->numElements / lines;
  TextBlock text{out};
  if (text.failed) return;
  const uint64_t lineStep = twoDimensional ? 1 : columns;
  const uint64_t columnStep = twoDimensional ? lines : 1;
  withParts(matrix, [&](const auto &real, const auto &imaginary) {
    if (matrix->isComplex)
      putCells<true>(real, imaginary, lines, columns, lineStep, columnStep, text);
    else
      putCells<false>(real, imaginary, lines, columns, lineStep, columnStep, text);
  });
}

// The stored entries of a sparse matrix in storage order, each with its own stored value (a
// position stored twice shows both): "row,column,value", or "row,column,real,imaginary". Stops
// at the first write that fails.
[[gnu::noinline]] void printEntries(const QntMatrix *matrix, FILE *out) {
  if (!matrix->columnStarts || matrix->numNonzeros == 0) return;
  TextBlock text{out};
  if (text.failed) return;
  const HeldValues<double> real{matrix->realData};
  const HeldValues<double> imaginary{matrix->imagData};
  const uint64_t columns = matrix->dims[1];
  for (uint64_t column = 0; column < columns; ++column)
    for (uint32_t k = matrix->columnStarts[column]; k < matrix->columnStarts[column + 1]; ++k) {
      if (!text.room(2 * NUMBER_ROOM + 2 + VALUE_ROOM + 1)) return;
      char *at = putNumber(uint64_t{matrix->rowIndices[k]} + 1, text.at);
      *at++ = ',';
      at = putNumber(column + 1, at);
      *at++ = ',';
      at = putNumber(real[k], at);
      if (matrix->imagData) {
        *at++ = ',';
        at = putNumber(imaginary[k], at);
      }
      *at++ = '\n';
      text.at = at;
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
