// Values: one part of a numeric or character matrix, or the nonzeros of a sparse one, read
// from the type it is stored as and converted to the class's C type in the machine's byte
// order, out-of-range values saturated, NaN taken as 0 in an integer class.
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qntread/private/allocator.h"
#include "qntread/private/classtype.h"
#include "qntread/private/walk.h"

namespace qnt {
namespace {

template <typename Out> Out fromDouble(double v) {
  if constexpr (std::is_floating_point_v<Out>) {
    if constexpr (sizeof(Out) < sizeof(double)) {
      if (v > std::numeric_limits<Out>::max()) return std::numeric_limits<Out>::infinity();
      if (v < std::numeric_limits<Out>::lowest()) return -std::numeric_limits<Out>::infinity();
    }
    return static_cast<Out>(v);
  } else {
    if (std::isnan(v)) return 0;
    // Two to the number of value bits, exact in a double.
    const double top = std::ldexp(1.0, std::numeric_limits<Out>::digits);
    if (v >= top) return std::numeric_limits<Out>::max();
    if (v < static_cast<double>(std::numeric_limits<Out>::lowest()))
      return std::numeric_limits<Out>::lowest();
    return static_cast<Out>(v);
  }
}

template <typename Out> Out fromSigned(int64_t v) {
  if constexpr (std::is_floating_point_v<Out>) {
    return static_cast<Out>(v);
  } else if constexpr (std::is_signed_v<Out>) {
    if (v > std::numeric_limits<Out>::max()) return std::numeric_limits<Out>::max();
    if (v < std::numeric_limits<Out>::lowest()) return std::numeric_limits<Out>::lowest();
    return static_cast<Out>(v);
  } else {
    if (v < 0) return 0;
    if (static_cast<uint64_t>(v) > std::numeric_limits<Out>::max())
      return std::numeric_limits<Out>::max();
    return static_cast<Out>(v);
  }
}

template <typename Out> Out fromUnsigned(uint64_t v) {
  if constexpr (std::is_floating_point_v<Out>) {
    return static_cast<Out>(v);
  } else {
    if (v > static_cast<uint64_t>(std::numeric_limits<Out>::max()))
      return std::numeric_limits<Out>::max();
    return static_cast<Out>(v);
  }
}

template <typename Out>
void convertValues(const uint8_t *in, size_t count, uint32_t type, bool big, Out *out) {
  const uint32_t size = elementTypeSize(type);
  for (size_t i = 0; i < count; ++i, in += size) {
    const uint64_t bits = readUnsigned(in, size, big);
    switch (type) {
    case TYPE_DOUBLE:
      out[i] = fromDouble<Out>(std::bit_cast<double>(bits));
      break;
    case TYPE_SINGLE:
      out[i] = fromDouble<Out>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
      break;
    case TYPE_INT8:
      out[i] = fromSigned<Out>(static_cast<int8_t>(static_cast<uint8_t>(bits)));
      break;
    case TYPE_INT16:
      out[i] = fromSigned<Out>(static_cast<int16_t>(static_cast<uint16_t>(bits)));
      break;
    case TYPE_INT32:
      out[i] = fromSigned<Out>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
      break;
    case TYPE_INT64:
      out[i] = fromSigned<Out>(static_cast<int64_t>(bits));
      break;
    default: // the unsigned types
      out[i] = fromUnsigned<Out>(bits);
      break;
    }
  }
}

void convertInto(int32_t arrayClass, const uint8_t *in, size_t count, uint32_t type, bool big,
                 uint8_t *out) {
  withClassType(arrayClass, [&](auto held) {
    convertValues(in, count, type, big, reinterpret_cast<decltype(held) *>(out));
  });
}

void swapInPlace(uint8_t *data, uint64_t count, uint32_t size) {
  for (uint64_t i = 0; i < count; ++i, data += size)
    for (uint32_t a = 0, b = size - 1; a < b; ++a, --b) {
      const uint8_t t = data[a];
      data[a] = data[b];
      data[b] = t;
    }
}

// Values held as the class's C type, as doubles, as element access reads them.
void widenInto(int32_t arrayClass, const uint8_t *in, size_t count, double *out) {
  withClassType(arrayClass, [&](auto held) {
    for (size_t i = 0; i < count; ++i) {
      std::memcpy(&held, in + i * sizeof held, sizeof held);
      out[i] = static_cast<double>(held);
    }
  });
}

// One part of a numeric matrix handed to the value sink a piece at a time, each piece converted
// to the class and then to double, so that none of it is held. The pieces lie in one block taken
// for the part and given back after it, as large as a second-level cache holds well: few reads,
// and values still in the cache when the sink takes them.
bool streamValues(Parser &parser, const Element &element, const QntMatrix &matrix, uint64_t count,
                  Part part) {
  constexpr size_t PER_PIECE = 32768;
  const QntValueSink &sink = parser.options->valueSink;
  const uint32_t size = elementTypeSize(element.type);
  const bool asStored = element.type == TYPE_DOUBLE && matrix.arrayClass == QNT_CLASS_DOUBLE;
  if (count == 0) return true;
  const size_t most = count < PER_PIECE ? static_cast<size_t>(count) : PER_PIECE;
  // The values, and where they are read and converted unless they are doubles as stored.
  void *block = reallocate(parser.allocator, nullptr, most * (asStored ? 8 : 24));
  if (!block) return outOfMemory(parser);
  double *values = static_cast<double *>(block);
  uint8_t *stored = asStored ? nullptr : reinterpret_cast<uint8_t *>(values + most);
  uint8_t *converted = asStored ? nullptr : stored + most * 8;
  bool ok = true;
  for (uint64_t done = 0; ok && done < count;) {
    const size_t step = count - done < most ? static_cast<size_t>(count - done) : most;
    uint8_t *bytes = asStored ? reinterpret_cast<uint8_t *>(values) : stored;
    ok = readData(parser, element, bytes, step * size);
    if (!ok) break;
    if (asStored) {
      if (parser.bigEndian) swapInPlace(bytes, step, size);
    } else {
      convertInto(matrix.arrayClass, stored, step, element.type, parser.bigEndian, converted);
      widenInto(matrix.arrayClass, converted, step, values);
    }
    if (sink.take(sink.context, &matrix, static_cast<int32_t>(part), done, values, step) != 0)
      ok = failAs(parser, Fault::STOPPED, element.offset, "the walk was stopped by its value sink");
    done += step;
  }
  reallocate(parser.allocator, block, 0);
  return ok;
}

} // namespace

bool readValues(Parser &parser, const Element &element, QntMatrix &matrix, uint64_t count,
                Part part, Values how, const uint8_t **data) {
  const char *name = partName(part);
  const bool isText = matrix.arrayClass == QNT_CLASS_CHAR;
  const uint32_t type = element.type;
  const bool textType = type == TYPE_UTF8 || type == TYPE_UTF16 || type == TYPE_UTF32;
  if (!(numericType(type) || (isText && textType)))
    return fail(parser, element.offset, "%s part of a %s array cannot be element type %" PRIu32,
                name, sx_QntClassName(matrix.arrayClass), type);
  const uint32_t size = elementTypeSize(type);
  const uint64_t values = element.count / size;
  const bool sparse = matrix.arrayClass == QNT_CLASS_SPARSE;
  // Text in UTF-8 or UTF-16 may take more units than characters.
  const bool counted = !(type == TYPE_UTF8 || type == TYPE_UTF16);
  if (element.count % size != 0 || (counted && (sparse ? values < count : values != count)))
    return fail(parser, element.offset,
                "%s part holds %" PRIu32 " bytes, dimensions call for %" PRIu64
                " values of %" PRIu32 " bytes",
                name, element.count, count, size);
  // Each character takes at least one unit.
  if (!counted && count > values)
    return fail(parser, element.offset,
                "%s part holds %" PRIu32 " bytes, too few for %" PRIu64 " characters", name,
                element.count, count);
  if (type != classElementType(matrix.arrayClass) && !(sparse && matrix.isLogical))
    note(parser, element.offset,
         "%s part of a %s array is stored as element type %" PRIu32 ", not %" PRIu32, name,
         sx_QntClassName(matrix.arrayClass), type, classElementType(matrix.arrayClass));
  if (part == Part::Real) matrix.elementType = static_cast<int32_t>(type);
  if (how == Values::PASSED) {
    if (parser.restUninflated) return true; // its data stay in the compressed stream
    // Text is checked without being kept.
    if (strict(parser) && type == TYPE_UTF8) return checkUtf8(parser, element, part);
    if (strict(parser) && isText && (type == TYPE_UINT16 || type == TYPE_UTF16))
      return checkSurrogates(parser, element, matrix, part);
    return finishElement(parser, element);
  }
  const uint32_t valueSize = classValueSize(matrix.arrayClass);
  const uint64_t total = count * valueSize + 1;
  // Values handed over count as if they were held, real part and all, so that the same
  // elements are refused: a few bytes of compressed data cannot stand for gigabytes.
  const uint64_t handed = how == Values::HANDED && part == Part::Imaginary ? total : 0;
  if (parser.compressedAt != UNKNOWN &&
      parser.liveBytes - parser.liveAtCompressed + handed + total > parser.inflateLimit)
    return fail(parser, element.offset,
                "%s part takes %" PRIu64 " bytes as %s values, more than the limit of %" PRIu64,
                name, total - 1, sx_QntClassName(matrix.arrayClass), parser.inflateLimit);
  if (how == Values::HANDED)
    return streamValues(parser, element, matrix, count, part) && finishElement(parser, element);
  // All at once where the bytes are known to be there, else as they arrive.
  const bool growing = !element.small && !parser.input->sizeKnown();
  uint8_t *out = nullptr;
  uint64_t capacity = 0;
  if (!growing && !reserve(parser, out, capacity, total, total)) return false;
  if (textType) {
    if (!readText(parser, element, count, part, growing, out, capacity, total)) return false;
  } else if (type == classElementType(matrix.arrayClass) && !isText) {
    // Stored as the class: straight into place, then into the machine's byte order.
    const uint64_t bytes = count * size;
    for (uint64_t done = 0; done < bytes || !out;) {
      const uint64_t step = growing && bytes - done > CHUNK ? CHUNK : bytes - done;
      if (!reserve(parser, out, capacity, done + step + 1, total)) return false;
      if (!readData(parser, element, out + done, static_cast<size_t>(step))) return false;
      done += step;
    }
    if (parser.bigEndian && size > 1) swapInPlace(out, count, size);
  } else {
    uint8_t chunk[4096];
    const uint64_t perChunk = sizeof chunk / size;
    for (uint64_t done = 0; done < count || !out;) {
      const uint64_t step = count - done < perChunk ? count - done : perChunk;
      if (!reserve(parser, out, capacity, (done + step) * valueSize + 1, total)) return false;
      if (element.small) {
        std::memcpy(chunk, element.smallData, static_cast<size_t>(step * size));
      } else if (!readBytes(parser, chunk, static_cast<size_t>(step * size), "an element")) {
        return false;
      }
      convertInto(matrix.arrayClass, chunk, static_cast<size_t>(step), type, parser.bigEndian,
                  out + done * valueSize);
      done += step;
    }
  }
  if (isText && pairsAlongRows(element, count) &&
      !pairSurrogates(parser, element, matrix, reinterpret_cast<uint32_t *>(out), part))
    return false;
  if (!out && !reserve(parser, out, capacity, 1, total)) return false; // no characters
  *data = out;
  matrix.elementSize = valueSize;
  return finishElement(parser, element);
}

} // namespace qnt
