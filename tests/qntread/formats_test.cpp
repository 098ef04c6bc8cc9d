// What other writers of the format make, assembled by hand in both byte orders: values stored
// in another type than their class, text in UTF-8, UTF-16 and UTF-32, compressed elements
// (compressed here with zlib), cells, sparse matrices, flag bits and padding that change
// nothing, classes the reader does not read; then reading only some values, the inflate limit,
// a pipe, and the deviations the strict mode reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "compressed.h"
#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// One open of a file held in memory, kept for a whole test: the constructor opens it, the
// destructor closes it. The tests hold each Opened as a local variable, so the close runs at the
// end of its scope, after the last lookup.
struct Opened {
  QntFile file;
  int32_t status;
  std::vector<std::string> notes;
  // A null values asks for a listing without values, "*" for every value. A limit of 0 does not
  // mean zero bytes: the 80000-byte ramp further down inflates under it. Status and message are
  // left for the test to check, since many cases expect a refusal.
  Opened(const Bytes &bytes, const char *values = "*", uint64_t limit = 0, bool strict = false) {
    QntOptions options{};
    options.values = values;
    options.inflateLimit = limit;
    options.context = this;
    // Installing a note callback is what turns the strict checks on, so a plain open leaves it
    // unset. The lambda captures nothing, because the options take a plain function pointer; it
    // finds its Opened through options.context, set to this above.
    if (strict)
      options.note = [](void *self, const char *m) {
        static_cast<Opened *>(self)->notes.push_back(m);
      };
    status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
  }
  // Runs after a refused open as well, so closing a file whose open returned 1 has to work.
  ~Opened() { sx_QntClose(&file); }
  // The matrix belongs to the open file, so the pointer must not be used once this Opened is gone.
  const QntMatrix *at(const char *path) const { return findPath(file, path); }
};

// The parameter is the byte order, true for big-endian. A TEST_P here builds its whole input in
// that order, tags and dimensions as well as values, and expects the same results and offsets from
// both.
class Formats : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, Formats, testing::Values(false, true), byteOrderName);

// The class decides the values: each row is a class, its values stored as another type.
struct NarrowCase {
  const char *name;
  int32_t arrayClass;
  // Holds the type and the values, not finished bytes: bytes(big) lays them out in the byte order
  // of the running test, so one row serves both.
  Stored values;
  // The values after conversion to the class, as doubles, so saturation and rounding show here.
  std::vector<double> expected;
  // Comparing bits proves the conversion went to the class's own type, which a comparison as
  // doubles would hide. The pattern is zero-extended: int8 -128 is 0x80, while the same -128 in a
  // double array is 0xC060000000000000.
  uint64_t firstBits; // as the class's C type
};

// Conversions into integer classes saturate and drop the fraction: into uint8, 2.9 gives 2, -3
// gives 0 and 1e9 gives 255; into int32, NaN gives 0 and 3e10 gives 2147483647. Into single, 1e300
// overflows to infinity. The 1e30f row expects the float widened to double, since 1e30f is not
// exactly 1e30. Small unsigned types must not be sign-extended: byte 255 in an int16 array stays
// 255.
const NarrowCase NARROW_CASES[] = {
    {"double as uint8", 6, stored<uint8_t>({0, 200, 255}), {0, 200, 255}, 0},
    {"double as int8", 6, stored<int8_t>({-128, 5, 127}), {-128, 5, 127}, 0xC060000000000000u},
    {"double as int16",
     6,
     stored<int16_t>({-300, 0, 32767}),
     {-300, 0, 32767},
     0xC072C00000000000u},
    {"double as uint16", 6, stored<uint16_t>({65535, 1, 2}), {65535, 1, 2}, 0x40EFFFE000000000u},
    {"double as int32", 6, stored<int32_t>({-70000, 3, 4}), {-70000, 3, 4}, 0xC0F1170000000000u},
    {"double as uint32",
     6,
     stored<uint32_t>({4000000000u, 1, 0}),
     {4000000000.0, 1, 0},
     0x41EDCD6500000000u},
    {"double as single",
     6,
     stored<float>({0.5f, -2.0f, 1e30f}),
     {0.5, -2.0, static_cast<double>(1e30f)},
     0x3FE0000000000000u},
    {"double as int64",
     6,
     stored<int64_t>({-1, 1 << 20, 7}),
     {-1, 1 << 20, 7},
     0xBFF0000000000000u},
    {"single as double",
     7,
     stored<double>({0.25, 1e300, -1e300}),
     {0.25, INFINITY, -INFINITY},
     0x3E800000u},
    {"int16 as uint8", 10, stored<uint8_t>({255, 0, 1}), {255, 0, 1}, 0xFF},
    {"int8 as int16, saturated", 8, stored<int16_t>({-1000, 1000, -5}), {-128, 127, -5}, 0x80},
    {"uint8 as double, rounded toward zero and saturated",
     9,
     stored<double>({2.9, -3, 1e9}),
     {2, 0, 255},
     2},
    {"int32 as double, NaN to 0", 12, stored<double>({NAN, -2.5, 3e10}), {0, -2, 2147483647}, 0},
    {"uint64 as uint8", 15, stored<uint8_t>({9, 8, 7}), {9, 8, 7}, 9},
    {"int64 as uint32",
     14,
     stored<uint32_t>({4294967295u, 0, 1}),
     {4294967295.0, 0, 1},
     4294967295u},
};

TEST_P(Formats, ValuesStoredInAnotherTypeTakeTheirClass) {
  const bool big = GetParam();
  for (const NarrowCase &c : NARROW_CASES) {
    SCOPED_TRACE(c.name);
    // The first argument is the flags word; with no flag bits set it is just the class number.
    Opened opened(header(big) + numeric(static_cast<uint32_t>(c.arrayClass), {1, 3}, "v",
                                        c.values.type, c.values.bytes(big), big));
    ASSERT_EQ(opened.status, 0) << opened.file.message;
    const QntMatrix *m = opened.at("v");
    EXPECT_EQ(m->arrayClass, c.arrayClass);
    // The stored type stays visible after the conversion: an array of class 6 stored as uint8
    // still reports uint8 here, although its values are doubles.
    EXPECT_EQ(m->elementType, static_cast<int32_t>(c.values.type));
    EXPECT_EQ(m->nDims, 2u);
    EXPECT_EQ(doublesOf(m), c.expected);
    EXPECT_EQ(sx_QntGetBits(m, 0, 0), c.firstBits);
  }
}

TEST_P(Formats, ComplexStoredNarrowInTheSmallForm) {
  const bool big = GetParam();
  // The imaginary part may be stored in yet another type.
  Opened opened(header(big) + matrixElement(matrixStart(6 | COMPLEX, {2, 1}, "z", big) +
                                                element(INT8, values<int8_t>({3, -4}, big), big) +
                                                element(INT16, values<int16_t>({-1, 2}, big), big),
                                            big));
  // Two int8 values take 2 bytes and two int16 values take 4, so both parts fit the small form,
  // which holds up to 4 data bytes beside a shortened tag. Taking the imaginary part's type from
  // the real part would misread it.
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  EXPECT_EQ(doublesOf(opened.at("z")), (std::vector<double>{3, -4}));
  // Part 1 is the imaginary part; without the argument, doublesOf gives the real one.
  EXPECT_EQ(doublesOf(opened.at("z"), 1), (std::vector<double>{-1, 2}));
}

TEST_P(Formats, TextInEveryCharacterType) {
  const bool big = GetParam();
  const std::u32string word = U"h\u00e9\u20ac\U0001F600\u0001z"; // 6 characters
  Opened opened(header(big) + encodedText("u8", word, UTF8, big) +
                encodedText("u16", word, UTF16, big) + encodedText("u32", word, UTF32, big) +
                numeric(4, {1, 3}, "bytes", UINT8, values<uint8_t>({'a', 0xE9, 0x1B}, big), big) +
                encodedText("none", U"", UTF8, big) +
                // Dimensions that count 16-bit units: a surrogate pair takes both places, the
                // character in the first and its low surrogate in the second.
                numeric(4, {1, 2}, "units", UTF16, utf16(U"\U0001F600", big), big));
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  for (const char *name : {"u8", "u16", "u32"}) {
    SCOPED_TRACE(name);
    const QntMatrix *m = opened.at(name);
    EXPECT_EQ(m->arrayClass, QNT_CLASS_CHAR);
    EXPECT_EQ(dimsOf(m), (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(charsOf(m), word);
  }
  EXPECT_EQ(charsOf(opened.at("bytes")), (std::u32string{U'a', U'\u00e9', U'\x1b'}));
  EXPECT_EQ(opened.at("none")->numElements, 0u);
  EXPECT_EQ(charsOf(opened.at("units")), (std::u32string{U'\U0001F600', char32_t{0xDE00}}));
}

// UTF-8 as RFC 3629 defines it: the bytes of each case as the text of a 1xN char matrix. The
// text element's tag is at 176, so its data start at 180 in the small form and 184 otherwise.
TEST_P(Formats, Utf8IsDecodedStrictly) {
  const bool big = GetParam();
  struct Case {
    const char *name;
    Bytes text;
    std::u32string characters; // empty: refused
    size_t badByte;            // index of the first byte that is no UTF-8
  };
  // The accepted rows sit on the edges of the valid ranges and the refused ones just beyond them:
  // ED 9F BF is U+D7FF and passes, ED A0 80 would be the surrogate U+D800; F4 8F BF BF is
  // U+10FFFF, F4 90 80 80 would be U+110000. E0 9F BF and F0 8F BF BF spell characters that a
  // shorter form can hold.
  const Case cases[] = {
      {"two bytes", Bytes{0xCE, 0xA9}, U"\u03A9", 0},
      {"the smallest of three bytes", Bytes{0xE0, 0xA0, 0x80}, U"\u0800", 0},
      {"below the surrogates", Bytes{0xED, 0x9F, 0xBF}, U"\uD7FF", 0},
      {"after the surrogates", Bytes{'a', 0xEE, 0x80, 0x80}, U"a\uE000", 0},
      {"the smallest of four bytes", Bytes{0xF0, 0x90, 0x80, 0x80}, U"\U00010000", 0},
      {"the largest character", Bytes{0xF4, 0x8F, 0xBF, 0xBF}, U"\U0010FFFF", 0},
      {"lead byte F8", Bytes{0xF8, 0x80, 0x80}, U"", 0},
      {"lead byte F5", Bytes{'x', 0xF5, 0x80, 0x80, 0x80}, U"", 1},
      {"lead byte FF", Bytes{'a', 0xFF, 'b'}, U"", 1},
      {"lead byte C0, overlong", Bytes{0xC0, 0x80}, U"", 0},
      {"lead byte C1, overlong", Bytes{'a', 'b', 0xC1, 0xBF}, U"", 2},
      {"overlong three bytes", Bytes{0xE0, 0x9F, 0xBF}, U"", 0},
      {"overlong four bytes", Bytes{0xF0, 0x8F, 0xBF, 0xBF}, U"", 0},
      {"a surrogate", Bytes{0xED, 0xA0, 0x80}, U"", 0},
      {"beyond U+10FFFF", Bytes{0xF4, 0x90, 0x80, 0x80}, U"", 0},
      {"a lone continuation byte", Bytes{'a', 0x80}, U"", 1},
      {"cut at the end", Bytes{'a', 'b', 'c', 0xE2, 0x82}, U"", 3},
      {"a lead byte without its continuation", Bytes{0xC3, 'a', 'b', 'c', 'd'}, U"", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The header takes 128 bytes, the matrix tag 8, the flags 16, the dimensions 16 and the
    // one-letter name 8, which puts the text tag at 176. A small-form tag is 4 bytes and a normal
    // one 8.
    const size_t data = c.text.size() <= 4 ? 180 : 184;
    // A refused row has no character count to declare, so it declares 1. The message expected
    // below is still the one about the encoding, so the bad byte has to be reported ahead of any
    // mismatch in length.
    const int32_t length = c.characters.empty() ? 1 : static_cast<int32_t>(c.characters.size());
    Opened opened(header(big) + numeric(4, {1, length}, "t", UTF8, c.text, big));
    if (c.characters.empty()) {
      EXPECT_EQ(opened.status, 1);
      // The offset names the byte where the bad sequence starts, not where decoding noticed it:
      // "abc" E2 82 is 5 bytes, so its data start at 184 and the fault is at 187, the lead byte
      // E2.
      EXPECT_EQ(std::string(opened.file.message),
                "offset " + std::to_string(data + c.badByte) + ": real part is not valid UTF-8");
    } else {
      ASSERT_EQ(opened.status, 0) << opened.file.message;
      EXPECT_EQ(charsOf(opened.at("t")), c.characters);
    }
  }
}

// Text is decoded in chunks: characters that straddle a chunk's end read as the others.
TEST_P(Formats, Utf8AcrossChunkBoundariesReadsWhole) {
  const bool big = GetParam();
  // The leads move the 4-byte U+1F600 across byte 4096: from 4093 it has 3 bytes before that
  // point, from 4094 it has 2 and from 4095 it has 1. Lead 8190 does the same at 8192, with 2
  // bytes on each side.
  for (size_t lead : {4093u, 4094u, 4095u, 8190u}) {
    SCOPED_TRACE(lead);
    std::u32string text(lead, U'a');
    text += U"\U0001F600\u20AC\u00E9z";
    Opened opened(header(big) + encodedText("t", text, UTF8, big));
    ASSERT_EQ(opened.status, 0) << opened.file.message;
    EXPECT_EQ(charsOf(opened.at("t")), text);
  }
  // A character that the chunk's end cuts, then bytes that do not complete it.
  Bytes broken = Bytes().text(std::string(4095, 'a'));
  // E2 82 promises a third byte, but 'b' is no continuation. E2 lies at text byte 4095, so the
  // expected offset is 184 + 4095 = 4279, even though the fault shows only two bytes later.
  broken += Bytes{0xE2, 0x82, 'b'};
  Opened opened(header(big) + numeric(4, {1, 4098}, "t", UTF8, broken, big));
  EXPECT_EQ(opened.status, 1);
  EXPECT_STREQ(opened.file.message, "offset 4279: real part is not valid UTF-8");
}

TEST_P(Formats, TextOfTheWrongLengthIsRefused) {
  const bool big = GetParam();
  // 3 characters in 4 bytes of UTF-8 ("a", "é", "b") where the dimensions call for 4.
  const Bytes bytes = header(big) + numeric(4, {1, 4}, "t", UTF8, utf8(U"a\u00e9b"), big);
  // Four bytes could hold four characters, so the byte count alone does not give the fault away;
  // it takes decoding to find that there are 3. The offset is that of the text element's tag.
  Opened opened(bytes);
  EXPECT_EQ(opened.status, 1);
  EXPECT_STREQ(opened.file.message, "offset 176: real part holds 3 characters, dimensions call "
                                    "for 4");
  // A listing does not read the text, so it does not see the fault.
  Opened listed(bytes, nullptr);
  EXPECT_EQ(listed.status, 0) << listed.file.message;
  // Dimensions far beyond the units are refused before room for them is taken.
  Opened huge(header(big) + numeric(4, {1, 1000000000}, "t", UTF8, utf8(U"abc"), big));
  // A UTF-8 character takes at least one byte, so 3 bytes can be refused against 1000000000
  // characters without decoding. The message therefore speaks of bytes here, not of characters.
  EXPECT_EQ(huge.status, 1);
  EXPECT_STREQ(huge.file.message,
               "offset 176: real part holds 3 bytes, too few for 1000000000 characters");
}

// A 2x1 double "tout", and a 1x2 structure "s" of doubles and text in two character types.
Bytes plainTout(bool big) {
  // 72 bytes in all: matrix tag 8, flags 16, dimensions 16, small-form name 8, then a tag of 8 and
  // two doubles. The inflate limits and the offsets of later cases rest on this size, so a change
  // of name or shape moves them.
  return doubleMatrix({2, 1}, "tout", {1.5, -2.25}, big);
}
Bytes plainStructure(bool big) {
  // Field values are listed element by element, with the fields in order inside each: a and b of
  // the first, then a and b of the second. The two b texts differ in character type, so each
  // value's own tag has to be followed.
  return structure({1, 2}, "s", {"a", "b"},
                   {doubleMatrix({1, 1}, "a", {1}, big), encodedText("b", U"x\u00e9", UTF8, big),
                    doubleMatrix({1, 2}, "a", {2, 3}, big), textMatrix("b", "yz", big)},
                   big);
}
Bytes mixedContents(bool big) {
  return plainTout(big) + plainStructure(big);
}

TEST_P(Formats, CompressedElementsReadAsThePlainOnes) {
  const bool big = GetParam();
  const Bytes tout = plainTout(big);
  const Bytes plainS = plainStructure(big);
  std::vector<double> ramp(10000);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<double>(i) * 0.5;
  // 80000 bytes: long enough to take more than one inflated chunk of 64 KiB.
  const Bytes plainRamp = doubleMatrix({10000, 1}, "ramp", ramp, big);
  // Level 0 stores the data uncompressed inside a zlib stream, 1 and 9 are its fastest and its
  // densest setting; the reader must give the same values for all three.
  for (int level : {0, 1, 9}) {
    SCOPED_TRACE(level);
    // Compressed and plain elements alternate, so the reader has to switch between inflating and
    // reading directly at each boundary. The structure is there twice, once plain and once
    // compressed, both named "s".
    const Bytes bytes = header(big) + compressed(tout, big, level) + plainS +
                        compressed(plainRamp, big, level) + compressed(plainS, big, level);
    Opened opened(bytes);
    ASSERT_EQ(opened.status, 0) << opened.file.message;
    ASSERT_EQ(opened.file.numVariables, 4u);
    EXPECT_EQ(doublesOf(opened.at("tout")), (std::vector<double>{1.5, -2.25}));
    // A matrix from a compressed element reports the offset of that element in the file, 128 for
    // the first, and not a position in the inflated bytes.
    EXPECT_EQ(opened.file.matrices[0].offset, 128u);
    EXPECT_TRUE(opened.file.elements[0].compressed);
    EXPECT_FALSE(opened.file.elements[1].compressed);
    EXPECT_EQ(doublesOf(opened.at("ramp")), ramp);
    // Taken by index because a lookup of "s" could not tell this compressed copy from the plain
    // one at index 1.
    const QntMatrix &last = opened.file.matrices[3];
    // Element and field both count from 0, unlike the indices in a path: (0, 1) is s(1).b.
    EXPECT_EQ(charsOf(sx_QntFieldValue(&last, 0, 1)), U"x\u00e9");
    EXPECT_EQ(doublesOf(sx_QntFieldValue(&last, 1, 0)), (std::vector<double>{2, 3}));
    EXPECT_EQ(charsOf(sx_QntFieldValue(&last, 1, 1)), U"yz");
  }
}

TEST_P(Formats, CompressedFaultsAreRefusedWithTheirOffset) {
  const bool big = GetParam();
  const Bytes plain = plainTout(big); // 72 bytes
  const Bytes good = header(big) + compressed(plain, big);
  struct Case {
    const char *name;
    Bytes bytes;
    uint64_t limit;
    const char *message;
  };
  Bytes corrupt = good;
  corrupt[136 + 6] ^= 0xFF; // inside the deflate data
  Bytes cut = good;
  set32(cut, 132, 10, big); // only the first 10 bytes of the stream
  Bytes notMatrix = header(big) + compressed(element(DOUBLE, values<double>({1}, big), big), big);
  Bytes nested = header(big) + compressed(cell({1, 1}, "c", {compressed(plain, big)}, big), big);
  const Case cases[] = {
      {"limit one byte short", good, 71,
       "offset 128: inflated byte 0: compressed element inflates to 72 bytes, more than the "
       "limit of 71"},
      {"corrupt stream", corrupt, 0, nullptr},
      {"stream cut", cut, 0, nullptr},
      {"a double, not a matrix", notMatrix, 0,
       "offset 128: inflated byte 0: compressed element holds type 9, not a matrix"},
      {"compressed inside compressed", nested, 0,
       "offset 128: inflated byte 48: a compressed element inside a compressed element"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened(c.bytes, "*", c.limit);
    EXPECT_EQ(opened.status, 1);
    // Where a damaged stream stops depends on the compressed bytes.
    if (c.message)
      EXPECT_STREQ(opened.file.message, c.message);
    else
      EXPECT_EQ(std::string(opened.file.message).rfind("offset 128: inflated byte ", 0), 0u)
          << opened.file.message;
    EXPECT_EQ(opened.file.memory, nullptr);
  }
  Opened exact(good, "*", 72);
  EXPECT_EQ(exact.status, 0) << exact.file.message;

  // The strict mode reads a stream that holds more than its matrix to its end and verifies its
  // checksum there, far past the matrix.
  std::vector<double> more(100000);
  for (size_t i = 0; i < more.size(); ++i)
    more[i] = std::sin(static_cast<double>(i));
  Bytes twice = compressed(plain + doubleMatrix({100000, 1}, "more", more, big), big);
  twice[twice.size() - 1] ^= 0xFF;
  Opened checked(header(big) + twice, nullptr, 0, true);
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(std::string(checked.file.message).find("incorrect data check"), std::string::npos)
      << checked.file.message;
  EXPECT_NE(std::find_if(checked.notes.begin(), checked.notes.end(),
                         [](const std::string &n) {
                           return n.find("the compressed data holds more than one element") !=
                                  std::string::npos;
                         }),
            checked.notes.end());
}

TEST_P(Formats, CellsHoldEveryKindOfElement) {
  const bool big = GetParam();
  const Bytes inner = cell({1, 1}, "", {doubleMatrix({1, 1}, "", {9}, big)}, big);
  // Six different kinds of content in one 2x3 cell array, each a matrix with an empty name. The
  // last is a compressed element, allowed here because the cell around it is plain.
  const Bytes cells = cell(
      {2, 3}, "c",
      {doubleMatrix({1, 2}, "", {1, 2}, big), encodedText("", U"\u00e9t\u00e9", UTF16, big),
       structure({1, 1}, "", {"field"}, {doubleMatrix({1, 1}, "", {7}, big)}, big), inner,
       sparse(0, 2, 2, "", {1}, {0, 0, 1}, DOUBLE, values<double>({4}, big), big),
       compressed(numeric(9 | LOGICAL, {1, 2}, "", UINT8, values<uint8_t>({1, 0}, big), big), big)},
      big);
  // The variable behind the cell array shows that the reader ends at the right byte after all the
  // nested contents; one wrong length inside would make "after" unreadable.
  Opened opened(header(big) + cells + doubleMatrix({1, 1}, "after", {3}, big));
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  const QntMatrix *c = opened.at("c");
  EXPECT_EQ(c->arrayClass, QNT_CLASS_CELL);
  EXPECT_EQ(c->numElements, 6u);
  EXPECT_EQ(doublesOf(opened.at("c{1}")), (std::vector<double>{1, 2}));
  EXPECT_EQ(charsOf(opened.at("c{2}")), U"\u00e9t\u00e9");
  EXPECT_EQ(doublesOf(opened.at("c{3}.field")), (std::vector<double>{7}));
  EXPECT_EQ(doublesOf(opened.at("c{4}{1}")), (std::vector<double>{9}));
  // The one nonzero is in row 1 of column 1, counted from 0, so in column order it is element 1 *
  // 2 + 1 = 3.
  EXPECT_EQ(doublesOf(opened.at("c{5}")), (std::vector<double>{0, 0, 0, 4}));
  EXPECT_TRUE(opened.at("c{6}")->isLogical);
  EXPECT_EQ(doublesOf(opened.at("c{6}")), (std::vector<double>{1, 0}));
  // sx_QntCell counts from 0 and paths from 1, so index 5 is c{6}. Index 6 is past the end and
  // gives null.
  EXPECT_EQ(sx_QntCell(c, 5), opened.at("c{6}"));
  EXPECT_EQ(sx_QntCell(c, 6), nullptr);
  EXPECT_EQ(doublesOf(opened.at("after")), (std::vector<double>{3}));

  struct PathCase {
    const char *path;
    int32_t status;
    const char *message;
  };
  // Status 2 marks a path that cannot be parsed, status 1 a well-formed path that does not fit the
  // file. c{0} belongs to the first kind: it is refused as a path, whatever c holds.
  const PathCase faults[] = {
      {"c{7}", 1, "c has 6 elements, no element 7"},
      {"c{0}", 2, "malformed path \"c{0}\": indices start at 1"},
      {"c(1)", 1, "c is not a structure"},
      {"after{1}", 1, "after is not a cell array"},
      {"c{1", 2, "malformed path \"c{1\": expected a number and '}' after '{'"},
  };
  for (const PathCase &f : faults) {
    SCOPED_TRACE(f.path);
    const QntMatrix *found = nullptr;
    uint64_t element = 0;
    char message[QNT_MESSAGE_SIZE];
    EXPECT_EQ(sx_QntFindPath(&opened.file, f.path, &found, &element, message, sizeof message),
              f.status);
    EXPECT_STREQ(message, f.message);
  }
}

TEST_P(Formats, SparseRealComplexAndLogical) {
  const bool big = GetParam();
  // 3x4, nonzeros (1,1)=5, (3,1)=6, (2,4)=-7: rows 0 2 1, column starts 0 2 2 2 3.
  const Bytes bytes =
      header(big) +
      sparse(0, 3, 4, "s", {0, 2, 1}, {0, 2, 2, 2, 3}, DOUBLE, values<double>({5, 6, -7}, big),
             big) +
      sparse(COMPLEX, 2, 2, "z", {1, 0}, {0, 1, 2}, DOUBLE, values<double>({1, 2}, big), big,
             values<double>({-1, 0.5}, big)) +
      sparse(LOGICAL, 2, 3, "l", {1}, {0, 0, 1, 1}, UINT8, values<uint8_t>({1}, big), big) +
      sparse(0, 0, 0, "e", {}, {0}, DOUBLE, {}, big) +
      // Rows out of order within the column: still found.
      sparse(0, 3, 1, "u", {2, 0}, {0, 2}, DOUBLE, values<double>({8, 9}, big), big);
  // The nonzeros of column j are those from start j up to, but not including, start j + 1. For "s"
  // the starts 0 2 2 2 3 give column 0 two values, columns 1 and 2 none and column 3 the last one.
  // There is always one start more than columns, so the 0x0 matrix still has one.
  Opened opened(bytes);
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  const QntMatrix *s = opened.at("s");
  EXPECT_EQ(s->arrayClass, QNT_CLASS_SPARSE);
  EXPECT_EQ(dimsOf(s), (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(s->numNonzeros, 3u);
  EXPECT_EQ(doublesOf(s), (std::vector<double>{5, 0, 6, 0, 0, 0, 0, 0, 0, 0, -7, 0}));
  const QntMatrix *z = opened.at("z");
  EXPECT_TRUE(z->isComplex);
  // Rows 1 and 0 with starts 0 1 2 put the first value at row 1 of column 0 and the second at row
  // 0 of column 1, so in column order they are elements 1 and 2. The imaginary part uses the same
  // positions.
  EXPECT_EQ(doublesOf(z), (std::vector<double>{0, 1, 2, 0}));
  EXPECT_EQ(doublesOf(z, 1), (std::vector<double>{0, -1, 0.5, 0}));
  const QntMatrix *l = opened.at("l");
  EXPECT_TRUE(l->isLogical);
  EXPECT_EQ(doublesOf(l), (std::vector<double>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(opened.at("e")->numNonzeros, 0u);
  EXPECT_TRUE(s->rowsAscending);
  // Unsorted rows are accepted but flagged, since a lookup may not rely on their order. Value 8
  // belongs to row 2 and 9 to row 0, which reads back as 9, 0, 8.
  EXPECT_FALSE(opened.at("u")->rowsAscending);
  EXPECT_EQ(doublesOf(opened.at("u")), (std::vector<double>{9, 0, 8}));

  // Listed without values, the count comes from the array flags.
  Opened listed(bytes, nullptr);
  ASSERT_EQ(listed.status, 0);
  EXPECT_EQ(listed.file.matrices[0].numNonzeros, 3u);
  EXPECT_FALSE(listed.file.matrices[0].hasValues);

  struct Fault {
    const char *name;
    Bytes bytes;
    const char *message;
  };
  // Each offset points at the offending value or element. In the second case the row indices have
  // their tag at 176 and take 16 bytes, so the column starts have theirs at 192 and data from 200;
  // the third start is at 208. Row indices count from 0, so 2 is already too large for 2 rows.
  const Fault faults[] = {
      {"row index beyond the rows",
       header(big) + sparse(0, 2, 1, "s", {2}, {0, 1}, DOUBLE, values<double>({1}, big), big),
       "offset 180: row indices value 1 is 2, out of order or range"},
      {"column starts falling",
       header(big) +
           sparse(0, 2, 2, "s", {0, 1}, {0, 2, 1}, DOUBLE, values<double>({1, 2}, big), big),
       "offset 208: column starts value 3 is 1, out of order or range"},
      {"column starts too few",
       header(big) + sparse(0, 2, 3, "s", {0}, {0, 1}, DOUBLE, values<double>({1}, big), big),
       "offset 184: column starts must be an int32 element of 4 values, found type 5 of 8 "
       "bytes"},
      {"three dimensions", header(big) + matrixElement(matrixStart(5, {1, 1, 1}, "s", big), big),
       "offset 184: a sparse matrix has 2 dimensions, not 3"},
  };
  for (const Fault &f : faults) {
    SCOPED_TRACE(f.name);
    Opened bad(f.bytes);
    EXPECT_EQ(bad.status, 1);
    EXPECT_STREQ(bad.file.message, f.message);
  }
}

TEST_P(Formats, FlagBitsAndPaddingThatChangeNothingAreIgnored) {
  const bool big = GetParam();
  Bytes bytes =
      header(big) +
      numeric(6 | GLOBAL | 0x1000, {1, 2}, "g", DOUBLE, values<double>({1, 2}, big), big) +
      doubleMatrix({2, 1}, "abc", {3, 4}, big);
  // "abc": tag 200, flags 208, dims 224, name 240 (small form, padding byte 247); the small
  // form of "g"'s name has padding at 172..175 too.
  bytes[247] = 'A';
  bytes[175] = 0xFF;
  Opened opened(bytes);
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  EXPECT_FALSE(opened.at("g")->isLogical);
  EXPECT_FALSE(opened.at("g")->isComplex);
  EXPECT_EQ(doublesOf(opened.at("g")), (std::vector<double>{1, 2}));
  EXPECT_EQ(doublesOf(opened.at("abc")), (std::vector<double>{3, 4}));
}

TEST_P(Formats, UnsupportedClassesAreListedAndTheRestIsRead) {
  const bool big = GetParam();
  // Class 3 with the common start and more after it; class 17 with contents of its own.
  const Bytes object =
      matrixElement(matrixStart(3, {1, 1}, "obj", big) + element(INT8, Bytes().text("Klass"), big) +
                        element(DOUBLE, values<double>({1}, big), big),
                    big);
  // This one has nothing but a flags element and contents of its own, no dimensions or name, so
  // the reader must not look for them. That is why nDims is 0 below, while the class 3 matrix
  // keeps its name and its shape.
  const Bytes opaque = matrixElement(element(UINT32, values<uint32_t>({17, 0}, big), big) +
                                         element(INT8, Bytes().text("handle"), big),
                                     big);
  Opened opened(header(big) + doubleMatrix({1, 1}, "a", {1}, big) + object + opaque +
                doubleMatrix({1, 1}, "b", {2}, big));
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  ASSERT_EQ(opened.file.numVariables, 4u);
  const QntMatrix &obj = opened.file.matrices[1];
  EXPECT_FALSE(obj.isSupported);
  EXPECT_EQ(obj.arrayClass, 3);
  EXPECT_EQ(std::string(obj.name), "obj");
  EXPECT_EQ(dimsOf(&obj), (std::vector<uint32_t>{1, 1}));
  const QntMatrix &handle = opened.file.matrices[2];
  EXPECT_FALSE(handle.isSupported);
  EXPECT_EQ(handle.arrayClass, 17);
  EXPECT_EQ(handle.nDims, 0u);
  // Reaching "b" shows that both unsupported matrices were skipped by the length in their tags.
  EXPECT_EQ(doublesOf(opened.at("b")), (std::vector<double>{2}));
}

TEST_P(Formats, OnlyTheValuesAskedForAreRead) {
  const bool big = GetParam();
  const Bytes bytes =
      header(big) + mixedContents(big) + compressed(doubleMatrix({1, 3}, "c", {7, 8, 9}, big), big);
  for (const char *wanted : {"s", "s(2).a", "c"}) {
    SCOPED_TRACE(wanted);
    Opened opened(bytes, wanted);
    ASSERT_EQ(opened.status, 0) << opened.file.message;
    const std::string name(wanted, sx_QntPathNameLength(wanted));
    for (uint32_t i = 0; i < opened.file.numVariables; ++i) {
      const QntMatrix &v = opened.file.matrices[i];
      EXPECT_EQ(v.hasValues, name == v.name) << v.name;
      EXPECT_EQ(v.isPartial, name != v.name) << v.name;
    }
    // Shapes are known without the values.
    EXPECT_EQ(dimsOf(opened.at("tout")), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(opened.at("tout")->realData, nullptr);
  }
  Opened some(bytes, "s");
  EXPECT_EQ(doublesOf(some.at("s(2).a")), (std::vector<double>{2, 3}));
  EXPECT_EQ(charsOf(some.at("s(1).b")), U"x\u00e9");
  const QntMatrix *found = nullptr;
  uint64_t element = 0;
  char message[QNT_MESSAGE_SIZE];
  Opened other(bytes, "c");
  EXPECT_EQ(sx_QntFindPath(&other.file, "s(2).a", &found, &element, message, sizeof message), 1);
  EXPECT_STREQ(message, "the members of s were not read");

  // A compressed variable whose values are not read is inflated only as far as its head: a
  // damaged checksum at the end of its stream is seen by a read of its values and by the strict
  // mode, not by a listing nor by a print of another variable.
  std::vector<double> many(100000);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = std::sin(static_cast<double>(i));
  Bytes damaged = compressed(doubleMatrix({100000, 1}, "many", many, big), big);
  const size_t length = (damaged[big ? 7 : 4] | damaged[big ? 6 : 5] << 8 |
                         damaged[big ? 5 : 6] << 16 | damaged[big ? 4 : 7] << 24);
  damaged[8 + length - 1] ^= 0xFF; // the last byte of the checksum
  const Bytes withDamage = header(big) + damaged + doubleMatrix({1, 1}, "x", {5}, big);
  Opened print(withDamage, "x");
  EXPECT_EQ(print.status, 0) << print.file.message;
  EXPECT_EQ(doublesOf(print.at("x")), (std::vector<double>{5}));
  Opened listing(withDamage, nullptr);
  ASSERT_EQ(listing.status, 0) << listing.file.message;
  EXPECT_EQ(dimsOf(listing.at("many")), (std::vector<uint32_t>{100000, 1}));
  EXPECT_EQ(listing.at("many")->elementType, 9); // from the tag of the real part
  for (const bool strict : {false, true}) {
    Opened read(withDamage, strict ? nullptr : "many", 0, strict);
    EXPECT_EQ(read.status, 1);
    EXPECT_NE(std::string(read.file.message).find("incorrect data check"), std::string::npos)
        << read.file.message;
  }
}

class FormatFiles : public ScratchFiles {};

TEST_F(FormatFiles, APipeIsReadFrontToBack) {
  const bool big = true;
  const Bytes bytes = header(big) + mixedContents(big) +
                      compressed(doubleMatrix({1, 3}, "c", {7, 8, 9}, big), big) +
                      cell({1, 1}, "k", {textMatrix("", "q", big)}, big);
  QntFile file;
  QntOptions options{};
  options.values = "c";
  // Uses the one file and options by reference, so the second open below writes over the first;
  // the file has to be closed in between.
  const auto open = [&](const char *path) { return sx_QntOpen(path, &file, &options); };
  const int32_t status = readThroughPipe(bytes, open);
  ASSERT_EQ(status, 0) << file.message;
  // A pipe has no size to ask for, so this is the number of bytes read, and it proves that the
  // reader went on to the end after finding "c".
  EXPECT_EQ(file.size, bytes.size());
  ASSERT_EQ(file.numVariables, 4u);
  EXPECT_EQ(doublesOf(&file.matrices[2]), (std::vector<double>{7, 8, 9}));
  EXPECT_FALSE(file.matrices[0].hasValues);
  // The values of "k" were not asked for, but its shape is still known.
  EXPECT_EQ(file.matrices[3].numElements, 1u);
  sx_QntClose(&file);

  // A pipe cut inside an element.
  const int32_t cutStatus = readThroughPipe(Bytes(bytes.begin(), bytes.begin() + 150), open);
  EXPECT_EQ(cutStatus, 1);
  EXPECT_STREQ(file.message, "offset 150: the file ends inside an element");
}

// The strict mode: each deviation from the form this system writes, with its offset.
TEST(Check, EachDeviationIsReportedWithItsOffset) {
  const Bytes tout = header(false) + plainTout(false);
  // Gives a copy of the clean file with one 32-bit word replaced. Offset 144 is the first word of
  // the array flags: 128 for the header, 8 for the matrix tag and 8 for the tag of the flags
  // element; 148 is the second.
  auto patched32 = [&](size_t at, uint32_t value) { return patch32(tout, at, value); };
  const Bytes z = header(false) + compressed(plainTout(false), false);
  // Two bytes are enough for the length, because 72 bytes of input compress to far less than
  // 65536.
  const uint32_t zLength = static_cast<uint32_t>(z[132] | z[133] << 8);
  struct Case {
    const char *name;
    Bytes bytes;
    std::vector<std::string> notes;
  };
  // Each row changes one thing from a clean file and lists every note it must cause, in the order
  // they are reported. The cell row expects two, first the one for the cell array itself, then the
  // one for the name inside it.
  const Case cases[] = {
      {"clean", tout, {}},
      {"clean big-endian", header(true) + plainTout(true), {}},
      {"global bit",
       patched32(144, 6 | GLOBAL),
       {"offset 144: array flags 0x00000406 set the global bit"}},
      {"unknown bits",
       patched32(144, 0x1006),
       {"offset 144: array flags 0x00001006 hold unknown bits"}},
      {"second flags word",
       patched32(148, 3),
       {"offset 148: second word of the array flags is 3, not 0"}},
      {"small-form padding",
       patchByte(header(false) + doubleMatrix({2, 1}, "abc", {1, 2}, false), 175, 'A'),
       {"offset 175: padding byte is 0x41, not 0"}},
      // "touts" takes a normal name element: tag 168, characters 176..180, padding to 184.
      {"normal-form padding",
       patchByte(header(false) + doubleMatrix({2, 1}, "touts", {1, 2}, false), 183, 1),
       {"offset 183: padding byte is 0x01, not 0"}},
      {"narrow storage",
       header(false) + numeric(6, {2, 1}, "tout", UINT8, values<uint8_t>({1, 2}, false), false),
       {"offset 176: real part of a double array is stored as element type 2, not 9"}},
      {"compressed",
       z,
       {"offset 128: compressed element of " + std::to_string(zLength) + " bytes"}},
      // Field value tag 256: flags 264, dims 280, name 296.
      {"field value named otherwise",
       header(false) +
           structure({1, 1}, "s", {"f"}, {doubleMatrix({1, 1}, "d", {1}, false)}, false),
       {"offset 296: field value is named \"d\", not after its field \"f\""}},
      // The cell's tag 176: flags 184, dims 200, name 216.
      {"cell element with a name",
       header(false) + cell({1, 1}, "c", {doubleMatrix({1, 1}, "x", {1}, false)}, false),
       {"offset 144: cell arrays are not written by this system",
        "offset 216: cell element carries the name \"x\""}},
      {"duplicate names",
       tout + doubleMatrix({1, 1}, "tout", {3}, false),
       {"offset 200: a second variable named \"tout\""}},
      {"unsupported class", patched32(144, 17), {"offset 144: array class 17 is not read"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Opened opened(c.bytes, nullptr, 0, true);
    // A deviation is reported but does not stop the read, so the status stays 0 even for a class
    // that is not read.
    EXPECT_EQ(opened.status, 0) << opened.file.message;
    // The whole list is compared, so an extra note fails the case as surely as a missing one; the
    // clean rows expect none.
    EXPECT_EQ(opened.notes, c.notes);
  }
}

// A compressed element's byte count is exact and the next element follows it straight away.
// Zero bytes up to a multiple of 8 after one, which writers of the format do not put there,
// are refused with a message that says so, before another element and at the end alike.
TEST_P(Formats, PaddingAfterACompressedElementIsRefusedClearly) {
  const bool big = GetParam();
  const Bytes z = compressed(plainTout(big), big);
  // With a size that is already a multiple of 8, the next line would add 8 zero bytes, a whole
  // tag's worth, and no longer test padding.
  ASSERT_NE(z.size() % 8, 0u) << "the case needs a stream that does not end on 8 bytes";
  // As many zeros as reach the next multiple of 8: a compressed element of 77 bytes would get 8 -
  // 77 % 8 = 3.
  const Bytes padding = cut(Bytes{0, 0, 0, 0, 0, 0, 0, 0}, 8 - z.size() % 8);
  const size_t end = 128 + z.size();
  const std::string message = "offset " + std::to_string(end) +
                              ": padding after the compressed element that ends here; the next "
                              "element follows a compressed one without padding";
  for (const Bytes &bytes : {header(big) + z + padding + doubleMatrix({1, 1}, "x", {1}, big),
                             header(big) + z + padding}) {
    Opened opened(bytes, "*");
    EXPECT_EQ(opened.status, 1);
    EXPECT_EQ(std::string(opened.file.message), message);
  }
  // Unpadded, the same elements read.
  Opened unpadded(header(big) + z + doubleMatrix({1, 1}, "x", {1}, big) + z);
  ASSERT_EQ(unpadded.status, 0) << unpadded.file.message;
  EXPECT_EQ(doublesOf(unpadded.at("x")), (std::vector<double>{1}));
  ASSERT_EQ(unpadded.file.numVariables, 3u);
  // The second element starts right where the first stream ends, at an offset that is no multiple
  // of 8, so the reader may not round up after a compressed element.
  EXPECT_EQ(unpadded.file.elements[1].offset, end);
}

// A compressed element inside a plain variable (here a structure's field value) leaves that
// variable a plain one: listed as not compressed, and zero bytes after it are not told as the
// padding after a compressed element.
TEST_P(Formats, OnlyATopLevelCompressedElementMakesAVariableCompressed) {
  const bool big = GetParam();
  const Bytes z = compressed(plainTout(big), big);
  ASSERT_NE(z.size() % 8, 0u) << "the case needs a stream that does not end on 8 bytes";
  // Values that do not compress to less than the smallest matrix a field can hold.
  std::vector<double> values;
  for (int i = 1; i <= 8; ++i)
    values.push_back(1.0 / i);
  const Bytes s =
      structure({1, 1}, "s", {"f"}, {compressed(doubleMatrix({8, 1}, "f", values, big), big)}, big);
  const Bytes x = doubleMatrix({1, 1}, "x", {1}, big);
  Opened opened(header(big) + z + s + x);
  ASSERT_EQ(opened.status, 0) << opened.file.message;
  ASSERT_EQ(opened.file.numVariables, 3u);
  EXPECT_EQ(doublesOf(opened.at("s.f")), values);
  EXPECT_TRUE(opened.file.elements[0].compressed);
  EXPECT_FALSE(opened.file.elements[1].compressed);
  EXPECT_FALSE(opened.file.elements[2].compressed);

  // The structure starts where the stream ends, off a multiple of 8, and takes whole 8-byte
  // units: zero bytes up to a multiple of 8 after it are no element, and no padding either.
  const size_t end = 128 + z.size() + s.size();
  ASSERT_NE(end % 8, 0u);
  const Bytes zeros = cut(Bytes{0, 0, 0, 0, 0, 0, 0, 0}, 8 - end % 8);
  Opened padded(header(big) + z + s + zeros + x);
  EXPECT_EQ(padded.status, 1);
  const std::string message = padded.file.message;
  EXPECT_EQ(message.rfind("offset " + std::to_string(end) + ": ", 0), 0u) << message;
  EXPECT_EQ(message.find("padding after the compressed element"), std::string::npos) << message;
}

} // namespace
