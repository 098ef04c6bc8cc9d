// The Level-5 array-file writer: the header, plain data elements in normal and small form, and
// matrix elements whose byte count a size pass computes before a write pass streams them; log
// variables are written from prepared buffers or straight from the buffers as logged.
#include "arrayfile/qntwriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/heldwrite.h"
#include "arrayfile/private/transpose.h"

#include "logging/datatypes.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/private/entries.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {
constexpr char HEADER_TEXT[] = "QUENTO 5.0 QNT-file";
constexpr size_t HEADER_TEXT_END = 124; // the text and its space padding
constexpr size_t HEADER_SIZE = 128;
constexpr uint16_t HEADER_VERSION = 0x0100;
constexpr uint16_t BYTE_ORDER_MARK = 0x4D49; // reads "IM" on a little-endian machine

constexpr size_t SMALL_FORM_LIMIT = 4;
constexpr uint64_t MAX_ELEMENT_BYTES = UINT32_MAX;
constexpr uint64_t MAX_MATRIX_ELEMENTS = INT32_MAX; // dimensions are signed 32-bit
constexpr size_t INLINE_DIMENSIONS = 16;

// Fixed field-name tables; each name is NUL-padded to the field-name width.
constexpr int32_t STRUCT_FIELD_COUNT = 3;
constexpr char STRUCT_FIELD_NAMES[STRUCT_FIELD_COUNT][FIELD_NAME_WIDTH] = {"time", "signals",
                                                                           "blockName"};
constexpr const char *VALUES_FIELD = "values";
constexpr const char *VALUE_DIMENSIONS_FIELD = "valueDimensions";
constexpr const char *SIGNALS_NAME = "signals";
constexpr size_t CACHE_LINE = 64;
constexpr size_t PAGE_BYTES = 4096;
// The bytes of each row a placed tile reads: a few cache lines in a row, so that the tile's
// reads are runs the prefetcher follows and each row's neighbouring lines are not read again.
constexpr size_t TILE_ROW_BYTES = 256;

// Kinds of the records written straight from log buffers; they never reach the public entry
// points, which refuse every kind but the three matrix kinds.
constexpr QntItemKind HELD_MATRIX_ITEM = 101;         // a LogVariable
constexpr QntItemKind HELD_COMPANION_ITEM = 102;      // the companion of a values LogVariable
constexpr QntItemKind HELD_STRUCT_LOG_VAR_ITEM = 103; // a StructLogVariable
constexpr QntItemKind HELD_SIGNALS_STRUCT_ITEM = 104; // its StructLogSignals

QntWriteResult writeItem(FILE *stream, QntItem *item, QntItemKind kind, bool held);
QntWriteResult processItem(FILE *stream, QntItem *item, QntItemKind kind, bool writePass);

// The error flag as well as the count: an unbuffered glibc stream whose first write call
// fails can still report every byte as written.
bool writeBytes(FILE *stream, const void *data, size_t nBytes) {
  return std::fwrite(data, 1, nBytes, stream) == nBytes && !std::ferror(stream);
}

bool writeTag(FILE *stream, int32_t type, uint32_t nBytes) {
  unsigned char tag[8];
  std::memcpy(tag, &type, 4);
  std::memcpy(tag + 4, &nBytes, 4);
  return writeBytes(stream, tag, sizeof tag);
}

bool writePadding(FILE *stream, uint32_t nBytes) {
  const size_t padding = size_t((uint64_t{nBytes} + 7) & ~uint64_t{7}) - nBytes;
  const unsigned char zeros[8] = {};
  return padding == 0 || writeBytes(stream, zeros, padding);
}

// The room a plain element of n data bytes takes in the file, tag and padding included.
uint64_t paddedSize(uint64_t n) {
  return n <= SMALL_FORM_LIMIT ? 8 : (n + 15) & ~uint64_t{7};
}

// One pass over a matrix: sums the byte count (size pass) or writes (write pass).
struct Pass {
  FILE *stream;
  bool writing;
  uint64_t size;
};

bool addPlain(Pass &pass, ElementType type, const void *data, uint64_t nBytes) {
  if (nBytes > MAX_ELEMENT_BYTES || (nBytes > 0 && data == nullptr)) return false;
  if (!pass.writing) {
    pass.size += paddedSize(nBytes);
    return true;
  }
  QntItem item{type, static_cast<uint32_t>(nBytes), data};
  return writeItem(pass.stream, &item, DATA_ITEM, true) == QNT_WRITE_OK;
}

bool addNested(Pass &pass, const void *record, QntItemKind kind) {
  QntItem item{ELEMENT_MATRIX, 0, record};
  if (pass.writing) return writeItem(pass.stream, &item, kind, true) == QNT_WRITE_OK;
  if (processItem(pass.stream, &item, kind, false) != QNT_WRITE_OK) return false;
  pass.size += uint64_t{item.nBytes} + 8;
  return true;
}

// Array flags, dimensions and name: the sub-elements every matrix begins with.
bool addMatrixHead(Pass &pass, uint32_t flags, const int32_t *dims, size_t dimCount,
                   const char *name) {
  const uint32_t flagWords[2] = {flags, 0};
  return addPlain(pass, ELEMENT_UINT32, flagWords, sizeof flagWords) &&
         addPlain(pass, ELEMENT_INT32, dims, uint64_t{4} * dimCount) &&
         addPlain(pass, ELEMENT_INT8, name, std::strlen(name));
}

bool addFieldNames(Pass &pass, const void *names, int32_t fieldCount) {
  const int32_t width = FIELD_NAME_WIDTH;
  return addPlain(pass, ELEMENT_INT32, &width, sizeof width) &&
         addPlain(pass, ELEMENT_INT8, names, uint64_t{FIELD_NAME_WIDTH} * uint64_t(fieldCount));
}

// Where the values of a matrix part sit when they are not yet in file order: rows of a log
// variable's buffer, row after row, or the columns of a value-dimensions companion.
struct HeldPart {
  const unsigned char *data;
  size_t rows;         // the file's rows: the rows held
  size_t cols;         // elements of a row
  size_t e;            // bytes of an element
  size_t first;        // the stored row that is the file's row 0
  size_t columnStride; // 0: row after row; else stored column by column, this many rows apart
  bool byColumns;      // rows of one dimension and more than one column: written column by column
};

// The stored row of the file's row r (below rows).
size_t storedRow(const HeldPart &part, size_t r) {
  const size_t row = part.first + r;
  return row < part.rows ? row : row - part.rows;
}

// Element k of the file's order.
const unsigned char *fileElement(const HeldPart &part, size_t k) {
  if (part.columnStride != 0 || part.byColumns) {
    const size_t c = k / part.rows, r = storedRow(part, k % part.rows);
    const size_t index = part.columnStride != 0 ? c * part.columnStride + r : r * part.cols + c;
    return part.data + index * part.e;
  }
  return part.data + (storedRow(part, k / part.cols) * part.cols + k % part.cols) * part.e;
}

// The room a reorder works in: a block of the heap, or the caller's stack when that is refused.
struct Block {
  unsigned char *data;
  size_t bytes;
};

// The file's rows [r0, r0 + n) of the columns [c0, c0 + g), column after column, n apart.
void gather(const HeldPart &part, size_t r0, size_t n, size_t c0, size_t g, unsigned char *to) {
  const size_t start = storedRow(part, r0);
  const size_t firstRun = std::min(n, part.rows - start);
  sxi_Transpose({part.data + (start * part.cols + c0) * part.e, firstRun, g, part.cols, to, n},
                part.e);
  if (firstRun < n)
    sxi_Transpose({part.data + c0 * part.e, n - firstRun, g, part.cols, to + firstRun * part.e, n},
                  part.e);
}

// The offset the part's first byte goes to when the stream can take pieces at their places,
// else -1: a stream that cannot seek, or one that appends whatever the position.
off_t placedBase(FILE *stream) {
  const int fd = fileno(stream);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return -1;
  }
  return ftello(stream);
}

// Rows written column by column through the block. Whole columns go out in groups, in order,
// when a group fits the block and spans a cache line of every row, so that one pass over the
// rows serves all of it; groups are whole cache lines wide where they can be. Otherwise, where the
// stream can seek, a tile of the columns in TILE_ROW_BYTES of each row takes one pass over its
// rows and each column's run is written at its place; a stream that cannot seek gets the widest
// groups that fit, down to one column's run at a time, in order.
bool writeByColumns(FILE *stream, const HeldPart &part, const Block &block) {
  const size_t e = part.e, rows = part.rows, cols = part.cols;
  const size_t blockElements = block.bytes / e;
  if (blockElements == 0) { // an element larger than the block: one at a time
    for (size_t k = 0; k < rows * cols; ++k)
      if (!writeBytes(stream, fileElement(part, k), e)) return false;
    return true;
  }
  const size_t lineElements = std::max<size_t>(1, CACHE_LINE / e);
  const size_t wholeColumns = rows <= blockElements ? blockElements / rows : 0;
  off_t base = -1;
  if (wholeColumns < std::min(cols, lineElements)) {
    const int savedErrno = errno;
    base = placedBase(stream);
    errno = savedErrno; // a stream that cannot seek is no failure
  }
  size_t group = 1, runRows = blockElements;
  if (base >= 0) {
    // Groups as even as they go, so that no narrow last group takes a pass over every row for
    // a few columns; runs a whole number of pages long would put the stores of a group wider
    // than a cache line in the same cache sets.
    const size_t widest = std::min({cols, std::max<size_t>(1, TILE_ROW_BYTES / e), blockElements});
    const size_t groups = (cols + widest - 1) / widest;
    group = (cols + groups - 1) / groups;
    runRows = blockElements / group;
    if (group > lineElements && runRows * e % PAGE_BYTES == 0 && runRows > lineElements)
      runRows -= lineElements;
  } else if (wholeColumns > 0) {
    // Groups of whole cache lines, so that neighbouring groups do not read a line each; but
    // where every row lies on pages of its own, as many columns as fit, since each group's pass
    // costs a page lookup a row and a line read twice costs less.
    const size_t lines = wholeColumns - wholeColumns % lineElements;
    group = std::min(cols, lines > 0 && cols * e < PAGE_BYTES ? lines : wholeColumns);
    runRows = rows;
  }
  off_t at = base;
  for (size_t c0 = 0; c0 < cols; c0 += group) {
    const size_t g = std::min(group, cols - c0);
    for (size_t r0 = 0; r0 < rows; r0 += runRows) {
      const size_t n = std::min(runRows, rows - r0);
      gather(part, r0, n, c0, g, block.data);
      if (base < 0) {
        if (!writeBytes(stream, block.data, g * n * e)) return false;
        continue;
      }
      for (size_t k = 0; k < g; ++k) {
        const off_t place = base + off_t(((c0 + k) * rows + r0) * e);
        if (place != at && fseeko(stream, place, SEEK_SET) != 0) return false;
        if (!writeBytes(stream, block.data + k * n * e, n * e)) return false;
        at = place + off_t(n * e);
      }
    }
  }
  return true; // the last run ends the part, so the stream stands after it
}

// The values of a part in file order: a reorder through the block, or at most two runs of each
// column or of the whole buffer when only the oldest row moves to the front.
bool writeHeldValues(FILE *stream, const HeldPart &part, const Block *block) {
  if (part.byColumns) return writeByColumns(stream, part, *block);
  const size_t runs = part.columnStride != 0 ? part.cols : 1;
  const size_t rowBytes = part.columnStride != 0 ? part.e : part.cols * part.e;
  const size_t runBytes = part.columnStride != 0 ? part.columnStride * part.e : 0;
  for (size_t run = 0; run < runs; ++run) {
    const unsigned char *start = part.data + run * runBytes;
    const size_t older = part.first * rowBytes, newer = (part.rows - part.first) * rowBytes;
    if (!writeBytes(stream, start + older, newer) || !writeBytes(stream, start, older))
      return false;
  }
  return true;
}

// One part of a matrix written from its held buffer; sized as a plain element.
bool addHeld(Pass &pass, ElementType type, HeldPart part, uint64_t nBytes, const Block *block) {
  if (!pass.writing || (nBytes > 0 && part.data == nullptr) || nBytes > MAX_ELEMENT_BYTES)
    return addPlain(pass, type, part.data, nBytes);
  if (nBytes <= SMALL_FORM_LIMIT) { // gathered into the small form's data
    unsigned char small[SMALL_FORM_LIMIT];
    for (size_t k = 0; k * part.e < nBytes; ++k)
      std::memcpy(small + k * part.e, fileElement(part, k), part.e);
    return addPlain(pass, type, small, nBytes);
  }
  const auto count = static_cast<uint32_t>(nBytes);
  return writeTag(pass.stream, type, count) && writeHeldValues(pass.stream, part, block) &&
         writePadding(pass.stream, count);
}

// The block a part's reorder takes. Where every row lies on pages of its own, the whole
// columns go out in groups, each a pass over every row that costs a page lookup a row, and a
// group that ends inside a cache line leaves that line to be read again by the next group's
// pass: the block grows, up to twice its usual size, to hold groups two whole lines wide.
size_t reorderBlockBytes(const HeldPart &part) {
  if (!part.byColumns || part.cols * part.e < PAGE_BYTES) return TRANSPOSE_BLOCK_BYTES;
  const uint64_t twoLines = uint64_t(part.rows) * 2 * CACHE_LINE;
  return twoLines <= 2 * TRANSPOSE_BLOCK_BYTES ? std::max(TRANSPOSE_BLOCK_BYTES, size_t(twoLines))
                                               : TRANSPOSE_BLOCK_BYTES;
}

// The real part and the imaginary one from held buffers. A reorder in the write pass takes
// one block for both parts; a refused block is replaced by a smaller one on the stack.
bool addHeldParts(Pass &pass, ElementType type, const LogEntry &entry, HeldPart part,
                  uint64_t nBytes) {
  const bool complex = entry.complexFlag != 0;
  part.data = static_cast<const unsigned char *>(entry.realData);
  const auto *imag = static_cast<const unsigned char *>(entry.imagData);
  if (!pass.writing || !part.byColumns || nBytes <= SMALL_FORM_LIMIT) {
    if (!addHeld(pass, type, part, nBytes, nullptr)) return false;
    part.data = imag;
    return !complex || addHeld(pass, type, part, nBytes, nullptr);
  }
  unsigned char fallback[TRANSPOSE_FALLBACK_BYTES];
  const size_t bytes = size_t(std::min<uint64_t>(nBytes, reorderBlockBytes(part)));
  Block block{static_cast<unsigned char *>(sx_HeapAlloc(bytes)), bytes};
  const bool fromHeap = block.data != nullptr;
  if (!fromHeap) block = {fallback, std::min(bytes, sizeof fallback)};
  bool ok = addHeld(pass, type, part, nBytes, &block);
  part.data = imag;
  ok = ok && (!complex || addHeld(pass, type, part, nBytes, &block));
  if (fromHeap) sx_HeapFree(block.data);
  return ok;
}

// Where a held matrix's rows stand: how many the file gets, which is the oldest, and for a
// companion the rows of each stored column.
struct HeldSource {
  HeldRows rows;
  size_t columnStride;
};

// A numeric or character matrix, its values as they are or, with `held`, in file order from
// the held buffers. Matrices the format's 32-bit counts cannot describe, and records without
// data or class, are refused rather than written wrongly.
bool addEntryMatrix(Pass &pass, const LogEntry *entry, const HeldSource *held = nullptr) {
  if (entry == nullptr || entry->nRows < 0 || entry->nCols < 0) return false;
  const ElementType dataType = sx_GetQntElementType(entry->arrayClass);
  if (dataType <= 0) return false;
  // The rows held are never more than the buffer's, so they fit its 32-bit count.
  const int32_t rows = held ? static_cast<int32_t>(held->rows.used) : entry->nRows;
  const uint64_t elements = uint64_t(rows) * uint64_t(entry->nCols);
  if (elements > MAX_MATRIX_ELEMENTS || entry->elementSize > MAX_ELEMENT_BYTES) return false;
  const uint64_t nBytes = elements * entry->elementSize;
  if (nBytes > MAX_ELEMENT_BYTES) return false;

  int32_t inlineDims[INLINE_DIMENSIONS];
  int32_t *dims = inlineDims;
  size_t dimCount = 2;
  if (entry->nDims < 2) {
    dims[0] = rows;
    dims[1] = entry->nCols;
  } else {
    if (entry->dims == nullptr) return false;
    dimCount = size_t(entry->nDims) + 1;
    if (dimCount > INLINE_DIMENSIONS) {
      dims = static_cast<int32_t *>(sx_HeapAllocZeroed(dimCount, sizeof(int32_t)));
      if (dims == nullptr) return false;
    }
    std::memcpy(dims, entry->dims, sizeof(int32_t) * size_t(entry->nDims));
    dims[entry->nDims] = rows; // the row (time) axis last
  }
  const uint32_t flags =
      static_cast<uint32_t>(entry->arrayClass | entry->logicalFlag | entry->complexFlag);
  bool ok = addMatrixHead(pass, flags, dims, dimCount, entry->varName);
  if (ok && held == nullptr) {
    ok = addPlain(pass, dataType, entry->realData, nBytes) &&
         (entry->complexFlag == 0 || addPlain(pass, dataType, entry->imagData, nBytes));
  } else if (ok) {
    const size_t cols = size_t(entry->nCols);
    const bool byColumns = held->columnStride == 0 && entry->nDims < 2 && cols > 1 && rows > 1;
    const HeldPart part{nullptr,          size_t(rows),       cols,     entry->elementSize,
                        held->rows.first, held->columnStride, byColumns};
    ok = addHeldParts(pass, dataType, *entry, part, nBytes);
  }
  if (dims != inlineDims) sx_HeapFree(dims);
  return ok;
}

bool addHeldVariable(Pass &pass, const LogVariable *var) {
  if (var == nullptr) return false;
  const HeldSource held{sxi_HeldRowsOf(var), 0};
  return addEntryMatrix(pass, &var->entry, &held);
}

// The matrix of a values variable's current-size log; none gives 0 x 0.
void describeCompanion(const LogVariable *values, LogEntry &entry) {
  const ValueDimensionsLog *companion = values->valueDimensions;
  if (companion == nullptr)
    sxi_DescribeDoubleEntry(&entry, VALUE_DIMENSIONS_FIELD, 0, 0, nullptr);
  else
    sxi_DescribeDoubleEntry(&entry, VALUE_DIMENSIONS_FIELD, companion->nRows, companion->nCols,
                            companion->data);
}

// The companion of a values variable whose rows are as logged: stored column by column with a
// row for every row of the values' buffer, written with the rows held (a bare one: rows x 0).
bool addHeldCompanion(Pass &pass, const LogVariable *values) {
  if (values == nullptr) return false;
  LogEntry entry{};
  describeCompanion(values, entry);
  if (values->valueDimensions == nullptr) return addEntryMatrix(pass, &entry);
  const HeldSource held{sxi_HeldRowsOf(values), size_t(std::max(0, values->entry.nRows))};
  return addEntryMatrix(pass, &entry, &held);
}

bool addStructLogVar(Pass &pass, const StructLogVariable *svar, bool fromBuffers) {
  if (svar == nullptr) return false;
  const int32_t fieldCount = svar->blockName ? 3 : 2;
  if (svar->numActiveFields != fieldCount) return false;
  const int32_t dims[2] = {1, 1};
  LogEntry emptyTime{};
  sxi_DescribeDoubleEntry(&emptyTime, "time", 0, 0, nullptr);
  const LogEntry *time = svar->time ? &svar->time->entry : &emptyTime;
  const bool heldTime = fromBuffers && svar->logTime && svar->time != nullptr;
  return addMatrixHead(pass, CLASS_STRUCT, dims, 2, svar->varName) &&
         addFieldNames(pass, STRUCT_FIELD_NAMES, fieldCount) &&
         (heldTime ? addNested(pass, svar->time, HELD_MATRIX_ITEM)
                   : addNested(pass, time, MATRIX_ITEM)) &&
         addNested(pass, &svar->signals,
                   fromBuffers ? HELD_SIGNALS_STRUCT_ITEM : SIGNALS_STRUCT_ITEM) &&
         (svar->blockName == nullptr || addNested(pass, svar->blockName, MATRIX_ITEM));
}

// The fields of one signals element after values and valueDimensions, in file order.
struct SignalsBlock {
  const char *fieldName;
  LogEntry *StructLogSignals::*block;
};
constexpr SignalsBlock SIGNALS_BLOCKS[] = {
    {"dimensions", &StructLogSignals::dimensions},
    {"label", &StructLogSignals::label},
    {"title", &StructLogSignals::title},
    {"plotStyle", &StructLogSignals::plotStyle},
    {"blockName", &StructLogSignals::blockName},
    {"stateName", &StructLogSignals::stateName},
    {"inReferencedModel", &StructLogSignals::inReferencedModel},
};

bool fieldNameIs(const FieldName &name, const char *expected) {
  return std::strncmp(name, expected, FIELD_NAME_WIDTH) == 0;
}

// The field names must list exactly the fields present, in file order; otherwise a reader
// would pair names and values wrongly.
bool signalsFieldNamesMatch(const StructLogSignals *signals) {
  const FieldName *names = signals->fieldNames;
  if (signals->numActiveFields < 0 || (signals->numActiveFields > 0 && names == nullptr))
    return false;
  if (signals->numSignals == 0) return true; // no elements: nothing to pair
  int32_t field = 0;
  auto next = [&](const char *expected) {
    return field < signals->numActiveFields && fieldNameIs(names[field++], expected);
  };
  if (!next(VALUES_FIELD)) return false;
  if (signals->logValueDimensions && !next(VALUE_DIMENSIONS_FIELD)) return false;
  for (const SignalsBlock &block : SIGNALS_BLOCKS)
    if (signals->*block.block != nullptr && !next(block.fieldName)) return false;
  return field == signals->numActiveFields;
}

bool addSignalsElement(Pass &pass, const StructLogSignals *signals, const LogVariable *values,
                       int32_t index, bool fromBuffers) {
  if (fromBuffers ? !addNested(pass, values, HELD_MATRIX_ITEM)
                  : !addNested(pass, &values->entry, MATRIX_ITEM))
    return false;
  if (signals->logValueDimensions) {
    LogEntry entry{};
    describeCompanion(values, entry);
    if (fromBuffers ? !addNested(pass, values, HELD_COMPANION_ITEM)
                    : !addNested(pass, &entry, MATRIX_ITEM))
      return false;
  }
  for (const SignalsBlock &block : SIGNALS_BLOCKS) {
    const LogEntry *entries = signals->*block.block;
    if (entries != nullptr && !addNested(pass, &entries[index], MATRIX_ITEM)) return false;
  }
  return true;
}

bool addSignals(Pass &pass, const StructLogSignals *signals, bool fromBuffers) {
  if (signals == nullptr || signals->numSignals < 0 || !signalsFieldNamesMatch(signals))
    return false;
  const int32_t dims[2] = {1, signals->numSignals};
  if (!addMatrixHead(pass, CLASS_STRUCT, dims, 2, SIGNALS_NAME) ||
      !addFieldNames(pass, signals->fieldNames, signals->numActiveFields))
    return false;
  const LogVariable *values = signals->values;
  for (int32_t i = 0; i < signals->numSignals; ++i, values = values->next)
    if (values == nullptr || !addSignalsElement(pass, signals, values, i, fromBuffers))
      return false;
  return true;
}

// One pass over a matrix record of a known kind.
QntWriteResult processItem(FILE *stream, QntItem *item, QntItemKind kind, bool writePass) {
  Pass pass{stream, writePass, 0};
  bool ok = false;
  switch (kind) {
  case MATRIX_ITEM:
    ok = addEntryMatrix(pass, static_cast<const LogEntry *>(item->data));
    break;
  case HELD_MATRIX_ITEM:
    ok = addHeldVariable(pass, static_cast<const LogVariable *>(item->data));
    break;
  case HELD_COMPANION_ITEM:
    ok = addHeldCompanion(pass, static_cast<const LogVariable *>(item->data));
    break;
  case STRUCT_LOG_VAR_ITEM:
  case HELD_STRUCT_LOG_VAR_ITEM:
    ok = addStructLogVar(pass, static_cast<const StructLogVariable *>(item->data),
                         kind == HELD_STRUCT_LOG_VAR_ITEM);
    break;
  default:
    ok = addSignals(pass, static_cast<const StructLogSignals *>(item->data),
                    kind == HELD_SIGNALS_STRUCT_ITEM);
    break;
  }
  if (!ok) return QNT_WRITE_FAILED;
  if (!pass.writing) {
    if (pass.size > MAX_ELEMENT_BYTES) return QNT_WRITE_FAILED;
    item->nBytes = static_cast<uint32_t>(pass.size);
  }
  return QNT_WRITE_OK;
}

// One element. `known` says the kind is one this file chose (a nested record, or a held one),
// so it needs no check; the public entry point's kinds are checked by sx_ProcessQntItem.
QntWriteResult writeItem(FILE *stream, QntItem *item, QntItemKind kind, bool known) {
  const bool isMatrix = item->type == ELEMENT_MATRIX;
  auto process = [&](bool writePass) {
    return known ? processItem(stream, item, kind, writePass)
                 : sx_ProcessQntItem(stream, item, kind, writePass ? 1 : 0);
  };
  if (isMatrix && process(false) != QNT_WRITE_OK) return QNT_WRITE_FAILED;
  if (item->nBytes <= SMALL_FORM_LIMIT) {
    unsigned char unit[8] = {};
    const uint32_t word = (static_cast<uint32_t>(item->type) & 0xFFFFu) | (item->nBytes << 16);
    std::memcpy(unit, &word, sizeof word);
    if (item->nBytes > 0) {
      if (item->data == nullptr) return QNT_WRITE_FAILED;
      std::memcpy(unit + 4, item->data, item->nBytes);
    }
    return writeBytes(stream, unit, sizeof unit) ? QNT_WRITE_OK : QNT_WRITE_FAILED;
  }
  if (!writeTag(stream, item->type, item->nBytes)) return QNT_WRITE_FAILED;
  if (isMatrix) {
    if (process(true) != QNT_WRITE_OK) return QNT_WRITE_FAILED;
  } else if (item->data == nullptr || !writeBytes(stream, item->data, item->nBytes)) {
    return QNT_WRITE_FAILED;
  }
  return writePadding(stream, item->nBytes) ? QNT_WRITE_OK : QNT_WRITE_FAILED;
}
} // namespace

ElementType sx_GetQntElementType(int32_t arrayClass) {
  switch (arrayClass) {
  case CLASS_CHAR:
    return ELEMENT_UINT16;
  case CLASS_DOUBLE:
    return ELEMENT_DOUBLE;
  case CLASS_SINGLE:
    return ELEMENT_SINGLE;
  case CLASS_INT8:
    return ELEMENT_INT8;
  case CLASS_UINT8:
    return ELEMENT_UINT8;
  case CLASS_INT16:
    return ELEMENT_INT16;
  case CLASS_UINT16:
    return ELEMENT_UINT16;
  case CLASS_INT32:
    return ELEMENT_INT32;
  case CLASS_UINT32:
    return ELEMENT_UINT32;
  case CLASS_INT64:
    return ELEMENT_INT64;
  case CLASS_UINT64:
    return ELEMENT_UINT64;
  case 1:
  case CLASS_STRUCT:
  case 18:
    return -1; // cell, structure and function classes hold no plain data
  default:
    return 0;
  }
}

// Any short write fails at once, so that a stream that drops bytes and then recovers cannot
// yield a header of the right length with the wrong contents.
QntWriteResult sx_WriteQntFileHeader(FILE *stream) {
  char spaces[16];
  std::memset(spaces, ' ', sizeof spaces);
  const size_t textLength = sizeof HEADER_TEXT - 1;
  if (!writeBytes(stream, HEADER_TEXT, textLength)) return QNT_WRITE_FAILED;
  const size_t padding = HEADER_TEXT_END - textLength;
  if (!writeBytes(stream, spaces, padding % sizeof spaces)) return QNT_WRITE_FAILED;
  for (size_t block = 0; block < padding / sizeof spaces; ++block)
    if (!writeBytes(stream, spaces, sizeof spaces)) return QNT_WRITE_FAILED;
  const uint16_t tail[2] = {HEADER_VERSION, BYTE_ORDER_MARK};
  static_assert(HEADER_TEXT_END + sizeof tail == HEADER_SIZE, "the header is 128 bytes");
  return writeBytes(stream, tail, sizeof tail) ? QNT_WRITE_OK : QNT_WRITE_FAILED;
}

QntWriteResult sx_WriteQntItem(FILE *stream, QntItem *item, int32_t itemKind) {
  return writeItem(stream, item, itemKind, false);
}

QntWriteResult sxi_WriteQntItemFromBuffers(FILE *stream, QntItem *item, int32_t itemKind) {
  if (item->type == ELEMENT_MATRIX && itemKind == MATRIX_ITEM)
    return writeItem(stream, item, HELD_MATRIX_ITEM, true);
  if (item->type == ELEMENT_MATRIX && itemKind == STRUCT_LOG_VAR_ITEM)
    return writeItem(stream, item, HELD_STRUCT_LOG_VAR_ITEM, true);
  return sx_WriteQntItem(stream, item, itemKind);
}

QntWriteResult sx_ProcessQntItem(FILE *stream, QntItem *item, int32_t itemKind, int32_t writePass) {
  if (itemKind == DATA_ITEM) {
    std::fprintf(stderr, "Unexpected itemKind = DATA_ITEM in sx_ProcessQntItem @A\n");
    return QNT_WRITE_UNKNOWN_KIND;
  }
  if (itemKind != MATRIX_ITEM && itemKind != STRUCT_LOG_VAR_ITEM &&
      itemKind != SIGNALS_STRUCT_ITEM) {
    std::fprintf(stderr, "Unexpected itemKind=%d in sx_ProcessQntItem @B\n", itemKind);
    return QNT_WRITE_UNKNOWN_KIND;
  }
  return processItem(stream, item, itemKind, writePass != 0);
}
