// The files of tests/qntread/corpus named x_*, assembled with the tests' assembler in the shapes
// other writers were seen to store: text declared at 2 bytes a character but stored as UTF-8, an
// object declared 4 bytes longer than it is (both in compressed elements), UTF-16 text with
// surrogate pairs and lone surrogates, and a malformed variable between two sound ones, plain and
// compressed. make_corpus writes them; the corpus test reads the committed copies and checks that
// they are what these functions make.
#pragma once
#include <string>
#include <vector>

#include "qntread/compressed.h"
#include "support/file_bytes.h"

namespace support {

struct AssembledFile {
  std::string name;
  Bytes bytes;
};

// The room a plain element of n data bytes takes: the small form up to 4 bytes.
inline uint32_t elementRoom(uint32_t n) {
  return n <= 4 ? 8 : 8 + (n + 7) / 8 * 8;
}

// A 1 x n text t stored as UTF-8 (ASCII, 1 byte a character), its matrix declared as if it held
// the text as 16-bit units (2n bytes), in a compressed element; a double after it.
inline Bytes textDeclaredAsUnits(const std::string &text, bool big) {
  const uint32_t n = static_cast<uint32_t>(text.size());
  Bytes matrix = numeric(CHAR_FLAGS, {1, static_cast<int32_t>(n)}, "t", UTF8,
                         Bytes(text.begin(), text.end()), big);
  // Flags 16, dimensions 16, the name "t" 8, then the text as the writer counted it.
  set32(matrix, 4, 16 + 16 + 8 + elementRoom(2 * n), big);
  return header(big) + compressed(matrix, big) +
         compressed(doubleMatrix({1, 1}, "after", {2.5}, big), big);
}

// An object (class 3, which the reader does not read) with its class name and one field, its
// matrix declared 4 bytes longer than its contents, in a compressed element; a double after it.
inline Bytes objectDeclaredLonger(bool big) {
  Bytes names = Bytes::inOrder(big).text("size");
  names.zeros(28);
  const Bytes contents = matrixStart(3, {1, 1}, "obj", big) +
                         element(INT8, Bytes::inOrder(big).text("Widget"), big) +
                         element(INT32, Bytes::inOrder(big).i32(32), big) +
                         element(INT8, names, big) + doubleMatrix({1, 1}, "size", {7}, big);
  Bytes matrix = matrixElement(contents, big);
  set32(matrix, 4, static_cast<uint32_t>(contents.size() + 4), big);
  return header(big) + compressed(matrix, big) +
         compressed(doubleMatrix({1, 1}, "after", {2.5}, big), big);
}

// UTF-16 text whose dimensions count units: a pair in a row, a lone high and a lone low
// surrogate, a pair in the first of two rows, and a pair stored as 16-bit units.
inline Bytes utf16Surrogates() {
  const auto units = [](std::vector<uint16_t> list) { return values<uint16_t>(list, false); };
  return header(false) + numeric(CHAR_FLAGS, {1, 4}, "pair", UTF16, utf16(U"a\U0001F600b")) +
         numeric(CHAR_FLAGS, {1, 3}, "lonehigh", UTF16, units({'x', 0xD800, 'y'})) +
         numeric(CHAR_FLAGS, {1, 3}, "lonelow", UTF16, units({'x', 0xDC00, 'y'})) +
         // Rows "a" U+1F600 and "bcd", column-major.
         numeric(CHAR_FLAGS, {2, 3}, "rows", UTF16, units({'a', 'b', 0xD83D, 'c', 0xDE00, 'd'})) +
         // U+2000B (CJK Extension B) and "!".
         numeric(CHAR_FLAGS, {1, 3}, "stored16", UINT16, units({0xD840, 0xDC0B, '!'}));
}

// Three variables, the middle one malformed while its tag is sound: plain, a structure whose
// second field has a negative dimension; compressed, a double whose real part holds 2 of its 3
// values.
inline Bytes malformedBetween(bool compress) {
  const Bytes first = doubleMatrix({1, 2}, "first", {1, 2}, false);
  const Bytes last = textMatrix("last", "ok", false);
  if (!compress) {
    const Bytes bad = structure(
        {1, 1}, "bad", {"a", "b"},
        {doubleMatrix({1, 1}, "a", {3}, false), doubleMatrix({-1, 1}, "b", {}, false)}, false);
    return header(false) + first + bad + last;
  }
  const Bytes bad = numeric(DOUBLE_FLAGS, {1, 3}, "bad", DOUBLE, doubles({4, 5}, false), false);
  return header(false) + compressed(first, false) + compressed(bad, false) +
         compressed(last, false);
}

inline std::vector<AssembledFile> assembledCorpus() {
  const std::string forty = "the position of the arm at each sample.."; // 40 characters
  return {
      {"x_text_utf8_1_zlib.qnt", textDeclaredAsUnits("v", false)},
      {"x_text_utf8_4_zlib.qnt", textDeclaredAsUnits("time", false)},
      {"x_text_utf8_5_zlib.qnt", textDeclaredAsUnits("speed", false)},
      {"x_text_utf8_8_zlib_be.qnt", textDeclaredAsUnits("position", true)},
      {"x_text_utf8_40_zlib.qnt", textDeclaredAsUnits(forty, false)},
      {"x_object_zlib.qnt", objectDeclaredLonger(false)},
      {"x_object_zlib_be.qnt", objectDeclaredLonger(true)},
      {"x_utf16_surrogates.qnt", utf16Surrogates()},
      {"x_malformed_plain.qnt", malformedBetween(false)},
      {"x_malformed_zlib.qnt", malformedBetween(true)},
  };
}

} // namespace support
