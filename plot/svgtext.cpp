// Texts of the SVG chart: everything from the file or the command line becomes valid, escaped
// UTF-8, and long labels are cut; the chart's output stream.
#include "plot/private/svgtext.h"
#include "qntread/private/text.h"

#include <cstdarg>
#include <cstring>

namespace qntsvg {
namespace {

constexpr size_t MAX_TEXT_CHARACTERS = 120; // longer labels from the file are cut with "..."

// A code point as XML allows it in text; controls, surrogates and non-characters become U+FFFD,
// line breaks and tabs a space.
uint32_t xmlCharacter(uint32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return ' ';
  if (c < 0x20 || c == 0x7F || !qnt::isScalarValue(c) || c == 0xFFFE || c == 0xFFFF) return 0xFFFD;
  return c;
}

void appendUtf8(std::string &out, uint32_t c) {
  char bytes[4];
  out.append(bytes, qnt::encodeUtf8(c, bytes));
}

} // namespace

// "1 row", "2 rows".
std::string counted(uint64_t n, const char *noun) {
  return std::to_string(n) + ' ' + noun + (n == 1 ? "" : "s");
}

// Bytes given on the command line: valid UTF-8 is kept, every other byte becomes U+FFFD.
std::string textFromBytes(const char *bytes) {
  std::string out;
  const auto *s = reinterpret_cast<const uint8_t *>(bytes);
  size_t left = std::strlen(bytes);
  size_t characters = 0;
  while (left > 0 && characters++ < MAX_TEXT_CHARACTERS) {
    uint32_t c = 0;
    // A sequence of a surrogate or beyond U+10FFFF is one character, which xmlCharacter replaces.
    const uint32_t length = qnt::decodeUtf8(s, left, &c, qnt::Utf8::wholeSequences);
    const uint32_t taken = length ? length : 1;
    appendUtf8(out, length ? xmlCharacter(c) : 0xFFFD);
    s += taken;
    left -= taken;
  }
  if (left > 0) out += "...";
  return out;
}

// A character matrix's text, row after row, each unit a code point (as the listing shows it).
std::string textFromMatrix(const QntMatrix *m) {
  std::string out;
  if (m == nullptr || m->arrayClass != QNT_CLASS_CHAR || m->numElements == 0) return out;
  const uint64_t rows = m->dims[0];
  const uint64_t columns = m->numElements / rows;
  size_t characters = 0;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r) out += ' ';
    for (uint64_t c = 0; c < columns; ++c) {
      const uint64_t unit = sx_QntGetBits(m, 0, c * rows + r);
      if (qnt::isLowSurrogate(static_cast<uint32_t>(unit))) continue; // the second unit of a pair
      if (characters++ == MAX_TEXT_CHARACTERS) return out + "...";
      appendUtf8(out, xmlCharacter(unit > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(unit)));
    }
  }
  return out;
}

size_t codePoints(const std::string &s) {
  size_t n = 0;
  for (char c : s)
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The first characters of s, up to limit code points, cut with "..." when longer.
std::string cutText(const std::string &s, size_t limit) {
  if (codePoints(s) <= limit) return s;
  const size_t keep = limit > 3 ? limit - 3 : 0;
  size_t at = 0;
  for (size_t n = 0; at < s.size(); ++at)
    if ((static_cast<unsigned char>(s[at]) & 0xC0) != 0x80 && n++ == keep) break;
  return s.substr(0, at) + "...";
}

void Svg::printf(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(out, format, arguments);
  va_end(arguments);
}

void Svg::escaped(const std::string &s) {
  for (char c : s) {
    switch (c) {
    case '&':
      put("&amp;");
      break;
    case '<':
      put("&lt;");
      break;
    case '>':
      put("&gt;");
      break;
    case '"':
      put("&quot;");
      break;
    case '\'':
      put("&apos;");
      break;
    default:
      std::fputc(c, out);
    }
  }
}

void Svg::text(const char *attributes, const std::string &content) {
  printf("<text %s>", attributes);
  escaped(content);
  put("</text>\n");
}

} // namespace qntsvg
