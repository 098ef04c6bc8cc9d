// Text: UTF-8 (strictly, as RFC 3629 has it), UTF-16 (pairs of surrogates make one character)
// or UTF-32, decoded into code points chunk by chunk, a sequence cut by a chunk's end carried
// to the next. A UTF-16 or UTF-32 unit that is no character becomes U+FFFD.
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
  uint64_t invalidAt = UNKNOWN; // byte index of the first invalid UTF-8 sequence

  void put(uint32_t c) {
    if (produced < room) out[produced] = c;
    ++produced;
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
        put(c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
      }
      return n - i;
    }
    for (; i + 2 <= n; i += 2) {
      const uint32_t u = static_cast<uint32_t>(readUnsigned(in + i, 2, big));
      const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
      if (unitsAsCharacters) {
        put(surrogate ? 0xFFFD : u);
        continue;
      }
      if (highSurrogate) {
        const uint32_t high = highSurrogate;
        highSurrogate = 0;
        if (u >= 0xDC00 && u <= 0xDFFF) {
          put(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
          continue;
        }
        put(0xFFFD);
      }
      if (u >= 0xD800 && u <= 0xDBFF)
        highSurrogate = u;
      else
        put(surrogate ? 0xFFFD : u);
    }
    if (last && highSurrogate) {
      put(0xFFFD);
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
  return true;
}

} // namespace qnt
