// Sparse matrices and cells: the members of a cell array, read into records that grow as they
// arrive (or into one that lives while it is read), and a sparse matrix's row indices, column
// starts and nonzeros, its count the one stored.
#include <initializer_list>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qntread/private/walk.h"

namespace qnt {
namespace {

// Room for member `index` (0-based) of `count` records, growing as the members arrive.
QntMatrix *memberSlot(Parser &parser, QntMatrix *&records, uint64_t &capacity, uint64_t index,
                      uint64_t count) {
  uint8_t *data = reinterpret_cast<uint8_t *>(records);
  uint64_t bytes = capacity * sizeof(QntMatrix);
  if (!reserve(parser, data, bytes, (index + 1) * sizeof(QntMatrix), count * sizeof(QntMatrix)))
    return nullptr;
  records = reinterpret_cast<QntMatrix *>(data);
  capacity = bytes / sizeof(QntMatrix);
  records[index] = QntMatrix{};
  return records + index;
}

} // namespace

bool readMember(Parser &parser, uint64_t end, uint64_t at, uint32_t depth, QntMatrix *&records,
                uint64_t &capacity, uint64_t index, uint64_t count, const char *expectedName,
                const QntPlace &place) {
  if (!parser.selection.records) {
    const uint64_t mark = parser.numBlocks;
    QntMatrix member{};
    const bool read = readMatrixElement(parser, end, at, depth, member, expectedName, place);
    releaseTo(parser, mark);
    return read;
  }
  QntMatrix *slot = memberSlot(parser, records, capacity, index, count);
  return slot && readMatrixElement(parser, end, at, depth, *slot, expectedName, place);
}

bool readCells(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix, uint32_t depth) {
  if (matrix.numElements == 0) return true;
  const uint64_t room = end - parser.input->position;
  if (matrix.numElements > room / MIN_MATRIX_BYTES)
    return fail(parser, parser.input->position,
                "cell array of %" PRIu64 " elements cannot fit in %" PRIu64 " bytes",
                matrix.numElements, room);
  QntMatrix *cells = nullptr;
  uint64_t capacity = 0;
  for (uint64_t i = 0; i < matrix.numElements; ++i) {
    const QntPlace place{depth + 1, 0, i + 1, nullptr};
    const bool read =
        readMember(parser, end, at, depth + 1, cells, capacity, i, matrix.numElements, "", place);
    matrix.cells = cells;
    if (!read) return false;
  }
  return true;
}

namespace {

// Row indices or column starts of a sparse matrix: count int32 values, each checked by valid
// (given the value and the one before it); kept in *out when the values are read, else only
// the last is kept, in *last.
template <typename Valid>
bool readIndices(Parser &parser, const Element &element, uint64_t count, const char *what,
                 const uint32_t **out, uint32_t *last, Valid valid) {
  if (!(element.type == TYPE_INT32 || element.type == TYPE_UINT32) || element.count % 4 != 0 ||
      element.count / 4 < count)
    return fail(parser, element.offset,
                "%s must be an int32 element of %" PRIu64 " values, found type %" PRIu32
                " of %" PRIu32 " bytes",
                what, count, element.type, element.count);
  uint8_t *store = nullptr;
  uint64_t capacity = 0;
  const bool keep = parser.selection.values;
  const uint64_t total = count * 4 + 4;
  if (keep && parser.input->sizeKnown() && !reserve(parser, store, capacity, total, total))
    return false;
  uint32_t previous = 0;
  uint8_t chunk[4096];
  for (uint64_t done = 0; done < count;) {
    const uint64_t step = count - done < sizeof chunk / 4 ? count - done : sizeof chunk / 4;
    if (!readData(parser, element, chunk, static_cast<size_t>(step * 4))) return false;
    if (keep && !reserve(parser, store, capacity, (done + step) * 4 + 4, total)) return false;
    for (uint64_t k = 0; k < step; ++k) {
      const uint64_t i = done + k;
      const uint32_t value = word32(parser, chunk + 4 * k);
      if (!valid(i, value, previous))
        return fail(parser, element.data + 4 * i,
                    "%s value %" PRIu64 " is %" PRIu32 ", out of order or range", what, i + 1,
                    value);
      if (keep) std::memcpy(store + 4 * i, &value, 4);
      previous = value;
    }
    done += step;
  }
  if (keep && !store && !reserve(parser, store, capacity, 4, total)) return false;
  if (keep) *out = reinterpret_cast<const uint32_t *>(store);
  *last = previous;
  return finishElement(parser, element);
}

} // namespace

bool readSparse(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix,
                const QntPlace &place) {
  if (matrix.nDims != 2)
    return fail(parser, parser.input->position, "a sparse matrix has 2 dimensions, not %" PRIu32,
                matrix.nDims);
  const uint64_t rows = matrix.dims[0];
  const uint64_t columns = matrix.dims[1];
  const Values how = parser.selection.values ? Values::KEPT : Values::PASSED;
  Element rowElement;
  if (!readTag(parser, end, at, rowElement)) return false;
  const uint64_t stored = rowElement.count / 4;
  uint32_t lastRow = 0;
  // Rows are checked against the shape only where they are read.
  if (how == Values::KEPT) {
    if (!readIndices(parser, rowElement, stored, "row indices", &matrix.rowIndices, &lastRow,
                     [&](uint64_t, uint32_t value, uint32_t) { return value < rows; }))
      return false;
  } else if (!readIndices(parser, rowElement, 0, "row indices", &matrix.rowIndices, &lastRow,
                          [](uint64_t, uint32_t, uint32_t) { return true; })) {
    return false;
  }
  Element columnElement;
  if (!readTag(parser, end, at, columnElement)) return false;
  uint32_t lastStart = 0;
  if (!readIndices(parser, columnElement, columns + 1, "column starts", &matrix.columnStarts,
                   &lastStart, [&](uint64_t i, uint32_t value, uint32_t previous) {
                     return i == 0 ? value == 0 : value >= previous && value <= stored;
                   }))
    return false;
  // The count stored, whatever room the writer set aside for more.
  matrix.numNonzeros = lastStart;
  if (how == Values::KEPT) {
    matrix.rowsAscending = 1;
    for (uint64_t c = 0; c < columns && matrix.rowsAscending; ++c)
      for (uint32_t k = matrix.columnStarts[c] + 1; k < matrix.columnStarts[c + 1]; ++k)
        if (matrix.rowIndices[k] <= matrix.rowIndices[k - 1]) {
          matrix.rowsAscending = 0;
          break;
        }
  }
  if (!visit(parser, matrix, place)) return false;
  matrix.elementSize = 8;
  // The count of nonzeros is the last thing a listing shows; the values may stay uninflated.
  parser.restUninflated = passesRestUninflated(parser, place.depth);
  for (Part part : {Part::Real, Part::Imaginary}) {
    if (part == Part::Imaginary && !matrix.isComplex) break;
    Element values;
    if (!readTag(parser, end, at, values)) return false;
    if (!readValues(parser, values, matrix, how == Values::KEPT ? matrix.numNonzeros : 0, part, how,
                    part == Part::Real ? &matrix.realData : &matrix.imagData))
      return false;
    if (parser.restUninflated) break;
  }
  return true;
}

} // namespace qnt
