// Text: UTF-8 (strictly, as RFC 3629 has it), UTF-16 (pairs of surrogates make one character)
// or UTF-32, decoded into code points chunk by chunk, a sequence cut by a chunk's end carried
// to the next. A UTF-16 or UTF-32 unit that is no character becomes U+FFFD. Where the
// dimensions count UTF-16 units (16-bit units, or UTF-16 with as many units as characters),
// surrogates pair along the rows after the units are read, as those writers' readers show them.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "qntread/private/text.h"
#include "qntread/private/walk.h"

namespace qnt {
namespace {

struct TextDecoder {
  uint32_t type;
  bool big;
  bool unitsAsCharacters; // UTF-16 counted in units: each unit one character
  uint32_t *out;          // room for `room` characters; the ones after are only counted
  uint64_t room;
  uint64_t produced = 0;
  uint32_t highSurrogate = 0;   // a UTF-16 unit waiting for its pair
  uint64_t highAt = 0;          // its byte index
  uint64_t invalidAt = UNKNOWN; // byte index of the first invalid UTF-8 sequence
  uint64_t loneAt = UNKNOWN;    // byte index of the first surrogate without its pair
  uint32_t loneUnit = 0;

  void put(uint32_t c) {
    if (produced < room) out[produced] = c;
    ++produced;
  }
  void putLone(uint32_t unit, uint64_t at) {
    if (loneAt == UNKNOWN) {
      loneAt = at;
      loneUnit = unit;
    }
    put(0xFFFD);
  }
  // Decodes bytes [0, n) that start `base` bytes into the text; returns how many bytes at the
  // end start a sequence the chunk cuts (last: no more bytes follow, so none is cut).
  size_t decode(const uint8_t *in, size_t n, uint64_t base, bool last) {
    size_t i = 0;
    if (type == TYPE_UTF8) {
      while (i < n) {
        uint32_t c = 0;
        const uint32_t length = qnt::decodeUtf8(in + i, n - i, &c);
        if (length == 0) {
          // A sequence that only the chunk cuts short is completed by the next chunk.
          if (!last && n - i < 4 && startsCutSequence(in + i, n - i)) return n - i;
          invalidAt = base + i;
          return 0;
        }
        put(c);
        i += length;
      }
      return 0;
    }
    if (type == TYPE_UTF32) {
      for (; i + 4 <= n; i += 4) {
        const uint32_t c = static_cast<uint32_t>(readUnsigned(in + i, 4, big));
        put(isScalarValue(c) ? c : 0xFFFD);
      }
      return n - i;
    }
    for (; i + 2 <= n; i += 2) {
      const uint32_t u = static_cast<uint32_t>(readUnsigned(in + i, 2, big));
      if (unitsAsCharacters) { // paired along the rows once all are read
        put(u);
        continue;
      }
      if (highSurrogate) {
        const uint32_t high = highSurrogate;
        highSurrogate = 0;
        if (isLowSurrogate(u)) {
          put(fromSurrogates(high, u));
          continue;
        }
        putLone(high, highAt);
      }
      if (isHighSurrogate(u)) {
        highSurrogate = u;
        highAt = base + i;
      } else if (isLowSurrogate(u)) {
        putLone(u, base + i);
      } else {
        put(u);
      }
    }
    if (last && highSurrogate) {
      putLone(highSurrogate, highAt);
      highSurrogate = 0;
    }
    return n - i;
  }
  // Whether the bytes could begin a valid sequence that more bytes would complete.
  static bool startsCutSequence(const uint8_t *in, size_t n) {
    uint8_t padded[4] = {0, 0x80, 0x80, 0x80};
    std::memcpy(padded, in, n);
    // The smallest continuation that keeps the sequence valid, tried on the given bytes.
    for (uint8_t second : {uint8_t{0x80}, uint8_t{0x90}, uint8_t{0xA0}}) {
      if (n < 2) padded[1] = second;
      uint32_t c = 0;
      if (qnt::decodeUtf8(padded, 4, &c) > n) return true;
    }
    return false;
  }
};

// Reads the text of an element through decoder, chunk by chunk; out grows with the characters
// when outCapacity is given (an input whose size is not known), towards outTotal bytes.
bool decodeTextElement(Parser &parser, const Element &element, TextDecoder &decoder,
                       uint8_t **grownOut, uint64_t *outCapacity, uint64_t outTotal) {
  uint8_t chunk[4096 + 4];
  size_t carried = 0;
  uint64_t done = 0;
  const uint64_t bytes = element.count;
  do {
    const uint64_t step = bytes - done < 4096 ? bytes - done : 4096;
    if (element.small)
      std::memcpy(chunk + carried, element.smallData + done, static_cast<size_t>(step));
    else if (!readBytes(parser, chunk + carried, static_cast<size_t>(step), "an element"))
      return false;
    done += step;
    const size_t n = carried + static_cast<size_t>(step);
    if (grownOut) {
      // Each character takes at least one byte.
      const uint64_t needed = (decoder.produced + n) * 4;
      if (!reserve(parser, *grownOut, *outCapacity, needed < outTotal ? needed : outTotal,
                   outTotal))
        return false;
      decoder.out = reinterpret_cast<uint32_t *>(*grownOut);
      decoder.room = *outCapacity / 4;
    }
    const size_t cut = decoder.decode(chunk, n, done - n, done == bytes);
    if (decoder.invalidAt != UNKNOWN) return true;
    std::memmove(chunk, chunk + n - cut, cut);
    carried = cut;
  } while (done < bytes);
  return true;
}

} // namespace

bool checkUtf8(Parser &parser, const Element &element, Part part) {
  TextDecoder decoder{TYPE_UTF8, parser.bigEndian, false, nullptr, 0};
  if (!decodeTextElement(parser, element, decoder, nullptr, nullptr, 0)) return false;
  if (decoder.invalidAt == UNKNOWN) return finishElement(parser, element);
  note(parser, element.data + decoder.invalidAt, "%s part is not valid UTF-8", partName(part));
  return skipBytes(parser, element.end - parser.input->position, "an element");
}

bool readText(Parser &parser, const Element &element, uint64_t count, Part part, bool growing,
              uint8_t *&out, uint64_t &capacity, uint64_t total) {
  const uint32_t type = element.type;
  const bool units = type == TYPE_UTF16 && element.count / 2 == count;
  TextDecoder decoder{type, parser.bigEndian, units, reinterpret_cast<uint32_t *>(out),
                      capacity / 4};
  if (!decodeTextElement(parser, element, decoder, growing ? &out : nullptr,
                         growing ? &capacity : nullptr, total))
    return false;
  if (decoder.invalidAt != UNKNOWN)
    return fail(parser, element.data + decoder.invalidAt, "%s part is not valid UTF-8",
                partName(part));
  if (decoder.produced != count)
    return fail(parser, element.offset,
                "%s part holds %" PRIu64 " characters, dimensions call for %" PRIu64,
                partName(part), decoder.produced, count);
  if (decoder.loneAt != UNKNOWN)
    note(parser, element.data + decoder.loneAt, "%s part holds a lone surrogate 0x%04" PRIX32,
         partName(part), decoder.loneUnit);
  return true;
}

namespace {

// Pairs the surrogates of the units of a character matrix, given in column-major order, along
// its rows: the unit at (r, c) of a page with the one at (r, c + 1), `rows` places later. The
// high surrogates waiting for their pair are held in order, in a block of the walk's, so a unit
// is looked at once and nothing is held for text without them.
struct RowPairing {
  Parser &parser;
  uint64_t rows;
  uint64_t pageSize; // rows x columns
  uint64_t total;    // units
  uint64_t mark;     // the walk's blocks before the waiting list's
  uint64_t *waiting = nullptr;
  uint64_t capacity = 0; // bytes
  uint64_t head = 0;
  uint64_t tail = 0;
  uint64_t loneAt = UNKNOWN; // the first unit without its pair
  uint32_t loneUnit = 0;

  RowPairing(Parser &parser, uint64_t rows, uint64_t columns, uint64_t total)
      : parser(parser), rows(rows), pageSize(rows * columns), total(total), mark(parser.numBlocks) {
  }
  ~RowPairing() { releaseTo(parser, mark); }

  void lone(uint64_t at, uint32_t unit) {
    if (at < loneAt) {
      loneAt = at;
      loneUnit = unit;
    }
  }
  bool wait(uint64_t at, uint32_t unit) {
    if (tail * 8 == capacity) {
      if (head > 0) {
        std::memmove(waiting, waiting + head, static_cast<size_t>((tail - head) * 8));
        tail -= head;
        head = 0;
      } else {
        uint8_t *bytes = reinterpret_cast<uint8_t *>(waiting);
        if (!reserve(parser, bytes, capacity, capacity + 8, total * 8)) return false;
        waiting = reinterpret_cast<uint64_t *>(bytes);
      }
    }
    waiting[tail++] = at << 16 | unit; // positions of text within the 2^32 bytes of an element
    return true;
  }
  // The unit at position at: paired(high, low) for a pair made, single(at) for a surrogate
  // without its pair. False when memory runs out.
  template <typename Paired, typename Single>
  bool take(uint64_t at, uint32_t unit, Paired paired, Single single) {
    bool taken = false;
    if (head < tail && (waiting[head] >> 16) + rows == at) {
      const uint64_t high = waiting[head] >> 16;
      const uint32_t highUnit = static_cast<uint32_t>(waiting[head++] & 0xFFFF);
      if (isLowSurrogate(unit)) {
        paired(high, at);
        taken = true;
      } else {
        lone(high, highUnit);
        single(high);
      }
    }
    if (isHighSurrogate(unit)) {
      if ((at % pageSize) / rows + 1 < pageSize / rows) return wait(at, unit);
      lone(at, unit); // in the last column
      single(at);
    } else if (isLowSurrogate(unit) && !taken) {
      lone(at, unit);
      single(at);
    }
    return true;
  }
};

void noteLone(Parser &parser, const Element &element, const RowPairing &pairing, Part part) {
  if (pairing.loneAt == UNKNOWN) return;
  note(parser, element.data + pairing.loneAt * elementTypeSize(element.type),
       "%s part holds a lone surrogate 0x%04" PRIX32, partName(part), pairing.loneUnit);
}

} // namespace

bool pairsAlongRows(const Element &element, uint64_t count) {
  return numericType(element.type) || (element.type == TYPE_UTF16 && element.count / 2 == count);
}

bool pairSurrogates(Parser &parser, const Element &element, const QntMatrix &matrix,
                    uint32_t *chars, Part part) {
  if (matrix.numElements == 0) return true;
  RowPairing pairing(parser, matrix.dims[0], matrix.dims[1], matrix.numElements);
  const auto paired = [&](uint64_t high, uint64_t low) {
    chars[high] = fromSurrogates(chars[high], chars[low]); // the low one stays in its place
  };
  const auto single = [&](uint64_t at) { chars[at] = 0xFFFD; };
  for (uint64_t i = 0; i < matrix.numElements; ++i)
    if (!pairing.take(i, chars[i], paired, single)) return false;
  noteLone(parser, element, pairing, part);
  return true;
}

bool checkSurrogates(Parser &parser, const Element &element, const QntMatrix &matrix, Part part) {
  const uint64_t units = element.count / 2;
  // UTF-16 that counts characters pairs in the order it is stored, as it is decoded.
  const bool alongRows = pairsAlongRows(element, matrix.numElements);
  RowPairing pairing(parser, alongRows ? matrix.dims[0] : 1, alongRows ? matrix.dims[1] : units,
                     units);
  uint8_t chunk[4096];
  uint32_t unitsRead[2048];
  for (uint64_t done = 0; done < units;) {
    const uint64_t step = units - done < 2048 ? units - done : 2048;
    if (!readData(parser, element, chunk, static_cast<size_t>(step * 2))) return false;
    for (uint64_t k = 0; k < step; ++k)
      unitsRead[k] = static_cast<uint32_t>(readUnsigned(chunk + 2 * k, 2, parser.bigEndian));
    for (uint64_t k = 0; k < step; ++k)
      if (!pairing.take(
              done + k, unitsRead[k], [](uint64_t, uint64_t) {}, [](uint64_t) {}))
        return false;
    done += step;
  }
  noteLone(parser, element, pairing, part);
  return finishElement(parser, element);
}

} // namespace qnt
