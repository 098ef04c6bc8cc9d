// Texts of the SVG chart: labels from the file or the command line made valid, escaped UTF-8
// and cut to a length, counts with their nouns, and the stream the chart is written to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qntread/qntread.h"

namespace qntsvg {

// "1 row", "2 rows".
std::string counted(uint64_t n, const char *noun);

// Bytes given on the command line: valid UTF-8 is kept, every other byte becomes U+FFFD.
std::string textFromBytes(const char *bytes);

// A character matrix's text, row after row, each unit a code point (as the listing shows it);
// empty for null or anything but text.
std::string textFromMatrix(const QntMatrix *m);

size_t codePoints(const std::string &s);

// The first characters of s, up to limit code points, cut with "..." when longer.
std::string cutText(const std::string &s, size_t limit);

// ---- Output, with the first write error kept.

struct Svg {
  FILE *out;
  void put(const char *s) { std::fputs(s, out); }
  void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void escaped(const std::string &s);
  // A text element whose attributes are given as written.
  void text(const char *attributes, const std::string &content);
};

} // namespace qntsvg
