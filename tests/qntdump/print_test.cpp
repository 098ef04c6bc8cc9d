// Printing and CSV in this process, byte for byte: a table of values that stress the number
// forms (subnormals, -0, NaN and Inf of either sign, every integer class at its limits, complex
// parts of every sign, sparse entries), rows far longer than any buffer, text; and the writing
// that stops at the first write that fails, having written what the stream took.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "qntdump/qntshow.h"
#include "qntread/qntread.h"
#include "support/file_bytes.h"
#include "support/files.h"

using namespace support;

namespace {

template <typename T> using Limits = std::numeric_limits<T>;

// A value and the text it prints as: the shortest digits that read back exactly, fixed from
// 1e-4 up to below 1e6, else with an exponent of at least two digits.
template <typename T> struct Shown {
  T value;
  const char *text;
};

const std::vector<Shown<double>> DOUBLES = {
    {0.0, "0"},
    {-0.0, "-0"},
    {Limits<double>::denorm_min(), "5e-324"},
    {-2.225073858507201e-308, "-2.225073858507201e-308"}, // the largest subnormal
    {Limits<double>::min(), "2.2250738585072014e-308"},
    {Limits<double>::max(), "1.7976931348623157e+308"},
    {Limits<double>::lowest(), "-1.7976931348623157e+308"},
    {Limits<double>::quiet_NaN(), "NaN"},
    {-Limits<double>::quiet_NaN(), "NaN"},
    {Limits<double>::infinity(), "Inf"},
    {-Limits<double>::infinity(), "-Inf"},
    {0.1, "0.1"},
    {1.0 / 3.0, "0.3333333333333333"},
    {0.0001, "0.0001"},
    {1e-5, "1e-05"},
    {123456.0, "123456"},
    {1234567.0, "1.234567e+06"},
    {-999.5, "-999.5"},
    {9007199254740993.0, "9.007199254740992e+15"}, // 2^53 + 1 rounds to 2^53
    {1e22, "1e+22"},
};

const std::vector<Shown<float>> SINGLES = {
    {Limits<float>::denorm_min(), "1e-45"},
    {Limits<float>::min(), "1.1754944e-38"},
    {Limits<float>::max(), "3.4028235e+38"},
    {-0.0f, "-0"},
    {-Limits<float>::quiet_NaN(), "NaN"},
    {-Limits<float>::infinity(), "-Inf"},
    {0.1f, "0.1"},
    {16777216.0f, "1.6777216e+07"},
};

// The text of a row of values: joined by the separator.
template <typename T>
std::string joined(const std::vector<Shown<T>> &shown, const char *separator) {
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i)
    text += (i ? separator : "") + std::string(shown[i].text);
  return text;
}

template <typename T> std::vector<T> valuesOf(const std::vector<Shown<T>> &shown) {
  std::vector<T> list;
  for (const Shown<T> &s : shown)
    list.push_back(s.value);
  return list;
}

// A row matrix 1 x n of the values of one C type, stored as that type.
template <typename T>
Bytes row(uint32_t arrayClass, const std::string &name, const std::vector<Shown<T>> &shown) {
  return numeric(arrayClass, {1, static_cast<int32_t>(shown.size())}, name, typeOf<T>(),
                 values(valuesOf(shown)));
}

// What sx_QntPrint writes after the matrix's header line, and what sx_QntPrintCsv and
// sx_QntPrintDenseCsv write.
struct Printed {
  std::string values;
  std::string csv;
  std::string denseCsv;
};

Printed printed(const QntMatrix *matrix) {
  Printed out;
  MemoryStream text, csv, dense;
  EXPECT_EQ(sx_QntPrint(matrix, QNT_WHOLE, matrix->name, text.stream()), 0);
  const std::vector<uint8_t> all = text.close();
  const std::string whole(all.begin(), all.end());
  const size_t headerEnd = whole.find('\n');
  out.values = headerEnd == std::string::npos ? whole : whole.substr(headerEnd + 1);
  if (matrix->arrayClass != QNT_CLASS_CHAR) {
    EXPECT_EQ(sx_QntPrintCsv(matrix, csv.stream()), 0);
    EXPECT_EQ(sx_QntPrintDenseCsv(matrix, dense.stream()), 0);
  }
  const std::vector<uint8_t> csvBytes = csv.close();
  const std::vector<uint8_t> denseBytes = dense.close();
  out.csv.assign(csvBytes.begin(), csvBytes.end());
  out.denseCsv.assign(denseBytes.begin(), denseBytes.end());
  return out;
}

// The variables of bytes with their values, each printed.
struct OpenedFile {
  QntFile file;
  explicit OpenedFile(const Bytes &bytes) {
    QntOptions options{};
    options.values = "*";
    EXPECT_EQ(sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options), 0) << file.message;
  }
  ~OpenedFile() { sx_QntClose(&file); }
  const QntMatrix *variable(const char *name) const {
    for (uint32_t i = 0; i < file.numVariables; ++i)
      if (std::strcmp(file.matrices[i].name, name) == 0) return file.matrices + i;
    ADD_FAILURE() << "no variable " << name;
    return nullptr;
  }
};

TEST(PrintedValues, EveryClassAtItsLimitsByteForByte) {
  const std::vector<Shown<int8_t>> int8s = {{-128, "-128"}, {0, "0"}, {127, "127"}};
  const std::vector<Shown<uint8_t>> uint8s = {{0, "0"}, {255, "255"}};
  const std::vector<Shown<int16_t>> int16s = {{-32768, "-32768"}, {32767, "32767"}};
  const std::vector<Shown<uint16_t>> uint16s = {{0, "0"}, {65535, "65535"}};
  const std::vector<Shown<int32_t>> int32s = {
      {Limits<int32_t>::min(), "-2147483648"}, {-1, "-1"}, {Limits<int32_t>::max(), "2147483647"}};
  const std::vector<Shown<uint32_t>> uint32s = {{Limits<uint32_t>::max(), "4294967295"}};
  const std::vector<Shown<int64_t>> int64s = {{Limits<int64_t>::min(), "-9223372036854775808"},
                                              {-1, "-1"},
                                              {Limits<int64_t>::max(), "9223372036854775807"}};
  const std::vector<Shown<uint64_t>> uint64s = {{0, "0"},
                                                {Limits<uint64_t>::max(), "18446744073709551615"}};
  const Bytes file = header() + row(6, "d", DOUBLES) + row(7, "f", SINGLES) + row(8, "i8", int8s) +
                     row(9, "u8", uint8s) + row(9 | LOGICAL, "l", uint8s) + row(10, "i16", int16s) +
                     row(11, "u16", uint16s) + row(12, "i32", int32s) + row(13, "u32", uint32s) +
                     row(14, "i64", int64s) + row(15, "u64", uint64s);
  const OpenedFile opened(file);
  const struct {
    const char *name;
    std::string spaced; // as printed
    std::string commas; // as CSV
  } cases[] = {
      {"d", joined(DOUBLES, "  "), joined(DOUBLES, ",")},
      {"f", joined(SINGLES, "  "), joined(SINGLES, ",")},
      {"i8", joined(int8s, "  "), joined(int8s, ",")},
      {"u8", joined(uint8s, "  "), joined(uint8s, ",")},
      {"l", joined(uint8s, "  "), joined(uint8s, ",")},
      {"i16", joined(int16s, "  "), joined(int16s, ",")},
      {"u16", joined(uint16s, "  "), joined(uint16s, ",")},
      {"i32", joined(int32s, "  "), joined(int32s, ",")},
      {"u32", joined(uint32s, "  "), joined(uint32s, ",")},
      {"i64", joined(int64s, "  "), joined(int64s, ",")},
      {"u64", joined(uint64s, "  "), joined(uint64s, ",")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QntMatrix *matrix = opened.variable(c.name);
    ASSERT_NE(matrix, nullptr);
    const Printed out = printed(matrix);
    EXPECT_EQ(out.values, c.spaced + "\n");
    EXPECT_EQ(out.csv, c.commas + "\n");
    EXPECT_EQ(out.denseCsv, c.commas + "\n");
  }
  // The single line of the first example, to show the table's own texts at work.
  EXPECT_EQ(joined(int8s, ","), "-128,0,127");
}

// Integers at every count of digits, on both sides of each power of ten, in the 32-bit and
// the 64-bit classes, as std::to_string writes them.
TEST(PrintedValues, IntegersOnBothSidesOfEveryPowerOfTen) {
  std::vector<uint64_t> u64;
  std::vector<int64_t> i64;
  std::vector<uint32_t> u32;
  std::vector<int32_t> i32;
  std::string u64Text, i64Text, u32Text, i32Text;
  const auto add = [](auto &list, std::string &text, auto value) {
    list.push_back(value);
    text += (text.empty() ? "" : ",") + std::to_string(value);
  };
  uint64_t power = 1;
  for (int k = 0; k <= 19; ++k, power *= 10) {
    for (const uint64_t v : {power - 1, power, power + 1}) {
      add(u64, u64Text, v);
      if (v <= uint64_t{Limits<int64_t>::max()}) {
        add(i64, i64Text, static_cast<int64_t>(v));
        add(i64, i64Text, -static_cast<int64_t>(v));
      }
      if (v <= Limits<uint32_t>::max()) add(u32, u32Text, static_cast<uint32_t>(v));
      if (v <= uint64_t{Limits<int32_t>::max()}) {
        add(i32, i32Text, static_cast<int32_t>(v));
        add(i32, i32Text, -static_cast<int32_t>(v));
      }
    }
  }
  const auto columns = [](size_t n) { return static_cast<int32_t>(n); };
  const Bytes file = header() + numeric(15, {1, columns(u64.size())}, "u64", UINT64, values(u64)) +
                     numeric(14, {1, columns(i64.size())}, "i64", INT64, values(i64)) +
                     numeric(13, {1, columns(u32.size())}, "u32", UINT32, values(u32)) +
                     numeric(12, {1, columns(i32.size())}, "i32", INT32, values(i32));
  const OpenedFile opened(file);
  for (const auto &[name, text] : {std::pair{"u64", u64Text}, std::pair{"i64", i64Text},
                                   std::pair{"u32", u32Text}, std::pair{"i32", i32Text}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(printed(opened.variable(name)).csv, text + "\n");
  }
}

// A complex value prints as real, then the imaginary part with its own sign ('+' where it has
// none: a NaN, a positive value or +0), then 'i'; in CSV as two columns.
TEST(PrintedValues, ComplexPartsOfEverySign) {
  const double nan = Limits<double>::quiet_NaN();
  const double inf = Limits<double>::infinity();
  const float nanf = Limits<float>::quiet_NaN();
  const Bytes file =
      header() +
      numeric(6 | COMPLEX, {1, 6}, "zd", DOUBLE,
              values<double>({1, -0.0, nan, inf, Limits<double>::denorm_min(), 0}), false,
              values<double>({-0.0, 0, -nan, -inf, Limits<double>::lowest(), inf})) +
      numeric(7 | COMPLEX, {2, 1}, "zf", SINGLE,
              values<float>({-0.0f, Limits<float>::denorm_min()}), false,
              values<float>({-0.0f, nanf})) +
      numeric(8 | COMPLEX, {1, 2}, "z8", INT8, values<int8_t>({-128, 127}), false,
              values<int8_t>({-128, 0})) +
      numeric(14 | COMPLEX, {1, 1}, "z64", INT64, values<int64_t>({Limits<int64_t>::min()}), false,
              values<int64_t>({Limits<int64_t>::min()})) +
      numeric(15 | COMPLEX, {1, 1}, "zu64", UINT64, values<uint64_t>({Limits<uint64_t>::max()}),
              false, values<uint64_t>({Limits<uint64_t>::max()}));
  const OpenedFile opened(file);
  const struct {
    const char *name;
    std::string spaced;
    std::string commas;
  } cases[] = {
      {"zd", "1-0i  -0+0i  NaN+NaNi  Inf-Infi  5e-324-1.7976931348623157e+308i  0+Infi\n",
       "1,-0,-0,0,NaN,NaN,Inf,-Inf,5e-324,-1.7976931348623157e+308,0,Inf\n"},
      {"zf", "-0-0i\n1e-45+NaNi\n", "-0,-0\n1e-45,NaN\n"},
      {"z8", "-128-128i  127+0i\n", "-128,-128,127,0\n"},
      {"z64", "-9223372036854775808-9223372036854775808i\n",
       "-9223372036854775808,-9223372036854775808\n"},
      {"zu64", "18446744073709551615+18446744073709551615i\n",
       "18446744073709551615,18446744073709551615\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QntMatrix *matrix = opened.variable(c.name);
    ASSERT_NE(matrix, nullptr);
    const Printed out = printed(matrix);
    EXPECT_EQ(out.values, c.spaced);
    EXPECT_EQ(out.csv, c.commas);
    EXPECT_EQ(out.denseCsv, c.commas);
  }
}

TEST(PrintedValues, SparseEntriesWithNonFiniteAndSignedZeros) {
  const Bytes file =
      header() + sparse(COMPLEX, 3, 2, "s", {0, 2}, {0, 1, 2}, DOUBLE,
                        values<double>({-0.0, Limits<double>::denorm_min()}), false,
                        values<double>({Limits<double>::quiet_NaN(), -Limits<double>::infinity()}));
  const OpenedFile opened(file);
  const Printed out = printed(opened.variable("s"));
  EXPECT_EQ(out.values, "(1,1) -0+NaNi\n(3,2) 5e-324-Infi\n");
  EXPECT_EQ(out.csv, "1,1,-0,NaN\n3,2,5e-324,-Inf\n");
  EXPECT_EQ(out.denseCsv, "-0,NaN,0,0\n0,0,0,0\n0,0,5e-324,-Inf\n");
}

// Rows of hundreds of kilobytes, the values cycling through the table, and a long text with
// characters of one to four bytes and escapes: the same bytes whatever the pieces they go out in.
TEST(PrintedValues, RowsFarLongerThanAnyBuffer) {
  constexpr int32_t COLUMNS = 30011;
  std::vector<double> doubles;
  std::vector<int64_t> integers;
  std::string spaced, commas, integerSpaced, integerCommas;
  for (int32_t i = 0; i < COLUMNS; ++i) {
    const Shown<double> &d = DOUBLES[static_cast<size_t>(i) % DOUBLES.size()];
    doubles.push_back(d.value);
    spaced += (i ? "  " : "") + std::string(d.text);
    commas += (i ? "," : "") + std::string(d.text);
    const int64_t n = (i % 2 ? -1 : 1) * (int64_t{1} << (i % 63));
    integers.push_back(n);
    integerSpaced += (i ? "  " : "") + std::to_string(n);
    integerCommas += (i ? "," : "") + std::to_string(n);
  }
  // Two rows: the second the first's values in reverse order, column-major in the file.
  std::vector<double> twoRows;
  for (int32_t i = 0; i < COLUMNS; ++i) {
    twoRows.push_back(doubles[static_cast<size_t>(i)]);
    twoRows.push_back(doubles[static_cast<size_t>(COLUMNS - 1 - i)]);
  }
  std::string reversedSpaced, reversedCommas;
  for (int32_t i = COLUMNS - 1; i >= 0; --i) {
    const char *text = DOUBLES[static_cast<size_t>(i) % DOUBLES.size()].text;
    reversedSpaced += (i != COLUMNS - 1 ? "  " : "") + std::string(text);
    reversedCommas += (i != COLUMNS - 1 ? "," : "") + std::string(text);
  }
  const std::u32string pieces[] = {U"a", U"\u00e9", U"\u20ac", U"\U0001F600", U"\n", U"\\"};
  const char *piecesShown[] = {"a", "\u00e9", "\u20ac", "\U0001F600", "\\n", "\\\\"};
  std::u32string text;
  std::string textShown;
  for (int i = 0; i < 50000; ++i) {
    text += pieces[i % 6];
    textShown += piecesShown[i % 6];
  }
  const Bytes file = header() + doubleMatrix({1, COLUMNS}, "d", doubles) +
                     numeric(14, {1, COLUMNS}, "i", INT64, values(integers)) +
                     doubleMatrix({2, COLUMNS}, "two", twoRows) + encodedText("t", text, UTF32);
  const OpenedFile opened(file);
  Printed out = printed(opened.variable("d"));
  EXPECT_TRUE(out.values == spaced + "\n") << difference(out.values, spaced + "\n");
  EXPECT_TRUE(out.csv == commas + "\n") << difference(out.csv, commas + "\n");
  out = printed(opened.variable("i"));
  EXPECT_TRUE(out.values == integerSpaced + "\n") << difference(out.values, integerSpaced + "\n");
  EXPECT_TRUE(out.csv == integerCommas + "\n") << difference(out.csv, integerCommas + "\n");
  out = printed(opened.variable("two"));
  const std::string twoSpaced = spaced + "\n" + reversedSpaced + "\n";
  const std::string twoCommas = commas + "\n" + reversedCommas + "\n";
  EXPECT_TRUE(out.values == twoSpaced) << difference(out.values, twoSpaced);
  EXPECT_TRUE(out.csv == twoCommas) << difference(out.csv, twoCommas);
  out = printed(opened.variable("t"));
  EXPECT_TRUE(out.values == textShown + "\n") << difference(out.values, textShown + "\n");
}

// A stream that takes `limit` bytes, keeping them, and refuses every write after them.
struct TakenBytes {
  size_t limit;
  std::string taken;
  int refused = 0;
};

FILE *limitedStream(TakenBytes *bytes) {
  cookie_io_functions_t functions{};
  functions.write = [](void *cookie, const char *data, size_t size) -> ssize_t {
    auto &stream = *static_cast<TakenBytes *>(cookie);
    const size_t room = stream.limit - stream.taken.size();
    if (room == 0) {
      ++stream.refused;
      return -1;
    }
    const size_t step = size < room ? size : room;
    stream.taken.append(data, step);
    return static_cast<ssize_t>(step);
  };
  return fopencookie(bytes, "w", functions);
}

// Each form of a large matrix into a stream that refuses writes after a limit: what went out is
// the start of the whole text, the stream's error is set, and the writing ends at the first
// write that fails instead of going on to the end.
TEST(PrintedValues, AFailedWriteEndsTheWritingWithWhatWentOutBeforeIt) {
  std::vector<double> ramp(200000);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<double>(i) * 0.25 - 7.0;
  std::vector<int32_t> rows, starts{0};
  for (int32_t c = 0; c < 1000; ++c) {
    for (int32_t r = 0; r < 200; ++r)
      rows.push_back(r * 3);
    starts.push_back(static_cast<int32_t>(rows.size()));
  }
  const Bytes file = header() + doubleMatrix({100000, 2}, "m", ramp) +
                     sparse(0, 600, 1000, "s", rows, starts, DOUBLE, values(ramp));
  const OpenedFile opened(file);
  const struct {
    const char *name;
    int32_t (*print)(const QntMatrix *, FILE *);
  } forms[] = {
      {"print m",
       [](const QntMatrix *m, FILE *out) { return sx_QntPrint(m, QNT_WHOLE, "m", out); }},
      {"csv m", sx_QntPrintCsv},
      {"print s",
       [](const QntMatrix *m, FILE *out) { return sx_QntPrint(m, QNT_WHOLE, "s", out); }},
      {"csv s", sx_QntPrintCsv},
      {"dense csv s", sx_QntPrintDenseCsv},
  };
  for (const auto &form : forms) {
    SCOPED_TRACE(form.name);
    const QntMatrix *matrix = opened.variable(form.name + std::strlen(form.name) - 1);
    MemoryStream whole;
    ASSERT_EQ(form.print(matrix, whole.stream()), 0);
    const std::vector<uint8_t> wholeBytes = whole.close();
    const std::string wholeText(wholeBytes.begin(), wholeBytes.end());
    ASSERT_GT(wholeText.size(), 1000000u);
    for (const size_t limit : {size_t{0}, size_t{100}, size_t{300001}}) {
      SCOPED_TRACE(limit);
      TakenBytes taken{limit, {}};
      FILE *out = limitedStream(&taken);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(form.print(matrix, out), 0);
      EXPECT_NE(std::ferror(out), 0);
      EXPECT_EQ(taken.taken, wholeText.substr(0, limit));
      // A short write sets the stream's error, as a refused one does; neither is tried again.
      EXPECT_LE(taken.refused, 1);
      std::fclose(out);
    }
  }
}

} // namespace
