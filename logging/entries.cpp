// Fixed entries: double and text matrices described in place, and blocks of text entries.
#include "logging/private/entries.h"

#include <cstring>

namespace {
void nameEntry(LogEntry *entry, const char *name) {
  std::strncpy(entry->varName, name, VAR_NAME_SIZE - 1); // NUL-padded
  entry->varName[VAR_NAME_SIZE - 1] = '\0';
}

size_t textLength(const char *text) {
  return text ? std::strlen(text) : 0;
}
} // namespace

// Stores the data pointer without copying, so the matrix must outlive the entry's use. Fields not
// set here, such as imagData and complexFlag, keep what they held.
void sxi_DescribeDoubleEntry(LogEntry *entry, const char *name, int32_t nRows, int32_t nCols,
                             double *data) {
  nameEntry(entry, name);
  entry->nRows = nRows;
  entry->nCols = nCols;
  entry->nDims = 0;
  // Points into this same entry: a plain copy of the record would still refer to the original's
  // dimsStore.
  entry->dims = entry->dimsStore;
  entry->realData = data;
  entry->dataType = BUILTIN_DOUBLE;
  entry->elementSize = sizeof(double);
  entry->arrayClass = CLASS_DOUBLE;
}

void sxi_DescribeTextEntry(LogEntry *entry, const char *name, uint16_t *characters,
                           int32_t length) {
  nameEntry(entry, name);
  // Empty text becomes 0 by 0, not 1 by 0.
  entry->nRows = length > 0 ? 1 : 0;
  entry->nCols = length;
  entry->nDims = 1;
  entry->dimsStore[0] = length;
  entry->dims = entry->dimsStore;
  entry->realData = characters;
  entry->dataType = BUILTIN_INT16;
  entry->elementSize = sizeof(uint16_t);
  entry->arrayClass = CLASS_CHAR;
}

// Measures first, then fills one shared character area. For "ab", null and "c" the total is 3 and
// the entries start at offsets 0, 2 and 2, without terminators.
LogEntry *sxi_NewTextEntries(size_t n, const char *const *texts, const char *name) {
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t length = textLength(texts[i]);
    // Keeps the later cast to int32_t lossless.
    if (length > INT32_MAX || !sxi_AddSize(&total, length)) return nullptr;
  }
  uint16_t *characters = nullptr;
  LogEntry *block = sxi_NewEntryBlock(n, total, &characters);
  if (!block) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    size_t length = textLength(texts[i]);
    // Widening through unsigned char keeps byte 0xE9 as 0x00E9, not 0xFFE9.
    for (size_t c = 0; c < length; ++c)
      characters[c] = static_cast<unsigned char>(texts[i][c]);
    sxi_DescribeTextEntry(&block[i], name, characters, static_cast<int32_t>(length));
    characters += length;
  }
  return block;
}
