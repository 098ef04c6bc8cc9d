// How far the reader reads past what writers declare, and how far one fault reaches: a declared
// size as an upper bound inside a compressed element, bytes missing told from bytes left over,
// UTF-16 surrogates paired along the rows (lone ones noted), and a malformed variable passed
// while faults that leave no way to the next one still end the walk, after what came before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compressed.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// "tout", a 2x1 double: after the header its tag is at 128, its values at 184..200.
Bytes toutMatrix() {
  return doubleMatrix({2, 1}, "tout", {1.5, -2.25}, false);
}
Bytes tout() {
  return header(false) + toutMatrix();
}

std::vector<std::string> notes;
void collect(void *, const char *message) {
  notes.push_back(message);
}

// An open of bytes with the strict mode's notes collected; keep, values and passMalformed as
// given.
struct Walk {
  QntFile file{};
  int32_t status;
  Walk(const Bytes &bytes, uint8_t keep, const char *values, bool pass) {
    notes.clear();
    QntOptions options{};
    options.note = collect;
    options.keep = keep;
    options.values = values;
    options.passMalformed = pass;
    status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
  }
  ~Walk() { sx_QntClose(&file); }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;
};

// The streamed listing of bytes with passMalformed set: its output, status and message.
struct Listed {
  int32_t status;
  std::string out;
  std::string message;
};
Listed listWithPass(const Bytes &bytes) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  QntOptions options{};
  options.passMalformed = 1;
  QntFile file{};
  Listed listed;
  listed.status = sx_QntListBytes(bytes.data(), bytes.size(), out, &options, &file);
  std::fclose(out);
  listed.out.assign(text, size);
  std::free(text);
  listed.message = file.message;
  return listed;
}

class Tolerance : public ScratchFiles {
protected:
  // The message of an open of bytes through a pipe, or "" when it succeeds.
  std::string pipedMessage(const Bytes &bytes) {
    QntFile file{};
    const int32_t status =
        readThroughPipe(bytes, [&](const char *path) { return sx_QntOpen(path, &file, nullptr); });
    const std::string message = status == 0 ? "" : file.message;
    sx_QntClose(&file);
    return message;
  }
};

// Outside compressed elements the tag decides: bytes that are not there are missing (through a
// pipe, where the size is not known first) and bytes that are there are left over.
TEST_F(Tolerance, BytesMissingAreToldFromBytesLeftOver) {
  const Bytes longer = patch32(tout(), 132, 72); // 8 bytes more than the matrix holds
  Bytes padded = longer;
  padded.zeros(8);
  const Parsed file(longer);
  EXPECT_STREQ(file.file.message,
               "offset 128: element of 72 bytes runs past the end of the file (64 bytes left)");
  EXPECT_EQ(pipedMessage(longer),
            "offset 200: 8 bytes missing before the declared end of the matrix at offset 128");
  const Parsed leftOver(padded);
  EXPECT_STREQ(leftOver.file.message,
               "offset 200: 8 bytes left over at the end of the matrix at offset 128");
  EXPECT_EQ(pipedMessage(padded),
            "offset 200: 8 bytes left over at the end of the matrix at offset 128");
}

// In a compressed element: s {a: 1x1 double, b: text "hello" stored as UTF-8}. Inflated, s's
// tag is at 0, its field names end at 192, a takes 192..256 and b 256..320 (its text's data at
// 312, padded to 320).
Bytes helloStructure(bool declareMore, bool dropB) {
  Bytes b = numeric(CHAR_FLAGS, {1, 5}, "b", UTF8, Bytes::inOrder(false).text("hello"), false);
  if (declareMore) set32(b, 4, 64, false); // 56 bytes after the tag, 64 declared
  const Bytes a = doubleMatrix({1, 1}, "a", {3}, false);
  Bytes s = matrixElement(matrixStart(STRUCT_FLAGS, {1, 1}, "s", false) +
                              fieldNames({"a", "b"}, false) + a + (dropB ? Bytes{} : b),
                          false);
  set32(s, 4, 312 + (declareMore ? 8 : 0), false); // 320 with b, as written
  return s;
}

TEST(ToleranceCompressed, AMatrixEndingWithTheInflatedDataBeforeItsDeclaredEndIsRead) {
  const Bytes bytes = header(false) + compressed(helloStructure(true, false), false) + toutMatrix();
  const Walk walk(bytes, QNT_KEEP_EVERY, "*", false);
  ASSERT_EQ(walk.status, 0) << walk.file.message;
  EXPECT_EQ(textOf(findPath(walk.file, "s.b")), "hello");
  EXPECT_EQ(doublesOf(findPath(walk.file, "tout")), (std::vector<double>{1.5, -2.25}));
  // Both b and s declare 8 bytes more than the inflated data hold.
  const std::vector<std::string> shortfalls = {
      "offset 128: inflated byte 320: the matrix at offset 256 declares 8 bytes more than it "
      "holds",
      "offset 128: inflated byte 320: the matrix at offset 0 declares 8 bytes more than it "
      "holds"};
  std::vector<std::string> found;
  for (const std::string &n : notes)
    if (n.find("declares") != std::string::npos) found.push_back(n);
  EXPECT_EQ(found, shortfalls);

  // The same bytes outside a compressed element: the tag of s runs past the file.
  const Parsed plain(header(false) + helloStructure(true, false));
  EXPECT_STREQ(plain.file.message,
               "offset 128: element of 320 bytes runs past the end of the file (312 bytes left)");
}

// A member missing where the inflated data end is a malformed variable: refused, or passed
// with its reason, the next variable read.
TEST(ToleranceCompressed, AMemberMissingBeforeTheDeclaredEndMakesTheVariableMalformed) {
  const Bytes bytes = header(false) + compressed(helloStructure(false, true), false) + toutMatrix();
  const std::string reason =
      "offset 128: inflated byte 256: 64 bytes missing before the declared end of the matrix at "
      "offset 0";
  const Walk refused(bytes, QNT_KEEP_EVERY, "*", false);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.file.message, reason);

  const Walk passed(bytes, QNT_KEEP_EVERY, "*", true);
  ASSERT_EQ(passed.status, 0) << passed.file.message;
  EXPECT_EQ(passed.file.numMalformed, 1u);
  ASSERT_EQ(passed.file.numVariables, 2u);
  const QntMatrix &s = passed.file.matrices[0];
  ASSERT_NE(s.malformed, nullptr);
  EXPECT_EQ(std::string(s.malformed), reason);
  EXPECT_EQ(nameOf(s), "s");
  EXPECT_EQ(s.arrayClass, QNT_CLASS_STRUCT);
  EXPECT_EQ(dimsOf(s), (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(s.numFields, 0u);
  EXPECT_EQ(s.fieldValues, nullptr);
  EXPECT_EQ(passed.file.elements[0].offset, 128u);
  EXPECT_EQ(doublesOf(passed.file.matrices[1]), (std::vector<double>{1.5, -2.25}));
  EXPECT_EQ(notes.back(), reason); // the strict mode's note
  // No path leads into it; its reason says why.
  const QntMatrix *found = nullptr;
  uint64_t element = 0;
  char message[QNT_MESSAGE_SIZE];
  for (const char *path : {"s", "s.a"}) {
    EXPECT_EQ(sx_QntFindPath(&passed.file, path, &found, &element, message, sizeof message),
              QNT_PATH_NOT_IN_FILE);
    EXPECT_EQ(message, reason);
  }
}

// Faults that leave no way to the next variable end the walk, passMalformed or not, and a
// listing shows what came before them.
TEST(TolerancePass, FaultsThatLeaveNoWayOnStillEndTheWalk) {
  const Bytes one = doubleMatrix({1, 1}, "one", {1}, false); // 128..192
  const Bytes two = doubleMatrix({1, 1}, "two", {2}, false); // 56 bytes after its tag
  const Bytes three = doubleMatrix({1, 1}, "three", {3}, false);
  Bytes brokenStream = header(false) + one + compressed(two, false) + three;
  brokenStream[192 + 8] = 0; // the zlib header's first byte
  const struct {
    const char *name;
    Bytes bytes;
    const char *message;
  } cases[] = {
      {"unknown top-level type", patch32(header(false) + one + two + three, 192, 99),
       "offset 192: unknown element type 99"},
      {"top-level element not a matrix",
       header(false) + one + element(DOUBLE, doubles({2}, false), false) + three,
       "offset 192: top-level element of type 9 is not a matrix"},
      {"cut file", cut(header(false) + one + two + three, 208),
       "offset 192: element of 56 bytes runs past the end of the file (8 bytes left)"},
      {"broken compressed stream", brokenStream,
       "offset 192: inflated byte 0: incorrect header check"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk(c.bytes, QNT_KEEP_EVERY, "*", true);
    EXPECT_EQ(walk.status, 1);
    EXPECT_EQ(walk.file.message, std::string(c.message));
    const Listed listed = listWithPass(c.bytes);
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.message, c.message);
    EXPECT_EQ(listed.out, "one  double  1x1\n");
  }
}

// Malformed variables one after the other, each listed once on its own line with what is known
// of it, whether its fault comes before its shape is known or after members were listed.
TEST(TolerancePass, EachMalformedVariableIsListedOnceInItsPlace) {
  const Bytes bytes =
      header(false) + patch32(doubleMatrix({1, 1}, "a", {1}, false), 32, 0xFFFFFFFF) +
      structure({1, 1}, "s", {"f", "g"},
                {doubleMatrix({1, 1}, "f", {1}, false),
                 numeric(DOUBLE_FLAGS, {1, 2}, "g", DOUBLE, doubles({1}, false), false)},
                false) +
      doubleMatrix({1, 1}, "longer_name", {2}, false);
  // a: tag 128, its first dimension at 160, before its name; s at 192: its field names end at
  // 384, f takes 384..448, g's real part is at 448 + 48.
  const Listed listed = listWithPass(bytes);
  EXPECT_EQ(listed.status, 0) << listed.message;
  EXPECT_EQ(listed.out, std::string(11, ' ') +
                            "  double  -  malformed: offset 160: dimension 1 is negative "
                            "(-1)\n"
                            "s            struct  1x1  malformed: offset 496: real part "
                            "holds 8 bytes, dimensions call for 2 values of 8 bytes\n"
                            "longer_name  double  1x1\n");
  const Walk walk(bytes, QNT_KEEP_NONE, nullptr, true);
  EXPECT_EQ(walk.status, 0);
  EXPECT_EQ(walk.file.numMalformed, 2u);
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "offset 160: dimension 1 is negative (-1)",
                       "offset 496: real part holds 8 bytes, dimensions call for 2 values of 8 "
                       "bytes"}));
}

// Character values from 16-bit units, paired along the rows; the offset of each element's data
// follows from its dimensions (128 + tag 8 + flags 16 + dimensions + name "u" 8 + tag).
TEST(ToleranceText, SurrogatesPairAlongTheRowsOfEachPage) {
  struct Case {
    const char *name;
    std::vector<int32_t> dims;
    std::vector<uint16_t> units; // column-major
    std::u32string expected;
    int64_t loneUnit; // the first lone surrogate's index, -1: none
  };
  const std::vector<Case> cases = {
      {"a pair", {1, 2}, {0xD83D, 0xDE00}, {0x1F600, 0xDE00}, -1},
      {"low before high", {1, 2}, {0xDE00, 0xD83D}, {0xFFFD, 0xFFFD}, 0},
      {"a pair in the first row",
       {2, 2},
       {0xD83D, 'a', 0xDE00, 'b'},
       {0x1F600, 'a', 0xDE00, 'b'},
       -1},
      {"a pair in the second row",
       {2, 2},
       {'a', 0xD83D, 'b', 0xDE00},
       {'a', 0x1F600, 'b', 0xDE00},
       -1},
      {"no pair across rows", {2, 1}, {0xD83D, 0xDE00}, {0xFFFD, 0xFFFD}, 0},
      {"a high in the last column", {1, 3}, {'a', 'b', 0xD83D}, {'a', 'b', 0xFFFD}, 2},
      {"no pair across pages", {1, 1, 2}, {0xD83D, 0xDE00}, {0xFFFD, 0xFFFD}, 0},
      {"a pair on page 1, a lone high on page 2",
       {1, 2, 2},
       {0xD83D, 0xDE00, 0xD83D, 'x'},
       {0x1F600, 0xDE00, 0xFFFD, 'x'},
       2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = header(false) + numeric(CHAR_FLAGS, c.dims, "u", UINT16,
                                                values<uint16_t>(c.units, false), false);
    const size_t dimsRoom = 8 + (4 * c.dims.size() + 7) / 8 * 8;
    const size_t data = 128 + 8 + 16 + dimsRoom + 8 + (c.units.size() * 2 <= 4 ? 4 : 8);
    const std::vector<std::string> lone =
        c.loneUnit < 0
            ? std::vector<std::string>{}
            : std::vector<std::string>{"offset " + std::to_string(data + 2 * c.loneUnit) +
                                       ": real part holds a lone surrogate 0x" +
                                       (c.units[c.loneUnit] == 0xDE00 ? "DE00" : "D83D")};
    const Walk kept(bytes, QNT_KEEP_EVERY, "*", false);
    ASSERT_EQ(kept.status, 0) << kept.file.message;
    EXPECT_EQ(charsOf(kept.file.matrices[0]), c.expected);
    EXPECT_EQ(notes, lone);
    const Walk checked(bytes, QNT_KEEP_NONE, nullptr, false);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(notes, lone);
  }
}

// Many pairs waiting at once: a 10000 x 2 x 2 array whose first column holds high surrogates
// and second column low ones, on both pages, but the last row of page 2, whose low is 'x'.
TEST(ToleranceText, ManyPairsWaitingAtOnceArePairedInOrder) {
  const uint32_t rows = 10000;
  std::vector<uint16_t> units;
  std::u32string expected;
  for (uint32_t page = 0; page < 2; ++page)
    for (uint32_t column = 0; column < 2; ++column)
      for (uint32_t r = 0; r < rows; ++r) {
        const bool odd = page == 1 && r == rows - 1;
        const uint16_t high = static_cast<uint16_t>(0xD800 + r % 1024);
        const uint16_t low = static_cast<uint16_t>(0xDC00 + r % 1024);
        units.push_back(column == 0 ? high : odd ? uint16_t{'x'} : low);
        expected.push_back(column == 0 ? (odd ? 0xFFFD : 0x10000 + (r % 1024) * 1024 + r % 1024)
                           : odd       ? U'x'
                                       : low);
      }
  const Bytes bytes = header(false) + numeric(CHAR_FLAGS, {int32_t(rows), 2, 2}, "u", UINT16,
                                              values<uint16_t>(units, false), false);
  // Data at 128 + 8 + 16 + 24 + 8 + 8; the lone unit is the last of page 2's first column.
  const std::string lone = "offset " + std::to_string(192 + 2 * (3 * rows - 1)) +
                           ": real part holds a lone surrogate 0x" + "DB0F";
  const Walk kept(bytes, QNT_KEEP_EVERY, "*", false);
  ASSERT_EQ(kept.status, 0) << kept.file.message;
  EXPECT_EQ(charsOf(kept.file.matrices[0]), expected);
  EXPECT_EQ(notes, std::vector<std::string>{lone});
  const Walk checked(bytes, QNT_KEEP_NONE, nullptr, false);
  EXPECT_EQ(checked.status, 0) << checked.file.message;
  EXPECT_EQ(notes, std::vector<std::string>{lone});
}

} // namespace

namespace {

// Under the sanitizers: with malformed variables passed, every cut and every corrupted byte of
// a file of sound, malformed, compressed and surrogate-holding variables is read or refused
// cleanly, and what was read lists and prints without reading outside it.
TEST(TolerancePass, EveryCutAndCorruptedByteIsReadOrRefusedCleanly) {
  const Bytes pairs = numeric(CHAR_FLAGS, {2, 2}, "u", UINT16,
                              values<uint16_t>({0xD83D, 'a', 0xDE00, 0xDC00}, false), false);
  const Bytes bad = structure(
      {1, 1}, "s", {"f", "g"},
      {doubleMatrix({1, 1}, "f", {1}, false), doubleMatrix({-1, 1}, "g", {}, false)}, false);
  const Bytes whole = header(false) + pairs + compressed(helloStructure(true, false), false) + bad +
                      compressed(pairs, false) + toutMatrix();
  FILE *sink = std::fopen("/dev/null", "w");
  const auto read = [&](const Bytes &bytes) {
    QntOptions options{};
    options.values = "*";
    options.passMalformed = 1;
    QntFile file{};
    if (sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options) == 0) {
      uint64_t malformed = 0;
      for (uint32_t i = 0; i < file.numVariables; ++i) {
        const QntMatrix &m = file.matrices[i];
        malformed += m.malformed != nullptr;
        sx_QntPrint(&m, QNT_WHOLE, "v", sink);
        for (uint64_t k = 0; k < m.numElements && m.hasValues; ++k)
          sx_QntGetBits(&m, 0, k);
      }
      EXPECT_EQ(malformed, file.numMalformed);
      sx_QntList(&file, sink);
      sx_QntClose(&file);
    } else {
      EXPECT_EQ(std::string(file.message).rfind("offset ", 0), 0u) << file.message;
    }
    QntFile listed{};
    options.values = nullptr;
    if (sx_QntListBytes(bytes.data(), bytes.size(), sink, &options, &listed) != 0) {
      EXPECT_EQ(std::string(listed.message).rfind("offset ", 0), 0u) << listed.message;
    }
  };
  read(whole);
  for (size_t length = 0; length < whole.size(); ++length)
    read(cut(whole, length));
  for (size_t at = 0; at < whole.size(); ++at)
    for (uint8_t flip : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
      Bytes bytes = whole;
      bytes[at] ^= flip;
      read(bytes);
    }
  std::fclose(sink);
}

} // namespace

namespace {

// A cell array whose dimensions claim 2^62 cells and whose cells were not read (malformed: they
// cannot fit; partial: another variable was asked for) lists as one line, at once.
TEST(TolerancePass, ACellArrayWithoutItsCellsListsAsOneLine) {
  const Bytes bytes = header(false) + cell({0x7FFFFFFF, 0x7FFFFFFF}, "c", {}, false) + toutMatrix();
  for (const char *values : {"*", "tout"}) {
    SCOPED_TRACE(values);
    QntOptions options{};
    options.values = values;
    options.passMalformed = 1;
    QntFile file{};
    ASSERT_EQ(sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options), 0) << file.message;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    sx_QntList(&file, out);
    std::fclose(out);
    const std::string listed(text, size);
    std::free(text);
    EXPECT_EQ(listed.substr(0, listed.find('\n')).rfind("c     cell    2147483647x2147483647", 0),
              0u)
        << listed;
    EXPECT_EQ(listed.substr(listed.find('\n') + 1), "tout  double  2x1\n");
    sx_QntClose(&file);
  }
}

} // namespace
