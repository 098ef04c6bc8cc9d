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

#include "qntread/qntread.h"
#include "read_back.h"
#include "scratch_runs.h"
#include "support/files.h"

using namespace support;

namespace {

const std::string CORPUS = PROTOMOD_SOURCE_DIR "/tests/qntread/corpus/";

// ---- A small JSON reader: enough for expected.json. Numbers keep their text, so that
// integers beyond a double's precision compare exactly.
struct Json {
  enum Kind { Null, Boolean, Number, Text, List, Object } kind = Null;
  bool boolean = false;
  std::string text;              // a number's digits or a string's UTF-8
  std::vector<Json> items;       // of a list, or the values of an object's members
  std::vector<std::string> keys; // of an object's members, in order

  const Json *find(const std::string &key) const {
    for (size_t i = 0; i < keys.size(); ++i)
      if (keys[i] == key) return &items[i];
    return nullptr;
  }
  const Json &operator[](const std::string &key) const {
    const Json *value = find(key);
    if (!value) throw std::runtime_error("no key " + key);
    return *value;
  }
};

class JsonParser {
public:
  explicit JsonParser(const std::string &text) : text(text) {}
  Json parse() {
    Json value = parseValue();
    skipSpace();
    if (at != text.size()) fault("text after the value");
    return value;
  }

private:
  [[noreturn]] void fault(const char *what) const {
    throw std::runtime_error(std::string(what) + " at byte " + std::to_string(at));
  }
  void skipSpace() {
    while (at < text.size() && std::strchr(" \t\r\n", text[at]))
      ++at;
  }
  bool take(char c) {
    skipSpace();
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  void expect(char c) {
    if (!take(c)) fault("unexpected character");
  }
  Json parseValue() {
    skipSpace();
    if (at >= text.size()) fault("end of text");
    Json value;
    const char c = text[at];
    if (c == '{') {
      value.kind = Json::Object;
      ++at;
      if (take('}')) return value;
      do {
        skipSpace();
        value.keys.push_back(parseString());
        expect(':');
        value.items.push_back(parseValue());
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      value.kind = Json::List;
      ++at;
      if (take(']')) return value;
      do
        value.items.push_back(parseValue());
      while (take(','));
      expect(']');
    } else if (c == '"') {
      value.kind = Json::Text;
      value.text = parseString();
    } else if (text.compare(at, 4, "true") == 0 || text.compare(at, 5, "false") == 0) {
      value.kind = Json::Boolean;
      value.boolean = c == 't';
      at += value.boolean ? 4 : 5;
    } else if (text.compare(at, 4, "null") == 0) {
      at += 4;
    } else {
      value.kind = Json::Number;
      const size_t start = at;
      while (at < text.size() && std::strchr("+-0123456789.eE", text[at]))
        ++at;
      if (at == start) fault("not a value");
      value.text = text.substr(start, at - start);
    }
    return value;
  }
  uint32_t hex4() {
    if (at + 4 > text.size()) fault("cut \\u escape");
    const uint32_t unit = static_cast<uint32_t>(std::stoul(text.substr(at, 4), nullptr, 16));
    at += 4;
    return unit;
  }
  static void putUtf8(uint32_t c, std::string &out) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  std::string parseString() {
    if (at >= text.size() || text[at] != '"') fault("expected a string");
    ++at;
    std::string out;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at >= text.size()) fault("cut escape");
      c = text[at++];
      const char *simple = std::strchr("\"\\/bfnrt", c);
      if (!simple) {
        if (c != 'u') fault("unknown escape");
        uint32_t unit = hex4();
        if (unit >= 0xD800 && unit <= 0xDBFF && text.compare(at, 2, "\\u") == 0) {
          at += 2;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (hex4() - 0xDC00);
        }
        putUtf8(unit, out);
        continue;
      }
      out += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
    }
    if (at >= text.size()) fault("cut string");
    ++at;
    return out;
  }
  const std::string &text;
  size_t at = 0;
};

// Code points of UTF-8 text (expected.json holds valid UTF-8).
std::u32string codePoints(const std::string &utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<uint8_t>(utf8[i]);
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
  if (expected.kind == Json::Text) {
    if (expected.text == "NaN") return std::isnan(actual);
    if (expected.text == "Inf") return actual == HUGE_VAL;
    if (expected.text == "-Inf") return actual == -HUGE_VAL;
    return false;
  }
  const bool integral = expected.text.find_first_of(".eE") == std::string::npos;
  const int32_t c = m->arrayClass;
  if (integral && c >= QNT_CLASS_INT8 && c <= QNT_CLASS_UINT64) {
    const uint64_t bits = sx_QntGetBits(m, imaginary, index);
    const bool isSigned =
        c == QNT_CLASS_INT8 || c == QNT_CLASS_INT16 || c == QNT_CLASS_INT32 || c == QNT_CLASS_INT64;
    if (!isSigned) {
      shown = std::to_string(bits);
      return expected.text[0] != '-' && std::strtoull(expected.text.c_str(), nullptr, 10) == bits;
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
    return std::strtoll(expected.text.c_str(), nullptr, 10) == value;
  }
  return std::strtod(expected.text.c_str(), nullptr) == actual;
}

// A value as expected.json gives it: a number, or [real, imaginary] for a complex matrix.
void expectValue(const QntMatrix *m, uint64_t index, const Json &expected, const std::string &at) {
  std::string shown;
  if (m->isComplex) {
    ASSERT_EQ(expected.kind, Json::List) << at;
    ASSERT_EQ(expected.items.size(), 2u) << at;
    EXPECT_TRUE(sameValue(m, 0, index, expected.items[0], shown))
        << at << " real part: " << shown << " is not " << expected.items[0].text;
    EXPECT_TRUE(sameValue(m, 1, index, expected.items[1], shown))
        << at << " imaginary part: " << shown << " is not " << expected.items[1].text;
  } else {
    EXPECT_TRUE(sameValue(m, 0, index, expected, shown))
        << at << ": " << shown << " is not " << expected.text;
  }
}

std::string classOf(const QntMatrix *m) {
  return sx_QntClassName(m->arrayClass);
}

// One variable or member of expected.json against what the reader found at its path.
void expectEntry(const QntFile &file, const Json &entry) {
  const std::string path = entry["path"].text;
  SCOPED_TRACE(path);
  const QntMatrix *m = findPath(file, path.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(classOf(m), entry["class"].text);
  std::vector<uint32_t> dims;
  for (const Json &d : entry["dims"].items)
    dims.push_back(static_cast<uint32_t>(std::stoul(d.text)));
  EXPECT_EQ(dimsOf(m), dims);
  if (const Json *complex = entry.find("complex")) {
    EXPECT_EQ(m->isComplex != 0, complex->boolean);
  }
  if (const Json *values = entry.find("values")) {
    ASSERT_EQ(m->numElements, values->items.size());
    for (uint64_t i = 0; i < m->numElements; ++i)
      expectValue(m, i, values->items[i], path + " value " + std::to_string(i + 1));
  }
  if (const Json *count = entry.find("count")) {
    ASSERT_EQ(m->numElements, std::stoull(count->text));
    const Json &first = entry["first"];
    const Json &last = entry["last"];
    for (uint64_t i = 0; i < first.items.size(); ++i)
      expectValue(m, i, first.items[i], path + " value " + std::to_string(i + 1));
    const uint64_t lastStart = m->numElements - last.items.size();
    for (uint64_t i = 0; i < last.items.size(); ++i)
      expectValue(m, lastStart + i, last.items[i],
                  path + " value " + std::to_string(lastStart + i + 1));
  }
  if (const Json *rows = entry.find("rows")) {
    // Column-major: character (r, c) is number c * rows + r.
    const std::u32string chars = charsOf(m);
    ASSERT_EQ(rows->items.size(), m->dims[0]);
    for (uint64_t r = 0; r < rows->items.size(); ++r) {
      const std::u32string expected = codePoints(rows->items[r].text);
      ASSERT_EQ(expected.size(), m->dims[1]) << "row " << r + 1;
      for (uint64_t c = 0; c < expected.size(); ++c)
        EXPECT_EQ(static_cast<uint32_t>(chars[c * m->dims[0] + r]),
                  static_cast<uint32_t>(expected[c]))
            << "row " << r + 1 << " column " << c + 1;
    }
  }
  if (const Json *fields = entry.find("fields")) {
    ASSERT_EQ(m->numFields, fields->items.size());
    for (uint32_t f = 0; f < m->numFields; ++f)
      EXPECT_STREQ(sx_QntFieldName(m, f), fields->items[f].text.c_str());
  }
  if (const Json *nonzeros = entry.find("nonzeros")) {
    // [row, column, value], 1-based, in column order: as the column starts hold them.
    ASSERT_EQ(m->numNonzeros, nonzeros->items.size());
    uint64_t k = 0;
    for (uint64_t column = 0; column < m->dims[1]; ++column)
      for (uint32_t stored = m->columnStarts[column]; stored < m->columnStarts[column + 1];
           ++stored, ++k) {
        const Json &nonzero = nonzeros->items[k];
        EXPECT_EQ(m->rowIndices[stored] + 1, std::stoull(nonzero.items[0].text));
        EXPECT_EQ(column + 1, std::stoull(nonzero.items[1].text));
        expectValue(m, column * m->dims[0] + m->rowIndices[stored], nonzero.items[2],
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
    if (!listed.rest.empty()) listed.rest = listed.rest.substr(listed.rest.find_first_not_of(' '));
    const size_t depth = indent / 2;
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
  for (const Json &d : dims.items)
    text += (text.empty() ? "" : "x") + d.text;
  return text;
}

class Corpus : public QntdumpRun {
protected:
  static void SetUpTestSuite() {
    expected = std::make_unique<Json>(JsonParser(readText(CORPUS + "expected.json")).parse());
  }
  static std::unique_ptr<Json> expected;
};
std::unique_ptr<Json> Corpus::expected;

TEST_F(Corpus, EveryFileListsReadsAndMatchesWhatAnIndependentReaderFinds) {
  ASSERT_EQ(expected->keys.size(), 20u);
  for (size_t file = 0; file < expected->keys.size(); ++file) {
    const std::string &name = expected->keys[file];
    const Json &entries = expected->items[file];
    SCOPED_TRACE(name);
    const std::string path = CORPUS + name;
    QntFile read{};
    ASSERT_EQ(sx_QntReadFile(path.c_str(), &read), 0) << read.message;
    for (const Json &entry : entries.items)
      expectEntry(read, entry);
    sx_QntClose(&read);

    // The listing names every variable and member in file order, as expected.json does.
    const QntdumpResult listing = run("'" + path + "'");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.err, "");
    const std::vector<ListedLine> lines = parseListing(listing.out);
    ASSERT_EQ(lines.size(), entries.items.size()) << listing.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      const Json &entry = entries.items[i];
      EXPECT_EQ(lines[i].path, entry["path"].text);
      EXPECT_EQ(lines[i].arrayClass, entry["class"].text);
      EXPECT_EQ(lines[i].dims, dimsText(entry["dims"]));
      if (const Json *nonzeros = entry.find("nonzeros")) {
        const size_t count = nonzeros->items.size();
        EXPECT_EQ(lines[i].rest.substr(0, lines[i].rest.find("  ")),
                  std::to_string(count) + (count == 1 ? " nonzero" : " nonzeros"));
      }
    }

    // Each variable prints, starting with its own listing line.
    for (const Json &entry : entries.items) {
      const std::string &variable = entry["path"].text;
      if (variable.find_first_of(".({") != std::string::npos) continue;
      const QntdumpResult printed = run("'" + path + "' '" + variable + "'");
      EXPECT_EQ(printed.status, 0) << variable << ": " << printed.err;
      std::istringstream first(printed.out);
      std::string label, arrayClass;
      first >> label >> arrayClass;
      EXPECT_EQ(label + " " + arrayClass, variable + " " + entry["class"].text) << printed.out;
      // --csv of a sparse matrix: the nonzeros, one line each, as the other reader found them.
      if (const Json *nonzeros = entry.find("nonzeros")) {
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
        ASSERT_EQ(found.size(), nonzeros->items.size()) << csv.out;
        for (size_t k = 0; k < found.size(); ++k) {
          const Json &nonzero = nonzeros->items[k];
          std::vector<double> wanted{std::strtod(nonzero.items[0].text.c_str(), nullptr),
                                     std::strtod(nonzero.items[1].text.c_str(), nullptr)};
          const Json &value = nonzero.items[2];
          if (value.kind != Json::List) wanted.push_back(std::strtod(value.text.c_str(), nullptr));
          for (const Json &part : value.items) // real and imaginary
            wanted.push_back(std::strtod(part.text.c_str(), nullptr));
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

bool sameJson(const Json &a, const Json &b) {
  if (a.kind != b.kind || a.boolean != b.boolean || a.text != b.text || a.keys != b.keys ||
      a.items.size() != b.items.size())
    return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!sameJson(a.items[i], b.items[i])) return false;
  return true;
}

// --diff: every file equals itself; a file and its compressed twin are equal exactly where the
// independent reader found the same in both, and each path reported differs there.
TEST_F(Corpus, EveryFileEqualsItselfAndDiffersFromItsTwinOnlyWhereTheReaderSaysSo) {
  for (const std::string &name : expected->keys) {
    const QntdumpResult r = run("--diff '" + CORPUS + name + "' '" + CORPUS + name + "'");
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    EXPECT_EQ(r.out, "") << name;
  }
  size_t twins = 0;
  for (const std::string &plain : expected->keys) {
    const size_t at = plain.find("_plain.qnt");
    if (at == std::string::npos) continue;
    const std::string zlib = plain.substr(0, at) + "_zlib.qnt";
    const Json *entriesA = expected->find(plain);
    const Json *entriesB = expected->find(zlib);
    if (!entriesB) continue;
    ++twins;
    SCOPED_TRACE(plain);
    const QntdumpResult r = run("--diff --brief '" + CORPUS + plain + "' '" + CORPUS + zlib + "'");
    EXPECT_EQ(r.status, sameJson(*entriesA, *entriesB) ? 0 : 1) << r.out << r.err;
    std::istringstream reported(r.out);
    for (std::string path; std::getline(reported, path);) {
      const auto entryAt = [&](const Json &entries) -> const Json * {
        for (const Json &entry : entries.items)
          if (entry["path"].text == path) return &entry;
        return nullptr;
      };
      const Json *a = entryAt(*entriesA);
      const Json *b = entryAt(*entriesB);
      ASSERT_TRUE(a && b) << path;
      EXPECT_FALSE(sameJson(*a, *b)) << path;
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
