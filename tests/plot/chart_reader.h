// The chart read back, for the tests of the SVG chart: a small XML reader that refuses what is
// not well-formed, and the chart's panels read from it, their ticks as a mapping from values to
// pixels and their lines and dots as points, which map back to the samples they stand for.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace support {

// ---- A small XML reader that refuses what is not well-formed.

struct Node {
  std::string name;
  // Kept in document order. A key occurs at most once, because the reader refuses an attribute
  // given twice.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Node> children;
  std::string text; // character data directly inside, references resolved

  // The pointer leads into this node's own storage, so it is good only while the node lives and
  // its attributes stay unchanged. Null tells a missing attribute from an empty one, which get()
  // cannot do.
  const std::string *attribute(const std::string &key) const {
    for (const auto &a : attributes)
      if (a.first == key) return &a.second;
    return nullptr;
  }
  std::string get(const std::string &key) const {
    const std::string *value = attribute(key);
    return value ? *value : std::string();
  }
  // strtod reads the leading number, so a missing or non-numeric attribute gives 0 and trailing
  // characters are ignored.
  double number(const std::string &key) const { return std::strtod(get(key).c_str(), nullptr); }
  // The whole attribute is compared, so a node whose class lists several names matches none of
  // them singly.
  bool hasClass(const std::string &c) const { return get("class") == c; }
  void collect(const std::string &c, std::vector<const Node *> &out) const {
    if (hasClass(c)) out.push_back(this);
    for (const Node &child : children)
      child.collect(c, out);
  }
  // Searches this node and then its descendants depth first, so the result is in document order.
  // The pointers lead into the tree, which must outlive them.
  std::vector<const Node *> all(const std::string &c) const {
    std::vector<const Node *> out;
    collect(c, out);
    return out;
  }
};

// A recursive descent over one cursor: name, reference and element each leave the cursor behind
// what they took, or return false with the fault recorded, and callers pass that false straight
// up.
class XmlReader {
public:
  // Only a reference to the document is kept, so the string must outlive the reader; a temporary
  // would be gone before read() runs.
  explicit XmlReader(const std::string &document) : s(document) {}

  // The root element, or an empty name with the fault in error.
  Node read() {
    Node root;
    // This comes before any parsing because it rules out NUL bytes: strchr, used below to classify
    // characters, also finds the terminator of its list and would take a NUL for a space or a name
    // character.
    if (!validCharacters()) return root;
    if (s.compare(0, 5, "<?xml") == 0) {
      const size_t end = s.find("?>");
      if (end == std::string::npos) return fail("unterminated XML declaration"), root;
      at = end + 2;
    }
    skipMisc();
    // A fault discards the partly filled root, so a caller never searches half a tree.
    if (!element(root)) return Node{};
    skipMisc();
    if (at != s.size()) return fail("content after the root element"), Node{};
    return root;
  }
  std::string error;

private:
  const std::string &s;
  // Never beyond s.size(): string::compare accepts a position equal to the size but throws for a
  // larger one.
  size_t at = 0;

  bool fail(const std::string &why) {
    // The first fault wins, since later ones are mostly its consequences. The position is the
    // cursor's, which is why validCharacters moves the cursor to the bad byte before it fails.
    if (error.empty()) error = why + " at byte " + std::to_string(at);
    return false;
  }
  // UTF-8, and only the characters XML allows.
  bool validCharacters() {
    for (size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one, such
      // as a stray continuation byte.
      const int n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
      if (n == 0 || i + n > s.size()) return at = i, fail("invalid UTF-8");
      // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4
      // bytes. E2 82 AC starts with 2, becomes 0x82 after the second byte and 0x20AC after the
      // third.
      uint32_t c = n == 1 ? b : b & (0x7Fu >> n);
      for (int k = 1; k < n; ++k) {
        const auto next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80) return at = i, fail("invalid UTF-8");
        c = c << 6 | (next & 0x3Fu);
      }
      // The gaps between the ranges leave out most control characters, the surrogates D800 to
      // DFFF, and FFFE and FFFF.
      const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
      if (!allowed || c == 0x7F) return at = i, fail("character not allowed in XML");
      i += n;
    }
    return true;
  }
  void skipSpace() {
    while (at < s.size() && std::strchr(" \t\r\n", s[at]))
      ++at;
  }
  void skipMisc() {
    for (;;) {
      skipSpace();
      if (s.compare(at, 4, "<!--") != 0) return;
      const size_t end = s.find("-->", at + 4);
      if (end == std::string::npos) return void(fail("unterminated comment"));
      at = end + 3;
    }
  }
  // Every byte from 0x80 up counts as a name character, so multi-byte letters pass without being
  // decoded. A digit, '-' or '.' may continue a name but not begin one.
  bool name(std::string &out) {
    const size_t start = at;
    while (at < s.size() &&
           (std::isalnum(static_cast<unsigned char>(s[at])) || std::strchr("_:-.", s[at]) ||
            static_cast<unsigned char>(s[at]) >= 0x80))
      ++at;
    if (at == start || std::isdigit(static_cast<unsigned char>(s[start])) || s[start] == '-' ||
        s[start] == '.')
      return fail("expected a name");
    out = s.substr(start, at - start);
    return true;
  }
  // A reference after '&', appended to out as UTF-8.
  bool reference(std::string &out) {
    const size_t end = s.find(';', at);
    // The limit of 10 characters keeps a bare '&' from pairing with a semicolon far away in the
    // document.
    if (end == std::string::npos || end - at > 10) return fail("unterminated reference");
    const std::string r = s.substr(at, end - at);
    at = end + 1;
    if (r == "amp") return out += '&', true;
    if (r == "lt") return out += '<', true;
    if (r == "gt") return out += '>', true;
    if (r == "quot") return out += '"', true;
    if (r == "apos") return out += '\'', true;
    if (r.size() > 1 && r[0] == '#') {
      const bool hex = r[1] == 'x';
      char *stop = nullptr;
      const unsigned long c = std::strtoul(r.c_str() + (hex ? 2 : 1), &stop, hex ? 16 : 10);
      // A nonzero *stop means characters that are no digits of the base. A reference without
      // digits, "&#x;", is caught by c == 0.
      if (*stop || c == 0 || c > 0x10FFFF) return fail("bad character reference");
      out += static_cast<char>(c); // this output only ever needs ASCII ones
      return true;
    }
    return fail("unknown entity &" + r + ";");
  }
  bool element(Node &node) {
    if (at >= s.size() || s[at] != '<') return fail("expected an element");
    ++at;
    if (!name(node.name)) return false;
    for (;;) {
      const size_t before = at;
      skipSpace();
      if (at >= s.size()) return fail("unterminated start tag");
      if (s[at] == '/' || s[at] == '>') break;
      // Tested only after the end of the tag is ruled out, so <g> needs no space, while a="1"b="2"
      // is refused at b.
      if (at == before) return fail("expected space before an attribute");
      std::string key, value;
      if (!name(key)) return false;
      if (node.attribute(key)) return fail("attribute " + key + " given twice");
      skipSpace();
      if (at >= s.size() || s[at] != '=') return fail("expected =");
      ++at;
      skipSpace();
      if (at >= s.size() || (s[at] != '"' && s[at] != '\'')) return fail("expected a quote");
      const char quote = s[at++];
      while (at < s.size() && s[at] != quote) {
        if (s[at] == '<') return fail("< in an attribute value");
        if (s[at] == '&') {
          ++at;
          if (!reference(value)) return false;
        } else {
          value += s[at++];
        }
      }
      if (at >= s.size()) return fail("unterminated attribute value");
      ++at;
      node.attributes.emplace_back(key, value);
    }
    if (s[at] == '/') {
      if (s.compare(at, 2, "/>") != 0) return fail("expected />");
      at += 2;
      return true;
    }
    ++at;
    for (;;) {
      if (at >= s.size()) return fail("unterminated element " + node.name);
      // End tags must be tested before the plain '<' below, which would take them for a child
      // element.
      if (s.compare(at, 2, "</") == 0) {
        at += 2;
        std::string end;
        if (!name(end)) return false;
        if (end != node.name) return fail("</" + end + "> closes <" + node.name + ">");
        skipSpace();
        if (at >= s.size() || s[at] != '>') return fail("expected >");
        ++at;
        return true;
      }
      if (s.compare(at, 4, "<!--") == 0) {
        skipMisc();
        continue;
      }
      if (s[at] == '<') {
        node.children.emplace_back();
        // The child is parsed in place. The reference stays valid because the recursion adds only
        // to the child's own children, never to this vector.
        if (!element(node.children.back())) return false;
      } else if (s[at] == '&') {
        ++at;
        // The "]]>" test below looks at the raw document, not at node.text, so a properly escaped
        // "]]&gt;" is accepted.
        if (!reference(node.text)) return false;
      } else if (s[at] == '>' && at >= 2 && s.compare(at - 2, 2, "]]") == 0) {
        return fail("]]> in text");
      } else {
        // Text before, between and after child elements is joined into one string; its place among
        // them is lost.
        node.text += s[at++];
      }
    }
  }
};

// ---- The chart read back: panels, their ticks as a mapping, their lines as points.

struct Point {
  double x, y;
};
using Subpath = std::vector<Point>;

// The subpaths of a d attribute made of M, L and h0 commands, as this chart writes them.
inline std::vector<Subpath> subpaths(const std::string &d) {
  std::vector<Subpath> out;
  const char *p = d.c_str();
  while (*p) {
    const char command = *p++;
    if (command == 'h') {
      // strtod also moves p past the number, so the loop resumes at the next command.
      EXPECT_EQ(std::strtod(p, const_cast<char **>(&p)), 0.0);
      // The zero-length segment adds no point: "M1 2h0M3 4L5 6" gives one subpath of one point and
      // one of two.
      EXPECT_FALSE(out.empty() || out.back().size() != 1) << "h0 ends a one-point subpath";
      continue;
    }
    EXPECT_TRUE(command == 'M' || command == 'L') << "command " << command;
    char *end = nullptr;
    const double x = std::strtod(p, &end);
    const double y = std::strtod(end, &end);
    p = end;
    // An L without a subpath before it opens one too, so that back() below has something to refer
    // to.
    if (command == 'M' || out.empty()) out.emplace_back();
    out.back().push_back({x, y});
  }
  return out;
}

// value -> pixel along one axis, fitted through the first and last tick label.
struct Scale {
  // The defaults map every value to itself; they remain when there are too few ticks to fit.
  double pixel0 = 0, value0 = 0, pixelsPerUnit = 1;
  double value(double pixel) const { return value0 + (pixel - pixel0) / pixelsPerUnit; }
  // The inverse of value(). The factor may be negative: ticks 0 at pixel 300 and 10 at pixel 100
  // give -20 pixels per unit, so the value 4 lies at 300 - 80 = 220.
  double pixel(double value) const { return pixel0 + (value - value0) * pixelsPerUnit; }
};

inline Scale scaleOf(const std::vector<const Node *> &ticks, const char *coordinate) {
  Scale scale;
  EXPECT_GE(ticks.size(), 2u);
  // EXPECT_GE records the failure but does not return, so this guards front() and back() against
  // an empty list.
  if (ticks.size() < 2) return scale;
  const double v0 = std::strtod(ticks.front()->text.c_str(), nullptr);
  const double v1 = std::strtod(ticks.back()->text.c_str(), nullptr);
  const double p0 = ticks.front()->number(coordinate), p1 = ticks.back()->number(coordinate);
  scale.pixel0 = p0;
  scale.value0 = v0;
  scale.pixelsPerUnit = (p1 - p0) / (v1 - v0);
  return scale;
}

// The margin widens the box on all four sides, and the comparisons are strict: with margin 0 a
// point on the edge is outside.
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  bool contains(const Point &p, double margin) const {
    return p.x > x - margin && p.x < x + width + margin && p.y > y - margin &&
           p.y < y + height + margin;
  }
};

// lines and dashed run in parallel, one entry per line path, as do markers with markerPaths and
// legend with legendTexts. The nodes are copies, so a view may outlive the tree it was read from.
struct PanelView {
  std::string title;
  Scale x, y;
  std::vector<std::vector<Subpath>> lines; // per path element
  std::vector<bool> dashed;
  std::vector<std::string> legend;
  double plotLeft, plotTop, plotWidth, plotHeight;
  // The dots of lone samples: one path per line that has any, with its stroke's attributes.
  std::vector<std::vector<Subpath>> markers;
  std::vector<Node> markerPaths;
  std::vector<Node> legendTexts;
  bool hasLegend = false;
  Box legendBox; // the rect the legend's entries sit on
};

inline PanelView viewOf(const Node &panel) {
  PanelView view;
  const auto titles = panel.all("panel-title");
  if (!titles.empty()) view.title = titles[0]->text;
  const auto xticks = panel.all("xtick");
  // Too few x ticks leave the identity scale without a failure, whereas scaleOf reports too few y
  // ticks.
  if (xticks.size() >= 2) view.x = scaleOf(xticks, "x"); // a narrow plot may have fewer
  view.y = scaleOf(panel.all("ytick"), "y");
  for (const Node *path : panel.all("line")) {
    view.lines.push_back(subpaths(path->get("d")));
    // The attribute's presence decides, whatever its value.
    view.dashed.push_back(path->attribute("stroke-dasharray") != nullptr);
  }
  for (const Node *marker : panel.all("marker")) {
    view.markers.push_back(subpaths(marker->get("d")));
    view.markerPaths.push_back(*marker);
  }
  for (const Node *legend : panel.all("legend")) {
    view.hasLegend = true;
    for (const Node &child : legend->children) {
      if (child.name == "text") {
        view.legend.push_back(child.text);
        view.legendTexts.push_back(child);
      }
      // With several rects directly in the legend, the last one is kept.
      if (child.name == "rect")
        view.legendBox = {child.number("x"), child.number("y"), child.number("width"),
                          child.number("height")};
    }
  }
  const auto plots = panel.all("plot");
  EXPECT_EQ(plots.size(), 1u);
  if (!plots.empty()) {
    view.plotLeft = plots[0]->number("x");
    view.plotTop = plots[0]->number("y");
    view.plotWidth = plots[0]->number("width");
    view.plotHeight = plots[0]->number("height");
  }
  return view;
}

inline size_t pointCount(const std::vector<Subpath> &line) {
  size_t n = 0;
  for (const Subpath &s : line)
    n += s.size();
  return n;
}

// Every point of line maps back, through the panel's tick labels, to the sample (t[k], v[k])
// of the row k it stands for, within a pixel; rows are taken in order.
inline void expectPointsAreSamples(const PanelView &panel, const std::vector<Subpath> &line,
                                   const std::vector<double> &t, const std::vector<double> &v) {
  std::vector<Point> points;
  for (const Subpath &s : line)
    points.insert(points.end(), s.begin(), s.end());
  // Shared by all the points and never moved back, which enforces the order. With rows at pixels
  // 10, 20 and 30, the points 10 and 30 match rows 0 and 2, skipping row 1; a later point at 20
  // finds no row left.
  size_t k = 0;
  for (const Point &p : points) {
    // v is indexed by the rows of t, so it needs at least as many entries.
    while (k < t.size() && !(std::isfinite(v[k]) && std::fabs(panel.x.pixel(t[k]) - p.x) <= 1 &&
                             std::fabs(panel.y.pixel(v[k]) - p.y) <= 1))
      ++k;
    // Leaves the function at the first unmatched point; ASSERT macros require it to return void.
    ASSERT_LT(k, t.size()) << "point (" << p.x << ", " << p.y << ") is no sample: value "
                           << panel.y.value(p.y) << " at " << panel.x.value(p.x);
    // A row stands for at most one point, so a point drawn twice needs two matching rows.
    ++k;
  }
}

} // namespace support
