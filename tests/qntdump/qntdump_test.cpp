// qntdump, run as a program: the listing, printing values and CSV, usage errors, unreadable
// and malformed files, missing variables, and a failing standard output, with exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <unistd.h>

#include "qntdump/qntshow.h"
#include "qntread/compressed.h"
#include "qntread/scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

class Qntdump : public QntdumpRun {};

// A run's file as this program writes it: sx_tout, 251 x 1 doubles, 2200 bytes.
Bytes protomodFile() {
  const std::string file = runFile();
  return Bytes(file.begin(), file.end());
}

Bytes mixedFile() {
  const Bytes signals =
      structure({1, 2}, "signals", {"values", "dimensions", "label"},
                {doubleMatrix({3, 1}, "values", {1, 2, 3}, false),
                 doubleMatrix({1, 1}, "dimensions", {1}, false), textMatrix("label", "a", false),
                 doubleMatrix({2, 3}, "values", {1, 2, 3, 4, 5, 6}, false),
                 doubleMatrix({1, 1}, "dimensions", {3}, false), textMatrix("label", "", false)},
                false);
  return header(false) + doubleMatrix({3, 1}, "sx_tout", {0, 0.5, 1}, false) +
         structure({1, 1}, "sx_xout", {"time", "signals", "blockName"},
                   {doubleMatrix({3, 1}, "time", {0, 0.5, 1}, false), signals,
                    textMatrix("blockName", "Model/Out", false)},
                   false) +
         numeric(9 | LOGICAL, {3, 1}, "flag", UINT8, values<uint8_t>({1, 0, 1}, false), false) +
         numeric(6 | COMPLEX, {2, 1}, "z", DOUBLE, values<double>({1, 3}, false), false,
                 values<double>({2, -4}, false)) +
         doubleMatrix({2, 2, 2}, "cube", {1, 2, 3, 4, 5, 6, 7, 8}, false);
}

// One listing line: the name column padded to width, the class column to 6.
std::string row(size_t width, const std::string &label, const std::string &arrayClass,
                const std::string &rest) {
  return label + std::string(width - label.size(), ' ') + "  " + arrayClass +
         std::string(6 - arrayClass.size(), ' ') + "  " + rest + "\n";
}

TEST_F(Qntdump, ListsTheRunsFile) {
  const Bytes bytes = protomodFile();
  ASSERT_EQ(bytes.size(), 2200u);
  write("protomod.qnt", bytes);
  const QntdumpResult r = run("protomod.qnt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sx_tout  double  251x1\n");
  EXPECT_EQ(r.err, "");
}

// The file the program itself leaves, end to end: run protomod, then list and print it.
TEST_F(Qntdump, ReadsTheFileTheProgramLeaves) {
  ASSERT_EQ(runProgram(), 0);
  QntdumpResult r = run("protomod.qnt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "sx_tout  double  251x1\n");
  r = run("--csv protomod.qnt sx_tout");
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (int k = 0; k <= 250; ++k) {
    char line[40];
    double shortest = 0; // the tool prints the shortest text that reads back exactly
    for (int digits = 1; digits <= 17; ++digits) {
      std::snprintf(line, sizeof line, "%.*g\n", digits, k * 0.0001);
      if (std::sscanf(line, "%lf", &shortest) == 1 && shortest == k * 0.0001) break;
    }
    expected += line;
  }
  EXPECT_EQ(r.out, expected);
}

TEST_F(Qntdump, ListsStructureFieldsIndentedUnderTheirStructure) {
  write("mixed.qnt", mixedFile());
  const QntdumpResult r = run("mixed.qnt");
  EXPECT_EQ(r.status, 0);
  // The widest label is "    (1).dimensions": 4 + 14 = 18 characters.
  const size_t w = 18;
  EXPECT_EQ(r.out,
            row(w, "sx_tout", "double", "3x1") + row(w, "sx_xout", "struct", "1x1") +
                row(w, "  time", "double", "3x1") + row(w, "  signals", "struct", "1x2") +
                row(w, "    (1).values", "double", "3x1") +
                row(w, "    (1).dimensions", "double", "1x1") +
                row(w, "    (1).label", "char", "1x1") + row(w, "    (2).values", "double", "2x3") +
                row(w, "    (2).dimensions", "double", "1x1") +
                row(w, "    (2).label", "char", "0x0") + row(w, "  blockName", "char", "1x9") +
                row(w, "flag", "uint8", "3x1  logical") + row(w, "z", "double", "2x1  complex") +
                row(w, "cube", "double", "2x2x2"));
  EXPECT_EQ(r.err, "");
}

TEST_F(Qntdump, PrintsValuesAndCsv) {
  write("mixed.qnt", mixedFile());
  const std::vector<Printed> cases = {
      {"mixed.qnt sx_tout", "sx_tout  double  3x1\n0\n0.5\n1\n"},
      {"mixed.qnt 'sx_xout.signals(2).values'",
       "sx_xout.signals(2).values  double  2x3\n1  3  5\n2  4  6\n"},
      {"mixed.qnt sx_xout.blockName", "sx_xout.blockName  char    1x9\nModel/Out\n"},
      {"mixed.qnt flag", "flag  uint8   3x1  logical\n1\n0\n1\n"},
      {"mixed.qnt z", "z  double  2x1  complex\n1+2i\n3-4i\n"},
      {"mixed.qnt cube", "cube  double  2x2x2\n(:,:,1)\n1  3\n2  4\n\n(:,:,2)\n5  7\n6  8\n"},
      {"mixed.qnt 'sx_xout.signals(2)'",
       row(18, "sx_xout.signals(2)", "struct", "1x1") + row(18, "  (2).values", "double", "2x3") +
           row(18, "  (2).dimensions", "double", "1x1") + row(18, "  (2).label", "char", "0x0")},
      {"--csv mixed.qnt 'sx_xout.signals(2).values'", "1,3,5\n2,4,6\n"},
      {"mixed.qnt --csv sx_tout", "0\n0.5\n1\n"},
      {"--csv mixed.qnt z", "1,2\n3,-4\n"},
      {"--csv mixed.qnt cube", "1,2,3,4\n5,6,7,8\n"},
      // A matrix that is not sparse is written in full either way.
      {"--csv --dense mixed.qnt cube", "1,2,3,4\n5,6,7,8\n"},
  };
  expectPrints(cases);
}

TEST_F(Qntdump, RefusesWithExitStatusAndMessage) {
  write("mixed.qnt", mixedFile());
  write("empty.qnt", {});
  write("cut.qnt", cut(protomodFile(), 300));
  expectRefusals({
      {"", 2, "qntdump: no FILE given\n" + tryHelp},
      {"--bogus mixed.qnt", 2, "qntdump: unknown option --bogus\n" + tryHelp},
      {"mixed.qnt a b", 2, "qntdump: too many arguments: b\n" + tryHelp},
      {"--csv mixed.qnt", 2, "qntdump: --csv needs a variable NAME\n" + tryHelp},
      {"missing.qnt", 1, "qntdump: missing.qnt: cannot open: No such file or directory\n"},
      {"empty.qnt", 1,
       "qntdump: empty.qnt: offset 0: file of 0 bytes is shorter than the 128-byte header\n"},
      // 251 doubles: a matrix of 2064 bytes, of which a 300-byte file holds 164 after its tag.
      {"cut.qnt sx_tout", 1,
       "qntdump: cut.qnt: offset 128: element of 2064 bytes runs past the end of the file (164 "
       "bytes left)\n"},
      {"mixed.qnt nope", 1, "qntdump: mixed.qnt: no variable nope in the file\n"},
      // An endless input: the header is checked before anything more is read.
      {"/dev/zero", 1,
       "qntdump: /dev/zero: offset 126: not a Level-5 array file: byte-order mark is 00 00, not "
       "\"IM\" or \"MI\"\n"},
      {"mixed.qnt sx_xout.signals.values", 1,
       "qntdump: mixed.qnt: sx_xout.signals has 2 elements; name one, as in "
       "sx_xout.signals(1)\n"},
      {"mixed.qnt 'sx_xout.signals(3)'", 1,
       "qntdump: mixed.qnt: sx_xout.signals has 2 elements, no element 3\n"},
      {"mixed.qnt sx_xout.", 2,
       "qntdump: mixed.qnt: malformed path \"sx_xout.\": expected a field name after '.'\n"},
      {"--csv mixed.qnt sx_xout.blockName", 1,
       "qntdump: --csv needs a numeric matrix; sx_xout.blockName is a char array\n"},
      {"--csv mixed.qnt sx_xout", 1,
       "qntdump: --csv needs a numeric matrix; sx_xout is a struct array\n"},
      {"--csv mixed.qnt 'sx_xout.signals(1)'", 1,
       "qntdump: --csv needs a numeric matrix; sx_xout.signals(1) is a structure element\n"},
      {"--dense mixed.qnt z", 2, "qntdump: --dense goes with --csv\n" + tryHelp},
      {"--svg --dense mixed.qnt z", 2, "qntdump: --dense goes with --csv\n" + tryHelp},
  });
}

TEST_F(Qntdump, HelpGoesToStandardOutput) {
  const QntdumpResult r = run("--help ignored arguments");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: qntdump [--csv [--dense]] FILE [NAME]\n"
                        "       qntdump --svg [--time TIME] [--size WxH] FILE NAME > plot.svg\n"
                        "       qntdump --check FILE\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("--csv"), std::string::npos);
  // The one rule of the exit status, as the runs above follow it.
  const size_t rule = r.out.find("Exit status: 0 on success; 1 for a file or variable that cannot"
                                 " be shown");
  EXPECT_NE(rule, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 for a malformed command line", rule), std::string::npos) << r.out;
  // What a listing cannot see in a compressed variable (run below).
  EXPECT_NE(r.out.find("is found by --check and\nby printing the variable, not by the listing."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST_F(Qntdump, FailingStandardOutputIsAnErrorForEveryCommand) {
  write("protomod.qnt", protomodFile());
  write("mixed.qnt", mixedFile());
  Bytes deviant = protomodFile();
  deviant[144 + 1] = 0x04; // the global bit: one line of --check
  write("deviant.qnt", deviant);
  ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  for (const char *arguments : {"protomod.qnt sx_tout", "protomod.qnt", "--csv mixed.qnt z",
                                "--help", "--check deviant.qnt", "mixed.qnt sx_xout"}) {
    SCOPED_TRACE(arguments);
    const QntdumpResult r = run(arguments, "full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qntdump: writing the output: No space left on device\n");
  }
}

// A path-lookup message that quotes a long path twice arrives whole.
TEST_F(Qntdump, LongPathMessagesAreNotCut) {
  const std::string name(120, 'v');
  write("long.qnt", header(false) + structure({1, 2}, name, {"signals"},
                                              {doubleMatrix({1, 1}, "signals", {1}, false),
                                               doubleMatrix({1, 1}, "signals", {2}, false)},
                                              false));
  const QntdumpResult r = run("long.qnt " + name + ".signals");
  const std::string message = name + " has 2 elements; name one, as in " + name + "(1)";
  ASSERT_GT(message.size(), 135u + 64u);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qntdump: long.qnt: " + message + "\n");
}

Bytes otherWritersFile(bool big) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  return header(big) +
         cell({1, 2}, "c",
              {doubleMatrix({1, 1}, "", {5}, big),
               structure({1, 1}, "", {"f"}, {encodedText("", U"\u00e9", UTF8, big)}, big)},
              big) +
         sparse(0, 3, 4, "sp", {0, 2, 1}, {0, 2, 2, 2, 3}, DOUBLE, values<double>({5, 6, -7}, big),
                big) +
         compressed(encodedText("word", U"gr\u00fc\u00dfe \U0001F600", UTF16, big), big) +
         // Control characters and a backslash in a name and in text.
         textMatrix("e\x1b[1m\nx", "a\x1b\\b\n", big) +
         numeric(6 | COMPLEX, {3, 1}, "z", DOUBLE, values<double>({nan, inf, 1}, big), big,
                 values<double>({std::copysign(nan, -1.0), -inf, -nan}, big)) +
         numeric(7, {1, 2}, "f", SINGLE,
                 values<float>({-std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::infinity()},
                               big),
                 big) +
         numeric(6, {1, 2}, "narrow", INT16, values<int16_t>({-3, 300}, big), big) +
         matrixElement(
             matrixStart(3, {1, 1}, "obj", big) + element(INT8, Bytes().text("Klass"), big), big);
}

TEST_F(Qntdump, ListsAndPrintsWhatOtherWritersMake) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big);
    write("other.qnt", otherWritersFile(big));
    QntdumpResult r = run("other.qnt");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The widest label is "e\x1b[1m\nx": 11 columns.
    const size_t w = 11;
    EXPECT_EQ(r.out, row(w, "c", "cell", "1x2") + row(w, "  {1}", "double", "1x1") +
                         row(w, "  {2}", "struct", "1x1") + row(w, "    f", "char", "1x1") +
                         row(w, "sp", "sparse", "3x4  3 nonzeros") + row(w, "word", "char", "1x7") +
                         row(w, "e\\x1b[1m\\nx", "char", "1x5") +
                         row(w, "z", "double", "3x1  complex") + row(w, "f", "single", "1x2") +
                         row(w, "narrow", "double", "1x2") +
                         row(w, "obj", "?", "1x1  unsupported class 3"));
    struct Case {
      const char *arguments;
      int status;
      std::string out;
    };
    const Case cases[] = {
        {"other.qnt c", 0,
         "c  cell    1x2\n\nc{1}  double  1x1\n5\n\nc{2}  struct  1x1\n  f   char    1x1\n"},
        {"other.qnt 'c{2}.f'", 0, "c{2}.f  char    1x1\n\u00e9\n"},
        {"other.qnt sp", 0, "sp  sparse  3x4  3 nonzeros\n(1,1) 5\n(3,1) 6\n(2,4) -7\n"},
        {"--csv other.qnt sp", 0, "1,1,5\n3,1,6\n2,4,-7\n"},
        {"--csv --dense other.qnt sp", 0, "5,0,0,0\n0,0,0,-7\n6,0,0,0\n"},
        {"other.qnt word", 0, "word  char    1x7\ngr\u00fc\u00dfe \U0001F600\n"},
        {"other.qnt \"$(printf 'e\\033[1m\\nx')\"", 0,
         "e\\x1b[1m\\nx  char    1x5\na\\x1b\\\\b\\n\n"},
        {"other.qnt z", 0, "z  double  3x1  complex\nNaN+NaNi\nInf-Infi\n1+NaNi\n"},
        {"--csv other.qnt z", 0, "NaN,NaN\nInf,-Inf\n1,NaN\n"},
        {"other.qnt f", 0, "f  single  1x2\nNaN  -Inf\n"},
        {"other.qnt narrow", 0, "narrow  double  1x2\n-3  300\n"},
        {"other.qnt obj", 1, ""},
        {"--csv other.qnt c", 1, ""},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.arguments);
      r = run(c.arguments);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(run("other.qnt obj").err,
              "qntdump: other.qnt: obj is of array class 3, which qntdump does not read\n");
    EXPECT_EQ(run("--csv other.qnt c").err,
              "qntdump: --csv needs a numeric matrix; c is a cell array\n");
  }
}

// Names that would read as something else are shown escaped, byte by byte as \xNN: spaces at
// either end, an opening '(' or '{', characters that break or hide in a line, and bytes that
// are no UTF-8. --check reports each, at the offset of its name's data.
TEST_F(Qntdump, NamesThatCouldBeMisreadAreShownEscaped) {
  struct Name {
    std::string bytes;
    std::string listed;
    size_t columns;    // of the listed form
    std::string noted; // the name as a note quotes it; empty: no note
  };
  const Name names[] = {
      {"  f", "\\x20\\x20f", 9, "  f"},
      {"t ", "t\\x20", 5, "t "},
      {"(1).v",
       "\\x28"
       "1).v",
       8, "(1).v"},
      {"{1}",
       "\\x7b"
       "1}",
       6, "{1}"},
      {"\xF8\x80\x80", "\\xf8\\x80\\x80", 12, "\\xf8\\x80\\x80"},
      // U+202E turns the text after it around; U+00A0 is a space.
      {"a\xE2\x80\xAE"
       "b",
       "a\\xe2\\x80\\xae"
       "b",
       14,
       "a\\xe2\\x80\\xae"
       "b"},
      {"\xC2\xA0n", "\\xc2\\xa0n", 9, "\xC2\xA0n"},
      {"x y", "x y", 3, ""},
      // U+205F, a space, between other characters.
      {"x\xE2\x81\x9F"
       "y",
       "x\xE2\x81\x9F"
       "y",
       3, ""},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 3, ""},
  };
  // A structure whose second field name starts with a space, then one variable per name.
  Bytes file = header(false) + structure({1, 1}, "s", {"f", " g"},
                                         {doubleMatrix({1, 1}, "f", {1}, false),
                                          doubleMatrix({1, 1}, " g", {2}, false)},
                                         false);
  // Field names: tag at 184, slots from 192, 64 bytes each; then the values, 64 bytes each,
  // from 320: the second one's name (in the small form) at 384 + 44.
  std::string notes = "offset 256: field name \" g\" is shown escaped\n"
                      "offset 428: name \" g\" is shown escaped\n";
  for (const Name &name : names) {
    // The name's data: after the tag, flags and dimensions, in the small form from 4 bytes on.
    const size_t nameData = file.size() + 40 + (name.bytes.size() <= 4 ? 4 : 8);
    if (!name.noted.empty())
      notes +=
          "offset " + std::to_string(nameData) + ": name \"" + name.noted + "\" is shown escaped\n";
    file += doubleMatrix({1, 1}, name.bytes, {3}, false);
  }
  write("names.qnt", file);
  // A line: the label padded to the widest label's 14 columns, the class to 6.
  const auto line = [](const std::string &label, size_t columns) {
    return label + std::string(14 - columns, ' ') + "  double  1x1\n";
  };
  std::string listing =
      "s" + std::string(13, ' ') + "  struct  1x1\n" + line("  f", 3) + line("  \\x20g", 7);
  for (const Name &name : names)
    listing += line(name.listed, name.columns);
  QntdumpResult r = run("names.qnt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, listing);
  r = run("--check names.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, notes);
}

// Text in UTF-8 prints as its characters; text that is no UTF-8 is refused with the offset of
// the first byte that is not, and --check reports it.
TEST_F(Qntdump, Utf8TextPrintsAsItsCharactersOrIsRefused) {
  // Each text element's tag is at 176 and its data, in the small form, at 180.
  write("text.qnt", header(false) + numeric(4, {1, 1}, "omega", UTF8, Bytes{0xCE, 0xA9}, false));
  write("high.qnt", header(false) + numeric(4, {1, 1}, "t", UTF8, Bytes{0xE0, 0xA0, 0x80}, false));
  write("bad.qnt", header(false) + numeric(4, {1, 3}, "bad", UTF8, Bytes{'a', 0xF8, 0x80}, false));
  QntdumpResult r = run("text.qnt omega");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "omega  char    1x1\n\u03A9\n");
  r = run("high.qnt t");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "t  char    1x1\n\xE0\xA0\x80\n");
  r = run("bad.qnt bad");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "qntdump: bad.qnt: offset 181: real part is not valid UTF-8\n");
  r = run("--check bad.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "offset 176: real part of a char array is stored as element type 16, not 4\n"
                   "offset 181: real part is not valid UTF-8\n");
}

// A sparse matrix lists the nonzeros it stores (its last column start), whatever room its
// writer set aside, as its print shows them.
TEST_F(Qntdump, SparseListingCountsTheStoredNonzeros) {
  // Room for 3, one stored: (2,1) = 4.
  write("sparse.qnt",
        header(false) +
            sparse(0, 2, 2, "one", {1, 0, 0}, {0, 1, 1}, DOUBLE, values<double>({4, 0, 0}, false),
                   false) +
            sparse(0, 3, 3, "none", {0}, {0, 0, 0, 0}, DOUBLE, values<double>({0}, false), false));
  QntdumpResult r = run("sparse.qnt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, row(4, "one", "sparse", "2x2  1 nonzero") +
                       row(4, "none", "sparse", "3x3  0 nonzeros"));
  r = run("sparse.qnt one");
  EXPECT_EQ(r.out, "one  sparse  2x2  1 nonzero\n(2,1) 4\n");
  r = run("sparse.qnt none");
  EXPECT_EQ(r.out, "none  sparse  3x3  0 nonzeros\n");
}

// --csv of a sparse matrix writes what the file stores, one "row,column,value" line per entry in
// storage order, however many cells its shape claims; --dense writes every cell, up to 10^8.
TEST_F(Qntdump, SparseCsvWritesTheStoredEntries) {
  constexpr int32_t tall = std::numeric_limits<int32_t>::max();
  const Bytes file =
      header(false) +
      sparse(0, tall, 1, "tall", {tall - 1}, {0, 1}, DOUBLE, values<double>({2.5}, false), false) +
      // Rows out of order in a column, and a position stored twice: each entry as stored.
      sparse(0, 3, 2, "loose", {2, 0, 1, 1}, {0, 2, 4}, DOUBLE, values<double>({1, 2, 3, 4}, false),
             false) +
      sparse(COMPLEX, 2, 2, "zs", {1, 0}, {0, 1, 2}, DOUBLE, values<double>({1, -0.5}, false),
             false, values<double>({-2, 3}, false)) +
      sparse(LOGICAL, 2, 1, "flags", {1}, {0, 1}, UINT8, values<uint8_t>({1}, false), false) +
      sparse(0, 2, 3, "none", {0}, {0, 0, 0, 0}, DOUBLE, values<double>({0}, false), false);
  ASSERT_LT(file.size() - header(false).size(), 1000u);
  write("sparse.qnt", file);
  const std::vector<Printed> cases = {
      {"--csv sparse.qnt tall", "2147483647,1,2.5\n"},
      {"--csv sparse.qnt loose", "3,1,1\n1,1,2\n2,2,3\n2,2,4\n"},
      // A position stored twice shows its first value where every cell is written.
      {"--csv --dense sparse.qnt loose", "2,0\n0,3\n1,0\n"},
      {"--csv sparse.qnt zs", "2,1,1,-2\n1,2,-0.5,3\n"},
      {"--dense --csv sparse.qnt zs", "0,0,-0.5,3\n1,-2,0,0\n"},
      {"--csv sparse.qnt flags", "2,1,1\n"},
      {"--csv --dense sparse.qnt flags", "0\n1\n"},
      {"--csv sparse.qnt none", ""},
      {"--csv --dense sparse.qnt none", "0,0,0\n0,0,0\n"},
  };
  expectPrints(cases);
  expectRefusals({{"--csv --dense sparse.qnt tall", 1,
                   "qntdump: --dense writes at most 100000000 cells; tall is 2147483647x1 "
                   "(2147483647 cells); --csv alone writes its 1 stored entry\n"}});
}

// A stream whose every write fails, counting the writes it is asked for.
FILE *failingStream(int *writes) {
  cookie_io_functions_t functions{};
  functions.write = [](void *cookie, const char *, size_t) -> ssize_t {
    ++*static_cast<int *>(cookie);
    return -1;
  };
  return fopencookie(writes, "w", functions);
}

// The bound of the dense form, at the cell: 10^8 cells are written, 10^8 + 1 refused with nothing
// written. The written one goes into a stream that fails, so the writing ends with the first
// buffer that cannot go out, not after 10^8 lines.
TEST(DenseCsv, WritesUpToItsBoundAndStopsAtTheFirstFailedWrite) {
  for (const int32_t rows : {int32_t{QNT_CSV_DENSE_CELLS}, int32_t{QNT_CSV_DENSE_CELLS} + 1}) {
    SCOPED_TRACE(rows);
    const Bytes bytes = header(false) + sparse(0, rows, 1, "s", {rows - 1}, {0, 1}, DOUBLE,
                                               values<double>({7}, false), false);
    QntOptions options{};
    options.values = "s";
    QntFile file;
    ASSERT_EQ(sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options), 0) << file.message;
    int writes = 0;
    FILE *out = failingStream(&writes);
    ASSERT_NE(out, nullptr);
    const bool fits = rows == QNT_CSV_DENSE_CELLS;
    EXPECT_EQ(sx_QntPrintDenseCsv(file.matrices, out), fits ? 0 : 2);
    EXPECT_EQ(writes, fits ? 1 : 0);
    EXPECT_EQ(std::ferror(out) != 0, fits);
    std::fclose(out);
    sx_QntClose(&file);
  }
}

// --svg --time reads the time and the signal in one pass: through a pipe and a FIFO the chart
// is the one drawn from the file, the time after the signal or before it.
TEST_F(Qntdump, PlotAgainstATimeReadsTheFileOnce) {
  std::vector<double> time(50);
  std::vector<double> values(100);
  for (size_t i = 0; i < time.size(); ++i) {
    time[i] = 0.25 * static_cast<double>(i);
    values[i] = std::sin(time[i]);
    values[50 + i] = std::cos(time[i]);
  }
  const Bytes signal = compressed(doubleMatrix({50, 2}, "y", values, false), false);
  const Bytes t = doubleMatrix({50, 1}, "t", time, false);
  for (const Bytes &bytes : {header(false) + t + signal, header(false) + signal + t}) {
    write("plot.qnt", bytes);
    const QntdumpResult fromFile = run("--svg --time t plot.qnt y");
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_NE(fromFile.out.find("<svg"), std::string::npos);
    const QntdumpResult piped = run("--svg --time t /dev/stdin y <plot.qnt");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, fromFile.out);
    const QntdumpResult throughCat = run("--svg --time t /dev/stdin y", "out", "cat plot.qnt |");
    EXPECT_EQ(throughCat.status, 0) << throughCat.err;
    EXPECT_EQ(throughCat.out, fromFile.out);
    ASSERT_EQ(std::system(("rm -f '" + dir + "/fifo' && mkfifo '" + dir + "/fifo'").c_str()), 0);
    const QntdumpResult fifo = run("--svg --time t fifo y", "out", "(cat plot.qnt >fifo &) &&");
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(fifo.out, fromFile.out);
  }
}

// The messages of a run, without those a coverage build's runtime adds at exit when the same
// limit keeps it from writing its counts (they come last, and the limit may cut them short).
std::string withoutCoverageNotes(const std::string &messages) {
  const size_t notes = messages.find("libgcov profiling error:");
  if (notes == std::string::npos || (notes > 0 && messages[notes - 1] != '\n')) return messages;
  return messages.substr(0, notes);
}

// Under a file-size limit (512 bytes, in a child's shell) the output of every command and the
// plot's temporary file fail as any write does: the reason, status 1, and what went out before
// the limit is the start of the whole output; the signal of the limit ends nothing.
TEST_F(Qntdump, AFileSizeLimitFailsTheWriteWithItsReason) {
  // The children start with the signal's default action, as a shell gives it to a command.
  const auto previous = std::signal(SIGXFSZ, SIG_DFL);
  Bytes many = header(false);
  for (int i = 0; i < 40; ++i)
    many += doubleMatrix({1, 1}, "variable" + std::to_string(i), {1}, false);
  std::vector<double> time(100);
  std::vector<double> signal(200);
  for (size_t i = 0; i < time.size(); ++i) {
    time[i] = 0.1 * static_cast<double>(i);
    signal[i] = std::sin(time[i]);
    signal[100 + i] = std::cos(time[i]);
  }
  many += doubleMatrix({100, 2}, "y", signal, false) + doubleMatrix({100, 1}, "t", time, false);
  write("many.qnt", many);
  const std::string limit = "ulimit -f 1 &&";
  const std::string tooLarge = "qntdump: writing the output: File too large\n";
  for (const char *arguments : {"many.qnt", "many.qnt y", "--csv many.qnt y", "--svg many.qnt y"}) {
    SCOPED_TRACE(arguments);
    const QntdumpResult whole = run(arguments);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 512u);
    const QntdumpResult r = run(arguments, "out", limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(withoutCoverageNotes(r.err), tooLarge);
    EXPECT_EQ(r.out, whole.out.substr(0, 512));
  }
  // The signal comes before its time through a pipe, so its 1600 bytes wait in the temporary
  // file, which the limit stops; nothing reaches the output.
  ASSERT_EQ(std::remove((dir + "/out").c_str()), 0);
  const QntdumpResult r =
      run("--svg --time t /dev/stdin y", "out", limit + " cat many.qnt | TMPDIR=.");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(withoutCoverageNotes(r.err),
            "qntdump: cannot hold the signal in a temporary file: File too large\n");
  EXPECT_EQ(r.out, "");
  std::signal(SIGXFSZ, previous);
}

TEST_F(Qntdump, AVeryLongNameDoesNotWidenEveryLine) {
  const std::string name(1000, 'n');
  write("long.qnt", header(false) + doubleMatrix({1, 1}, name, {1}, false) +
                        doubleMatrix({1, 1}, "a", {2}, false));
  const QntdumpResult r = run("long.qnt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, name + "  double  1x1\n" + row(QNT_NAME_COLUMN_CAP, "a", "double", "1x1"));
}

// Padding and indents of 40 columns and more, past what one piece of blanks holds: a
// 45-character name beside an empty one pads the empty one to the column's cap of 40, and a
// structure nested 25 deep indents its deepest members by up to 50 columns; every line ends.
TEST_F(Qntdump, WidePaddingAndDeepIndentsArePrintedWhole) {
  const std::string longName(45, 'n');
  write("wide.qnt", header(false) + doubleMatrix({1, 1}, longName, {1}, false) +
                        doubleMatrix({1, 1}, "", {2}, false));
  QntdumpResult r = run("wide.qnt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, longName + "  double  1x1\n" + row(QNT_NAME_COLUMN_CAP, "", "double", "1x1"));

  const int depth = 25;
  Bytes nested = doubleMatrix({1, 1}, "f", {1}, false);
  for (int level = depth - 1; level >= 0; --level)
    nested = structure({1, 1}, level == 0 ? "s" : "f", {"f"}, {nested}, false);
  write("deep.qnt", header(false) + nested);
  std::string listing;
  for (int level = 0; level <= depth; ++level) {
    const std::string label = std::string(2 * size_t(level), ' ') + (level == 0 ? "s" : "f");
    const std::string arrayClass = level == depth ? "double" : "struct";
    listing +=
        label.size() < QNT_NAME_COLUMN_CAP
            ? row(QNT_NAME_COLUMN_CAP, label, arrayClass, "1x1")
            : label + "  " + arrayClass + std::string(6 - arrayClass.size(), ' ') + "  1x1\n";
  }
  r = run("deep.qnt");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, listing);
}

// A repeated name is reported however many names came before it: the set of names seen grows
// past its first 512 and still finds the first name and the latest.
TEST_F(Qntdump, CheckFindsARepeatAfterManyNames) {
  Bytes file = header(false);
  for (int k = 0; k < 600; ++k)
    file += doubleMatrix({1, 1}, "v" + std::to_string(k), {double(k)}, false);
  const size_t first = file.size();
  file += doubleMatrix({1, 1}, "v0", {0}, false);
  const size_t second = file.size();
  file += doubleMatrix({1, 1}, "v599", {0}, false);
  write("many.qnt", file);
  const QntdumpResult r = run("--check many.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "offset " + std::to_string(first) + ": a second variable named \"v0\"\n" +
                       "offset " + std::to_string(second) + ": a second variable named \"v599\"\n");
}

// A listing inflates a compressed variable only as far as the line it shows; the rest of the
// element is passed over as stored, so a fault there is found by --check and by a print, not by
// the listing, whose exit status is then 0. Structures are inflated whole for their members.
TEST_F(Qntdump, AListingInflatesACompressedVariableOnlyAsFarAsItsLine) {
  std::vector<double> many(100000); // about 780 KB deflated: far more than its head
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = std::sin(static_cast<double>(i));
  const Bytes large = compressed(doubleMatrix({100000, 1}, "many", many, false), false);
  const size_t streamBytes = large.size() - 8;
  // The last byte of the checksum damaged, or the stream cut to 60 % with its tag telling so.
  const Bytes damagedSum = patchByte(large, large.size() - 1, large[large.size() - 1] ^ 0xFF);
  const Bytes cutStream =
      patch32(cut(large, 8 + streamBytes * 6 / 10), 4, static_cast<uint32_t>(streamBytes * 6 / 10));
  // Imaginary parts of the wrong size or type, behind the tag of a sound real part.
  const Bytes complexBad =
      compressed(numeric(6 | COMPLEX, {2, 1}, "z", DOUBLE, values<double>({1, 2}, false), false,
                         values<double>({3}, false)),
                 false);
  const Bytes sparseBad =
      compressed(sparse(COMPLEX, 3, 4, "sp", {0, 2, 1}, {0, 2, 2, 2, 3}, DOUBLE,
                        values<double>({5, 6, -7}, false), false, Bytes{1, 2, 3, 4, 5}),
                 false);
  const Bytes structBad = [&] {
    Bytes s =
        compressed(structure({1, 1}, "s", {"v"}, {doubleMatrix({100000, 1}, "v", many)}), false);
    s[s.size() - 1] ^= 0xFF;
    return s;
  }();
  struct Case {
    const char *name;
    Bytes variable;
    std::string line; // of the listing, before the line of "after"
    int listStatus;
    std::string checkFault;
  };
  const Case cases[] = {
      {"checksum", damagedSum, row(5, "many", "double", "100000x1"), 0, "incorrect data check"},
      {"cut stream", cutStream, row(5, "many", "double", "100000x1"), 0,
       "the compressed data ends before the stream does"},
      {"complex", complexBad, row(5, "z", "double", "2x1  complex"), 0,
       "imaginary part holds 8 bytes, dimensions call for 2 values of 8 bytes"},
      {"sparse", sparseBad, row(5, "sp", "sparse", "3x4  3 nonzeros  complex"), 0,
       "imaginary part holds 5 bytes"},
      {"structure", structBad, row(3, "s", "struct", "1x1") + row(3, "  v", "double", "100000x1"),
       1, "incorrect data check"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    write("c.qnt", header(false) + c.variable + doubleMatrix({1, 1}, "after", {1}, false));
    for (const char *source : {"", "cat c.qnt |"}) { // a regular file, then a pipe
      SCOPED_TRACE(source);
      const QntdumpResult r = run(*source ? "/dev/stdin" : "c.qnt", "out", source);
      EXPECT_EQ(r.status, c.listStatus) << r.err;
      if (c.listStatus == 0) {
        EXPECT_EQ(r.out, c.line + row(5, "after", "double", "1x1"));
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_EQ(r.out, c.line); // the walk ends at the broken stream
        EXPECT_NE(r.err.find("incorrect data check"), std::string::npos) << r.err;
      }
    }
    const QntdumpResult r = run("--check c.qnt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE((r.out + r.err).find(c.checkFault), std::string::npos) << r.out << r.err;
  }
  // Printing the damaged variable inflates it whole, and the checksum is verified.
  write("c.qnt", header(false) + damagedSum);
  const QntdumpResult r = run("c.qnt many");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("incorrect data check"), std::string::npos) << r.err;
}

TEST_F(Qntdump, CheckReportsDeviationsAndExitsWithTheirVerdict) {
  write("protomod.qnt", protomodFile());
  Bytes deviant = protomodFile() + doubleMatrix({1, 1}, "sx_tout", {1}, false);
  deviant[144 + 1] = 0x04;
  write("deviant.qnt", deviant);
  write("cut.qnt", cut(protomodFile(), 300));
  QntdumpResult r = run("--check protomod.qnt");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  r = run("--check deviant.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "offset 144: array flags 0x00000406 set the global bit\n"
                   "offset 2200: a second variable named \"sx_tout\"\n");
  EXPECT_EQ(r.err, "");
  r = run("--check cut.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qntdump: cut.qnt: offset 128: element of 2064 bytes runs past the end of "
                   "the file (164 bytes left)\n");
  r = run("--check protomod.qnt sx_tout");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "qntdump: --check takes only a FILE: sx_tout\nTry 'qntdump --help'.\n");
}

} // namespace
