// Files from two other writers of the format (tests/qntread/corpus/, with what an independent
// reader finds in them in expected.json): each is listed, printed and checked by qntdump, and
// every variable and member compared with expected.json in shape, class, name, count and
// values; qntdump --diff finds each file equal to itself, and to its compressed twin exactly
// where expected.json holds the same for both.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/files.h"

using namespace support;

namespace {

// The source directory is a string literal supplied by the build, so the files are found whatever
// the working directory holds. The trailing slash lets file names be appended directly.
const std::string CORPUS = PROTOMOD_SOURCE_DIR "/tests/qntread/corpus/";

// expected.json as read by the JSON library: its members in file order, and integers kept as
// 64-bit integers, so that those beyond a double's precision compare exactly.
using Json = nlohmann::ordered_json;

// The member key of an object, or null.
const Json *member(const Json &object, const char *key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A number, or a string read as one ("NaN", "Inf", "-Inf").
double numberOf(const Json &value) {
  return value.is_string() ? std::strtod(value.get<std::string>().c_str(), nullptr)
                           : value.get<double>();
}

// Code points of UTF-8 text (expected.json holds valid UTF-8).
std::u32string codePoints(const std::string &utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    // The lead byte tells the length of the sequence, and the mask on the next line strips its
    // length bits. For E2 82 AC, n is 3, c starts as 2 and ends as 0x20AC.
    const size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
    for (size_t k = 1; k < n; ++k)
      c = c << 6 | (static_cast<uint8_t>(utf8[i + k]) & 0x3Fu);
    out += static_cast<char32_t>(c);
    i += n;
  }
  return out;
}

// ---- Values as expected.json writes them: numbers, "NaN", "Inf" and "-Inf".

// Whether the stored value at index (real or imaginary part) is the expected one: integers of
// the integer classes compared exactly as integers, everything else as doubles.
bool sameValue(const QntMatrix *m, uint8_t imaginary, uint64_t index, const Json &expected,
               std::string &shown) {
  const double actual = sx_QntGetDouble(m, imaginary, index);
  std::ostringstream text;
  text.precision(17);
  text << actual;
  shown = text.str();
  if (expected.is_string()) {
    const std::string text = expected.get<std::string>();
    if (text == "NaN") return std::isnan(actual);
    if (text == "Inf") return actual == HUGE_VAL;
    if (text == "-Inf") return actual == -HUGE_VAL;
    return false;
  }
  const bool integral = expected.is_number_integer();
  const int32_t c = m->arrayClass;
  if (integral && c >= QNT_CLASS_INT8 && c <= QNT_CLASS_UINT64) {
    const uint64_t bits = sx_QntGetBits(m, imaginary, index);
    const bool isSigned =
        c == QNT_CLASS_INT8 || c == QNT_CLASS_INT16 || c == QNT_CLASS_INT32 || c == QNT_CLASS_INT64;
    if (!isSigned) {
      shown = std::to_string(bits);
      return expected.is_number_unsigned() && expected.get<uint64_t>() == bits;
    }
    // Sign-extended from the class's width.
    const int width = c == QNT_CLASS_INT8    ? 8
                      : c == QNT_CLASS_INT16 ? 16
                      : c == QNT_CLASS_INT32 ? 32
                                             : 64;
    const uint64_t sign = uint64_t{1} << (width - 1);
    const uint64_t mask = width == 64 ? UINT64_MAX : (sign << 1) - 1;
    const int64_t value = static_cast<int64_t>(((bits & mask) ^ sign) - sign);
    shown = std::to_string(value);
    return expected.is_number_unsigned()
               ? value >= 0 && static_cast<uint64_t>(value) == expected.get<uint64_t>()
               : expected.get<int64_t>() == value;
  }
  return expected.get<double>() == actual;
}

// A value as expected.json gives it: a number, or [real, imaginary] for a complex matrix.
void expectValue(const QntMatrix *m, uint64_t index, const Json &expected, const std::string &at) {
  std::string shown;
  if (m->isComplex) {
    ASSERT_TRUE(expected.is_array()) << at;
    ASSERT_EQ(expected.size(), 2u) << at;
    EXPECT_TRUE(sameValue(m, 0, index, expected[0], shown))
        << at << " real part: " << shown << " is not " << expected[0].dump();
    EXPECT_TRUE(sameValue(m, 1, index, expected[1], shown))
        << at << " imaginary part: " << shown << " is not " << expected[1].dump();
  } else {
    EXPECT_TRUE(sameValue(m, 0, index, expected, shown))
        << at << ": " << shown << " is not " << expected.dump();
  }
}

// Made a std::string so that EXPECT_EQ compares the characters and not two pointers.
std::string classOf(const QntMatrix *m) {
  return sx_QntClassName(m->arrayClass);
}

// One variable or member of expected.json against what the reader found at its path.
void expectEntry(const QntFile &file, const Json &entry) {
  const std::string path = entry.at("path").get<std::string>();
  SCOPED_TRACE(path);
  const QntMatrix *m = findPath(file, path.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(classOf(m), entry.at("class").get<std::string>());
  std::vector<uint32_t> dims;
  for (const Json &d : entry.at("dims"))
    dims.push_back(d.get<uint32_t>());
  EXPECT_EQ(dimsOf(m), dims);
  if (const Json *complex = member(entry, "complex")) {
    EXPECT_EQ(m->isComplex != 0, complex->get<bool>());
  }
  if (const Json *values = member(entry, "values")) {
    ASSERT_EQ(m->numElements, values->size());
    for (uint64_t i = 0; i < m->numElements; ++i)
      expectValue(m, i, (*values)[i], path + " value " + std::to_string(i + 1));
  }
  if (const Json *count = member(entry, "count")) {
    ASSERT_EQ(m->numElements, count->get<uint64_t>());
    const Json &first = entry.at("first");
    const Json &last = entry.at("last");
    for (uint64_t i = 0; i < first.size(); ++i)
      expectValue(m, i, first[i], path + " value " + std::to_string(i + 1));
    const uint64_t lastStart = m->numElements - last.size();
    for (uint64_t i = 0; i < last.size(); ++i)
      expectValue(m, lastStart + i, last[i], path + " value " + std::to_string(lastStart + i + 1));
  }
  if (const Json *rows = member(entry, "rows")) {
    // Column-major: character (r, c) is number c * rows + r.
    const std::u32string chars = charsOf(m);
    ASSERT_EQ(rows->size(), m->dims[0]);
    for (uint64_t r = 0; r < rows->size(); ++r) {
      const std::u32string expected = codePoints((*rows)[r].get<std::string>());
      ASSERT_EQ(expected.size(), m->dims[1]) << "row " << r + 1;
      for (uint64_t c = 0; c < expected.size(); ++c)
        EXPECT_EQ(static_cast<uint32_t>(chars[c * m->dims[0] + r]),
                  static_cast<uint32_t>(expected[c]))
            << "row " << r + 1 << " column " << c + 1;
    }
  }
  if (const Json *fields = member(entry, "fields")) {
    ASSERT_EQ(m->numFields, fields->size());
    for (uint32_t f = 0; f < m->numFields; ++f)
      EXPECT_STREQ(sx_QntFieldName(m, f), (*fields)[f].get<std::string>().c_str());
  }
  if (const Json *nonzeros = member(entry, "nonzeros")) {
    // [row, column, value], 1-based, in column order: as the column starts hold them.
    ASSERT_EQ(m->numNonzeros, nonzeros->size());
    uint64_t k = 0;
    for (uint64_t column = 0; column < m->dims[1]; ++column)
      for (uint32_t stored = m->columnStarts[column]; stored < m->columnStarts[column + 1];
           ++stored, ++k) {
        const Json &nonzero = (*nonzeros)[k];
        EXPECT_EQ(m->rowIndices[stored] + 1, nonzero[0].get<uint64_t>());
        EXPECT_EQ(column + 1, nonzero[1].get<uint64_t>());
        expectValue(m, column * m->dims[0] + m->rowIndices[stored], nonzero[2],
                    path + " nonzero " + std::to_string(k + 1));
      }
  }
}

// The path, class, dimensions and nonzeros of every listing line, its path made from the
// indentation: "{k}" and "(k).f" follow the member above them, a field name after a dot.
struct ListedLine {
  std::string path;
  std::string arrayClass;
  std::string dims;
  std::string rest;
};

// The lines "s", "  a" and "    {1}" give the paths s, s.a and s.a{1}. parents holds the path of
// the latest line at each depth.
std::vector<ListedLine> parseListing(const std::string &listing) {
  std::vector<ListedLine> lines;
  std::vector<std::string> parents;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t indent = line.find_first_not_of(' ');
    std::istringstream words(line.substr(indent));
    ListedLine listed;
    std::string label;
    words >> label >> listed.arrayClass >> listed.dims;
    std::getline(words, listed.rest);
    // The test for empty text is needed because find_first_not_of would return npos and substr
    // would throw.
    if (!listed.rest.empty()) listed.rest = listed.rest.substr(listed.rest.find_first_not_of(' '));
    const size_t depth = indent / 2;
    // Drops the entries of earlier siblings and their members, so that the last one left is the
    // member directly above this line.
    parents.resize(depth);
    if (depth == 0)
      listed.path = label;
    else if (label[0] == '{' || label[0] == '(')
      listed.path = parents.back() + label;
    else
      listed.path = parents.back() + "." + label;
    parents.push_back(listed.path);
    lines.push_back(listed);
  }
  return lines;
}

std::string dimsText(const Json &dims) {
  std::string text;
  for (const Json &d : dims)
    text += (text.empty() ? "" : "x") + d.dump();
  return text;
}

class Corpus : public QntdumpRun {
protected:
  static void SetUpTestSuite() {
    expected = std::make_unique<Json>(Json::parse(readText(CORPUS + "expected.json")));
  }
  static std::unique_ptr<Json> expected;
};
std::unique_ptr<Json> Corpus::expected;

TEST_F(Corpus, EveryFileListsReadsAndMatchesWhatAnIndependentReaderFinds) {
  ASSERT_EQ(expected->size(), 20u);
  for (auto file = expected->begin(); file != expected->end(); ++file) {
    const std::string &name = file.key();
    const Json &entries = file.value();
    SCOPED_TRACE(name);
    const std::string path = CORPUS + name;
    QntFile read{};
    ASSERT_EQ(sx_QntReadFile(path.c_str(), &read), 0) << read.message;
    for (const Json &entry : entries)
      expectEntry(read, entry);
    sx_QntClose(&read);

    // The listing names every variable and member in file order, as expected.json does.
    const QntdumpResult listing = run("'" + path + "'");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.err, "");
    const std::vector<ListedLine> lines = parseListing(listing.out);
    ASSERT_EQ(lines.size(), entries.size()) << listing.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Json &entry = entries[i];
      EXPECT_EQ(lines[i].path, entry.at("path").get<std::string>());
      EXPECT_EQ(lines[i].arrayClass, entry.at("class").get<std::string>());
      EXPECT_EQ(lines[i].dims, dimsText(entry.at("dims")));
      if (const Json *nonzeros = member(entry, "nonzeros")) {
        const size_t count = nonzeros->size();
        EXPECT_EQ(lines[i].rest.substr(0, lines[i].rest.find("  ")),
                  std::to_string(count) + (count == 1 ? " nonzero" : " nonzeros"));
      }
    }

    // Each variable prints, starting with its own listing line.
    for (const Json &entry : entries) {
      const std::string variable = entry.at("path").get<std::string>();
      if (variable.find_first_of(".({") != std::string::npos) continue;
      const QntdumpResult printed = run("'" + path + "' '" + variable + "'");
      EXPECT_EQ(printed.status, 0) << variable << ": " << printed.err;
      std::istringstream first(printed.out);
      std::string label, arrayClass;
      first >> label >> arrayClass;
      EXPECT_EQ(label + " " + arrayClass, variable + " " + entry.at("class").get<std::string>())
          << printed.out;
      // --csv of a sparse matrix: the nonzeros, one line each, as the other reader found them.
      if (const Json *nonzeros = member(entry, "nonzeros")) {
        const QntdumpResult csv = run("--csv '" + path + "' '" + variable + "'");
        EXPECT_EQ(csv.status, 0) << variable << ": " << csv.err;
        std::istringstream lines(csv.out);
        std::vector<std::vector<double>> found;
        for (std::string line; std::getline(lines, line);) {
          std::istringstream fields(line);
          found.emplace_back();
          for (std::string field; std::getline(fields, field, ',');)
            found.back().push_back(std::strtod(field.c_str(), nullptr));
        }
        ASSERT_EQ(found.size(), nonzeros->size()) << csv.out;
        for (size_t k = 0; k < found.size(); ++k) {
          const Json &nonzero = (*nonzeros)[k];
          std::vector<double> wanted{numberOf(nonzero[0]), numberOf(nonzero[1])};
          const Json &value = nonzero[2];
          if (!value.is_array())
            wanted.push_back(numberOf(value));
          else
            for (const Json &part : value) // real and imaginary
              wanted.push_back(numberOf(part));
          EXPECT_EQ(found[k], wanted) << variable << " line " << k + 1;
        }
      }
    }

    // --check may report the writers' own ways, one line each with its offset, but reads on.
    const QntdumpResult check = run("--check '" + path + "'");
    EXPECT_TRUE(check.status == 0 || check.status == 1);
    EXPECT_EQ(check.err, "");
    std::istringstream notes(check.out);
    for (std::string line; std::getline(notes, line);)
      EXPECT_EQ(line.rfind("offset ", 0), 0u) << line;
  }
}

// --diff: every file equals itself; a file and its compressed twin are equal exactly where the
// independent reader found the same in both, and each path reported differs there.
TEST_F(Corpus, EveryFileEqualsItselfAndDiffersFromItsTwinOnlyWhereTheReaderSaysSo) {
  for (const auto &[name, entries] : expected->items()) {
    const QntdumpResult r = run("--diff '" + CORPUS + name + "' '" + CORPUS + name + "'");
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << name;
  }
  size_t twins = 0;
  for (const auto &[plain, plainEntries] : expected->items()) {
    const size_t at = plain.find("_plain.qnt");
    if (at == std::string::npos) continue;
    const std::string zlib = plain.substr(0, at) + "_zlib.qnt";
    const Json *entriesA = &plainEntries;
    const Json *entriesB = member(*expected, zlib.c_str());
    if (!entriesB) continue;
    ++twins;
    SCOPED_TRACE(plain);
    const QntdumpResult r = run("--diff --brief '" + CORPUS + plain + "' '" + CORPUS + zlib + "'");
    EXPECT_EQ(r.status, *entriesA == *entriesB ? 0 : 1) << r.out << r.err;
    std::istringstream reported(r.out);
    for (std::string path; std::getline(reported, path);) {
      const auto entryAt = [&](const Json &entries) -> const Json * {
        for (const Json &entry : entries)
          if (entry.at("path").get<std::string>() == path) return &entry;
        return nullptr;
      };
      const Json *a = entryAt(*entriesA);
      const Json *b = entryAt(*entriesB);
      ASSERT_TRUE(a && b) << path;
      EXPECT_FALSE(*a == *b) << path;
    }
  }
  EXPECT_EQ(twins, 9u);
}

// One writer declares a char matrix 4 bytes longer than its elements when its text takes the
// small form: the text reads, and --check says so.
TEST_F(Corpus, TheFourByteCharacterMatrixQuirkIsAcceptedAndReported) {
  const std::string path = CORPUS + "b_text_nd_zlib.qnt";
  const QntdumpResult printed = run("'" + path + "' t");
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "t  char    2x2\nab\ncd\n");
  const QntdumpResult check = run("--check '" + path + "'");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find(": the matrix at offset 0 declares 4 bytes more than it holds\n"),
            std::string::npos)
      << check.out;
}

} // namespace
