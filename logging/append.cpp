// Appending rows to log variables: one sample or frame of a signal (decimation, wrapping or
// growth, conversion to the logged type, complex splitting, variable-size filling), and one
// row put together from several signal pieces.
//
// Map of one sample's append, in the order the cases are tried. Every case takes its row by
// the one rule of append.h: the paths limited to the per-step case (decimation 1 and a free
// row: the inline ones and 1a) with sxi_TakeFreeRow, or sxi_IsFreeRowCase and sxi_TakeRowAt, and
// they hand every other row on; the rest with takeRow, which counts decimation and makes room in
// a full buffer when sxi_TakeFreeRow declines. What lies beyond the current sizes is filled by
// sxi_FillMissingElements (NaN for floating-point data, zero otherwise).
//   0. sxi_AppendToLogVarInline (append.h): a plain row (sxi_NonPlainFlags zero: real, unconverted,
//      no frames; and of fixed size) into a free row with decimation 1 is stored there; anything
//      else calls
//   1. sxi_AppendToLogVarInFull: a row offered as variable-size stays so only when the variable
//      logs current sizes (logsCurrentSizes), and goes to the variable-size family
//      (appendVariableSizeRows, mapped where it is defined):
//      a. writeDoubleMatrixRow: real unconverted doubles of one or two dimensions, with a
//         companion of one column per dimension, into a free row with decimation 1, in one pass
//         of short loops;
//      b. writeMatrixRow: every other real unconverted matrix of one or two dimensions;
//      c. writeRunWalkRow: maximum dimensions that fill the row (walksByRuns), run by run;
//      d. appendRowsByElements with the walk: the other variable-size rows, element by element.
//   2. appendFixedSizeInFull, for every row of fixed size:
//      a. a plain row (the same sxi_NonPlainFlags) that decimation or a full buffer kept from
//         step 0, copied whole;
//      b. appendConvertedRow: a real row without frames, converted value by value;
//      c. appendRowsByElements: frames, complex data and multi-word conversion.
// A row from pieces: sx_AppendRowFromPieces (append.h) copies real pieces, all present and
// without preprocessing (sxi_ArePiecesCopied), into a free row with decimation 1;
// sxi_AppendRowFromPiecesInFull takes every other case by the same test. Both cut pieces at the
// row's end with sxi_PieceElementsInRow.
#include "logging/append.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "logging/datatypes.h"
#include "logging/heap.h"
#include "logging/private/elements.h"
#include "logging/private/fill.h"
#include "logging/private/invariants.h"
#include "logging/private/sizes.h"
#include "numeric/nonfinite.h"

namespace {
// Narrowing to single precision relies on IEEE-754 rounding, infinities included.
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the logged floating-point types are IEEE-754");

const char *const PIECE_FAILURE_TEXT = "Could not allocate memory for logging.";

// A full buffer: a growable one grows, a circular one starts again at row 0 and overwrites
// its oldest row. False only for a circular buffer of no rows, which has nowhere to put a
// row.
bool makeRoomInFullBuffer(LogVariable *var, uint8_t withValueDims) {
  if (var->growable == 1) {
    sx_GrowLogVarBuffer(var, withValueDims);
    return true;
  }
  if (var->entry.nRows <= 0) return false;
  var->rowIdx = 0;
  if (var->wrapCount < INT32_MAX) ++var->wrapCount; // stays positive on endless runs
  return true;
}

// Taking a row (append.h) beyond its per-step case: the offer is counted against the
// decimation, with nothing divided when it is 1, and a full buffer makes room. Out of line, as it
// is rarely taken.
[[gnu::noinline]] int32_t takeRowInFull(LogVariable *var, uint8_t withValueDims) {
  if (var->decimation > 1) {
    int32_t hits = var->hitCount + 1;
    if (hits % var->decimation != 0) {
      var->hitCount = hits;
      return -1;
    }
  }
  if (!sxi_HasFreeRow(var) && !makeRoomInFullBuffer(var, withValueDims)) {
    var->hitCount = 0; // the offer was kept, and a buffer of no rows drops it
    return -1;
  }
  return sxi_TakeRowAt(var, var->rowIdx);
}

// Takes the row an offered sample goes to, growing a full buffer with withValueDims (see
// sx_GrowLogVarBuffer); -1 when the sample is not logged: decimation skips it, or a circular
// buffer of no rows has nowhere for it.
inline int32_t takeRow(LogVariable *var, uint8_t withValueDims) {
  int32_t row = 0;
  return SX_LIKELY(sxi_TakeFreeRow(var, &row)) ? row : takeRowInFull(var, withValueDims);
}

// Gives back a row taken for a sample that could not be put together, so that the buffer stays
// as it was and the next sample takes the row.
void giveBackRow(LogVariable *var, int32_t row) {
  var->rowIdx = row;
}

// The buffer holds nRows x nCols x elementSize bytes, a product that creation and growth
// checked, so every row offset below it fits in size_t.
inline unsigned char *rowStart(void *buffer, int32_t row, size_t rowBytes) {
  return static_cast<unsigned char *>(buffer) + static_cast<size_t>(row) * rowBytes;
}

// ---- Conversion of stored integers and narrowing to the logged type ----

template <typename T> T readAs(const unsigned char *source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

// A stored value of one of the nine built-in types, as a double (exact for all of them).
double storedValue(const unsigned char *source, BuiltInTypeId storedTypeId) {
  switch (storedTypeId) {
  case BUILTIN_DOUBLE:
    return readAs<double>(source);
  case BUILTIN_SINGLE:
    return readAs<float>(source);
  case BUILTIN_INT8:
    return readAs<int8_t>(source);
  case BUILTIN_INT16:
    return readAs<int16_t>(source);
  case BUILTIN_UINT16:
    return readAs<uint16_t>(source);
  case BUILTIN_INT32:
    return readAs<int32_t>(source);
  case BUILTIN_UINT32:
    return readAs<uint32_t>(source);
  default:
    return readAs<uint8_t>(source); // uint8 and boolean
  }
}

// The real value of a stored element of a built-in type.
inline double convertedBuiltInValue(const unsigned char *source, const TypeConversion &conversion) {
  return sxi_RealValueOfStored(storedValue(source, conversion.storedTypeId), conversion);
}

// The real value of one stored element, of a built-in type or of several words.
double convertedValue(const unsigned char *source, const TypeConversion &conversion) {
  if (sxi_IsMultiWord(conversion)) return sxi_MultiWordValueAt(source, conversion);
  return convertedBuiltInValue(source, conversion);
}

// Truncation toward zero; NaN and values the integer cannot hold give its lowest value.
int32_t truncateToInt32(double value) {
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<int32_t>(value);
  return INT32_MIN;
}

int64_t truncateToInt64(double value) {
  if (value >= -9223372036854775808.0 && value < 9223372036854775808.0)
    return static_cast<int64_t>(value);
  return INT64_MIN;
}

// Stores a converted value as loggedTypeId; the integer types keep the low bits of the
// truncated value. Never writes more than one element of the variable, and nothing at all
// for an id outside the nine types.
void narrowInto(unsigned char *destination, double value, BuiltInTypeId loggedTypeId,
                size_t elementSize) {
  unsigned char bytes[sizeof(double)];
  size_t width = 0;
  auto keep = [&](auto narrowed) {
    std::memcpy(bytes, &narrowed, sizeof narrowed);
    width = sizeof narrowed;
  };
  switch (loggedTypeId) {
  case BUILTIN_DOUBLE:
    keep(value);
    break;
  case BUILTIN_SINGLE:
    keep(static_cast<float>(value));
    break;
  case BUILTIN_INT8:
    keep(static_cast<int8_t>(truncateToInt32(value)));
    break;
  case BUILTIN_UINT8:
    keep(static_cast<uint8_t>(truncateToInt64(value)));
    break;
  case BUILTIN_INT16:
    keep(static_cast<int16_t>(truncateToInt32(value)));
    break;
  case BUILTIN_UINT16:
    keep(static_cast<uint16_t>(truncateToInt64(value)));
    break;
  case BUILTIN_INT32:
    keep(truncateToInt32(value));
    break;
  case BUILTIN_UINT32:
    keep(static_cast<uint32_t>(truncateToInt64(value)));
    break;
  case BUILTIN_BOOLEAN:
    keep(static_cast<uint8_t>(value != 0.0 ? 1 : 0));
    break;
  default:
    return;
  }
  std::memcpy(destination, bytes, width < elementSize ? width : elementSize);
}

// ---- Storing one element ----

// How one incoming element is laid out and where it goes.
struct ElementLayout {
  size_t elementSize; // bytes of one stored element (real or imaginary part)
  size_t inputWidth;  // bytes of one incoming element, both parts of a complex one
  size_t imagOffset;  // start of the imaginary part within an incoming element
  bool complex;
  BuiltInTypeId dataType;
  const TypeConversion *conversion; // null when values are copied unconverted
};

ElementLayout layoutOf(const LogEntry &entry) {
  ElementLayout layout;
  layout.elementSize = entry.elementSize;
  layout.inputWidth = sxi_InputElementWidth(entry);
  layout.imagOffset = layout.inputWidth / 2;
  layout.complex = entry.complexFlag != 0;
  layout.dataType = entry.dataType;
  layout.conversion = entry.conversion.needsConversion ? &entry.conversion : nullptr;
  return layout;
}

// An element outside the current size of a variable-size signal, unconverted.
void fillMissingUnconverted(const ElementLayout &layout, unsigned char *real, unsigned char *imag) {
  sxi_FillMissingElements(layout.dataType, layout.elementSize, real, 1);
  if (layout.complex) std::memset(imag, 0, layout.elementSize);
}

// Stores one element; a null source marks an element outside the current size.
void storeElement(const ElementLayout &layout, const unsigned char *source, unsigned char *real,
                  unsigned char *imag) {
  const TypeConversion *conversion = layout.conversion;
  if (!conversion) {
    if (!source) {
      fillMissingUnconverted(layout, real, imag);
      return;
    }
    std::memcpy(real, source, layout.elementSize);
    if (layout.complex) std::memcpy(imag, source + layout.imagOffset, layout.elementSize);
    return;
  }
  double realValue;
  double imagValue;
  if (source) {
    realValue = convertedValue(source, *conversion);
    imagValue = layout.complex ? convertedValue(source + layout.imagOffset, *conversion) : 0.0;
  } else {
    // The real value of a stored zero, except that floating-point data shows the gap as NaN.
    realValue = sxi_FillsWithNotANumber(layout.dataType) ? notANumber
                                                         : sxi_RealValueOfStoredZero(*conversion);
    imagValue = conversion->bias;
  }
  narrowInto(real, realValue, conversion->loggedTypeId, layout.elementSize);
  if (layout.complex) narrowInto(imag, imagValue, conversion->loggedTypeId, layout.elementSize);
}

// ---- Variable-size signals ----

// A current size as the model keeps it: an unsigned integer of 1, 2 or 4 bytes; any other
// width reads as 0.
inline uint32_t sizeAt(const void *place, int32_t width) {
  const unsigned char *where = static_cast<const unsigned char *>(place);
  if (width == 4) return readAs<uint32_t>(where); // the usual width first
  if (width == 2) return readAs<uint16_t>(where);
  if (width == 1) return readAs<uint8_t>(where);
  return 0;
}

// A current size held to its dimension's maximum (a positive one): a larger size would read
// past the end of the signal's buffer, which holds at most the maximum sizes.
inline uint32_t heldToMaximum(uint32_t size, size_t maximum) {
  return size < maximum ? size : static_cast<uint32_t>(maximum);
}

// The current size of dimension k, held to the dimension's maximum; 0 for a maximum of 0.
uint32_t boundedCurrentSize(const LogVariable *var, int32_t k) {
  const ValueDimensionsLog *companion = var->valueDimensions;
  int32_t maximum = var->entry.dims[k];
  if (maximum <= 0) return 0;
  return heldToMaximum(sizeAt(companion->dimValuePtrs[k], companion->dimValueSizes[k]),
                       static_cast<size_t>(maximum));
}

// Strides may only be this large if the sizes describe more elements than a row holds, and
// then nothing in range uses them; saturating keeps the products defined.
int32_t saturatedProduct(int64_t a, int64_t b) {
  int64_t product = a * b; // both factors are below 2^32 in magnitude
  if (product > INT32_MAX) return INT32_MAX;
  if (product < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(product);
}

// Sets the maximum and current strides for this row and starts the element walk at the
// first element.
void startElementWalk(LogVariable *var) {
  const LogEntry &entry = var->entry;
  for (int32_t k = 0; k < entry.nDims; ++k) {
    var->dimIndex[k] = 0;
    if (k == 0) {
      var->strides[0] = 1;
      var->currentStrides[0] = 1;
    } else {
      var->strides[k] = saturatedProduct(var->strides[k - 1], entry.dims[k - 1]);
      var->currentStrides[k] =
          saturatedProduct(var->currentStrides[k - 1], boundedCurrentSize(var, k - 1));
    }
  }
}

// For the element that dimIndex names (its index in each dimension, taken from the maximum
// dimensions), says whether it lies within the current sizes and where it sits in the packed
// incoming data; then moves dimIndex to the next element, first dimension fastest. That walk
// gives the same indexes as dividing the element number by the maximum strides.
bool walkElement(LogVariable *var, size_t *sourceIndex) {
  const LogEntry &entry = var->entry;
  bool inRange = true;
  size_t index = 0;
  for (int32_t k = 0; k < entry.nDims; ++k) {
    int64_t position = var->dimIndex[k];
    if (position >= static_cast<int64_t>(boundedCurrentSize(var, k))) {
      inRange = false;
      break;
    }
    index += static_cast<size_t>(position) * static_cast<size_t>(var->currentStrides[k]);
  }
  for (int32_t k = 0; k < entry.nDims; ++k) {
    ++var->dimIndex[k];
    if (k == entry.nDims - 1 || var->dimIndex[k] < entry.dims[k]) break;
    var->dimIndex[k] = 0;
  }
  *sourceIndex = index;
  return inRange;
}

// Records the current sizes, as bounded, with row `row`; the companion is column-major.
void recordCurrentSizes(LogVariable *var, int32_t row) {
  ValueDimensionsLog *companion = var->valueDimensions;
  size_t stride = static_cast<size_t>(companion->nRows);
  for (int32_t k = 0; k < companion->nCols; ++k)
    companion->data[static_cast<size_t>(row) + static_cast<size_t>(k) * stride] =
        static_cast<double>(boundedCurrentSize(var, k));
}

// Row `row` element by element from the sample at `sample`, whose elements lie frameSize
// elements apart (the rows of a frame are interleaved). With walk, the element walk finds which
// elements lie within the current sizes and where they sit in the packed data; the others are
// filled.
void writeRowByElements(LogVariable *var, int32_t row, const unsigned char *sample,
                        size_t frameSize, bool walk) {
  const LogEntry &entry = var->entry;
  const ElementLayout layout = layoutOf(entry);
  const size_t rowBytes = static_cast<size_t>(entry.nCols) * layout.elementSize;
  unsigned char *real = rowStart(entry.realData, row, rowBytes);
  unsigned char *imag = layout.complex ? rowStart(entry.imagData, row, rowBytes) : nullptr;
  if (walk) startElementWalk(var);
  for (int32_t j = 0; j < entry.nCols; ++j) {
    size_t sourceIndex = static_cast<size_t>(j);
    bool inRange = walk ? walkElement(var, &sourceIndex) : true;
    const unsigned char *source =
        inRange ? sample + frameSize * sourceIndex * layout.inputWidth : nullptr;
    storeElement(layout, source, real, imag);
    real += layout.elementSize;
    if (imag) imag += layout.elementSize;
  }
}

// The rows of a frame (frameSize of them, interleaved in the sample) or the one row of a sample,
// each taken as decimation and room allow and written element by element: frames, complex data
// and multi-word conversion; with walk, a variable-size row that no faster member of the family
// below writes. Kept out of line so that the plain path stays a small leaf function.
[[gnu::noinline]] void appendRowsByElements(LogVariable *var, const unsigned char *data,
                                            bool walk) {
  const LogEntry &entry = var->entry;
  const bool frames = entry.frameData != 0;
  const int32_t rowCount = frames ? entry.frameSize : 1;
  const size_t frameSize = frames && entry.frameSize > 0 ? static_cast<size_t>(entry.frameSize) : 1;
  const size_t inputWidth = sxi_InputElementWidth(entry);
  for (int32_t i = 0; i < rowCount; ++i) {
    const int32_t row = takeRow(var, walk ? 1 : 0);
    if (row < 0) continue;
    writeRowByElements(var, row, data + static_cast<size_t>(i) * inputWidth, frameSize, walk);
    if (walk) recordCurrentSizes(var, row);
  }
}

// ---- Variable-size rows walked run by run ----

// Elements outside the current size, one after the other.
void fillMissingRun(const ElementLayout &layout, size_t count, unsigned char *real,
                    unsigned char *imag) {
  if (layout.conversion) {
    for (size_t n = 0; n < count; ++n)
      storeElement(layout, nullptr, real + n * layout.elementSize,
                   imag ? imag + n * layout.elementSize : nullptr);
    return;
  }
  sxi_FillMissingElements(layout.dataType, layout.elementSize, real, count);
  if (imag) std::memset(imag, 0, count * layout.elementSize);
}

// Dimensions up to this many are walked run by run.
constexpr int32_t RUN_WALK_DIMS = 8;

// Whether a variable-size row can be walked run by run: no frames, at most RUN_WALK_DIMS
// dimensions, and positive maximum dimensions that multiply to the row's element count.
bool walksByRuns(const LogEntry &entry) {
  if (entry.frameData || entry.nDims < 1 || entry.nDims > RUN_WALK_DIMS) return false;
  int64_t elements = 1;
  for (int32_t k = 0; k < entry.nDims; ++k) {
    if (entry.dims[k] <= 0) return false;
    elements *= entry.dims[k];
    if (elements > entry.nCols) return false;
  }
  return elements == entry.nCols;
}

// The row of a variable-size signal walked run by run: the elements of each column of the
// first dimension that lie within the current sizes are one run of the packed data, and the
// rest of the column is filled. The same stores as the element walk, with the current sizes,
// given in `current`, read once.
void storeRunsAtSizes(const LogEntry &entry, const ElementLayout &layout,
                      const unsigned char *sample, unsigned char *real, unsigned char *imag,
                      const uint32_t *current) {
  const int32_t nDims = entry.nDims;
  int32_t currentStrides[RUN_WALK_DIMS];
  int32_t index[RUN_WALK_DIMS] = {};
  currentStrides[0] = 1;
  for (int32_t k = 1; k < nDims; ++k)
    currentStrides[k] = saturatedProduct(currentStrides[k - 1], current[k - 1]);
  const size_t columnLength = static_cast<size_t>(entry.dims[0]);
  const size_t run = current[0] < columnLength ? current[0] : columnLength;
  const bool copied = !layout.conversion && !layout.complex;
  const size_t elementSize = layout.elementSize;
  const size_t columnBytes = columnLength * elementSize;
  const size_t columns = static_cast<size_t>(entry.nCols) / columnLength;
  for (size_t column = 0; column < columns; ++column) {
    bool inRange = true;
    size_t first = 0; // the packed index of the column's first element
    for (int32_t k = 1; k < nDims; ++k) {
      if (static_cast<uint32_t>(index[k]) >= current[k]) {
        inRange = false;
        break;
      }
      first += static_cast<size_t>(index[k]) * static_cast<size_t>(currentStrides[k]);
    }
    const size_t taken = inRange ? run : 0;
    if (copied && taken > 0) {
      sx_CopyShortRun(real, sample + first * layout.inputWidth, taken * elementSize);
    } else {
      for (size_t n = 0; n < taken; ++n)
        storeElement(layout, sample + (first + n) * layout.inputWidth, real + n * elementSize,
                     imag ? imag + n * elementSize : nullptr);
    }
    if (taken < columnLength)
      fillMissingRun(layout, columnLength - taken, real + taken * elementSize,
                     imag ? imag + taken * elementSize : nullptr);
    real += columnBytes;
    if (imag) imag += columnBytes;
    for (int32_t k = 1; k < nDims; ++k) {
      if (++index[k] < entry.dims[k]) break;
      index[k] = 0;
    }
  }
}

// ---- Pieces ----

// A temporary for preprocessed pieces of up to n elements (pairs for complex data), or null.
void *pieceTemporary(size_t elements, size_t elementSize, bool complex) {
  size_t bytes = 0;
  if (!sxi_MultiplySizes(elements, elementSize, complex ? 2 : 1, &bytes)) return nullptr;
  return sx_HeapAlloc(bytes);
}

// Copies n elements of a piece; complex pieces are split pair by pair.
void copyPiece(const unsigned char *source, size_t elements, size_t elementSize, bool complex,
               unsigned char *real, unsigned char *imag) {
  if (!complex) {
    sx_CopyShortRun(real, source, elements * elementSize);
    return;
  }
  for (size_t n = 0; n < elements; ++n) {
    std::memcpy(real + n * elementSize, source, elementSize);
    std::memcpy(imag + n * elementSize, source + elementSize, elementSize);
    source += 2 * elementSize;
  }
}
} // namespace

namespace {
// ---- The variable-size family ----
//
// Every row offered as variable-size by a variable that logs its current sizes comes to
// appendVariableSizeRows, which hands it to the first member below that admits it. Each member
// writes one row from the packed data, the elements within the current sizes and the rest filled
// (sxi_FillMissingElements, through storeElement where values are converted or complex), and
// records the sizes it used with the row. The entry takes the row for the members (takeRow, each
// row of a frame in turn), except for the first, which serves the per-step case only and takes
// its row itself, after recording the sizes: that order measured faster.
//   writeDoubleMatrixRow  real unconverted doubles of one or two dimensions, whose companion
//                         has one column per dimension, offered with decimation 1 to a free
//                         row (sxi_IsFreeRowCase): one pass of short loops;
//   writeMatrixRow        every other real unconverted matrix of one or two dimensions, column
//                         by column;
//   writeRunWalkRow      up to RUN_WALK_DIMS dimensions that fill the row (walksByRuns): run by
//                         run, with conversion and complex data;
//   writeRowByElements    the rest (frames, more dimensions, dimensions that do not fill the
//                         row), through the element walk, with recordCurrentSizes
//                         (appendRowsByElements).

// Whether a variable-size row is a real unconverted signal of one or two dimensions that
// walksByRuns admits: positive maximum dimensions that multiply to the row's element count.
inline bool isVariableSizeMatrix(const LogEntry &entry) {
  if (entry.frameData || entry.complexFlag || entry.conversion.needsConversion) return false;
  if (entry.nDims == 1) return entry.dims[0] > 0 && entry.dims[0] == entry.nCols;
  return entry.nDims == 2 && entry.dims[0] > 0 && entry.dims[1] > 0 &&
         int64_t{entry.dims[0]} * entry.dims[1] == entry.nCols;
}

// The current rows and columns of a variable-size matrix signal, held to the maximum ones.
struct CurrentMatrixSize {
  uint32_t rows;
  uint32_t columns;
};

CurrentMatrixSize currentMatrixSize(const ValueDimensionsLog *companion, bool twoDims, size_t rows,
                                    size_t columns) {
  const void *const *sizePlaces = companion->dimValuePtrs;
  const int32_t *sizeWidths = companion->dimValueSizes;
  CurrentMatrixSize current;
  current.rows = heldToMaximum(sizeAt(sizePlaces[0], sizeWidths[0]), rows);
  current.columns = twoDims ? heldToMaximum(sizeAt(sizePlaces[1], sizeWidths[1]), columns) : 1;
  return current;
}

// Records the sizes of row rowIndex in a companion of one column per dimension.
void storeMatrixSize(ValueDimensionsLog *companion, int32_t rowIndex, bool twoDims,
                     CurrentMatrixSize current) {
  double *sizes = companion->data + rowIndex;
  sizes[0] = current.rows;
  if (twoDims) sizes[companion->nRows] = current.columns;
}

// Whether the companion has one column per dimension, the columns storeMatrixSize fills.
inline bool hasColumnPerDimension(const LogVariable *var) {
  return var->valueDimensions->nCols == var->entry.nDims;
}

// A real unconverted matrix of one or two dimensions, as isVariableSizeMatrix admits it: each
// column holds a run of the packed data, the current rows of one column after the other, and is
// filled up to the maximum rows; the columns beyond the current ones are filled whole. The
// current sizes are held to the maximum ones, so the packed columns are as long as the runs.
[[gnu::noinline]] void writeMatrixRow(LogVariable *var, int32_t row, const unsigned char *data) {
  const LogEntry &entry = var->entry;
  const bool twoDims = entry.nDims == 2;
  const size_t rows = static_cast<size_t>(entry.dims[0]);
  const size_t columns = twoDims ? static_cast<size_t>(entry.dims[1]) : 1;
  const CurrentMatrixSize current = currentMatrixSize(var->valueDimensions, twoDims, rows, columns);
  const size_t run = current.rows;
  const size_t elementSize = entry.elementSize;
  const size_t runBytes = run * elementSize;
  const size_t columnBytes = rows * elementSize;
  unsigned char *real = rowStart(entry.realData, row, columns * columnBytes);
  for (size_t column = 0; column < current.columns; ++column) {
    if (run > 0) sx_CopyShortRun(real, data, runBytes);
    sxi_FillMissingElements(entry.dataType, elementSize, real + runBytes, rows - run);
    real += columnBytes;
    data += runBytes;
  }
  sxi_FillMissingElements(entry.dataType, elementSize, real, (columns - current.columns) * rows);
  if (hasColumnPerDimension(var))
    storeMatrixSize(var->valueDimensions, row, twoDims, current);
  else
    recordCurrentSizes(var, row);
}

// The same for doubles with a companion of one column per dimension, offered with decimation 1
// to a free row, whose row it takes: element by element in the order of the row, each run taken
// from the packed data and the rest filled, as the columns are a few elements long. The sizes
// are recorded first, so that few values stay live through the copy.
void writeDoubleMatrixRow(LogVariable *var, const unsigned char *data) {
  const LogEntry &entry = var->entry;
  const bool twoDims = entry.nDims == 2;
  const size_t rows = static_cast<size_t>(entry.dims[0]);
  const size_t columns = twoDims ? static_cast<size_t>(entry.dims[1]) : 1;
  const CurrentMatrixSize current = currentMatrixSize(var->valueDimensions, twoDims, rows, columns);
  const int32_t row = var->rowIdx;
  storeMatrixSize(var->valueDimensions, row, twoDims, current);
  sxi_TakeRowAt(var, row);

  const size_t columnBytes = rows * sizeof(double);
  const size_t runBytes = current.rows * sizeof(double);
  unsigned char *real = rowStart(entry.realData, row, columns * columnBytes);
  unsigned char *const takenEnd = real + current.columns * columnBytes;
  const size_t missingPerColumn = rows - current.rows;
  while (real != takenEnd) {
    unsigned char *const runEnd = real + runBytes;
    for (; real != runEnd; real += sizeof(double), data += sizeof(double))
      std::memcpy(real, data, sizeof(double));
    sxi_FillMissingElements(BUILTIN_DOUBLE, sizeof(double), real, missingPerColumn);
    real += missingPerColumn * sizeof(double);
  }
  sxi_FillMissingElements(BUILTIN_DOUBLE, sizeof(double), real, (columns - current.columns) * rows);
}

// A row that walksByRuns admits, the current sizes read once for the row and its record. Out of
// line, as its scratch arrays would make every member pay for a frame.
[[gnu::noinline]] void writeRunWalkRow(LogVariable *var, int32_t row, const unsigned char *data) {
  const LogEntry &entry = var->entry;
  const ElementLayout layout = layoutOf(entry);
  uint32_t current[RUN_WALK_DIMS];
  for (int32_t k = 0; k < entry.nDims; ++k)
    current[k] = boundedCurrentSize(var, k);
  const size_t rowBytes = static_cast<size_t>(entry.nCols) * layout.elementSize;
  unsigned char *real = rowStart(entry.realData, row, rowBytes);
  unsigned char *imag = layout.complex ? rowStart(entry.imagData, row, rowBytes) : nullptr;
  storeRunsAtSizes(entry, layout, data, real, imag, current);
  recordCurrentSizes(var, row);
}

// The family's entry (see above).
void appendVariableSizeRows(LogVariable *var, const unsigned char *data) {
  const LogEntry &entry = var->entry;
  if (isVariableSizeMatrix(entry)) {
    // The double member takes the per-step case only, its row after the sizes (see above); a
    // row that decimation or a full buffer meets is the general matrix member's, which writes
    // the same bytes.
    if (entry.dataType == BUILTIN_DOUBLE && entry.elementSize == sizeof(double) &&
        hasColumnPerDimension(var) && sxi_IsFreeRowCase(var)) {
      writeDoubleMatrixRow(var, data);
      return;
    }
    const int32_t row = takeRow(var, 1);
    if (row >= 0) writeMatrixRow(var, row, data);
    return;
  }
  if (walksByRuns(entry)) {
    const int32_t row = takeRow(var, 1);
    if (row >= 0) writeRunWalkRow(var, row, data);
    return;
  }
  appendRowsByElements(var, data, true);
}

// ---- Rows of fixed size ----

// A real row without frames whose stored values of a built-in type are converted one by one.
void appendConvertedRow(LogVariable *var, const unsigned char *data) {
  const int32_t row = takeRow(var, 0);
  if (row < 0) return;
  const LogEntry &entry = var->entry;
  const TypeConversion &conversion = entry.conversion;
  const size_t inputWidth = sxi_InputElementWidth(entry);
  const size_t elementSize = entry.elementSize;
  const size_t count = entry.nCols > 0 ? static_cast<size_t>(entry.nCols) : 0;
  unsigned char *real = rowStart(entry.realData, row, count * elementSize);
  for (size_t j = 0; j < count; ++j) {
    const double value = convertedBuiltInValue(data + j * inputWidth, conversion);
    narrowInto(real + j * elementSize, value, conversion.loggedTypeId, elementSize);
  }
}

// Every fixed-size append but a plain row copied into a free row with a decimation of 1.
[[gnu::noinline]] void appendFixedSizeInFull(LogVariable *var, const unsigned char *data) {
  const LogEntry &entry = var->entry;
  if (sxi_NonPlainFlags(&entry) == 0) {
    const int32_t row = takeRow(var, 0);
    if (row < 0) return;
    const size_t rowBytes = static_cast<size_t>(entry.nCols) * entry.elementSize;
    sx_CopyShortRun(rowStart(entry.realData, row, rowBytes), data, rowBytes);
    return;
  }
  // Not plain: a real row without frames has only a conversion left.
  if (!entry.frameData && !entry.complexFlag && !sxi_IsMultiWord(entry.conversion))
    appendConvertedRow(var, data);
  else
    appendRowsByElements(var, data, false);
}

// Whether a row offered as variable-size is logged so: only by a variable whose companion logs
// current sizes and knows where to read them. Any other takes the row at its fixed size, since
// it has nowhere to record the sizes (a fixed-size signal whose flag the model sets).
bool logsCurrentSizes(const LogVariable *var) {
  if (!sxi_HasFullCompanion(var)) return false;
  const ValueDimensionsLog *companion = var->valueDimensions;
  // No size to read or record without dimensions; a full companion comes with the scratch
  // arrays of the element walk.
  return var->entry.nDims == 0 || (companion->dimValuePtrs && companion->dimValueSizes);
}
} // namespace

void sxi_AppendToLogVarInFull(LogVariable *var, const void *data, uint8_t isVariableSize) {
  SX_ASSERT_LOG_VAR(var, "the general append");
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  if (isVariableSize && logsCurrentSizes(var))
    appendVariableSizeRows(var, bytes);
  else
    appendFixedSizeInFull(var, bytes);
}

void sxi_AppendToTimeLogVarInFull(LogVariable *var, double time) {
  sxi_AppendToLogVarInFull(var, &time, 0);
}

namespace {
[[gnu::noinline]] const char *reportPieceFailure() {
  std::fprintf(stderr, "%s.\n", PIECE_FAILURE_TEXT);
  return PIECE_FAILURE_TEXT;
}

// Real pieces without preprocessing, into row `row`: each is copied as it comes, cut at the end
// of the row. Every piece is made sure of before the row is touched.
const char *appendCopiedPieces(LogVariable *var, int32_t row, const void *const *pieces,
                               const int32_t *pieceWidths, int32_t nPieces) {
  for (int32_t i = 0; i < nPieces; ++i)
    if (!pieces[i]) {
      giveBackRow(var, row);
      return reportPieceFailure();
    }
  sx_CopyPiecesIntoRow(&var->entry, row, pieces, pieceWidths, nPieces);
  return nullptr;
}
} // namespace

const char *sxi_AppendRowFromPiecesInFull(LogVariable *var, const void *const *pieces,
                                          const int32_t *pieceWidths, int32_t nPieces,
                                          const PreprocessFn *preprocessFns) {
  SX_ASSERT_LOG_VAR(var, "the general append of pieces");
  const int32_t row = takeRow(var, 0);
  if (row < 0) return nullptr;
  const LogEntry &entry = var->entry;
  if (sxi_ArePiecesCopied(&entry, preprocessFns))
    return appendCopiedPieces(var, row, pieces, pieceWidths, nPieces);
  size_t elementSize = entry.elementSize;
  bool complex = entry.complexFlag != 0;

  // Every source is made sure of before the row is written, so that a failed row leaves the
  // buffer as it was: in a circular buffer that row holds the oldest sample still kept, which
  // a partial write would mix with the new one. One temporary, as large as the largest
  // preprocessed piece, serves each preprocessed piece in turn.
  size_t temporaryElements = 0;
  bool anyPreprocessed = false;
  for (int32_t i = 0; i < nPieces; ++i) {
    if (preprocessFns && preprocessFns[i]) {
      size_t elements = pieceWidths[i] > 0 ? static_cast<size_t>(pieceWidths[i]) : 0;
      if (elements > temporaryElements) temporaryElements = elements;
      anyPreprocessed = true;
    } else if (!pieces[i]) {
      giveBackRow(var, row);
      return reportPieceFailure();
    }
  }
  void *temporary =
      anyPreprocessed ? pieceTemporary(temporaryElements, elementSize, complex) : nullptr;
  if (anyPreprocessed && !temporary) {
    giveBackRow(var, row);
    return reportPieceFailure();
  }

  size_t rowBytes = static_cast<size_t>(entry.nCols) * elementSize;
  unsigned char *real = rowStart(entry.realData, row, rowBytes);
  unsigned char *imag = complex ? rowStart(entry.imagData, row, rowBytes) : nullptr;
  size_t roomLeft = sxi_RowRoomOfPieces(&entry);
  for (int32_t i = 0; i < nPieces; ++i) {
    const void *source = pieces[i];
    if (preprocessFns && preprocessFns[i]) {
      preprocessFns[i](temporary, pieces[i]);
      source = temporary;
    }
    const size_t copied = sxi_PieceElementsInRow(pieceWidths[i], roomLeft);
    copyPiece(static_cast<const unsigned char *>(source), copied, elementSize, complex, real, imag);
    real += copied * elementSize;
    if (imag) imag += copied * elementSize;
    roomLeft -= copied;
  }
  if (temporary) sx_HeapFree(temporary);
  return nullptr;
}
