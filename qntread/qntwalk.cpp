// The structure walk: the header, then each variable's matrix and its members in file order,
// the array flags, dimensions and names of each; what is kept of each variable; the strict
// mode's check for repeated names; a malformed variable passed on to the next one where its tag
// is sound; and the entry points that open a file, a stream or bytes.
//
// The folder, in the order a read meets it: qntread.h is the interface; the walk here opens
// the input and reads each variable through the tags and inputs of qntinput.cpp, inflating
// compressed elements (qntinflate.cpp); values come from qntvalues.cpp, text from qnttext.cpp,
// cells and sparse matrices from qntmembers.cpp. What a walk kept is reached through
// qntpath.cpp. The walk's shared state is private/walk.h; every block comes through
// private/allocator.h; private/text.h holds the text rules the listing shares, and
// private/classtype.h the C type each class's values are held as, which the listing also uses.
#include <initializer_list>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qntread/private/allocator.h"
#include "qntread/private/text.h"
#include "qntread/private/walk.h"

namespace qnt {

bool passesRestUninflated(const Parser &parser, uint32_t depth) {
  return depth == 0 && parser.compressedAt != UNKNOWN && !parser.selection.values &&
         !strict(parser);
}

bool visit(Parser &parser, const QntMatrix &matrix, const QntPlace &place) {
  if (!parser.options || !parser.options->visit ||
      parser.options->visit(parser.options->context, &matrix, &place) == 0)
    return true;
  return failAs(parser, Fault::STOPPED, matrix.offset, "the walk was stopped by its visitor");
}

namespace {

// Reads the data of an element that must have one type and byte count (the array flags, the
// field-name width); `what` and `typeName` (with its article) name them in the refusal.
bool readFixedElement(Parser &parser, uint64_t end, uint64_t at, uint32_t type, uint32_t count,
                      const char *what, const char *typeName, Element &element, uint8_t *bytes) {
  if (!readTag(parser, end, at, element)) return false;
  // The count must match before any data is read, because the callers pass arrays of just 8 and 4
  // bytes and readData fills count bytes of them.
  if (element.type != type || element.count != count)
    return fail(parser, element.offset,
                "%s must be %s element of %" PRIu32 " bytes, found type %" PRIu32 " of %" PRIu32
                " bytes",
                what, typeName, count, element.type, element.count);
  // finishElement is left to the callers, who look at the element's fields first or afterwards as
  // they need.
  return readData(parser, element, bytes, count);
}

// Splits the two 32-bit words of the array flags: the low byte of the first is the class, the bits
// above it are flags, and the second is the capacity of a sparse matrix. Odd but harmless content
// gets a note; only flags that contradict the class are refused.
bool readFlags(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix) {
  Element flags;
  uint8_t words[8];
  if (!readFixedElement(parser, end, at, TYPE_UINT32, 8, "array flags", "a uint32", flags, words) ||
      !finishElement(parser, flags))
    return false;
  const uint32_t word = word32(parser, words);
  matrix.sparseCapacity = word32(parser, words + 4);
  matrix.arrayClass = static_cast<int32_t>(word & 0xFF);
  matrix.isLogical = (word & FLAG_LOGICAL) != 0;
  matrix.isComplex = (word & FLAG_COMPLEX) != 0;
  matrix.isSupported = supportedClass(matrix.arrayClass);
  // The global bit leaves no trace in the matrix record; the note is the only sign of it.
  if (word & FLAG_GLOBAL)
    note(parser, flags.data, "array flags 0x%08" PRIX32 " set the global bit", word);
  if (word & ~(0xFFu | FLAG_LOGICAL | FLAG_COMPLEX | FLAG_GLOBAL))
    note(parser, flags.data, "array flags 0x%08" PRIX32 " hold unknown bits", word);
  if (matrix.sparseCapacity != 0 && matrix.arrayClass != QNT_CLASS_SPARSE)
    note(parser, flags.data + 4, "second word of the array flags is %" PRIu32 ", not 0",
         static_cast<uint32_t>(matrix.sparseCapacity));
  // An unsupported class is no failure here. The checks below know only the supported classes, and
  // readMatrix decides how much of the rest it can still read.
  if (!matrix.isSupported) {
    note(parser, flags.data, "array class %" PRId32 " is not read", matrix.arrayClass);
    return true;
  }
  const bool container =
      matrix.arrayClass == QNT_CLASS_STRUCT || matrix.arrayClass == QNT_CLASS_CELL;
  // Containers and text have no imaginary part to read and no logical values, so these flags would
  // contradict the layout that follows.
  if ((container || matrix.arrayClass == QNT_CLASS_CHAR) && (matrix.isLogical || matrix.isComplex))
    return fail(parser, flags.data, "a %s array cannot be logical or complex",
                sx_QntClassName(matrix.arrayClass));
  if (matrix.arrayClass == QNT_CLASS_SPARSE || matrix.arrayClass == QNT_CLASS_CELL)
    note(parser, flags.data, "%s arrays are not written by this system",
         sx_QntClassName(matrix.arrayClass));
  return true;
}

// Reads the dimensions into a block that matrix.dims then points at, and multiplies them into
// numElements. Later reads take their expected sizes from that product, so a negative dimension or
// an overflowing product is refused here.
bool readDimensions(Parser &parser, const Element &dims, QntMatrix &matrix) {
  if (dims.type != TYPE_INT32 || dims.count % 4 != 0 || dims.count < 8)
    return fail(parser, dims.offset,
                "dimensions must be an int32 element of 2 or more values, found type %" PRIu32
                " of %" PRIu32 " bytes",
                dims.type, dims.count);
  matrix.nDims = dims.count / 4;
  // The same bytes serve as input and result: each loop step reads one stored int32 and overwrites
  // it with the machine's uint32, so no second array is needed.
  uint8_t *bytes = readIntoBlock(parser, dims);
  if (!bytes) return false;
  uint64_t product = 1;
  bool overflow = false;
  bool empty = false;
  for (uint32_t i = 0; i < matrix.nDims; ++i) {
    const int32_t value = static_cast<int32_t>(word32(parser, bytes + uint64_t{i} * 4));
    const uint64_t at = dims.data + uint64_t{i} * 4;
    if (value < 0)
      return fail(parser, at, "dimension %" PRIu32 " is negative (%" PRId32 ")", i + 1, value);
    const uint64_t size = static_cast<uint32_t>(value);
    // A zero is remembered and not multiplied in, which also keeps the division in the next test
    // from dividing by zero. That test runs before the product wraps: for four dimensions of 65536
    // the product is 2^48 at the last one, above UINT64_MAX / 65536 = 2^48 - 1, so overflow is
    // set. It is not refused at once, since a later zero would still make the matrix empty.
    if (size == 0)
      empty = true;
    else if (product > UINT64_MAX / size)
      overflow = true;
    else
      product *= size;
    const uint32_t stored = static_cast<uint32_t>(value);
    std::memcpy(bytes + uint64_t{i} * 4, &stored, 4); // in place, as the machine's uint32
  }
  matrix.dims = reinterpret_cast<const uint32_t *>(bytes);
  // A zero anywhere leaves no elements, however large the other dimensions are.
  if (empty)
    product = 0;
  else if (overflow)
    return fail(parser, dims.data, "dimension product overflows");
  matrix.numElements = product;
  return finishElement(parser, dims);
}

// Keeps the name as text with its length beside it. The strcmp in readMatrix and the notes use it
// as a C string, so readIntoBlock has to leave a NUL after the bytes; nothing here adds one.
bool readName(Parser &parser, const Element &name, QntMatrix &matrix) {
  if (name.type != TYPE_INT8)
    return fail(parser, name.offset, "array name must be an int8 element, found type %" PRIu32,
                name.type);
  uint8_t *text = readIntoBlock(parser, name);
  if (!text) return false;
  matrix.name = reinterpret_cast<const char *>(text);
  matrix.nameLength = name.count;
  if (qnt::nameNeedsEscapes(matrix.name, matrix.nameLength))
    note(parser, name.data, "name \"%.40s\" is shown escaped", matrix.name);
  return finishElement(parser, name);
}

// Reads a structure's own parts in file order: the width of a name slot, the slots themselves,
// then the field values, all fields of the first element before those of the second. Each value is
// a matrix of its own, so this recurses through readMember, one level deeper.
bool readStructure(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix, uint32_t depth) {
  Element width;
  uint8_t bytes[4];
  if (!readFixedElement(parser, end, at, TYPE_INT32, 4, "field-name width", "an int32", width,
                        bytes))
    return false;
  const int32_t widthValue = static_cast<int32_t>(word32(parser, bytes));
  // The width becomes a divisor and an unsigned slot size below, so zero or a negative value has
  // to stop here.
  if (widthValue <= 0)
    return fail(parser, width.data, "field-name width %" PRId32 " is not positive", widthValue);
  if (!finishElement(parser, width)) return false;

  Element names;
  if (!readTag(parser, end, at, names)) return false;
  if (names.type != TYPE_INT8)
    return fail(parser, names.offset, "field names must be an int8 element, found type %" PRIu32,
                names.type);
  const uint32_t slotSize = static_cast<uint32_t>(widthValue);
  // With a width of 32, names of 96 bytes make 3 fields, while 100 bytes would leave a broken slot
  // and are refused.
  if (names.count % slotSize != 0)
    return fail(parser, names.offset,
                "field names of %" PRIu32 " bytes are not a whole number of %" PRIu32 "-byte slots",
                names.count, slotSize);
  matrix.numFields = names.count / slotSize;
  matrix.fieldNameWidth = slotSize;
  const uint8_t *text = readIntoBlock(parser, names);
  if (!text) return false;
  matrix.fieldNames = reinterpret_cast<const char *>(text);
  // Field names are handed on as C strings pointing into their slots, so each needs its NUL within
  // its own slot; without one, reading a name would run on into the next slot or past the last.
  for (uint32_t field = 0; field < matrix.numFields; ++field) {
    const char *slot = matrix.fieldNames + size_t{field} * slotSize;
    const void *nul = std::memchr(slot, 0, slotSize);
    if (nul == nullptr)
      return fail(parser, names.data + uint64_t{field} * slotSize,
                  "field name %" PRIu32 " has no terminating NUL", field + 1);
    const size_t length = static_cast<size_t>(static_cast<const char *>(nul) - slot);
    if (qnt::nameNeedsEscapes(slot, length))
      note(parser, names.data + uint64_t{field} * slotSize, "field name \"%.40s\" is shown escaped",
           slot);
  }
  if (!finishElement(parser, names)) return false;

  // Without fields there are no values to read, and the division by numFields below needs at least
  // one.
  if (matrix.numFields == 0) return true;
  const uint64_t room = end - parser.input->position;
  // Each value takes at least MIN_MATRIX_BYTES, which bounds the count before anything is
  // allocated for it. Where 10 smallest matrices would fit, 3 fields allow 10 / 3 = 3 elements and
  // a fourth is refused. Dividing avoids an overflow in the test, and passing it means the product
  // below cannot overflow either.
  if (matrix.numElements > room / MIN_MATRIX_BYTES / matrix.numFields)
    return fail(parser, parser.input->position,
                "structure of %" PRIu64 " elements x %" PRIu32 " fields cannot fit in %" PRIu64
                " bytes",
                matrix.numElements, matrix.numFields, room);
  const uint64_t count = matrix.numElements * matrix.numFields;
  QntMatrix *values = nullptr;
  uint64_t capacity = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Fields vary fastest: with 3 fields, i = 7 is field 7 % 3 = 1 of element 7 / 3 = 2, both
    // counted from 0.
    const uint32_t field = static_cast<uint32_t>(i % matrix.numFields);
    const uint64_t element = i / matrix.numFields;
    const char *fieldName = sx_QntFieldName(&matrix, field);
    // The place counts elements from 1, so element 2 is shown as 3, and 0 stands for the single
    // element of a 1x1 structure, which needs no index.
    const QntPlace place{depth + 1, matrix.numElements == 1 ? 0 : element + 1, 0, fieldName};
    const bool read =
        readMember(parser, end, at, depth + 1, values, capacity, i, count, fieldName, place);
    // readMember takes values by reference and may change it even in a call that fails, so the
    // matrix gets the current pointer before the result is tested.
    matrix.fieldValues = values;
    if (!read) return false;
  }
  return true;
}

} // namespace

// A matrix element at the input's position where a matrix is expected: plain or compressed.
bool readMatrixElement(Parser &parser, uint64_t end, uint64_t containerOffset, uint32_t depth,
                       QntMatrix &slot, const char *expectedName, const QntPlace &place) {
  Element element;
  return readTag(parser, end, containerOffset, element) &&
         readMatrixAfterTag(parser, element, depth, slot, expectedName, place);
}

bool readMatrixAfterTag(Parser &parser, const Element &element, uint32_t depth, QntMatrix &slot,
                        const char *expectedName, const QntPlace &place) {
  if (element.type == TYPE_MATRIX) {
    if (!readMatrix(parser, element, depth, slot, expectedName, place)) return false;
    // Where the inflated data ended before its declared end, nothing is left to pass over.
    if (parser.input->end != UNKNOWN && element.end > parser.input->end) return true;
    return finishElement(parser, element);
  }
  if (element.type == TYPE_COMPRESSED)
    return readCompressed(parser, element, depth, slot, expectedName, place);
  return fail(parser, element.offset, "%s of type %" PRIu32 " is not a matrix",
              place.cellNumber ? "cell" : "structure field value", element.type);
}

namespace {

// Inside a compressed element a matrix's declared size is an upper bound: writers declare more
// than they store (text counted at 2 bytes a character but stored as UTF-8, 4 bytes too many
// after text in the small form, objects). A matrix whose contents are complete where the
// inflated data end is read as it is; the enclosing ones end there too.
bool acceptShortfall(Parser &parser, uint64_t end, uint64_t at) {
  Input &in = *parser.input;
  note(parser, in.position,
       "the matrix at offset %" PRIu64 " declares %" PRIu64 " bytes more than it holds", at,
       end - in.position);
  in.end = in.position;
  return true;
}

// Where a matrix's contents end before its declared end: bytes missing (the data end there,
// which only a compressed element may do), or bytes left over.
bool finishMatrix(Parser &parser, const QntMatrix &matrix, uint64_t end, bool lastSmall,
                  uint64_t at) {
  Input &in = *parser.input;
  if (in.position == end) return true;
  const uint64_t left = end - in.position;
  if (in.endsHere()) {
    if (parser.compressedAt != UNKNOWN) return acceptShortfall(parser, end, at);
    return failAs(parser, Fault::END_OF_INPUT, in.position,
                  "%" PRIu64
                  " bytes missing before the declared end of the matrix at offset %" PRIu64,
                  left, at);
  }
  // One writer declares a character matrix 4 bytes longer than its elements when its text takes
  // the small form; where those bytes are there, they are passed over.
  if (matrix.arrayClass == QNT_CLASS_CHAR && lastSmall && left == 4) {
    note(parser, in.position,
         "the matrix at offset %" PRIu64 " declares 4 bytes more than it holds", at);
    return skipBytes(parser, 4, "a matrix");
  }
  return fail(parser, in.position,
              "%" PRIu64 " bytes left over at the end of the matrix at offset %" PRIu64, left, at);
}

// The rest of a matrix that is not read (an unsupported class, a variable not asked for): passed
// over to its declared end, or, in a compressed element, to where the inflated data end, or not
// inflated at all.
bool skipRest(Parser &parser, uint64_t end, uint64_t at, uint32_t depth) {
  if (passesRestUninflated(parser, depth)) {
    parser.restUninflated = true;
    return true;
  }
  Input &in = *parser.input;
  if (in.skip(end - in.position)) return true;
  if (parser.compressedAt != UNKNOWN && !in.broken() && in.endsHere())
    return acceptShortfall(parser, end, at);
  return failRead(parser, "a matrix");
}

// Asks the value sink what becomes of the values of the named variable, a numeric matrix (or
// of a numeric matrix inside it): kept (how as it is), handed to the sink, or passed over.
bool askSink(Parser &parser, QntMatrix &matrix, Values &how) {
  const QntValueSink *sink = parser.options ? &parser.options->valueSink : nullptr;
  const Selection &selection = parser.selection;
  // A variable that is also the one moreValues names keeps its values for that.
  if (!sink || !sink->wants || !sink->take || !selection.named || selection.more ||
      how == Values::PASSED || matrix.arrayClass == QNT_CLASS_CHAR)
    return true;
  const int32_t wants = sink->wants(sink->context, &matrix);
  if (wants != 0 && wants != 1 && wants != QNT_SINK_PASS_OVER)
    return failAs(parser, Fault::STOPPED, matrix.offset, "the walk was stopped by its value sink");
  matrix.isStreamed = wants != 0;
  if (wants == 1) how = Values::HANDED;
  if (wants == QNT_SINK_PASS_OVER) { // skipped as another variable's, from here on
    parser.selection.values = false;
    how = Values::PASSED;
  }
  return true;
}

// Whether path ("*": any) starts with the matrix's name.
bool startsPath(const char *path, const QntMatrix &matrix) {
  return path && (std::strcmp(path, "*") == 0 || pathNames(path, matrix));
}

// What is kept of a variable: of its name (null: not known yet), by the caller's request.
Selection select(const Parser &parser, const QntMatrix *variable) {
  const Request &request = parser.request;
  Selection selection{};
  selection.records = request.keep == QNT_KEEP_EVERY;
  if (!variable) return selection;
  const bool once = request.keep == QNT_KEEP_NAMED;
  selection.named = startsPath(request.values, *variable) && !(once && request.keptNamed);
  selection.more = startsPath(request.moreValues, *variable) && !(once && request.keptMore);
  selection.values = (selection.named || selection.more) && request.keep != QNT_KEEP_NONE;
  selection.records = request.keep == QNT_KEEP_EVERY || (once && selection.values);
  // Another variable than the one asked for: its name and shape are all that is needed, and
  // the rest of a compressed one is not even inflated. The strict mode checks it all.
  selection.headOnly =
      !selection.values && request.values && request.keep != QNT_KEEP_NONE && !strict(parser);
  return selection;
}

// The head of a matrix: its array flags, dimensions and name. `whole` is false where the head of
// an unsupported class ends before its name, not following the common layout.
bool readHead(Parser &parser, uint64_t end, uint64_t at, const char *expectedName,
              const QntPlace &place, QntMatrix &matrix, bool &whole) {
  whole = false;
  if (!readFlags(parser, end, at, matrix)) return false;
  Element dims;
  if (!readTag(parser, end, at, dims)) return false;
  if (!matrix.isSupported && (dims.type != TYPE_INT32 || dims.count % 4 != 0 || dims.count < 8))
    return true;
  if (!readDimensions(parser, dims, matrix)) return false;
  Element name;
  if (!readTag(parser, end, at, name)) return false;
  if (!matrix.isSupported && name.type != TYPE_INT8) return true;
  if (!readName(parser, name, matrix)) return false;
  whole = true;
  if (expectedName && strict(parser) && std::strcmp(expectedName, matrix.name) != 0) {
    if (place.cellNumber)
      note(parser, name.offset, "cell element carries the name \"%.40s\"", matrix.name);
    else
      note(parser, name.offset, "field value is named \"%.40s\", not after its field \"%.40s\"",
           matrix.name, expectedName);
  }
  return true;
}

// The real and imaginary parts of a numeric or character matrix, its head read and visited;
// lastSmall tells whether the last part read takes the small form.
bool readParts(Parser &parser, uint64_t end, uint64_t at, uint32_t depth, QntMatrix &matrix,
               bool &lastSmall) {
  matrix.elementSize = classValueSize(matrix.arrayClass);
  Values how = parser.selection.values ? Values::KEPT : Values::PASSED;
  const bool offered = depth == 0 || (parser.options && parser.options->sinkMembers);
  if (offered && !askSink(parser, matrix, how)) return false;
  // Past the tag of the real part nothing is shown of a matrix whose values are not read.
  parser.restUninflated = passesRestUninflated(parser, depth);
  for (Part part : {Part::Real, Part::Imaginary}) {
    if (part == Part::Imaginary && !matrix.isComplex) break;
    Element values;
    if (!readTag(parser, end, at, values)) return false;
    if (!readValues(parser, values, matrix, matrix.numElements, part, how,
                    part == Part::Real ? &matrix.realData : &matrix.imagData))
      return false;
    if (parser.restUninflated) break;
    lastSmall = values.small;
  }
  return true;
}

} // namespace

bool readMatrix(Parser &parser, const Element &element, uint32_t depth, QntMatrix &matrix,
                const char *expectedName, const QntPlace &place) {
  if (element.small)
    return fail(parser, element.offset, "a matrix element cannot take the small form");
  if (depth > QNT_MAX_DEPTH)
    return fail(parser, element.offset, "matrices nested more than %" PRIu32 " deep",
                QNT_MAX_DEPTH);
  const uint64_t end = element.data + element.count;
  const uint64_t at = element.offset;
  matrix.offset = static_cast<size_t>(element.offset);
  matrix.bigEndian = parser.bigEndian;
  matrix.name = "";
  bool whole = false;
  if (!readHead(parser, end, at, expectedName, place, matrix, whole)) return false;
  if (whole && depth == 0) {
    parser.selection = select(parser, &matrix);
    matrix.isPartial = parser.selection.headOnly;
  }
  // Passed over after its head: a class that is not read (which need not follow the common
  // layout), or a variable other than the one asked for.
  if (!whole || !matrix.isSupported || matrix.isPartial)
    return visit(parser, matrix, place) && skipRest(parser, end, at, depth);

  bool lastSmall = false;
  switch (matrix.arrayClass) {
  case QNT_CLASS_STRUCT:
    if (!visit(parser, matrix, place) || !readStructure(parser, end, at, matrix, depth))
      return false;
    break;
  case QNT_CLASS_CELL:
    if (!visit(parser, matrix, place) || !readCells(parser, end, at, matrix, depth)) return false;
    break;
  case QNT_CLASS_SPARSE: // visited once its count of nonzeros is known
    if (!readSparse(parser, end, at, matrix, place)) return false;
    break;
  default:
    if (!visit(parser, matrix, place) || !readParts(parser, end, at, depth, matrix, lastSmall))
      return false;
  }
  if (parser.restUninflated) return true;
  matrix.hasValues = parser.selection.values && !matrix.isStreamed;
  return finishMatrix(parser, matrix, end, lastSmall, at);
}

namespace {

bool readHeader(Parser &parser) {
  uint8_t header[QNT_HEADER_SIZE];
  if (!parser.input->read(header, sizeof header)) {
    if (parser.input->error) return failRead(parser, "the header");
    return fail(parser, 0, "file of %" PRIu64 " bytes is shorter than the 128-byte header",
                parser.input->position);
  }
  const uint8_t *mark = header + 126;
  if (mark[0] == 'I' && mark[1] == 'M')
    parser.bigEndian = false;
  else if (mark[0] == 'M' && mark[1] == 'I')
    parser.bigEndian = true;
  else
    // The first test that tells an array file from any other: say so before the detail.
    return fail(parser, 126,
                "not a Level-5 array file: byte-order mark is %02X %02X, not \"IM\" or \"MI\"",
                mark[0], mark[1]);
  const uint32_t version = static_cast<uint32_t>(readUnsigned(header + 124, 2, parser.bigEndian));
  if (version != 0x0100)
    return fail(parser, 124, "version is 0x%04" PRIX32 ", not 0x0100", version);
  return true;
}

// The strict mode's check for a name seen before.
uint64_t nameHash(const char *name, size_t length) {
  uint64_t hash = 0xCBF29CE484222325u; // FNV-1a, then a final mix
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<uint8_t>(name[i])) * 0x100000001B3u;
  // Brings the high bits down into the low ones, from which seenBefore picks the slot.
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  return hash | 1; // 0 marks an empty slot
}

// What the strict mode's record of names says of one more.
enum class NameSeen {
  NEW,          // recorded now
  REPEATED,     // seen before
  NOT_CHECKED,  // past the names the record holds: not checked, not recorded
  OUT_OF_MEMORY // the record could not grow; the parser has failed
};

NameSeen seenBefore(Parser &parser, const char *name, size_t length) {
  NameSet &set = parser.names;
  const uint64_t hash = nameHash(name, length);
  if (set.count * 2 >= set.capacity) {
    if (set.count >= QNT_CHECKED_NAMES) return NameSeen::NOT_CHECKED;
    const uint64_t larger = set.capacity ? set.capacity * 2 : 1024;
    auto *slots = static_cast<uint64_t *>(reallocate(parser.allocator, nullptr, larger * 8));
    if (!slots) return outOfMemory(parser), NameSeen::OUT_OF_MEMORY;
    std::memset(slots, 0, larger * 8);
    for (uint64_t i = 0; i < set.capacity; ++i)
      if (set.slots[i]) {
        uint64_t k = set.slots[i] & (larger - 1);
        while (slots[k])
          k = (k + 1) & (larger - 1);
        slots[k] = set.slots[i];
      }
    reallocate(parser.allocator, set.slots, 0);
    set.slots = slots;
    set.capacity = larger;
  }
  uint64_t k = hash & (set.capacity - 1);
  while (set.slots[k]) {
    if (set.slots[k] == hash) return NameSeen::REPEATED;
    k = (k + 1) & (set.capacity - 1);
  }
  set.slots[k] = hash;
  ++set.count;
  return NameSeen::NEW;
}

// Room for one more kept variable in the file's arrays.
bool growVariables(Parser &parser, uint32_t &capacity) {
  // The matrices and their element infos share one capacity, which goes 16, 32, 64 and so on.
  // Growing may move both arrays, so pointers into them do not last while the walk runs.
  QntFile *file = parser.file;
  if (file->numVariables < capacity) return true;
  const uint32_t larger = capacity ? capacity * 2 : 16;
  auto *matrices = static_cast<QntMatrix *>(
      reallocate(parser.allocator, file->matrices, size_t{larger} * sizeof(QntMatrix)));
  if (!matrices) return outOfMemory(parser);
  // Stored at once, so that sx_QntClose releases the right block if the second allocation fails.
  // The capacity rises only when both arrays have grown.
  file->matrices = matrices;
  auto *elements = static_cast<QntVariableInfo *>(
      reallocate(parser.allocator, file->elements, size_t{larger} * sizeof(QntVariableInfo)));
  if (!elements) return outOfMemory(parser);
  file->elements = elements;
  capacity = larger;
  return true;
}

// A variable whose contents are malformed, its tag sound: its reason noted and visited, what
// was read of it (name, class, dimensions) kept as a record with the reason where records are
// kept, and the input passed on to its end. False when the walk ends here after all.
bool passMalformed(Parser &parser, const Element &element, uint64_t mark, const QntPlace &place,
                   QntMatrix &slot) {
  const QntOptions *options = parser.options;
  if (!options || !options->passMalformed || endsWalk(parser.fault)) return false;
  Input &in = *parser.input;
  if (in.position > element.end) return false;
  char reason[QNT_MESSAGE_SIZE];
  takeFault(parser, reason);
  if (options->note) options->note(options->context, reason);
  QntMatrix record{};
  record.offset = static_cast<size_t>(element.offset);
  record.name = slot.name ? slot.name : "";
  record.nameLength = slot.name ? slot.nameLength : 0;
  record.arrayClass = slot.arrayClass;
  record.isLogical = slot.isLogical;
  record.isComplex = slot.isComplex;
  record.bigEndian = parser.bigEndian;
  record.isSupported = slot.isSupported;
  if (slot.dims) {
    record.nDims = slot.nDims;
    record.dims = slot.dims;
    record.numElements = slot.numElements;
  }
  record.malformed = reason;
  if (!visit(parser, record, place) || !skipBytes(parser, element.end - in.position, "a matrix"))
    return false;
  ++parser.file->numMalformed;
  if (!parser.selection.records) {
    record.malformed = nullptr; // the record goes with the reason
    slot = record;
    return true;
  }
  // The record's name, dimensions and reason in one block of their own; the rest is given back.
  const uint64_t dimsBytes = uint64_t{record.nDims} * 4;
  const size_t reasonLength = std::strlen(reason);
  auto *block = static_cast<uint8_t *>(
      takeBlock(parser, dimsBytes + record.nameLength + 1 + reasonLength + 1));
  if (!block) return false;
  if (dimsBytes) std::memcpy(block, record.dims, static_cast<size_t>(dimsBytes));
  char *name = reinterpret_cast<char *>(block + dimsBytes);
  std::memcpy(name, record.name, record.nameLength);
  name[record.nameLength] = '\0';
  char *kept = name + record.nameLength + 1;
  std::memcpy(kept, reason, reasonLength + 1);
  releaseBelowNewest(parser, mark);
  record.dims = dimsBytes ? reinterpret_cast<const uint32_t *>(block) : nullptr;
  record.name = name;
  record.malformed = kept;
  slot = record;
  return true;
}

bool readVariables(Parser &parser) {
  QntFile *file = parser.file;
  Input &in = *parser.input;
  uint32_t capacity = 0;
  bool namesUnchecked = false;
  uint64_t unpaddedEnd = UNKNOWN;
  while (!in.atEnd()) {
    if (in.error) return failRead(parser, "a tag");
    const uint64_t mark = parser.numBlocks;
    QntMatrix slot{};
    const uint64_t offset = in.position;
    parser.selection = select(parser, nullptr); // until its name says otherwise
    const QntPlace place{0, 0, 0, nullptr};
    Element element;
    // A tag that cannot be read, or is not a matrix's, leaves no way to the next variable.
    if (!readVariableTag(parser, unpaddedEnd, element)) return false;
    const bool compressed = element.type == TYPE_COMPRESSED;
    if (element.type != TYPE_MATRIX && !compressed)
      return fail(parser, element.offset, "top-level element of type %" PRIu32 " is not a matrix",
                  element.type);
    if (!readMatrixAfterTag(parser, element, 0, slot, nullptr, place) &&
        !passMalformed(parser, element, mark, place, slot))
      return false;
    unpaddedEnd = compressed && in.position % 8 != 0 ? in.position : UNKNOWN;
    if (strict(parser) && !namesUnchecked) {
      const NameSeen seen = seenBefore(parser, slot.name, slot.nameLength);
      if (seen == NameSeen::OUT_OF_MEMORY) return false;
      if (seen == NameSeen::REPEATED)
        note(parser, offset, "a second variable named \"%.60s\"", slot.name);
      if (seen == NameSeen::NOT_CHECKED) {
        note(parser, offset,
             "more than %" PRIu64 " variables: the names from here on are not checked for repeats",
             QNT_CHECKED_NAMES);
        namesUnchecked = true;
      }
    }
    if (parser.selection.records) {
      if (!growVariables(parser, capacity)) return false;
      file->matrices[file->numVariables] = slot;
      file->elements[file->numVariables] = {offset, in.position - offset, compressed};
      ++file->numVariables;
      parser.request.keptNamed = parser.request.keptNamed || parser.selection.named;
      parser.request.keptMore = parser.request.keptMore || parser.selection.more;
    } else {
      releaseTo(parser, mark);
    }
    if (++file->numWalked == UINT32_MAX)
      return fail(parser, in.position, "more than %" PRIu32 " variables", UINT32_MAX - 1);
  }
  if (in.error) return failRead(parser, "a tag");
  return true;
}

// Overwrites the record without releasing anything, so a file still open has to be closed before
// it is used again. The allocator is copied in, so that sx_QntClose frees with the one that
// allocated.
void clearFile(QntFile *file, const QntOptions *options) {
  std::memset(file, 0, sizeof *file);
  if (options) file->allocator = options->allocator;
}

int32_t walk(Input &input, QntFile *file, const QntOptions *options) {
  Parser parser{};
  parser.file = file;
  parser.input = &input;
  parser.options = options;
  parser.allocator = file->allocator;
  if (options)
    parser.request = {options->values, options->moreValues, options->keep, false, false};
  else
    parser.request = {nullptr, nullptr, QNT_KEEP_EVERY, false, false};
  parser.inflateLimit =
      options && options->inflateLimit ? options->inflateLimit : QNT_DEFAULT_INFLATE_LIMIT;
  parser.compressedAt = UNKNOWN;
  const bool read = readHeader(parser) && readVariables(parser);
  reallocate(parser.allocator, parser.names.slots, 0);
  file->memory = parser.blocks;
  if (!read) {
    char message[QNT_MESSAGE_SIZE];
    std::memcpy(message, file->message, sizeof message);
    sx_QntClose(file);
    std::memcpy(file->message, message, sizeof message);
    file->outOfMemory = parser.fault == Fault::NO_MEMORY;
    return 1;
  }
  file->bigEndian = parser.bigEndian;
  file->size = input.position;
  file->message[0] = '\0';
  return 0;
}

} // namespace

} // namespace qnt

using namespace qnt;

// Reads from where the stream stands and leaves closing it to the caller.
int32_t sx_QntOpenStream(FILE *stream, QntFile *file, const QntOptions *options) noexcept {
  clearFile(file, options);
  struct stat status;
  const bool known = fstat(fileno(stream), &status) == 0;
  // A directory can often be opened like a file and fails only when read, so it is turned away
  // here with a clear reason. Nothing is allocated yet, so there is nothing to release.
  if (known && S_ISDIR(status.st_mode)) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot read: %s", std::strerror(EISDIR));
    return 1;
  }
  const bool regular = known && S_ISREG(status.st_mode);
  StreamInput input(stream, regular);
  if (regular) {
    // Offsets count from where the stream stands.
    const long start = std::ftell(stream);
    // With 1000 bytes in the file and the stream at 200, end becomes 800. A failed ftell gives -1
    // and counts as 0, and a stream standing past the end leaves 0 bytes. For pipes and the like
    // no size is set.
    const uint64_t skipped = start > 0 ? static_cast<uint64_t>(start) : 0;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    input.end = size > skipped ? size - skipped : 0;
  }
  return walk(input, file, options);
}

int32_t sx_QntOpen(const char *path, QntFile *file, const QntOptions *options) noexcept {
  // sx_QntOpenStream clears the record again, but a file that cannot be opened never gets that far
  // and needs a clean record for its message.
  clearFile(file, options);
  FILE *stream = std::fopen(path, "rb");
  if (!stream) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot open: %s", std::strerror(errno));
    return 1;
  }
  const int32_t status = sx_QntOpenStream(stream, file, options);
  std::fclose(stream);
  return status;
}

int32_t sx_QntOpenBytes(const void *bytes, size_t size, QntFile *file,
                        const QntOptions *options) noexcept {
  clearFile(file, options);
  MemoryInput input(static_cast<const uint8_t *>(bytes), size);
  return walk(input, file, options);
}

void sx_QntClose(QntFile *file) noexcept {
  freeBlocks(file->allocator, file->memory);
  reallocate(file->allocator, file->matrices, 0);
  reallocate(file->allocator, file->elements, 0);
  file->memory = nullptr;
  file->matrices = nullptr;
  file->elements = nullptr;
  file->size = 0;
  file->numVariables = 0;
  file->numWalked = 0;
  file->numMalformed = 0;
}

namespace {
const QntOptions EVERY_VALUE{"*",
                             0,
                             nullptr,
                             nullptr,
                             QNT_KEEP_EVERY,
                             nullptr,
                             {nullptr, nullptr},
                             nullptr,
                             {nullptr, nullptr, nullptr},
                             0,
                             0};
}

// On success the caller releases the result with sx_QntFree; on failure walk has already done so
// and only the message remains.
int32_t sx_QntReadFile(const char *path, QntFile *file) noexcept {
  return sx_QntOpen(path, file, &EVERY_VALUE);
}

int32_t sx_QntParse(const void *bytes, size_t size, QntFile *file) noexcept {
  return sx_QntOpenBytes(bytes, size, file, &EVERY_VALUE);
}

void sx_QntFree(QntFile *file) noexcept {
  sx_QntClose(file);
}
