// The assembled files of tests/qntread/corpus (x_*): the committed copies are what the assembler
// makes, and qntdump lists, prints, plots and checks each as expected, from the file and through
// a pipe; the reader gives their values. Offsets and sizes are worked out from the layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "qntread/assembled_corpus.h"
#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/files.h"

using namespace support;

namespace {

const std::string CORPUS = PROTOMOD_SOURCE_DIR "/tests/qntread/corpus/";

Bytes committed(const std::string &name) {
  const std::string text = readText(CORPUS + name);
  return Bytes(text.begin(), text.end());
}

// One listing line: the name column padded to width, the class column to 6.
std::string row(size_t width, const std::string &label, const std::string &arrayClass,
                const std::string &dims, const std::string &rest = "") {
  return label + std::string(width - label.size(), ' ') + "  " + arrayClass +
         std::string(6 - arrayClass.size(), ' ') + "  " + dims + (rest.empty() ? "" : "  ") + rest +
         "\n";
}

// The file offset of the n-th top-level compressed element (0-based) of a file of them.
size_t compressedOffset(const Bytes &file, int n) {
  size_t at = QNT_HEADER_SIZE;
  for (int i = 0; i < n; ++i)
    at += 8 + (file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | size_t{file[at + 7]} << 24);
  return at;
}

class AssembledCorpus : public QntdumpRun {
protected:
  // qntdump with FILE read through a named pipe that a writer in the background feeds; the
  // arguments name it "pipe".
  QntdumpResult runPiped(const std::string &name, const std::string &arguments) {
    return runPipedFrom(CORPUS + name, arguments);
  }
  QntdumpResult runPipedFrom(const std::string &path, const std::string &arguments) {
    const std::string fifo = dir + "/pipe";
    if (!pathExists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    FILE *feeder = popen(("cat '" + path + "' > '" + fifo + "'").c_str(), "r");
    if (!feeder) ADD_FAILURE() << "popen";
    const QntdumpResult r = run(arguments);
    if (feeder) pclose(feeder);
    return r;
  }
  // The same command from the file and through the pipe, each as expected.
  void expectRun(const std::string &name, const std::string &before, const std::string &after,
                 int status, const std::string &out, const std::string &errAfterPath) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE((piped ? "piped: " : "file: ") + before + " " + name + " " + after);
      const std::string file = piped ? "pipe" : "'" + CORPUS + name + "'";
      const std::string arguments = before + " " + file + " " + after;
      const QntdumpResult r = piped ? runPiped(name, arguments) : run(arguments);
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.out, out);
      const std::string shown = piped ? "pipe" : CORPUS + name;
      EXPECT_EQ(r.err, errAfterPath.empty() ? "" : "qntdump: " + shown + ": " + errAfterPath);
    }
  }
  // A chart of the variable named, from the file and through the pipe.
  void expectChart(const std::string &name, const std::string &variable) {
    for (const bool piped : {false, true}) {
      SCOPED_TRACE((piped ? "piped chart of " : "chart of ") + variable + " in " + name);
      const std::string arguments =
          "--svg " + (piped ? std::string("pipe") : "'" + CORPUS + name + "'") + " " + variable;
      const QntdumpResult r = piped ? runPiped(name, arguments) : run(arguments);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out.rfind("<?xml", 0), 0u);
      EXPECT_NE(r.out.find("</svg>"), std::string::npos);
    }
  }
};

TEST_F(AssembledCorpus, CommittedFilesAreWhatTheAssemblerMakes) {
  for (const AssembledFile &file : assembledCorpus()) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(committed(file.name), file.bytes)
        << "run: cmake --build --preset default --target corpus";
  }
}

// Text declared at 2 bytes a character but stored as UTF-8 in a compressed element: the matrix
// holds flags 16, dimensions 16, the name 8 and the text, which takes 8 bytes up to 4
// characters (the small form), else 8 + n rounded up to 8; it declares the text at 2n bytes.
TEST_F(AssembledCorpus, TextDeclaredAtTwoBytesACharacterReads) {
  struct Case {
    const char *file;
    std::string text;
    int end;     // inflated byte where the stored matrix ends: 8 + 40 + the text's room
    int shortBy; // declared room of 2n bytes less the stored one
  } cases[] = {
      {"x_text_utf8_1_zlib.qnt", "v", 56, 0},
      {"x_text_utf8_4_zlib.qnt", "time", 56, 16 - 8},
      {"x_text_utf8_5_zlib.qnt", "speed", 64, 24 - 16},
      {"x_text_utf8_8_zlib_be.qnt", "position", 64, 24 - 16},
      {"x_text_utf8_40_zlib.qnt", "the position of the arm at each sample..", 96, 88 - 48},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    const std::string dims = "1x" + std::to_string(c.text.size());
    expectRun(c.file, "", "", 0, row(5, "t", "char", dims) + row(5, "after", "double", "1x1"), "");
    expectRun(c.file, "", "t", 0, "t  char    " + dims + "\n" + c.text + "\n", "");
    expectRun(c.file, "", "after", 0, "after  double  1x1\n2.5\n", "");
    expectRun(c.file, "--csv", "after", 0, "2.5\n", "");
    expectChart(c.file, "after");

    const QntdumpResult check = run("--check '" + CORPUS + c.file + "'");
    EXPECT_EQ(check.status, 1); // the compressed elements at least
    EXPECT_EQ(check.err, "");
    const std::string shortfall = "offset 128: inflated byte " + std::to_string(c.end) +
                                  ": the matrix at offset 0 declares " + std::to_string(c.shortBy) +
                                  " bytes more than it holds\n";
    EXPECT_EQ(check.out.find(shortfall) != std::string::npos, c.shortBy > 0) << check.out;
  }
}

// An object declared 4 bytes longer than it is, in a compressed element: flags, dimensions and
// the name "obj" (40 bytes), its class name "Widget" (16), the field-name width (8), one 32-byte
// field name (40) and the 64-byte field "size": 168 bytes after the tag, 172 declared.
TEST_F(AssembledCorpus, AnObjectDeclaredLongerIsListedAsUnsupported) {
  for (const char *file : {"x_object_zlib.qnt", "x_object_zlib_be.qnt"}) {
    SCOPED_TRACE(file);
    expectRun(file, "", "", 0,
              row(5, "obj", "?", "1x1", "unsupported class 3") + row(5, "after", "double", "1x1"),
              "");
    expectRun(file, "", "after", 0, "after  double  1x1\n2.5\n", "");
    expectChart(file, "after");
    expectRun(file, "", "obj", 1, "", "obj is of array class 3, which qntdump does not read\n");
    const QntdumpResult check = run(std::string("--check '") + CORPUS + file + "'");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("offset 128: inflated byte 176: the matrix at offset 0 declares 4 "
                             "bytes more than it holds\n"),
              std::string::npos)
        << check.out;
  }
}

// UTF-16 whose dimensions count units. Tags: pair 176 (data 184), lonehigh 248 (data 256),
// lonelow 320 (data 328), rows 384 (data 392), stored16 464 (data 472).
TEST_F(AssembledCorpus, SurrogatePairsAreOneCharacterAndLoneOnesAreReported) {
  const char *file = "x_utf16_surrogates.qnt";
  expectRun(file, "", "", 0,
            row(8, "pair", "char", "1x4") + row(8, "lonehigh", "char", "1x3") +
                row(8, "lonelow", "char", "1x3") + row(8, "rows", "char", "2x3") +
                row(8, "stored16", "char", "1x3"),
            "");
  expectRun(file, "", "pair", 0, "pair  char    1x4\na\U0001F600b\n", "");
  expectRun(file, "", "lonehigh", 0, "lonehigh  char    1x3\nx\uFFFDy\n", "");
  expectRun(file, "", "lonelow", 0, "lonelow  char    1x3\nx\uFFFDy\n", "");
  expectRun(file, "", "rows", 0, "rows  char    2x3\na\U0001F600\nbcd\n", "");
  expectRun(file, "", "stored16", 0, "stored16  char    1x3\n\U0002000B!\n", "");
  expectRun(file, "--check", "", 1,
            "offset 176: real part of a char array is stored as element type 17, not 4\n"
            "offset 248: real part of a char array is stored as element type 17, not 4\n"
            "offset 258: real part holds a lone surrogate 0xD800\n"
            "offset 320: real part of a char array is stored as element type 17, not 4\n"
            "offset 330: real part holds a lone surrogate 0xDC00\n"
            "offset 384: real part of a char array is stored as element type 17, not 4\n",
            "");

  // A character takes both places of its pair: the second holds its low surrogate.
  const Parsed parsed(committed(file));
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  EXPECT_EQ(charsOf(parsed.find("pair")), (std::u32string{U'a', U'\U0001F600', 0xDE00, U'b'}));
  EXPECT_EQ(charsOf(parsed.find("lonehigh")), U"x\uFFFDy");
  EXPECT_EQ(charsOf(parsed.find("lonelow")), U"x\uFFFDy");
  EXPECT_EQ(charsOf(parsed.find("rows")),
            (std::u32string{U'a', U'b', U'\U0001F600', U'c', 0xDE00, U'd'}));
  EXPECT_EQ(charsOf(parsed.find("stored16")), (std::u32string{U'\U0002000B', 0xDC0B, U'!'}));
}

// The plain file: first (128..208), bad (208..520: its field b's dimensions at 496), last
// (520..576).
TEST_F(AssembledCorpus, AMalformedVariableBetweenTwoHidesNeither) {
  const std::string plainReason = "offset 496: dimension 1 is negative (-1)";
  const Bytes zlib = committed("x_malformed_zlib.qnt");
  // In the second compressed element: tag 0, flags 8, dimensions 24, name 40, real part 48.
  const std::string zlibReason =
      "offset " + std::to_string(compressedOffset(zlib, 1)) +
      ": inflated byte 48: real part holds 16 bytes, dimensions call for 3 values of 8 bytes";
  struct Case {
    const char *file;
    std::string reason;
    const char *badClass;
    const char *badDims;
  } cases[] = {{"x_malformed_plain.qnt", plainReason, "struct", "1x1"},
               {"x_malformed_zlib.qnt", zlibReason, "double", "1x3"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    expectRun(c.file, "", "", 1,
              row(5, "first", "double", "1x2") +
                  row(5, "bad", c.badClass, c.badDims, "malformed: " + c.reason) +
                  row(5, "last", "char", "1x2"),
              "1 malformed variable, marked in the listing\n");
    expectRun(c.file, "", "first", 0, "first  double  1x2\n1  2\n", "");
    expectRun(c.file, "", "last", 0, "last  char    1x2\nok\n", "");
    expectRun(c.file, "--csv", "first", 0, "1,2\n", "");
    expectChart(c.file, "first");
    for (const char *refused : {"bad", "--csv bad", "--svg bad", "bad.a"}) {
      const std::string arguments = refused;
      const bool csv = arguments.rfind("--", 0) == 0;
      const std::string option = csv ? arguments.substr(0, arguments.find(' ')) : "";
      const std::string name = csv ? arguments.substr(arguments.find(' ') + 1) : arguments;
      expectRun(c.file, option, name, 1, "", c.reason + "\n");
    }
    const QntdumpResult check = run(std::string("--check '") + CORPUS + c.file + "'");
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    EXPECT_NE(check.out.find(c.reason + "\n"), std::string::npos) << check.out;
  }

  // Cut inside last (tag 520, 48 bytes after it, its name's tag at 560): the walk ends there,
  // after the variables before it are listed.
  const std::string path = write("cut.qnt", cut(committed("x_malformed_plain.qnt"), 560));
  const std::string before = row(5, "first", "double", "1x2") +
                             row(5, "bad", "struct", "1x1", "malformed: " + plainReason);
  QntdumpResult r = run("cut.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, before);
  EXPECT_EQ(r.err, "qntdump: cut.qnt: offset 520: element of 48 bytes runs past the end of the "
                   "file (32 bytes left)\n");
  r = runPipedFrom(path, "pipe");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, before);
  EXPECT_EQ(r.err, "qntdump: pipe: offset 560: 16 bytes missing before the declared end of the "
                   "matrix at offset 520\n");
}

} // namespace
