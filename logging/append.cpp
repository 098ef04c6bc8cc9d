// Appending rows to log variables: one sample or frame of a signal (decimation, wrapping or
// growth, conversion to the logged type, complex splitting, variable-size filling), and one
// row put together from several signal pieces.
#include "logging/append.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "logging/datatypes.h"
#include "logging/heap.h"
#include "logging/private/elements.h"
#include "logging/private/sizes.h"
#include "numeric/nonfinite.h"

namespace {
// Narrowing to single precision relies on IEEE-754 rounding, infinities included.
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559,
              "the logged floating-point types are IEEE-754");

const char *const PIECE_FAILURE_TEXT = "Could not allocate memory for logging.";

// Counts one offered row and says whether it is logged. The first offer after creation and
// then every decimation-th one are; with a decimation of 1 nothing is divided.
inline bool takeOfferedRow(LogVariable *var) {
  if (var->decimation > 1) {
    int32_t hits = var->hitCount + 1;
    if (hits % var->decimation != 0) {
      var->hitCount = hits;
      return false;
    }
  }
  var->hitCount = 0;
  return true;
}

// A full buffer: a growable one grows, a circular one starts again at row 0 and overwrites
// its oldest row. False only for a circular buffer of no rows, which has nowhere to put a
// row. Out of line, as it is rarely taken.
[[gnu::noinline]] bool makeRoomInFullBuffer(LogVariable *var, uint8_t withValueDims) {
  if (var->growable == 1) {
    sx_GrowLogVarBuffer(var, withValueDims);
    return true;
  }
  if (var->entry.nRows <= 0) return false;
  var->rowIdx = 0;
  if (var->wrapCount < INT32_MAX) ++var->wrapCount; // stays positive on endless runs
  return true;
}

// Makes rowIdx name a row that can be written.
inline bool makeRoomForRow(LogVariable *var, uint8_t withValueDims) {
  return var->rowIdx < var->entry.nRows || makeRoomInFullBuffer(var, withValueDims);
}

// The buffer holds nRows x nCols x elementSize bytes, a product that creation and growth
// checked, so every row offset below it fits in size_t.
inline unsigned char *rowStart(void *buffer, int32_t row, size_t rowBytes) {
  return static_cast<unsigned char *>(buffer) + static_cast<size_t>(row) * rowBytes;
}

// Rows of one scalar are the common case; fixed sizes let the copy become a single move.
inline void copyRow(unsigned char *destination, const void *source, size_t bytes) {
  switch (bytes) {
  case 8:
    std::memcpy(destination, source, 8);
    return;
  case 4:
    std::memcpy(destination, source, 4);
    return;
  case 16:
    std::memcpy(destination, source, 16);
    return;
  default:
    std::memcpy(destination, source, bytes);
    return;
  }
}

// ---- Conversion of stored integers and narrowing to the logged type ----

bool isMultiWord(const TypeConversion &conversion) {
  return sx_IsMultiWord(conversion);
}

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

// The value of an over-sized stored integer, whose chunks may lie unaligned.
double multiWordValue(const unsigned char *source, const TypeConversion &conversion) {
  return sx_MultiWordValueAt(source, conversion);
}

// The real value q x slope x 2^exponent + bias of one stored element.
double convertedValue(const unsigned char *source, const TypeConversion &conversion) {
  if (isMultiWord(conversion)) return multiWordValue(source, conversion);
  return std::ldexp(storedValue(source, conversion.storedTypeId) * conversion.slope,
                    conversion.exponent) +
         conversion.bias;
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
  layout.inputWidth = sx_InputElementWidth(entry);
  layout.imagOffset = layout.inputWidth / 2;
  layout.complex = entry.complexFlag != 0;
  layout.dataType = entry.dataType;
  layout.conversion = entry.conversion.needsConversion ? &entry.conversion : nullptr;
  return layout;
}

// An element outside the current size of a variable-size signal: NaN for floating-point
// data, zero bytes otherwise; the imaginary part is zero.
void fillMissingUnconverted(const ElementLayout &layout, unsigned char *real, unsigned char *imag) {
  if (layout.dataType == BUILTIN_DOUBLE)
    std::memcpy(real, &notANumber, sizeof notANumber);
  else if (layout.dataType == BUILTIN_SINGLE)
    std::memcpy(real, &notANumberSingle, sizeof notANumberSingle);
  else
    std::memset(real, 0, layout.elementSize);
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
    bool floating = layout.dataType == BUILTIN_DOUBLE || layout.dataType == BUILTIN_SINGLE;
    realValue = floating ? notANumber : std::ldexp(0.0, conversion->exponent) + conversion->bias;
    imagValue = conversion->bias;
  }
  narrowInto(real, realValue, conversion->loggedTypeId, layout.elementSize);
  if (layout.complex) narrowInto(imag, imagValue, conversion->loggedTypeId, layout.elementSize);
}

// ---- Variable-size signals ----

// The current size of dimension k: an unsigned integer of 1, 2 or 4 bytes; any other width
// reads as 0.
uint32_t currentSize(const ValueDimensionsLog *companion, int32_t k) {
  const unsigned char *where = static_cast<const unsigned char *>(companion->dimValuePtrs[k]);
  switch (companion->dimValueSizes[k]) {
  case 1:
    return readAs<uint8_t>(where);
  case 2:
    return readAs<uint16_t>(where);
  case 4:
    return readAs<uint32_t>(where);
  default:
    return 0;
  }
}

// The current size of dimension k, held to the dimension's maximum: a larger size would read
// past the end of the signal's buffer, which holds at most the maximum sizes.
uint32_t boundedCurrentSize(const LogVariable *var, int32_t k) {
  uint32_t size = currentSize(var->valueDimensions, k);
  int32_t maximum = var->entry.dims[k];
  if (maximum <= 0) return 0;
  return size < static_cast<uint32_t>(maximum) ? size : static_cast<uint32_t>(maximum);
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

// Records the current sizes, as bounded, with the row just written; the companion is
// column-major.
void recordCurrentSizes(LogVariable *var) {
  ValueDimensionsLog *companion = var->valueDimensions;
  size_t row = static_cast<size_t>(var->rowIdx);
  size_t stride = static_cast<size_t>(companion->nRows);
  for (int32_t k = 0; k < companion->nCols; ++k)
    companion->data[row + static_cast<size_t>(k) * stride] =
        static_cast<double>(boundedCurrentSize(var, k));
}

// Every case but the plain one: frames, complex data, conversion, variable-size signals.
// Kept out of line so that the plain path stays a small leaf function.
[[gnu::noinline]] void appendRows(LogVariable *var, const unsigned char *data,
                                  uint8_t isVariableSize) {
  const LogEntry &entry = var->entry;
  bool frames = entry.frameData != 0;
  int32_t rowCount = frames ? entry.frameSize : 1;
  size_t frameSize = frames && entry.frameSize > 0 ? static_cast<size_t>(entry.frameSize) : 1;
  ElementLayout layout = layoutOf(entry);
  for (int32_t i = 0; i < rowCount; ++i) {
    if (!takeOfferedRow(var)) continue;
    if (!makeRoomForRow(var, isVariableSize)) continue;
    size_t rowBytes = static_cast<size_t>(entry.nCols) * layout.elementSize;
    unsigned char *real = rowStart(entry.realData, var->rowIdx, rowBytes);
    unsigned char *imag =
        layout.complex ? rowStart(entry.imagData, var->rowIdx, rowBytes) : nullptr;
    const unsigned char *sample = data + static_cast<size_t>(i) * layout.inputWidth;
    if (isVariableSize) startElementWalk(var);
    for (int32_t j = 0; j < entry.nCols; ++j) {
      size_t sourceIndex = static_cast<size_t>(j);
      bool inRange = isVariableSize ? walkElement(var, &sourceIndex) : true;
      const unsigned char *source =
          inRange ? sample + frameSize * sourceIndex * layout.inputWidth : nullptr;
      storeElement(layout, source, real, imag);
      real += layout.elementSize;
      if (imag) imag += layout.elementSize;
    }
    if (isVariableSize) recordCurrentSizes(var);
    ++var->rowIdx;
  }
}

// ---- Pieces ----

// A temporary for preprocessed pieces of up to n elements (pairs for complex data), or null.
void *pieceTemporary(size_t elements, size_t elementSize, bool complex) {
  size_t bytes = 0;
  if (!sx_MultiplySizes(elements, elementSize, complex ? 2 : 1, &bytes)) return nullptr;
  return sx_HeapAlloc(bytes);
}

// Copies n elements of a piece; complex pieces are split pair by pair.
void copyPiece(const unsigned char *source, size_t elements, size_t elementSize, bool complex,
               unsigned char *real, unsigned char *imag) {
  if (!complex) {
    std::memcpy(real, source, elements * elementSize);
    return;
  }
  for (size_t n = 0; n < elements; ++n) {
    std::memcpy(real + n * elementSize, source, elementSize);
    std::memcpy(imag + n * elementSize, source + elementSize, elementSize);
    source += 2 * elementSize;
  }
}
} // namespace

void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize) {
  const LogEntry &entry = var->entry;
  if (entry.frameData || isVariableSize || entry.conversion.needsConversion || entry.complexFlag) {
    appendRows(var, static_cast<const unsigned char *>(data), isVariableSize);
    return;
  }
  // One real row copied as it comes: the per-step path of most variables.
  if (!takeOfferedRow(var)) return;
  if (!makeRoomForRow(var, 0)) return;
  int32_t row = var->rowIdx;
  var->rowIdx = row + 1;
  if (entry.nCols == 1 && entry.elementSize == sizeof(double)) { // a scalar double, the time
    std::memcpy(rowStart(entry.realData, row, sizeof(double)), data, sizeof(double));
    return;
  }
  size_t rowBytes = static_cast<size_t>(entry.nCols) * entry.elementSize;
  copyRow(rowStart(entry.realData, row, rowBytes), data, rowBytes);
}

void sx_AppendToTimeLogVarInFull(LogVariable *var, double time) {
  sx_AppendToLogVar(var, &time, 0);
}

const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns) {
  if (!takeOfferedRow(var)) return nullptr;
  if (!makeRoomForRow(var, 0)) return nullptr;
  const LogEntry &entry = var->entry;
  size_t elementSize = entry.elementSize;
  bool complex = entry.complexFlag != 0;

  // Every source is made sure of before the row is touched, so that a failed row leaves the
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
      std::fprintf(stderr, "%s.\n", PIECE_FAILURE_TEXT);
      return PIECE_FAILURE_TEXT;
    }
  }
  void *temporary =
      anyPreprocessed ? pieceTemporary(temporaryElements, elementSize, complex) : nullptr;
  if (anyPreprocessed && !temporary) {
    std::fprintf(stderr, "%s.\n", PIECE_FAILURE_TEXT);
    return PIECE_FAILURE_TEXT;
  }

  size_t rowBytes = static_cast<size_t>(entry.nCols) * elementSize;
  unsigned char *real = rowStart(entry.realData, var->rowIdx, rowBytes);
  unsigned char *imag = complex ? rowStart(entry.imagData, var->rowIdx, rowBytes) : nullptr;
  // Pieces that would run past the row are cut at its end, so a wrong width cannot write
  // beyond the buffer.
  size_t roomLeft = entry.nCols > 0 ? static_cast<size_t>(entry.nCols) : 0;
  for (int32_t i = 0; i < nPieces; ++i) {
    size_t elements = pieceWidths[i] > 0 ? static_cast<size_t>(pieceWidths[i]) : 0;
    const void *source = pieces[i];
    if (preprocessFns && preprocessFns[i]) {
      preprocessFns[i](temporary, pieces[i]);
      source = temporary;
    }
    size_t copied = elements < roomLeft ? elements : roomLeft;
    copyPiece(static_cast<const unsigned char *>(source), copied, elementSize, complex, real, imag);
    real += copied * elementSize;
    if (imag) imag += copied * elementSize;
    roomLeft -= copied;
  }
  sx_HeapFree(temporary);
  ++var->rowIdx;
  return nullptr;
}
