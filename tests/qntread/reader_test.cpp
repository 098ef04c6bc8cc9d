// Reader tests on well-formed files assembled by hand: the worked "tout" example in both byte
// orders, every numeric class, character, logical, complex, multi-dimensional and empty
// matrices, structures nested as this system writes them, path lookup, and reading from disk.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// The worked example: a real 2x1 double "tout" holding 1.5 and -2.25, as 72 bytes.
Bytes workedExample(bool big) {
  // clang-format off
  const Bytes le = {
      0x0E, 0, 0, 0, 0x40, 0, 0, 0,                         // matrix, 64 bytes
      0x06, 0, 0, 0, 0x08, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, // flags: class 6, 0
      0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x02, 0, 0, 0, 0x01, 0, 0, 0, // dims 2, 1
      0x01, 0, 0x04, 0, 't', 'o', 'u', 't',                 // name, small form
      0x09, 0, 0, 0, 0x10, 0, 0, 0,                         // double, 16 bytes
      0, 0, 0, 0, 0, 0, 0xF8, 0x3F,                         // 1.5
      0, 0, 0, 0, 0, 0, 0x02, 0xC0};                        // -2.25
  // clang-format on
  if (!big) return le;
  // Big-endian: every 4-byte word of the tags reversed, the small name tag's two halves
  // reversed each, and each double's 8 bytes reversed.
  // clang-format off
  const Bytes be = {
      0, 0, 0, 0x0E, 0, 0, 0, 0x40,
      0, 0, 0, 0x06, 0, 0, 0, 0x08, 0, 0, 0, 0x06, 0, 0, 0, 0,
      0, 0, 0, 0x05, 0, 0, 0, 0x08, 0, 0, 0, 0x02, 0, 0, 0, 0x01,
      0, 0x04, 0, 0x01, 't', 'o', 'u', 't',
      0, 0, 0, 0x09, 0, 0, 0, 0x10,
      0x3F, 0xF8, 0, 0, 0, 0, 0, 0,
      0xC0, 0x02, 0, 0, 0, 0, 0, 0};
  // clang-format on
  return be;
}

// The flag selects the byte order in which a file is built. Because the tests pass the same flag
// to each builder and expect the same values in both runs, a byte swap that is missing or done
// twice shows up as a failure in one instance.
class ByteOrder : public testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, ByteOrder, testing::Values(false, true), byteOrderName);

TEST_P(ByteOrder, WorkedExampleReadsAsA2x1DoubleNamedTout) {
  const bool big = GetParam();
  const Bytes bytes = header(big) + workedExample(big);
  // The header takes 128 bytes and the example 72, which gives 200. An ASSERT rather than an
  // EXPECT, because the offsets checked below mean nothing if the assembled bytes have the wrong
  // length.
  ASSERT_EQ(bytes.size(), 200u);
  // The helpers used by the other tests assemble exactly these bytes.
  EXPECT_EQ(doubleMatrix({2, 1}, "tout", {1.5, -2.25}, big), workedExample(big));

  // The parsed object owns the records, and the references taken from it, such as tout, point into
  // its file. It therefore has to stay in scope until the last check.
  Parsed parsed(bytes);
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  EXPECT_EQ(parsed.file.bigEndian, big);
  ASSERT_EQ(parsed.file.numVariables, 1u);
  const QntMatrix &tout = parsed.variable(0);
  // Offsets count from the start of the file, not from the end of the header, so the first matrix
  // sits at 128.
  EXPECT_EQ(tout.offset, 128u);
  EXPECT_EQ(nameOf(tout), "tout");
  EXPECT_EQ(tout.arrayClass, QNT_CLASS_DOUBLE);
  EXPECT_EQ(std::string(sx_QntClassName(tout.arrayClass)), "double");
  EXPECT_FALSE(tout.isComplex);
  EXPECT_FALSE(tout.isLogical);
  EXPECT_EQ(dimsOf(tout), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(tout.numElements, 2u);
  EXPECT_EQ(tout.elementSize, 8u);
  EXPECT_EQ(doublesOf(tout), (std::vector<double>{1.5, -2.25}));
  // The bits come back as a number in the host's order: 1.5 gives 0x3FF8000000000000 whether the
  // file held 3F F8 first or last.
  EXPECT_EQ(sx_QntGetBits(&tout, 0, 0), 0x3FF8000000000000u);
  // The matrix has elements 0 and 1, so index 2 is the first one past the end. A stored zero gives
  // the same result, so a caller has to compare with numElements to tell the two apart.
  EXPECT_EQ(sx_QntGetBits(&tout, 0, 2), 0u) << "out of range reads nothing";
  EXPECT_EQ(tout.imagData, nullptr);
}

// One row of two values of each numeric class; the first value exercises the sign or the
// top bit of its type.
struct ClassCase {
  const char *name;
  int32_t arrayClass;
  // Holds the element type and the values together, and produces the bytes in either order on
  // request, so one table row serves both instances.
  Stored values;
  // The first value's pattern, zero-extended to 64 bits rather than sign-extended: int8 -128 is
  // expected as 0x80, not as 0xFFFFFFFFFFFFFF80.
  uint64_t firstBits;
  double first, second;
};

// The 64-bit rows mind the precision of a double. -(2^62) is a power of two and converts exactly.
// The largest uint64 does not: it rounds to 2^64, and the literal 18446744073709551615.0 rounds to
// the same double, so the comparison still holds. The int32 minimum is written as -2147483647 - 1
// because 2147483648 does not fit an int.
const ClassCase CLASS_CASES[] = {
    {"double", 6, stored<double>({-0.5, 1e300}), std::bit_cast<uint64_t>(-0.5), -0.5, 1e300},
    {"single", 7, stored<float>({-0.25f, 3.0f}), std::bit_cast<uint32_t>(-0.25f), -0.25, 3.0},
    {"int8", 8, stored<int8_t>({-128, 127}), 0x80, -128, 127},
    {"uint8", 9, stored<uint8_t>({255, 1}), 0xFF, 255, 1},
    {"int16", 10, stored<int16_t>({-32768, 300}), 0x8000, -32768, 300},
    {"uint16", 11, stored<uint16_t>({65535, 2}), 0xFFFF, 65535, 2},
    {"int32", 12, stored<int32_t>({-2147483647 - 1, 7}), 0x80000000, -2147483648.0, 7},
    {"uint32", 13, stored<uint32_t>({4294967295u, 9}), 0xFFFFFFFF, 4294967295.0, 9},
    {"int64", 14, stored<int64_t>({-(int64_t{1} << 62), 11}), 0xC000000000000000u,
     -4611686018427387904.0, 11},
    {"uint64", 15, stored<uint64_t>({0xFFFFFFFFFFFFFFFFu, 13}), 0xFFFFFFFFFFFFFFFFu,
     18446744073709551615.0, 13},
};

// Each class gets a file of its own with one 1x2 matrix, named after the class. The same string
// therefore serves as the variable name, the failure trace and the expected result of
// sx_QntClassName.
TEST_P(ByteOrder, EveryNumericClassReadsWithItsElementType) {
  const bool big = GetParam();
  for (const ClassCase &c : CLASS_CASES) {
    SCOPED_TRACE(c.name);
    Parsed parsed(header(big) +
                  numeric(c.arrayClass, {1, 2}, c.name, c.values.type, c.values.bytes(big), big));
    // A failed parse ends the whole test, not just this pass, so the classes further down the
    // table are then not tried.
    ASSERT_EQ(parsed.status, 0) << parsed.file.message;
    const QntMatrix &m = parsed.variable(0);
    EXPECT_EQ(m.arrayClass, c.arrayClass);
    EXPECT_EQ(std::string(sx_QntClassName(m.arrayClass)), c.name);
    EXPECT_EQ(m.elementType, static_cast<int32_t>(c.values.type));
    // Bits and doubles are checked separately: the first catches a wrong width or byte order, the
    // second a wrong conversion. For int16, 0x8000 must come out as -32768 and not as 32768.
    EXPECT_EQ(sx_QntGetBits(&m, 0, 0), c.firstBits);
    EXPECT_EQ(doublesOf(m), (std::vector<double>{c.first, c.second}));
  }
}

TEST_P(ByteOrder, CharacterLogicalComplexMultiDimensionalAndEmptyMatrices) {
  const bool big = GetParam();
  // The order of concatenation fixes the indices used below: label is 0, title 1, flags 2,
  // inReferencedModel 3, z 4, zi 5, cube 6, norows 7 and the unnamed text 8. A matrix inserted in
  // the middle shifts the indices after it.
  const Bytes bytes =
      header(big) + textMatrix("label", "ab\xE9", big) +
      numeric(4, {1, 2}, "title", UINT16, values<uint16_t>({0xFFE9, 'x'}, big), big) +
      numeric(9 | LOGICAL, {3, 1}, "flags", UINT8, values<uint8_t>({1, 0, 1}, big), big) +
      numeric(6 | LOGICAL, {1, 1}, "inReferencedModel", DOUBLE, values<double>({1.0}, big), big) +
      numeric(6 | COMPLEX, {2, 1}, "z", DOUBLE, values<double>({1, 2}, big), big,
              values<double>({3, -4}, big)) +
      numeric(10 | COMPLEX, {1, 1}, "zi", INT16, values<int16_t>({-7}, big), big,
              values<int16_t>({8}, big)) +
      doubleMatrix({2, 3, 5}, "cube", std::vector<double>(30, 0.5), big) +
      doubleMatrix({0, 3}, "norows", {}, big) + textMatrix("", "", big);
  Parsed parsed(bytes);
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  ASSERT_EQ(parsed.file.numVariables, 9u);

  const QntMatrix &label = parsed.variable(0);
  EXPECT_EQ(label.arrayClass, QNT_CLASS_CHAR);
  EXPECT_EQ(dimsOf(label), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(charsOf(label), (std::u32string{U'a', U'b', U'\u00E9'}));
  EXPECT_EQ(charsOf(parsed.variable(1)), (std::u32string{U'\uFFE9', U'x'}));

  const QntMatrix &flags = parsed.variable(2);
  // Logical is a flag beside the class, not a class of its own. The class stays what was stored:
  // uint8 here and double for variable 3.
  EXPECT_TRUE(flags.isLogical);
  EXPECT_FALSE(flags.isComplex);
  EXPECT_EQ(flags.arrayClass, QNT_CLASS_UINT8);
  EXPECT_EQ(doublesOf(flags), (std::vector<double>{1, 0, 1}));
  EXPECT_TRUE(parsed.variable(3).isLogical);
  EXPECT_EQ(parsed.variable(3).arrayClass, QNT_CLASS_DOUBLE);

  const QntMatrix &z = parsed.variable(4);
  EXPECT_TRUE(z.isComplex);
  // The parts are stored as two separate runs, not interleaved, so z is 1+3i followed by 2-4i.
  EXPECT_EQ(doublesOf(z), (std::vector<double>{1, 2}));
  EXPECT_EQ(doublesOf(z, 1), (std::vector<double>{3, -4}));
  const QntMatrix &zi = parsed.variable(5); // both parts in the small form
  EXPECT_EQ(doublesOf(zi), (std::vector<double>{-7}));
  EXPECT_EQ(doublesOf(zi, 1), (std::vector<double>{8}));

  const QntMatrix &cube = parsed.variable(6);
  EXPECT_EQ(dimsOf(cube), (std::vector<uint32_t>{2, 3, 5}));
  EXPECT_EQ(cube.numElements, 30u);

  const QntMatrix &norows = parsed.variable(7);
  // An empty matrix keeps its shape: 0x3 has no elements, yet the 3 columns are still reported.
  EXPECT_EQ(dimsOf(norows), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(norows.numElements, 0u);
  EXPECT_EQ(nameOf(parsed.variable(8)), "");
  EXPECT_EQ(parsed.variable(8).numElements, 0u);
}

// A structure log variable as this system writes it: time, a 1x2 signals array with the
// output fields, and a block name.
Bytes structureLog(bool big) {
  // The position in this list is the field index used in the lookups below: values 0, dimensions
  // 1, label 2, title 3, plotStyle 4.
  const std::vector<std::string> signalFields = {"values", "dimensions", "label", "title",
                                                 "plotStyle"};
  // The values run through the fields of one element before moving to the next, so field f of
  // element e stands at e x 5 + f. The title of the second signal is entry 1 x 5 + 3 = 8, which is
  // "T2".
  const Bytes signals =
      structure({1, 2}, "signals", signalFields,
                {doubleMatrix({3, 2}, "values", {1, 2, 3, 4, 5, 6}, big),
                 doubleMatrix({1, 1}, "dimensions", {2}, big), textMatrix("label", "a", big),
                 textMatrix("title", "T1", big), doubleMatrix({1, 2}, "plotStyle", {0, 0}, big),
                 // the second signal's sample is 2x3: time last
                 doubleMatrix({2, 3, 3}, "values", std::vector<double>(18, 7), big),
                 doubleMatrix({1, 2}, "dimensions", {2, 3}, big), textMatrix("label", "", big),
                 textMatrix("title", "T2", big),
                 doubleMatrix({2, 3, 1}, "plotStyle", std::vector<double>(6, 1), big)},
                big);
  return structure({1, 1}, "sx_xout", {"time", "signals", "blockName"},
                   {doubleMatrix({3, 1}, "time", {0, 0.1, 0.2}, big), signals,
                    textMatrix("blockName", "Model/Out", big)},
                   big);
}

TEST_P(ByteOrder, StructureLogVariableAsTheWriterNestsIt) {
  const bool big = GetParam();
  // The variable after the structure shows that the reader leaves the nested data at exactly the
  // right byte. The matrices inside sx_xout are not counted in numVariables, and index 1 is the
  // next top-level variable rather than a field.
  Parsed parsed(header(big) + structureLog(big) + doubleMatrix({1, 1}, "after", {42}, big));
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  ASSERT_EQ(parsed.file.numVariables, 2u);
  EXPECT_EQ(doublesOf(parsed.variable(1)), std::vector<double>{42});

  const QntMatrix &top = parsed.variable(0);
  EXPECT_EQ(top.arrayClass, QNT_CLASS_STRUCT);
  EXPECT_EQ(dimsOf(top), (std::vector<uint32_t>{1, 1}));
  ASSERT_EQ(top.numFields, 3u);
  EXPECT_EQ(top.fieldNameWidth, 64u);
  EXPECT_STREQ(sx_QntFieldName(&top, 0), "time");
  EXPECT_STREQ(sx_QntFieldName(&top, 2), "blockName");
  EXPECT_EQ(sx_QntFieldName(&top, 3), nullptr);
  EXPECT_EQ(sx_QntFindField(&top, "signals"), 1);
  // Names must match in full: "signal" is a prefix of "signals" and still gives -1.
  EXPECT_EQ(sx_QntFindField(&top, "signal"), -1);
  EXPECT_EQ(doublesOf(*sx_QntFieldValue(&top, 0, 0)), (std::vector<double>{0, 0.1, 0.2}));
  // The arguments are the structure, the element and the field, both indices from 0. A 1x1
  // structure has just element 0, so element 1 gives null. The calls that are dereferenced
  // directly stay within range.
  EXPECT_EQ(sx_QntFieldValue(&top, 1, 0), nullptr);

  const QntMatrix &signals = *sx_QntFieldValue(&top, 0, 1);
  EXPECT_EQ(nameOf(signals), "signals");
  EXPECT_EQ(dimsOf(signals), (std::vector<uint32_t>{1, 2}));
  ASSERT_EQ(signals.numFields, 5u);
  const QntMatrix &values2 = *sx_QntFieldValue(&signals, 1, 0);
  EXPECT_EQ(dimsOf(values2), (std::vector<uint32_t>{2, 3, 3}));
  EXPECT_EQ(charsOf(*sx_QntFieldValue(&signals, 1, 3)), U"T2");
  EXPECT_EQ(sx_QntFieldValue(&signals, 1, 2)->numElements, 0u);
  EXPECT_EQ(charsOf(*sx_QntFieldValue(&top, 0, 2)), U"Model/Out");

  // Paths reach the same records.
  struct PathCase {
    const char *path;
    // 0 means found, 1 a well-formed path that does not fit this file, and 2 a path that cannot be
    // parsed.
    int32_t status;
    const QntMatrix *expected;
    // Counts from 0 although paths count from 1: signals(2) gives element 1. QNT_WHOLE stands for
    // a path that does not end in an index, and for a failed lookup.
    uint64_t element;
    const char *message;
  };
  // The expected pointers are compared by address, so a path must reach the very record that the
  // field calls returned. An index may be left out for a 1x1 structure but not for the 1x2
  // signals. An index too large for 64 bits must be reported with its digits as written, not
  // wrapped round to a small number that might exist.
  const PathCase cases[] = {
      {"sx_xout", 0, &top, QNT_WHOLE, ""},
      {"sx_xout.signals(2).values", 0, &values2, QNT_WHOLE, ""},
      {"sx_xout(1).signals(1).values", 0, sx_QntFieldValue(&signals, 0, 0), QNT_WHOLE, ""},
      {"sx_xout.signals(2)", 0, &signals, 1, ""},
      {"sx_xout.blockName", 0, sx_QntFieldValue(&top, 0, 2), QNT_WHOLE, ""},
      {"after", 0, &parsed.variable(1), QNT_WHOLE, ""},
      {"nothing", 1, nullptr, QNT_WHOLE, "no variable nothing in the file"},
      {"sx_xout.tim", 1, nullptr, QNT_WHOLE, "sx_xout has no field tim"},
      {"sx_xout.signals.values", 1, nullptr, QNT_WHOLE,
       "sx_xout.signals has 2 elements; name one, as in sx_xout.signals(1)"},
      {"sx_xout.signals(3)", 1, nullptr, QNT_WHOLE, "sx_xout.signals has 2 elements, no element 3"},
      {"sx_xout.signals(99999999999999999999999)", 1, nullptr, QNT_WHOLE,
       "sx_xout.signals has 2 elements, no element 99999999999999999999999"},
      {"sx_xout.time.x", 1, nullptr, QNT_WHOLE, "sx_xout.time is not a structure"},
      {"after(1)", 1, nullptr, QNT_WHOLE, "after is not a structure"},
      {"", 2, nullptr, QNT_WHOLE, "malformed path \"\": no variable name"},
      {"sx_xout.", 2, nullptr, QNT_WHOLE,
       "malformed path \"sx_xout.\": expected a field name after '.'"},
      {"sx_xout.signals(0)", 2, nullptr, QNT_WHOLE,
       "malformed path \"sx_xout.signals(0)\": indices start at 1"},
      {"sx_xout.signals(1", 2, nullptr, QNT_WHOLE,
       "malformed path \"sx_xout.signals(1\": expected a number and ')' after '('"},
      {"sx_xout.signals(x)", 2, nullptr, QNT_WHOLE,
       "malformed path \"sx_xout.signals(x)\": expected a number and ')' after '('"},
      {"sx_xout(1)(1)", 2, nullptr, QNT_WHOLE,
       "malformed path \"sx_xout(1)(1)\": one index per structure"},
      {"sx_xout)", 2, nullptr, QNT_WHOLE, "malformed path \"sx_xout)\": unexpected ')'"},
  };
  for (const PathCase &c : cases) {
    SCOPED_TRACE(c.path);
    // Both outputs start with values that no failing row expects, so those rows also prove that a
    // failed lookup resets them to null and QNT_WHOLE.
    const QntMatrix *found = &top;
    uint64_t element = 7;
    char message[200] = "";
    EXPECT_EQ(sx_QntFindPath(&parsed.file, c.path, &found, &element, message, sizeof message),
              c.status);
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(element, c.element);
    EXPECT_STREQ(message, c.message);
  }
}

TEST_P(ByteOrder, StructureWithoutTimeAndEmptySignals) {
  const bool big = GetParam();
  // No time logged (0x0 placeholder) and no signals: a 1x0 structure array without fields,
  // whose field-name element has 0 bytes.
  const Bytes signals = structure({1, 0}, "signals", {}, {}, big);
  // Time and signals are both present but empty, so the field values are still non-null and can be
  // dereferenced; only their element counts are 0.
  Parsed parsed(header(big) + structure({1, 1}, "sx_x", {"time", "signals"},
                                        {doubleMatrix({0, 0}, "time", {}, big), signals}, big));
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  const QntMatrix &top = parsed.variable(0);
  EXPECT_EQ(sx_QntFieldValue(&top, 0, 0)->numElements, 0u);
  const QntMatrix &empty = *sx_QntFieldValue(&top, 0, 1);
  EXPECT_EQ(empty.numElements, 0u);
  EXPECT_EQ(empty.numFields, 0u);
}

// 128 bytes of header with nothing after them form a valid file, unlike the 0-byte file further
// down, which is refused.
TEST(Reader, HeaderOnlyFileHasNoVariables) {
  Parsed parsed(header(false));
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  EXPECT_EQ(parsed.file.numVariables, 0u);
}

// Structures nested around a double; the double sits `levels` deep.
Bytes nested(int levels) {
  Bytes inner = doubleMatrix({1, 1}, "d", {1}, false);
  // Builds from the inside out: each pass wraps the previous result, so the outermost structure is
  // made last. With levels at 0 the double itself would be the variable.
  for (int i = 0; i < levels; ++i)
    inner = structure({1, 1}, "s", {"f"}, {inner}, false);
  return header(false) + inner;
}

TEST(Reader, NestingIsLimitedToTheReadersDepth) {
  // A fixed 17 beside the constant: lowering QNT_MAX_DEPTH below 17 breaks this check, while the
  // two that follow move along with the constant.
  Parsed seventeen(nested(17));
  EXPECT_EQ(seventeen.status, 0) << seventeen.file.message;
  Parsed deepest(nested(QNT_MAX_DEPTH));
  EXPECT_EQ(deepest.status, 0) << deepest.file.message;
  Parsed tooDeep(nested(QNT_MAX_DEPTH + 1));
  // The refusal is reported at the matrix that goes too deep, here the double. It starts after the
  // 128-byte header and QNT_MAX_DEPTH + 1 structures of 128 bytes each.
  EXPECT_EQ(tooDeep.status, 1);
  // Each structure takes 128 bytes before its field value: tag 8, flags 16, dims 16, name 8,
  // width 8, one field name 72.
  const std::string expected = "offset " + std::to_string(128 + 128 * (QNT_MAX_DEPTH + 1)) +
                               ": matrices nested more than " + std::to_string(QNT_MAX_DEPTH) +
                               " deep";
  EXPECT_EQ(tooDeep.file.message, expected);
  EXPECT_EQ(tooDeep.file.memory, nullptr) << "a refused file keeps nothing allocated";
}

// Files on disk: a fresh temporary directory per test.
class ReaderFiles : public ScratchFiles {};

TEST_F(ReaderFiles, ReadsAFileAndRefusesWhatCannotBeRead) {
  // Left uninitialised on purpose of the call: sx_QntReadFile has to fill in the message and
  // pointers itself, also when it fails, because they are read below.
  QntFile file;
  ASSERT_EQ(sx_QntReadFile(write("run.qnt", header(false) + structureLog(false)).c_str(), &file), 0)
      << file.message;
  EXPECT_EQ(file.numVariables, 1u);
  EXPECT_EQ(file.size, 128 + structureLog(false).size());
  // The record is used again in the loop. The next read overwrites its pointers, so the memory of
  // this file has to be released first.
  sx_QntFree(&file);

  // Each row fails at a different stage: opening the path, reading from a directory that did open,
  // and parsing a file that was read but holds nothing. The first two messages end in the system's
  // own error text.
  struct Case {
    std::string path;
    const char *message;
  } cases[] = {
      {dir + "/missing.qnt", "cannot open: No such file or directory"},
      {dir, "cannot read: Is a directory"},
      {write("empty.qnt", {}), "offset 0: file of 0 bytes is shorter than the 128-byte header"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sx_QntReadFile(c.path.c_str(), &file), 1);
    EXPECT_STREQ(file.message, c.message);
    // A failed read leaves nothing allocated, which is why the loop has no call to sx_QntFree.
    EXPECT_EQ(file.memory, nullptr);
    EXPECT_EQ(file.matrices, nullptr);
  }
}

TEST_F(ReaderFiles, ReadsAStreamThatCannotSeek) {
  // Larger than the first read buffer, so that it has to grow.
  const Bytes bytes = header(true) + structureLog(true) +
                      doubleMatrix({1000, 1}, "long", std::vector<double>(1000, 3.0), true);
  QntFile file;
  // The lambda fills the file declared outside it, and its status comes back through
  // readThroughPipe. A pipe cannot report its length in advance, so the reader has to go on until
  // the end of the stream.
  const int32_t status =
      readThroughPipe(bytes, [&](const char *path) { return sx_QntReadFile(path, &file); });
  ASSERT_EQ(status, 0) << file.message;
  // The 1000 doubles alone take 8000 bytes. An equal size shows that the pieces were joined
  // without loss, beyond what parsing the variables would reveal.
  EXPECT_EQ(file.size, bytes.size());
  EXPECT_EQ(file.numVariables, 2u);
  EXPECT_TRUE(file.bigEndian);
  sx_QntFree(&file);
}

} // namespace
