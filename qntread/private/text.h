// Text rules the reader and the listing share: strict UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequences), UTF-16 surrogates and the characters a name cannot
// show as they are.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qnt {

// The length (1 to 4) of the UTF-8 sequence at in, with its character in *c; 0 when the bytes
// there start no valid sequence within the `left` bytes.
inline uint32_t decodeUtf8(const uint8_t *in, size_t left, uint32_t *c) {
  const uint8_t b = in[0];
  const uint32_t length = b < 0x80                 ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
  if (length == 0 || length > left) return 0;
  uint32_t value = length == 1 ? b : length == 2 ? b & 0x1Fu : length == 3 ? b & 0x0Fu : b & 0x07u;
  for (uint32_t k = 1; k < length; ++k) {
    if ((in[k] & 0xC0) != 0x80) return 0;
    value = value << 6 | (in[k] & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *c = value;
  return length;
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
