// The Level-5 array-file writer: the header, plain data elements in normal and small form, and
// matrix elements whose byte count a size pass computes before a write pass streams them.
#include "arrayfile/qntwriter.h"

#include <cstdio>
#include <cstring>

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
  return sx_WriteQntItem(pass.stream, &item, DATA_ITEM) == 0;
}

bool addNested(Pass &pass, const void *record, QntItemKind kind) {
  QntItem item{ELEMENT_MATRIX, 0, record};
  if (pass.writing) return sx_WriteQntItem(pass.stream, &item, kind) == 0;
  if (sx_ProcessQntItem(pass.stream, &item, kind, 0) != 0) return false;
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

// A numeric or character matrix. Matrices the format's 32-bit counts cannot describe, and
// records without data or class, are refused rather than written wrongly.
bool addEntryMatrix(Pass &pass, const LogEntry *entry) {
  if (entry == nullptr || entry->nRows < 0 || entry->nCols < 0) return false;
  const ElementType dataType = sx_GetQntElementType(entry->arrayClass);
  if (dataType <= 0) return false;
  const uint64_t elements = uint64_t(entry->nRows) * uint64_t(entry->nCols);
  if (elements > MAX_MATRIX_ELEMENTS || entry->elementSize > MAX_ELEMENT_BYTES) return false;
  const uint64_t nBytes = elements * entry->elementSize;
  if (nBytes > MAX_ELEMENT_BYTES) return false;

  int32_t inlineDims[INLINE_DIMENSIONS];
  int32_t *dims = inlineDims;
  size_t dimCount = 2;
  if (entry->nDims < 2) {
    dims[0] = entry->nRows;
    dims[1] = entry->nCols;
  } else {
    if (entry->dims == nullptr) return false;
    dimCount = size_t(entry->nDims) + 1;
    if (dimCount > INLINE_DIMENSIONS) {
      dims = static_cast<int32_t *>(sx_HeapAllocZeroed(dimCount, sizeof(int32_t)));
      if (dims == nullptr) return false;
    }
    std::memcpy(dims, entry->dims, sizeof(int32_t) * size_t(entry->nDims));
    dims[entry->nDims] = entry->nRows; // the row (time) axis last
  }
  const uint32_t flags =
      static_cast<uint32_t>(entry->arrayClass | entry->logicalFlag | entry->complexFlag);
  bool ok = addMatrixHead(pass, flags, dims, dimCount, entry->varName) &&
            addPlain(pass, dataType, entry->realData, nBytes) &&
            (entry->complexFlag == 0 || addPlain(pass, dataType, entry->imagData, nBytes));
  if (dims != inlineDims) sx_HeapFree(dims);
  return ok;
}

bool addStructLogVar(Pass &pass, const StructLogVariable *svar) {
  if (svar == nullptr) return false;
  const int32_t fieldCount = svar->blockName ? 3 : 2;
  if (svar->numActiveFields != fieldCount) return false;
  const int32_t dims[2] = {1, 1};
  LogEntry emptyTime{};
  sx_DescribeDoubleEntry(&emptyTime, "time", 0, 0, nullptr);
  const LogEntry *time = svar->time ? &svar->time->entry : &emptyTime;
  return addMatrixHead(pass, CLASS_STRUCT, dims, 2, svar->varName) &&
         addFieldNames(pass, STRUCT_FIELD_NAMES, fieldCount) &&
         addNested(pass, time, MATRIX_ITEM) &&
         addNested(pass, &svar->signals, SIGNALS_STRUCT_ITEM) &&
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
                       int32_t index) {
  if (!addNested(pass, &values->entry, MATRIX_ITEM)) return false;
  if (signals->logValueDimensions) {
    // The matrix of the variable's current-size log; a bare companion or none gives 0 x 0.
    const ValueDimensionsLog *companion = values->valueDimensions;
    LogEntry entry{};
    if (companion != nullptr)
      sx_DescribeDoubleEntry(&entry, VALUE_DIMENSIONS_FIELD, companion->nRows, companion->nCols,
                             companion->data);
    else
      sx_DescribeDoubleEntry(&entry, VALUE_DIMENSIONS_FIELD, 0, 0, nullptr);
    if (!addNested(pass, &entry, MATRIX_ITEM)) return false;
  }
  for (const SignalsBlock &block : SIGNALS_BLOCKS) {
    const LogEntry *entries = signals->*block.block;
    if (entries != nullptr && !addNested(pass, &entries[index], MATRIX_ITEM)) return false;
  }
  return true;
}

bool addSignals(Pass &pass, const StructLogSignals *signals) {
  if (signals == nullptr || signals->numSignals < 0 || !signalsFieldNamesMatch(signals))
    return false;
  const int32_t dims[2] = {1, signals->numSignals};
  if (!addMatrixHead(pass, CLASS_STRUCT, dims, 2, SIGNALS_NAME) ||
      !addFieldNames(pass, signals->fieldNames, signals->numActiveFields))
    return false;
  const LogVariable *values = signals->values;
  for (int32_t i = 0; i < signals->numSignals; ++i, values = values->next)
    if (values == nullptr || !addSignalsElement(pass, signals, values, i)) return false;
  return true;
}

// The error flag as well as the count: an unbuffered glibc stream whose first write call
// fails can still report every byte as written.
bool writeBytes(FILE *stream, const void *data, size_t nBytes) {
  return std::fwrite(data, 1, nBytes, stream) == nBytes && !std::ferror(stream);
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
int32_t sx_WriteQntFileHeader(FILE *stream) {
  char spaces[16];
  std::memset(spaces, ' ', sizeof spaces);
  const size_t textLength = sizeof HEADER_TEXT - 1;
  if (!writeBytes(stream, HEADER_TEXT, textLength)) return 1;
  const size_t padding = HEADER_TEXT_END - textLength;
  if (!writeBytes(stream, spaces, padding % sizeof spaces)) return 1;
  for (size_t block = 0; block < padding / sizeof spaces; ++block)
    if (!writeBytes(stream, spaces, sizeof spaces)) return 1;
  const uint16_t tail[2] = {HEADER_VERSION, BYTE_ORDER_MARK};
  static_assert(HEADER_TEXT_END + sizeof tail == HEADER_SIZE, "the header is 128 bytes");
  return writeBytes(stream, tail, sizeof tail) ? 0 : 1;
}

int32_t sx_WriteQntItem(FILE *stream, QntItem *item, int32_t itemKind) {
  const bool isMatrix = item->type == ELEMENT_MATRIX;
  if (isMatrix && sx_ProcessQntItem(stream, item, itemKind, 0) != 0) return 1;
  if (item->nBytes <= SMALL_FORM_LIMIT) {
    unsigned char unit[8] = {};
    const uint32_t word = (static_cast<uint32_t>(item->type) & 0xFFFFu) | (item->nBytes << 16);
    std::memcpy(unit, &word, sizeof word);
    if (item->nBytes > 0) {
      if (item->data == nullptr) return 1;
      std::memcpy(unit + 4, item->data, item->nBytes);
    }
    return writeBytes(stream, unit, sizeof unit) ? 0 : 1;
  }
  unsigned char tag[8];
  std::memcpy(tag, &item->type, 4);
  std::memcpy(tag + 4, &item->nBytes, 4);
  if (!writeBytes(stream, tag, sizeof tag)) return 1;
  if (isMatrix) {
    if (sx_ProcessQntItem(stream, item, itemKind, 1) != 0) return 1;
  } else if (item->data == nullptr || !writeBytes(stream, item->data, item->nBytes)) {
    return 1;
  }
  const size_t padding = size_t((uint64_t{item->nBytes} + 7) & ~uint64_t{7}) - item->nBytes;
  const unsigned char zeros[8] = {};
  return padding == 0 || writeBytes(stream, zeros, padding) ? 0 : 1;
}

int32_t sx_ProcessQntItem(FILE *stream, QntItem *item, int32_t itemKind, int32_t writePass) {
  if (itemKind == DATA_ITEM) {
    std::fprintf(stderr, "Unexpected itemKind = DATA_ITEM in sx_ProcessQntItem @A\n");
    return -1;
  }
  if (itemKind != MATRIX_ITEM && itemKind != STRUCT_LOG_VAR_ITEM &&
      itemKind != SIGNALS_STRUCT_ITEM) {
    std::fprintf(stderr, "Unexpected itemKind=%d in sx_ProcessQntItem @B\n", itemKind);
    return -1;
  }
  Pass pass{stream, writePass != 0, 0};
  bool ok = false;
  switch (itemKind) {
  case MATRIX_ITEM:
    ok = addEntryMatrix(pass, static_cast<const LogEntry *>(item->data));
    break;
  case STRUCT_LOG_VAR_ITEM:
    ok = addStructLogVar(pass, static_cast<const StructLogVariable *>(item->data));
    break;
  default:
    ok = addSignals(pass, static_cast<const StructLogSignals *>(item->data));
    break;
  }
  if (!ok) return 1;
  if (!pass.writing) {
    if (pass.size > MAX_ELEMENT_BYTES) return 1;
    item->nBytes = static_cast<uint32_t>(pass.size);
  }
  return 0;
}
