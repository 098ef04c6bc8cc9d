// Text rules the reader, the listing and the chart share: UTF-8 decoding (strict: no overlong
// forms, no surrogates, nothing above U+10FFFF, no cut sequences) and encoding, UTF-16
// surrogates and the characters a name cannot show as they are.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qnt {

// Whether c is a Unicode scalar value: at most U+10FFFF and no surrogate, the characters that
// text holds.
inline bool isScalarValue(uint32_t c) {
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// The sequences decodeUtf8 takes. strict: RFC 3629's only. wholeSequences: also those that
// encode a surrogate or a value up to 0x1FFFFF (lead bytes F5 to F7), decoded as they stand, so
// that a caller that replaces them puts one U+FFFD for the sequence and not one for each byte.
// Both refuse overlong forms and cut sequences.
enum class Utf8 { strict, wholeSequences };

// The length (1 to 4) of the UTF-8 sequence at in, with its character in *c; 0 when the bytes
// there start no sequence that rule takes within the `left` bytes.
inline uint32_t decodeUtf8(const uint8_t *in, size_t left, uint32_t *c, Utf8 rule = Utf8::strict) {
  const bool strict = rule == Utf8::strict;
  const uint8_t b = in[0];
  const uint32_t length = b < 0x80                                   ? 1
                          : b >= 0xC2 && b <= 0xDF                   ? 2
                          : b >= 0xE0 && b <= 0xEF                   ? 3
                          : b >= 0xF0 && b <= (strict ? 0xF4 : 0xF7) ? 4
                                                                     : 0;
  if (length == 0 || length > left) return 0;
  uint32_t value = length == 1 ? b : length == 2 ? b & 0x1Fu : length == 3 ? b & 0x0Fu : b & 0x07u;
  for (uint32_t k = 1; k < length; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (in[k] & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) return 0;
  if (strict && !isScalarValue(value)) return 0;
  *c = value;
  return length;
}

// Writes the UTF-8 bytes (1 to 4) of code point c, at most 0x10FFFF, into out and returns
// their number. A surrogate is encoded as it stands; callers that must not show one replace it
// first.
inline size_t encodeUtf8(uint32_t c, char *out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | ((c >> 18) & 0x07));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// UTF-16 surrogates: a high one (0xD800 to 0xDBFF) followed by a low one (0xDC00 to 0xDFFF)
// stands for one character beyond U+FFFF.
inline bool isHighSurrogate(uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
inline bool isLowSurrogate(uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
inline uint32_t fromSurrogates(uint32_t high, uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Characters that would break a listing line or hide in it: controls, line and paragraph
// separators, zero-width and direction marks.
inline bool breaksListing(uint32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Spaces that would blur where a name starts or ends.
inline bool isSpace(uint32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Where a name's leading spaces end and its trailing spaces start, in bytes.
struct NameEnds {
  size_t leadingEnd;
  size_t trailingStart;
};
inline NameEnds nameEnds(const char *name, size_t length) {
  const auto *in = reinterpret_cast<const uint8_t *>(name);
  NameEnds ends{0, 0};
  bool leading = true;
  for (size_t i = 0; i < length;) {
    uint32_t c = 0;
    const uint32_t n = decodeUtf8(in + i, length - i, &c);
    const bool space = n != 0 && isSpace(c);
    i += n ? n : 1;
    if (!space) {
      leading = false;
      ends.trailingStart = i;
    } else if (leading) {
      ends.leadingEnd = i;
    }
  }
  if (leading) ends.trailingStart = 0; // all spaces
  return ends;
}

// Whether the character c at byte `at` of a name is shown escaped: one that breaks a listing,
// a space before or after everything else, or an opening '(' or '{' that would read as the
// element or cell number of a member line.
inline bool escapedInName(uint32_t c, size_t at, const NameEnds &ends) {
  if (breaksListing(c)) return true;
  if (isSpace(c) && (at < ends.leadingEnd || at >= ends.trailingStart)) return true;
  return at == 0 && (c == '(' || c == '{');
}

// Whether a name shows bytes that are no UTF-8 or characters escapedInName (a backslash, shown
// doubled, reads back unambiguously and does not count).
inline bool nameNeedsEscapes(const char *name, size_t length) {
  const auto *in = reinterpret_cast<const uint8_t *>(name);
  const NameEnds ends = nameEnds(name, length);
  for (size_t i = 0; i < length;) {
    uint32_t c = 0;
    const uint32_t n = decodeUtf8(in + i, length - i, &c);
    if (n == 0 || escapedInName(c, i, ends)) return true;
    i += n;
  }
  return false;
}

} // namespace qnt
