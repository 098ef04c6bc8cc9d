// The SVG chart: well-formed XML with escaped texts, points that map back to the signal through
// the chart's own tick labels (which reach both ends of the range), the min/max reduction
// keeping a single-sample spike, time from --time and from a structure's time field, gaps and
// the dots of lone samples, complex and multi-dimensional signals, the legend clear of every
// line and naming lines that coincide, sparse matrices drawn from their nonzeros, refusals, and
// qntdump --svg run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "plot/chart_reader.h"
#include "plot/svgplot.h"
#include "qntread/qntread.h"
#include "qntread/read_back.h"
#include "qntread/scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// ---- Charts drawn into memory and read back.

struct Chart {
  int32_t status = -1;
  std::string svg;
  std::string message;
  Node root;
  std::vector<PanelView> panels;
};

// Bytes parsed at once, the parse expected to succeed.
struct Parsed : support::Parsed {
  explicit Parsed(const Bytes &bytes) : support::Parsed(bytes) {
    EXPECT_EQ(status, 0) << file.message;
  }
};

struct DrawOptions {
  const char *timePath = nullptr;
  uint32_t width = 800, height = 400;
};

// Draws path of the parsed file into memory and reads the chart back when it was drawn.
Chart draw(const Parsed &parsed, const char *path, DrawOptions options = {}) {
  Chart chart;
  uint64_t element = QNT_WHOLE;
  const QntMatrix *variable = parsed.find(path, &element);
  const QntMatrix *time = options.timePath ? parsed.find(options.timePath) : nullptr;
  if (variable == nullptr) return chart;
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  char message[512] = "";
  const QntSvgRequest request{path, element, time, options.timePath, options.width, options.height};
  chart.status = sx_QntWriteSvg(variable, &request, out, message, sizeof message);
  std::fclose(out);
  chart.svg.assign(buffer, size);
  std::free(buffer);
  chart.message = message;
  if (chart.status != 0) return chart;
  XmlReader reader(chart.svg);
  chart.root = reader.read();
  EXPECT_EQ(reader.error, "") << chart.svg.substr(0, 2000);
  for (const Node *panel : chart.root.all("panel"))
    chart.panels.push_back(viewOf(*panel));
  return chart;
}

std::vector<double> range(size_t n, double (*f)(size_t)) {
  std::vector<double> out;
  for (size_t k = 0; k < n; ++k)
    out.push_back(f(k));
  return out;
}

std::vector<double> concat(std::vector<double> a, const std::vector<double> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A structure log as this system writes one: time, a 1x2 signals array (a fixed-size signal
// of width 2 and a variable-size one of width 2 with NaN fills), and a block name.
const double NaN = std::nan("");
const std::vector<double> LOG_TIME = {0, 0.5, 1, 1.5, 2, 2.5};
const std::vector<double> SIGNAL1 = {1, 2, 3, 4, 5, 6, -1, -2, -3, -4, -5, -6};
const std::vector<double> SIGNAL2 = {10, 11, 12, 13, 14, 15, 20, NaN, NaN, 23, NaN, 25};

Bytes structureLog(const std::vector<double> &time, const std::string &label1) {
  const std::vector<std::string> names = {"values", "valueDimensions", "dimensions",
                                          "label",  "title",           "plotStyle"};
  const Bytes signals = structure(
      {1, 2}, "signals", names,
      {doubleMatrix({6, 2}, "values", SIGNAL1, false),
       doubleMatrix({6, 1}, "valueDimensions", {2, 2, 2, 2, 2, 2}, false),
       doubleMatrix({1, 1}, "dimensions", {2}, false), textMatrix("label", label1, false),
       textMatrix("title", "first title", false), doubleMatrix({1, 2}, "plotStyle", {0, 0}, false),
       doubleMatrix({6, 2}, "values", SIGNAL2, false),
       doubleMatrix({6, 1}, "valueDimensions", {2, 1, 1, 2, 1, 2}, false),
       doubleMatrix({1, 1}, "dimensions", {2}, false), textMatrix("label", "", false),
       textMatrix("title", "speed", false), doubleMatrix({1, 2}, "plotStyle", {0, 0}, false)},
      false);
  const int32_t rows = static_cast<int32_t>(time.size());
  return structure({1, 1}, "sx_xout", {"time", "signals", "blockName"},
                   {doubleMatrix({rows, rows ? 1 : 0}, "time", time, false), signals,
                    textMatrix("blockName", "Model/Out", false)},
                   false);
}

Bytes fileOf(const Bytes &variables) {
  return header(false) + variables;
}

// The sparse matrix of a dense column-major one: its nonzeros column by column, in row order or
// (ascending false) the other way round.
Bytes sparseOf(const std::string &name, int32_t rows, int32_t columns,
               const std::vector<double> &dense, bool ascending = true,
               const std::vector<double> &imaginary = {}) {
  std::vector<int32_t> rowIndices, columnStarts{0};
  std::vector<double> real, imag;
  for (int32_t c = 0; c < columns; ++c) {
    std::vector<int32_t> rowsHere;
    for (int32_t r = 0; r < rows; ++r) {
      const size_t at = size_t(c) * size_t(rows) + size_t(r);
      if (dense[at] != 0 || (!imaginary.empty() && imaginary[at] != 0)) rowsHere.push_back(r);
    }
    if (!ascending) std::reverse(rowsHere.begin(), rowsHere.end());
    for (int32_t r : rowsHere) {
      const size_t at = size_t(c) * size_t(rows) + size_t(r);
      rowIndices.push_back(r);
      real.push_back(dense[at]);
      if (!imaginary.empty()) imag.push_back(imaginary[at]);
    }
    columnStarts.push_back(int32_t(rowIndices.size()));
  }
  return imaginary.empty()
             ? sparse(0, rows, columns, name, rowIndices, columnStarts, DOUBLE, doubles(real))
             : sparse(COMPLEX, rows, columns, name, rowIndices, columnStarts, DOUBLE, doubles(real),
                      false, doubles(imag));
}

// A class the reader lists but does not read (3), with contents of its own.
Bytes unreadClass(const std::string &name) {
  return matrixElement(matrixStart(3, {1, 1}, name) + element(INT8, Bytes().text("Klass")) +
                       element(DOUBLE, values<double>({1})));
}

// The largest dimension a file can state: 2^31 - 1.
const int32_t TALL = INT32_MAX;

double secondsOf(const std::function<void()> &work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(SvgChart, ColumnsMapBackToTheirValuesThroughTheTickLabels) {
  // 40 rows x 2 columns against a time of 0.25 s steps starting at 3.
  const auto t = range(40, [](size_t k) { return 3 + 0.25 * double(k); });
  const auto a = range(40, [](size_t k) { return 3 * std::sin(0.3 * double(k)); });
  const auto b = range(40, [](size_t k) { return 2 - 0.1 * double(k * k); });
  const Parsed parsed(fileOf(doubleMatrix({40, 1}, "t", t, false) +
                             doubleMatrix({40, 2}, "m", concat(a, b), false)));
  for (const char *timePath : {static_cast<const char *>(nullptr), "t"}) {
    SCOPED_TRACE(timePath ? timePath : "row numbers");
    const Chart chart = draw(parsed, "m", {timePath});
    ASSERT_EQ(chart.status, 0) << chart.message;
    ASSERT_EQ(chart.panels.size(), 1u);
    const PanelView &panel = chart.panels[0];
    ASSERT_EQ(panel.lines.size(), 2u);
    const auto rows = range(40, [](size_t k) { return double(k + 1); });
    const std::vector<double> &x = timePath ? t : rows;
    // Fewer rows than pixel columns: every sample is a point of its line.
    EXPECT_EQ(pointCount(panel.lines[0]), 40u);
    EXPECT_EQ(pointCount(panel.lines[1]), 40u);
    expectPointsAreSamples(panel, panel.lines[0], x, a);
    expectPointsAreSamples(panel, panel.lines[1], x, b);
    EXPECT_EQ(panel.legend, (std::vector<std::string>{"column 1", "column 2"}));
    EXPECT_EQ(chart.root.all("title")[0]->text, "m");
    EXPECT_EQ(chart.root.all("xlabel")[0]->text, timePath ? "t" : "row");
    // The first and last sample sit at the plot area's left and right edges.
    EXPECT_NEAR(panel.lines[0][0][0].x, panel.plotLeft, 0.06);
    EXPECT_NEAR(panel.lines[0].back().back().x, panel.plotLeft + panel.plotWidth, 0.06);
  }
}

// 20 lines across a 10000-pixel panel are more than the reductions held at once: the range
// comes from a pass of its own and the lines are reduced one after the other, to the same points.
TEST(SvgChart, WideManyLinePanelsDrawTheSamePoints) {
  std::vector<double> v;
  for (int j = 0; j < 20; ++j)
    for (int k = 0; k < 50; ++k)
      v.push_back(k == 10 ? NaN : j + std::sin(k) + (j == 7 && k == 33 ? 40 : 0));
  const Parsed parsed(fileOf(doubleMatrix({50, 20}, "m", v, false)));
  const auto rows = range(50, [](size_t k) { return double(k + 1); });
  for (uint32_t width : {800u, 10000u}) {
    SCOPED_TRACE(width);
    const Chart chart = draw(parsed, "m", {nullptr, width, 400});
    ASSERT_EQ(chart.status, 0) << chart.message;
    const PanelView &panel = chart.panels[0];
    ASSERT_EQ(panel.lines.size(), 20u);
    for (size_t j = 0; j < 20; ++j) {
      EXPECT_EQ(panel.lines[j].size(), 2u);
      EXPECT_EQ(pointCount(panel.lines[j]), 49u);
      expectPointsAreSamples(panel, panel.lines[j], rows,
                             std::vector<double>(v.begin() + 50 * j, v.begin() + 50 * (j + 1)));
    }
  }
}

// The step is the smallest 1, 2 or 5 x 10^k that divides the range into at most one interval
// per 40 pixels (here 332 / 40 = 8.3), and the vertical range is widened to whole steps.
TEST(SvgChart, TickLabelsAreRoundValuesOfOneTwoOrFive) {
  struct Case {
    std::vector<double> values;
    std::vector<std::string> yticks;
  };
  const Case cases[] = {
      {{0, 0.025}, {"0", "0.005", "0.01", "0.015", "0.02", "0.025"}},
      {{-3, 7}, {"-4", "-2", "0", "2", "4", "6", "8"}},
      {{0.3, 0.31}, {"0.3", "0.302", "0.304", "0.306", "0.308", "0.31"}},
      {{1e-9, 3e-9}, {"1e-9", "1.5e-9", "2e-9", "2.5e-9", "3e-9"}},
      {{0, 4e12}, {"0", "5e11", "1e12", "1.5e12", "2e12", "2.5e12", "3e12", "3.5e12", "4e12"}},
      // One value: widened by a tenth of it either way.
      {{5, 5}, {"4.4", "4.6", "4.8", "5", "5.2", "5.4", "5.6"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.values[0]);
    const Parsed parsed(fileOf(doubleMatrix({2, 1}, "v", c.values, false)));
    const Chart chart = draw(parsed, "v");
    ASSERT_EQ(chart.status, 0) << chart.message;
    std::vector<std::string> labels;
    for (const Node *tick : chart.root.all("ytick"))
      labels.push_back(tick->text);
    EXPECT_EQ(labels, c.yticks);
    // Equal steps between tick positions.
    const auto ticks = chart.root.all("ytick");
    for (size_t i = 2; i < ticks.size(); ++i)
      EXPECT_NEAR(ticks[i]->number("y") - ticks[i - 1]->number("y"),
                  ticks[1]->number("y") - ticks[0]->number("y"), 0.11);
  }
}

// Every multiple of the step from the bottom of the range to its top is labelled, whatever the
// signs of its ends. The vertical range is widened to whole steps, at most one interval per 40
// of its 332 pixels (8.3); the horizontal one keeps the data's ends, one interval per 90 of its
// 696 pixels (7.73). A tick on an end of the range sits on that edge of the plot area.
TEST(SvgChart, TicksReachBothEndsOfRangesOfAnySign) {
  struct Case {
    double lo, hi; // the data
    double step;
    int first, last; // the ticks are k x step for k = first ... last
  };
  // [-0.000345, -0.000285]: 6e-5 / 8.3 = 7.2e-6, so steps of 1e-5, widened to [-35, -28] steps.
  const Case vertical[] = {
      {-0.000345, -0.000285, 1e-5, -35, -28},
      {-7, -3, 0.5, -14, -6},
      {-250, -10, 50, -5, 0},
      {-3, 7, 2, -2, 4},
      {12, 49, 5, 2, 10},
  };
  // [-2.5, -0.5]: 2 / 7.73 = 0.26, so steps of 0.5 from -5 to -1; [-0.000345, -0.000285] keeps
  // its ends, the multiples of 1e-5 within them.
  const Case horizontal[] = {
      {-2.5, -0.5, 0.5, -5, -1}, {-0.00035, -0.00028, 1e-5, -35, -28},   {-1, 1, 0.5, -2, 2},
      {0, 2, 0.5, 0, 4},         {-0.000345, -0.000285, 1e-5, -34, -29},
  };
  for (bool isVertical : {true, false})
    for (const Case &c : isVertical
                             ? std::vector<Case>(std::begin(vertical), std::end(vertical))
                             : std::vector<Case>(std::begin(horizontal), std::end(horizontal))) {
      SCOPED_TRACE(std::string(isVertical ? "vertical " : "horizontal ") + std::to_string(c.lo) +
                   " to " + std::to_string(c.hi));
      const Parsed parsed(fileOf(doubleMatrix({2, 1}, "v", {c.lo, c.hi}, false) +
                                 doubleMatrix({2, 1}, "t", {c.lo, c.hi}, false)));
      const Chart chart = draw(parsed, "v", {isVertical ? nullptr : "t"});
      ASSERT_EQ(chart.status, 0) << chart.message;
      const PanelView &p = chart.panels[0];
      const auto ticks = chart.root.all(isVertical ? "ytick" : "xtick");
      ASSERT_EQ(ticks.size(), size_t(c.last - c.first + 1));
      for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_NEAR(std::strtod(ticks[i]->text.c_str(), nullptr), (c.first + int(i)) * c.step,
                    c.step * 1e-6)
            << ticks[i]->text;
      const char *coordinate = isVertical ? "y" : "x";
      const double low = isVertical ? p.plotTop + p.plotHeight : p.plotLeft;
      const double high = isVertical ? p.plotTop : p.plotLeft + p.plotWidth;
      if (isVertical || std::fabs(c.first * c.step - c.lo) < c.step * 1e-9) {
        EXPECT_NEAR(ticks.front()->number(coordinate), low, 0.06);
      }
      if (isVertical || std::fabs(c.last * c.step - c.hi) < c.step * 1e-9) {
        EXPECT_NEAR(ticks.back()->number(coordinate), high, 0.06);
      }
    }
}

TEST(SvgChart, MinMaxReductionKeepsASingleSampleSpike) {
  // 200000 rows of a slow ramp with one sample up at row 123457 and one down at row 54322.
  const size_t n = 200000;
  std::vector<double> v(n);
  for (size_t k = 0; k < n; ++k)
    v[k] = double(k) / double(n);
  v[123456] = 5;
  v[54321] = -3;
  const Parsed parsed(fileOf(doubleMatrix({int32_t(n), 1}, "v", v, false)));
  const Chart chart = draw(parsed, "v");
  ASSERT_EQ(chart.status, 0) << chart.message;
  const PanelView &panel = chart.panels[0];
  ASSERT_EQ(panel.lines.size(), 1u);
  // At most two points per pixel column of the plot area, all in one piece.
  EXPECT_EQ(panel.lines[0].size(), 1u);
  EXPECT_LE(pointCount(panel.lines[0]), size_t(2 * panel.plotWidth));
  Point top{0, 1e9}, bottom{0, -1e9};
  for (const Point &p : panel.lines[0][0]) {
    if (p.y < top.y) top = p;
    if (p.y > bottom.y) bottom = p;
  }
  const double valuePerPixel = 1 / std::fabs(panel.y.pixelsPerUnit);
  const double rowsPerPixel = 1 / std::fabs(panel.x.pixelsPerUnit);
  EXPECT_NEAR(panel.y.value(top.y), 5, valuePerPixel);
  EXPECT_NEAR(panel.x.value(top.x), 123457, rowsPerPixel);
  EXPECT_NEAR(panel.y.value(bottom.y), -3, valuePerPixel);
  EXPECT_NEAR(panel.x.value(bottom.x), 54322, rowsPerPixel);
  // Every point is still a sample of the signal.
  const auto rows = range(n, [](size_t k) { return double(k + 1); });
  expectPointsAreSamples(panel, panel.lines[0], rows, v);
}

// Values so large that sums of them overflow, of both signs in runs of eight (their sums meet as
// infinity minus infinity), are no gap: one piece, with a spike of each sign kept where it is.
TEST(SvgChart, ValuesWhoseSumsOverflowAreNoGap) {
  const size_t n = 200000;
  const double big = std::numeric_limits<double>::max();
  std::vector<double> v(n);
  for (size_t k = 0; k < n; ++k)
    v[k] = (k / 8) % 2 ? -1.5e308 : 1.5e308;
  v[123456] = big;
  v[54321] = -big;
  const Parsed parsed(fileOf(doubleMatrix({int32_t(n), 1}, "v", v, false)));
  const Chart chart = draw(parsed, "v");
  ASSERT_EQ(chart.status, 0) << chart.message;
  const PanelView &panel = chart.panels[0];
  ASSERT_EQ(panel.lines.size(), 1u);
  EXPECT_EQ(panel.lines[0].size(), 1u);
  EXPECT_TRUE(panel.markers.empty());
  Point top{0, 1e9}, bottom{0, -1e9};
  for (const Point &p : panel.lines[0][0]) {
    if (p.y < top.y) top = p;
    if (p.y > bottom.y) bottom = p;
  }
  const double rowsPerPixel = 1 / std::fabs(panel.x.pixelsPerUnit);
  EXPECT_NEAR(panel.x.value(top.x), 123457, rowsPerPixel);
  EXPECT_NEAR(panel.x.value(bottom.x), 54322, rowsPerPixel);
  EXPECT_NEAR(top.y, panel.plotTop, 0.1);
  EXPECT_NEAR(bottom.y, panel.plotTop + panel.plotHeight, 0.1);
}

// Every point of every line and every dot of a panel lies outside its legend, which lies
// outside the plot area and inside the chart: lines peaking in the top right corner, lines that
// cross the whole area, more lines than the legend holds, long labels, the smallest panel.
TEST(SvgChart, LegendNeverCoversALine) {
  const size_t n = 50;
  std::vector<double> rising, zigzag, many;
  for (size_t j = 0; j < 4; ++j)
    for (size_t k = 0; k < n; ++k)
      rising.push_back(double(k) + double(j)); // the last samples are the highest
  for (size_t j = 0; j < 6; ++j)
    for (size_t k = 0; k < n; ++k)
      zigzag.push_back((k + j) % 2 ? 1 : -1);
  for (size_t j = 0; j < 100; ++j)
    for (size_t k = 0; k < n; ++k)
      many.push_back(double(j) + (k == n - 1 ? 1000 : 0));
  std::vector<double> lonely = {1, NaN, 9, NaN, 5, NaN, 9, NaN, 2, NaN};
  lonely = concat(lonely, std::vector<double>(lonely.rbegin(), lonely.rend()));
  const std::string longLabel(150, 'x');
  const Parsed parsed(fileOf(doubleMatrix({int32_t(n), 4}, "rising", rising, false) +
                             doubleMatrix({int32_t(n), 6}, "zigzag", zigzag, false) +
                             doubleMatrix({int32_t(n), 100}, "many", many, false) +
                             doubleMatrix({10, 2}, "lonely", lonely, false) +
                             structureLog(LOG_TIME, longLabel)));
  for (const char *path : {"rising", "zigzag", "many", "lonely", "sx_xout"})
    for (const auto &size : {std::pair<uint32_t, uint32_t>{800, 400}, {200, 120}, {1600, 300}}) {
      SCOPED_TRACE(std::string(path) + " at " + std::to_string(size.first));
      const Chart chart = draw(parsed, path, {nullptr, size.first, size.second});
      ASSERT_EQ(chart.status, 0) << chart.message;
      for (const PanelView &p : chart.panels) {
        ASSERT_TRUE(p.hasLegend);
        const Box &box = p.legendBox;
        EXPECT_GT(box.width, 0);
        // Above the plot area, with room for half a dot between, and within the chart.
        EXPECT_LE(box.y + box.height, p.plotTop - 2.5);
        EXPECT_GE(box.x, 0);
        EXPECT_LE(box.x + box.width, double(size.first));
        for (const auto *shapes : {&p.lines, &p.markers})
          for (const std::vector<Subpath> &shape : *shapes)
            for (const Subpath &piece : shape)
              for (const Point &point : piece)
                EXPECT_FALSE(box.contains(point, 2.5)) << point.x << ", " << point.y;
        for (const Node &text : p.legendTexts)
          EXPECT_TRUE(box.contains({text.number("x"), text.number("y")}, 0.05)) << text.text;
        // Each line is listed, or counted in the last entry.
        const size_t lines = p.lines.size();
        if (p.legend.size() < lines) {
          const size_t listed = p.legend.size() - 1;
          EXPECT_EQ(p.legend.back(), "and " + std::to_string(lines - listed) + " more lines");
        } else {
          EXPECT_EQ(p.legend.size(), lines);
        }
      }
    }
}

// The legend takes up to a third of the plot's height (as it stands before the legend is taken
// from it) before the count of the lines it leaves out: 60 lines of 100 rows at the default size
// show 40 entries and "and 20 more lines".
TEST(SvgChart, TheLegendFillsAThirdOfThePlotBeforeCountingTheRest) {
  std::vector<double> values;
  for (size_t j = 0; j < 60; ++j)
    for (size_t k = 0; k < 100; ++k)
      values.push_back(double(j) + double(k % 7));
  const Parsed parsed(fileOf(doubleMatrix({100, 60}, "m", values, false)));
  const Chart chart = draw(parsed, "m");
  ASSERT_EQ(chart.status, 0) << chart.message;
  ASSERT_EQ(chart.panels.size(), 1u);
  const PanelView &p = chart.panels[0];
  EXPECT_EQ(p.lines.size(), 60u);
  ASSERT_EQ(p.legend.size(), 41u);
  EXPECT_EQ(p.legend.back(), "and 20 more lines");
}

// Lines whose samples are drawn on the very same points say so in the legend: equal columns,
// pairs, a complex column whose parts are equal, and a wide panel whose reductions are made
// twice; a line that differs in one sample is not named.
TEST(SvgChart, LinesOnTheSamePointsAreNamedInTheLegend) {
  const auto a = range(40, [](size_t k) { return std::sin(0.3 * double(k)); });
  const auto b = range(40, [](size_t k) { return std::cos(0.3 * double(k)); });
  auto spiked = a;
  spiked[17] += 1;
  std::vector<double> twenty;
  for (size_t j = 0; j < 20; ++j) // column 11 is column 3 again
    for (size_t k = 0; k < 40; ++k)
      twenty.push_back(double(k % 7) + double(j == 10 ? 2 : j));
  const Parsed parsed(
      fileOf(doubleMatrix({40, 4}, "equal", concat(concat(a, a), concat(a, a)), false) +
             doubleMatrix({40, 4}, "pairs", concat(concat(a, b), concat(a, b)), false) +
             doubleMatrix({40, 2}, "spiked", concat(a, spiked), false) +
             numeric(6 | COMPLEX, {40, 1}, "z", DOUBLE, values(a, false), false, values(a, false)) +
             doubleMatrix({40, 20}, "twenty", twenty, false)));
  const auto column = [](int i) { return "column " + std::to_string(i); };
  const auto same = [&](int i, int j) { return column(i) + " (same as " + column(j) + ")"; };
  struct Case {
    const char *path;
    uint32_t width;
    std::vector<std::string> legend;
  };
  std::vector<std::string> twentyLegend;
  for (int i = 1; i <= 20; ++i)
    twentyLegend.push_back(i == 11 ? same(11, 3) : column(i));
  const Case cases[] = {
      {"equal", 800, {column(1), same(2, 1), same(3, 1), same(4, 1)}},
      {"pairs", 800, {column(1), column(2), same(3, 1), same(4, 2)}},
      {"spiked", 800, {column(1), column(2)}},
      {"z", 800, {"real", "imaginary (same as real)"}},
      {"twenty", 800, twentyLegend},
      {"twenty", 10000, twentyLegend}, // 20 lines x 9896 columns: more than the budget holds
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.width));
    const Chart chart = draw(parsed, c.path, {nullptr, c.width, 400});
    ASSERT_EQ(chart.status, 0) << chart.message;
    EXPECT_EQ(chart.panels[0].legend, c.legend);
    EXPECT_EQ(chart.panels[0].lines.size(), c.legend.size()); // every line is still drawn
  }
}

// A sample with no finite neighbour on either side is a dot at least 4 pixels across, on a
// path of its own in its line's colour, never dashed: one row, samples next to gaps only, and
// in a long signal three in one pixel column and one elsewhere; a signal that is lone sample
// after lone sample at one value has one dot in each pixel column. Samples between two gaps
// within one pixel column are drawn too.
TEST(SvgChart, LoneSamplesAreDrawnAsDots) {
  const size_t n = 100000;
  // 100000 rows over 696 pixel columns: column 348 starts at row 348 x 99999 / 696 = 49999.5,
  // so rows 50000 ... 50009 (from 0) lie in it; rows 20000 ... 20003 lie in column 139.
  std::vector<double> longSignal(n);
  for (size_t k = 0; k < n; ++k)
    longSignal[k] = std::sin(1e-4 * double(k));
  const double inner[] = {NaN, 7, NaN, -2, NaN, 3, NaN, 4, 4.5, NaN};
  for (size_t k = 0; k < 10; ++k)
    longSignal[50000 + k] = inner[k];
  longSignal[20000] = NaN;
  longSignal[20001] = 6;
  longSignal[20002] = 6.5;
  longSignal[20003] = NaN;
  longSignal[80000] = NaN;
  longSignal[80001] = 9;
  longSignal[80002] = NaN;
  // Infinities are gaps too, their finite neighbours no lone samples.
  longSignal[30000] = std::numeric_limits<double>::infinity();
  longSignal[30100] = -std::numeric_limits<double>::infinity();
  std::vector<double> alternate(n, NaN);
  for (size_t k = 0; k < n; k += 2)
    alternate[k] = 1;
  const Parsed parsed(
      fileOf(doubleMatrix({1, 1}, "one", {4}, false) +
             doubleMatrix({6, 1}, "gaps", {1, NaN, 3, NaN, 5, 6}, false) +
             doubleMatrix({int32_t(n), 1}, "long", longSignal, false) +
             doubleMatrix({int32_t(n), 1}, "alternate", alternate, false) +
             numeric(6 | COMPLEX, {3, 1}, "z", DOUBLE, values<double>({1, NaN, 2}, false), false,
                     values<double>({NaN, 5, NaN}, false)) +
             structureLog(LOG_TIME, "position")));
  const auto rows = [](size_t count) {
    return range(count, [](size_t k) { return double(k + 1); });
  };
  struct Case {
    const char *path;
    size_t panel;
    std::vector<double> x;
    std::vector<std::vector<double>> lines;    // each line's samples
    std::vector<std::vector<double>> loneDots; // the lone samples, NaN elsewhere
  };
  std::vector<double> longDots(n, NaN);
  longDots[50001] = 7;
  longDots[50003] = -2;
  longDots[50005] = 3;
  longDots[80001] = 9;
  const std::vector<double> s2b(SIGNAL2.begin() + 6, SIGNAL2.end()); // 20 | 23 | 25, alone
  const Case cases[] = {
      {"one", 0, {1}, {{4}}, {{4}}},
      {"gaps", 0, rows(6), {{1, NaN, 3, NaN, 5, 6}}, {{1, NaN, 3, NaN, NaN, NaN}}},
      {"long", 0, rows(n), {longSignal}, {longDots}},
      {"alternate", 0, rows(n), {alternate}, {alternate}},
      {"z", 0, rows(3), {{1, NaN, 2}, {NaN, 5, NaN}}, {{1, NaN, 2}, {NaN, 5, NaN}}},
      {"sx_xout", 1, LOG_TIME, {{10, 11, 12, 13, 14, 15}, s2b}, {{}, s2b}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Chart chart = draw(parsed, c.path);
    ASSERT_EQ(chart.status, 0) << chart.message;
    const PanelView &p = chart.panels[c.panel];
    ASSERT_EQ(p.lines.size(), c.lines.size());
    size_t marker = 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      SCOPED_TRACE(i);
      expectPointsAreSamples(p, p.lines[i], c.x, c.lines[i]);
      const size_t lone = size_t(std::count_if(c.loneDots[i].begin(), c.loneDots[i].end(),
                                               [](double v) { return std::isfinite(v); }));
      if (lone == 0) continue;
      ASSERT_LT(marker, p.markers.size());
      const Node &path = p.markerPaths[marker];
      EXPECT_GE(path.number("stroke-width"), 4);
      EXPECT_EQ(path.get("stroke-linecap"), "round");
      EXPECT_EQ(path.attribute("stroke-dasharray"), nullptr);
      EXPECT_EQ(path.get("stroke"), chart.root.all("line")[i]->get("stroke"));
      // One dot each, every one a subpath of its own; one in each of the 696 pixel columns for
      // the lone samples of one value.
      EXPECT_EQ(p.markers[marker].size(), std::strcmp(c.path, "alternate") == 0 ? 696 : lone);
      expectPointsAreSamples(p, p.markers[marker], c.x, c.loneDots[i]);
      ++marker;
    }
    EXPECT_EQ(marker, p.markers.size());
  }
  // The two samples between gaps in column 139 are a stroke of their own from 6 to 6.5.
  const Chart chart = draw(parsed, "long");
  const PanelView &p = chart.panels[0];
  bool found = false;
  for (const Subpath &piece : p.lines[0])
    found = found || (piece.size() == 2 && std::fabs(p.y.value(piece[0].y) - 6) < 0.05 &&
                      std::fabs(p.y.value(piece[1].y) - 6.5) < 0.05);
  EXPECT_TRUE(found);
}

// A sparse matrix is drawn from its nonzeros, to the very chart of the dense matrix of the same
// values: rows stored in order or not, NaN and negative nonzeros, more rows than pixel columns
// (zeros running across columns), a 1 x n row, a complex matrix, and a sparse time.
TEST(SvgChart, SparseMatricesDrawAsTheirDenseTwins) {
  std::vector<double> small(60 * 3, 0.0);
  small[5] = 3;
  small[6] = NaN;
  small[7] = -2;
  small[59] = 1;
  small[60 + 0] = 4;
  small[120 + 30] = -1;
  std::vector<double> tall(5000 * 2, 0.0);
  tall[17] = 2;
  tall[2500] = -4;
  tall[4999] = 1;
  tall[5000 + 4000] = 3;
  std::vector<double> row(40, 0.0);
  row[3] = 2;
  row[39] = -1;
  std::vector<double> re(30, 0.0), im(30, 0.0);
  re[4] = 1;
  im[4] = -1;
  im[20] = 2;
  std::vector<double> time(60, 0.0); // zeros, then 1 ... 30: never decreasing
  for (size_t k = 30; k < 60; ++k)
    time[k] = double(k) - 29;
  struct Case {
    const char *name;
    Bytes sparseForm, denseForm;
    const char *timePath;
  };
  const Bytes dense60 = doubleMatrix({60, 3}, "v", small, false);
  const Case cases[] = {
      {"in order", sparseOf("v", 60, 3, small), dense60, nullptr},
      {"out of order", sparseOf("v", 60, 3, small, false), dense60, nullptr},
      {"tall", sparseOf("v", 5000, 2, tall, false), doubleMatrix({5000, 2}, "v", tall, false),
       nullptr},
      {"row", sparseOf("v", 1, 40, row), doubleMatrix({1, 40}, "v", row, false), nullptr},
      {"complex", sparseOf("v", 30, 1, re, true, im),
       numeric(6 | COMPLEX, {30, 1}, "v", DOUBLE, values(re, false), false, values(im, false)),
       nullptr},
      {"sparse time", sparseOf("t", 60, 1, time) + dense60,
       doubleMatrix({60, 1}, "t", time, false) + dense60, "t"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed sparseFile(fileOf(c.sparseForm)), denseFile(fileOf(c.denseForm));
    const Chart fromSparse = draw(sparseFile, "v", {c.timePath});
    const Chart fromDense = draw(denseFile, "v", {c.timePath});
    ASSERT_EQ(fromSparse.status, 0) << fromSparse.message;
    ASSERT_EQ(fromDense.status, 0) << fromDense.message;
    EXPECT_EQ(fromSparse.svg, fromDense.svg);
  }
  // A sparse time that falls: its first fault is named.
  std::vector<double> falling(60, 0.0);
  falling[10] = 1;
  falling[40] = -1; // row 41 after a zero at row 40 (from 1)
  const Parsed fallingFile(fileOf(sparseOf("t", 60, 1, falling) + dense60));
  const Chart chart = draw(fallingFile, "v", {"t"});
  EXPECT_EQ(chart.status, 1);
  EXPECT_EQ(chart.message,
            "t cannot be the time axis: value 12 (0) is less than the one before it");
  EXPECT_EQ(chart.svg, "");
}

// A sparse matrix of 2^31 - 1 rows costs its nonzeros and the plot's width, not its rows: one
// column with one nonzero, and 256 columns each with one. A walk over the rows would take
// minutes even at a nanosecond a row (2^31 x 256 rows), so the bound leaves room for a loaded,
// sanitized build and still tells the two apart.
TEST(SvgChart, TallSparseMatricesCostTheirNonzeros) {
  const int32_t at = 1234567890;
  std::vector<int32_t> rowIndices, columnStarts{0};
  std::vector<double> nonzeros;
  for (int32_t c = 0; c < 256; ++c) {
    rowIndices.push_back(at + c);
    nonzeros.push_back(5 + c);
    columnStarts.push_back(c + 1);
  }
  const Parsed parsed(
      fileOf(sparse(0, TALL, 1, "one", {at}, {0, 1}, DOUBLE, doubles({5})) +
             sparse(0, TALL, 256, "wide", rowIndices, columnStarts, DOUBLE, doubles(nonzeros))));
  for (const char *path : {"one", "wide"}) {
    SCOPED_TRACE(path);
    Chart chart;
    EXPECT_LT(secondsOf([&] { chart = draw(parsed, path); }), 10.0);
    ASSERT_EQ(chart.status, 0) << chart.message;
    const PanelView &p = chart.panels[0];
    // The nonzero of the first column is its highest point, at its row (from 1).
    Point top{0, 1e9};
    for (const Subpath &piece : p.lines[0])
      for (const Point &point : piece)
        if (point.y < top.y) top = point;
    EXPECT_NEAR(p.y.value(top.y), 5, 1 / std::fabs(p.y.pixelsPerUnit));
    EXPECT_NEAR(p.x.value(top.x), at + 1.0, 1 / std::fabs(p.x.pixelsPerUnit));
    EXPECT_LE(pointCount(p.lines[0]), size_t(2 * p.plotWidth));
  }
}

TEST(SvgChart, StructureLogDrawsOnePanelPerSignalAgainstItsTime) {
  const Parsed parsed(fileOf(structureLog(LOG_TIME, "position")));
  const Chart chart = draw(parsed, "sx_xout");
  ASSERT_EQ(chart.status, 0) << chart.message;
  ASSERT_EQ(chart.panels.size(), 2u);
  // Titled by label, else title, and the structure's block name (an em dash between).
  EXPECT_EQ(chart.panels[0].title, "position \xE2\x80\x94 Model/Out");
  EXPECT_EQ(chart.panels[1].title, "speed \xE2\x80\x94 Model/Out");
  EXPECT_EQ(chart.root.all("xlabel")[0]->text, "sx_xout.time");
  const std::vector<double> s1a(SIGNAL1.begin(), SIGNAL1.begin() + 6);
  const std::vector<double> s1b(SIGNAL1.begin() + 6, SIGNAL1.end());
  expectPointsAreSamples(chart.panels[0], chart.panels[0].lines[0], LOG_TIME, s1a);
  expectPointsAreSamples(chart.panels[0], chart.panels[0].lines[1], LOG_TIME, s1b);
  // The NaN fills of the variable-size signal are gaps: 20 | 23 alone | 25.
  const PanelView &p2 = chart.panels[1];
  const std::vector<double> s2b(SIGNAL2.begin() + 6, SIGNAL2.end());
  ASSERT_EQ(p2.lines.size(), 2u);
  EXPECT_EQ(p2.lines[0].size(), 1u);
  EXPECT_EQ(pointCount(p2.lines[0]), 6u);
  ASSERT_EQ(p2.lines[1].size(), 3u);
  for (const Subpath &piece : p2.lines[1])
    EXPECT_EQ(piece.size(), 1u);
  expectPointsAreSamples(p2, p2.lines[1], LOG_TIME, s2b);
  EXPECT_NE(chart.svg.find("h0"), std::string::npos) << "a lone sample is drawn as a dot";
  // Both panels share the time axis: the same x ticks.
  EXPECT_NEAR(chart.panels[0].x.pixel(2), chart.panels[1].x.pixel(2), 1e-9);
  // One panel of the signals array alone, by path, and one element of it.
  const Chart signals = draw(parsed, "sx_xout.signals");
  ASSERT_EQ(signals.status, 0) << signals.message;
  EXPECT_EQ(signals.panels.size(), 2u);
  EXPECT_EQ(signals.root.all("xlabel")[0]->text, "row");
  const Chart second = draw(parsed, "sx_xout.signals(2)");
  ASSERT_EQ(second.status, 0) << second.message;
  ASSERT_EQ(second.panels.size(), 1u);
  EXPECT_EQ(second.panels[0].title, "speed");
}

TEST(SvgChart, TimeFromTheOptionTakesPrecedence) {
  const auto t = range(6, [](size_t k) { return 100 + 10 * double(k); });
  const Parsed parsed(fileOf(structureLog(LOG_TIME, "position") +
                             doubleMatrix({1, 6}, "other", t, false) +
                             structureLog({}, "no time")));
  const Chart chart = draw(parsed, "sx_xout", {"other"});
  ASSERT_EQ(chart.status, 0) << chart.message;
  const std::vector<double> s1a(SIGNAL1.begin(), SIGNAL1.begin() + 6);
  expectPointsAreSamples(chart.panels[0], chart.panels[0].lines[0], t, s1a);
  EXPECT_EQ(chart.root.all("xlabel")[0]->text, "other");
  // Its values along the other log's rows, which has an empty time placeholder and no
  // variable named time: row numbers, unless --time names one.
  const Parsed noTime(fileOf(structureLog({}, "no time")));
  const Chart rows = draw(noTime, "sx_xout");
  ASSERT_EQ(rows.status, 0) << rows.message;
  expectPointsAreSamples(rows.panels[0], rows.panels[0].lines[0], {1, 2, 3, 4, 5, 6}, s1a);
  EXPECT_EQ(rows.root.all("xlabel")[0]->text, "row");
}

TEST(SvgChart, ComplexAndMultiDimensionalSignalsNameTheirLines) {
  const Parsed parsed(
      fileOf(numeric(6 | COMPLEX, {3, 1}, "z", DOUBLE, values<double>({1, 2, 3}, false), false,
                     values<double>({-1, 0, 4}, false)) +
             numeric(6 | COMPLEX, {3, 2}, "z2", DOUBLE, values<double>({1, 2, 3, 4, 5, 6}, false),
                     false, values<double>({0, 0, 0, 1, 1, 1}, false)) +
             doubleMatrix({2, 2, 3}, "cube", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false) +
             doubleMatrix({5, 1}, "single", {1, 2, 3, 2, 1}, false)));
  Chart chart = draw(parsed, "z");
  ASSERT_EQ(chart.status, 0) << chart.message;
  const PanelView *p = &chart.panels[0];
  EXPECT_EQ(p->legend, (std::vector<std::string>{"real", "imaginary"}));
  EXPECT_EQ(p->dashed, (std::vector<bool>{false, true}));
  expectPointsAreSamples(*p, p->lines[0], {1, 2, 3}, {1, 2, 3});
  expectPointsAreSamples(*p, p->lines[1], {1, 2, 3}, {-1, 0, 4});

  chart = draw(parsed, "z2");
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_EQ(chart.panels[0].legend,
            (std::vector<std::string>{"column 1 real", "column 1 imaginary", "column 2 real",
                                      "column 2 imaginary"}));

  // Rows along the last dimension; one line per element of the 2x2 sample.
  chart = draw(parsed, "cube");
  ASSERT_EQ(chart.status, 0) << chart.message;
  p = &chart.panels[0];
  EXPECT_EQ(p->legend, (std::vector<std::string>{"(1,1)", "(2,1)", "(1,2)", "(2,2)"}));
  expectPointsAreSamples(*p, p->lines[1], {1, 2, 3}, {2, 6, 10});

  // One line: no legend.
  chart = draw(parsed, "single");
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_TRUE(chart.panels[0].legend.empty());
  EXPECT_TRUE(chart.root.all("legend").empty());
}

// Values at the ends of the double range, subnormal ones, infinities (gaps, as NaN) and integer
// classes: every point and tick stays inside the plot area.
TEST(SvgChart, ExtremeValuesStayInsideThePlotArea) {
  const double big = 1.7976931348623157e308, tiny = 4.9e-324;
  const double inf = std::numeric_limits<double>::infinity();
  const Parsed parsed(fileOf(
      doubleMatrix({5, 1}, "ends", {-big, big, 0, inf, -big}, false) +
      doubleMatrix({3, 1}, "subnormal", {tiny, 2 * tiny, tiny}, false) +
      doubleMatrix({3, 1}, "huge", {big, big, big}, false) +
      doubleMatrix({3, 1}, "hugeTime", {-big, 0, big}, false) +
      numeric(14, {3, 1}, "int64", INT64, values<int64_t>({INT64_MIN, 0, INT64_MAX}, false),
              false) +
      numeric(7, {3, 1}, "single", SINGLE, values<float>({-1.5f, 3.0e38f, 2}, false), false)));
  struct Case {
    const char *path, *timePath;
    size_t points;
  };
  const Case cases[] = {{"ends", nullptr, 4},  {"subnormal", nullptr, 3}, {"huge", nullptr, 3},
                        {"ends", nullptr, 4},  {"huge", "hugeTime", 3},   {"int64", nullptr, 3},
                        {"single", nullptr, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Chart chart = draw(parsed, c.path, {c.timePath});
    ASSERT_EQ(chart.status, 0) << chart.message;
    const PanelView &p = chart.panels[0];
    EXPECT_EQ(pointCount(p.lines[0]), c.points);
    for (const Subpath &s : p.lines[0])
      for (const Point &point : s) {
        EXPECT_GE(point.x, p.plotLeft - 0.05);
        EXPECT_LE(point.x, p.plotLeft + p.plotWidth + 0.05);
        EXPECT_GE(point.y, p.plotTop - 0.05);
        EXPECT_LE(point.y, p.plotTop + p.plotHeight + 0.05);
      }
    for (const char *axis : {"ytick", "xtick"})
      for (const Node *tick : chart.root.all(axis)) {
        const double at = tick->number(axis[0] == 'y' ? "y" : "x");
        EXPECT_TRUE(std::isfinite(at)) << tick->text;
        EXPECT_TRUE(std::isfinite(std::strtod(tick->text.c_str(), nullptr))) << tick->text;
      }
  }
}

// The smallest panel's axes hold less than one tick interval, so a range as wide as the doubles
// asks for a step beyond the largest double: it takes the largest round one, 1e308.
TEST(SvgChart, TheWholeRangeOfDoublesInTheSmallestPanelHasTicks) {
  const double big = 1.7976931348623157e308;
  const Parsed parsed(fileOf(doubleMatrix({3, 1}, "v", {-big, 0, big}, false) +
                             doubleMatrix({3, 1}, "t", {-big, 0, big}, false)));
  const Chart chart = draw(parsed, "v", {"t", QNT_SVG_MIN_WIDTH, QNT_SVG_MIN_HEIGHT});
  ASSERT_EQ(chart.status, 0) << chart.message;
  const PanelView &p = chart.panels[0];
  for (const char *axis : {"ytick", "xtick"}) {
    SCOPED_TRACE(axis);
    std::vector<double> values;
    for (const Node *tick : chart.root.all(axis)) {
      values.push_back(std::strtod(tick->text.c_str(), nullptr));
      const double at = tick->number(axis[0] == 'y' ? "y" : "x");
      EXPECT_GE(at, (axis[0] == 'y' ? p.plotTop : p.plotLeft) - 0.05);
      EXPECT_LE(at, (axis[0] == 'y' ? p.plotTop + p.plotHeight : p.plotLeft + p.plotWidth) + 0.05);
    }
    EXPECT_EQ(values, (std::vector<double>{-1e308, 0, 1e308}));
  }
}

TEST(SvgChart, RowVectorIsOneLine) {
  const Parsed parsed(fileOf(doubleMatrix({1, 4}, "row", {4, 3, 2, 5}, false)));
  const Chart chart = draw(parsed, "row");
  ASSERT_EQ(chart.status, 0) << chart.message;
  ASSERT_EQ(chart.panels[0].lines.size(), 1u);
  expectPointsAreSamples(chart.panels[0], chart.panels[0].lines[0], {1, 2, 3, 4}, {4, 3, 2, 5});
}

TEST(SvgChart, TextsFromTheFileAreEscaped) {
  // Markup characters, a control character, a lone surrogate and a Latin-1 letter in a label;
  // a path with a byte that is not UTF-8.
  std::vector<uint16_t> label = {'<', 'a', '&', 'b', '>', '"', '\'', 0x01, 0xD800, 0xE9};
  const Bytes labelMatrix =
      numeric(4, {1, int32_t(label.size())}, "label", UINT16, values(label, false), false);
  const Bytes signals =
      structure({1, 1}, "signals", {"values", "label"},
                {doubleMatrix({2, 1}, "values", {1, 2}, false), labelMatrix}, false);
  const Parsed parsed(fileOf(structure({1, 1}, "s", {"time", "signals", "blockName"},
                                       {doubleMatrix({2, 1}, "time", {0, 1}, false), signals,
                                        textMatrix("blockName", "]]> & <!--", false)},
                                       false) +
                             doubleMatrix({2, 1}, "bad\xFF", {1, 2}, false)));
  Chart chart = draw(parsed, "s");
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_EQ(chart.panels[0].title,
            "<a&b>\"'\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9 \xE2\x80\x94 ]]> & <!--");
  chart = draw(parsed, "bad\xFF");
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_EQ(chart.root.all("title")[0]->text, "bad\xEF\xBF\xBD");
}

TEST(SvgChart, PanelSizeSetsTheChartSize) {
  const Parsed parsed(fileOf(structureLog(LOG_TIME, "a")));
  const Chart chart = draw(parsed, "sx_xout", {nullptr, 300, 150});
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_EQ(chart.root.get("width"), "300");
  EXPECT_EQ(chart.root.get("height"), std::to_string(32 + 2 * 150)); // title band, two panels
  for (const PanelView &p : chart.panels) {
    EXPECT_GT(p.plotWidth, 150);
    EXPECT_LE(p.plotLeft + p.plotWidth, 300);
  }

  struct Case {
    const char *text;
    int32_t status;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"800x400", 0, 800, 400}, {"200x120", 0, 200, 120},  {"10000x10000", 0, 10000, 10000},
      {"199x400", 1, 1, 1},     {"800x119", 1, 1, 1},      {"10001x400", 1, 1, 1},
      {"800x", 1, 1, 1},        {"x400", 1, 1, 1},         {"800X400", 1, 1, 1},
      {"800x400 ", 1, 1, 1},    {"99999999999x1", 1, 1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t width = 1, height = 1;
    EXPECT_EQ(sx_QntParseSvgSize(c.text, &width, &height), c.status);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(SvgChart, WhatCannotBeDrawnIsRefusedWithNothingWritten) {
  std::vector<double> wide(600, 1.0);
  const Parsed parsed(fileOf(
      textMatrix("text", "abc", false) + doubleMatrix({0, 1}, "empty", {}, false) +
      structure({1, 1}, "plain", {"a", "b"},
                {textMatrix("a", "x", false), doubleMatrix({1, 1}, "b", {1}, false)}, false) +
      structureLog(LOG_TIME, "a") + doubleMatrix({5, 1}, "short", {0, 1, 2, 3, 4}, false) +
      doubleMatrix({6, 1}, "backwards", {0, 1, 2, 1.5, 3, 4}, false) +
      doubleMatrix({6, 1}, "gap", {0, 1, NaN, 3, 4, 5}, false) +
      numeric(6 | COMPLEX, {6, 1}, "ztime", DOUBLE, values<double>({0, 1, 2, 3, 4, 5}, false),
              false, values<double>({0, 0, 0, 0, 0, 0}, false)) +
      doubleMatrix({1, 300}, "wideRow", std::vector<double>(300, 1.0), false) +
      doubleMatrix({2, 300}, "wide", wide, false) +
      numeric(6 | COMPLEX, {2, 129}, "zwide", DOUBLE, values(std::vector<double>(258, 1.0), false),
              false, values(std::vector<double>(258, 1.0), false)) +
      structure({1, 1}, "emptyLog", {"time", "signals"},
                {doubleMatrix({0, 0}, "time", {}, false),
                 structure({1, 1}, "signals", {"values"},
                           {doubleMatrix({0, 2}, "values", {}, false)}, false)},
                false) +
      cell({1, 2}, "c",
           {doubleMatrix({1, 1}, "", {1}, false), doubleMatrix({1, 1}, "", {2}, false)}) +
      unreadClass("obj") +
      structure({1, 1}, "objLog", {"time", "signals"},
                {doubleMatrix({2, 1}, "time", {0, 1}, false),
                 structure({1, 1}, "signals", {"values", "label"},
                           {unreadClass("values"), textMatrix("label", "x", false)}, false)},
                false) +
      structure(
          {1, 1}, "cellLog", {"signals"},
          {structure({1, 1}, "signals", {"values"},
                     {cell({1, 1}, "values", {doubleMatrix({1, 1}, "", {1}, false)})}, false)},
          false) +
      structure({1, 1}, "textValues", {"values"}, {textMatrix("values", "abc", false)}, false) +
      structure({1, 1}, "noFields", {}, {}) + structure({TALL, TALL}, "huge", {}, {}) +
      structure({1, 1}, "hugeSignals", {"signals"}, {structure({TALL, TALL}, "signals", {}, {})},
                false) +
      doubleMatrix({1, 1}, "one", {0}, false) + doubleMatrix({2, 1, 1}, "oneRow", {1, 2}, false)));
  struct Case {
    const char *path;
    const char *timePath;
    std::string message;
  };
  const Case cases[] = {
      {"text", nullptr, "cannot draw text: it is text (a char array)"},
      {"empty", nullptr, "cannot draw empty: it is empty, with no values"},
      {"emptyLog", nullptr, "cannot draw emptyLog: it is empty, with no values"},
      {"plain", nullptr, "cannot draw plain: a structure without numeric signals"},
      {"sx_xout", "short",
       "short cannot be the time axis of sx_xout.signals(1).values: it has 5 values, "
       "sx_xout.signals(1).values has 6 rows"},
      {"sx_xout", "backwards",
       "backwards cannot be the time axis: value 4 (1.5) is less than the one before it"},
      {"sx_xout", "gap", "gap cannot be the time axis: value 3 (nan) is not finite"},
      {"sx_xout", "ztime", "ztime cannot be the time axis: it is not a real numeric vector"},
      {"sx_xout", "sx_xout.blockName",
       "sx_xout.blockName cannot be the time axis: it is not a real numeric vector"},
      {"wide", nullptr,
       "cannot draw wide: its 300 columns are more than the 256 lines of one panel"},
      {"zwide", nullptr,
       "cannot draw zwide: its 129 complex columns are more than the 256 lines of one panel"},
      {"c", nullptr, "cannot draw c: it is a cell array"},
      {"obj", nullptr, "cannot draw obj: it is of array class 3, which qntdump does not read"},
      {"objLog", nullptr,
       "cannot draw objLog.signals.values: it is of array class 3, which qntdump does not read"},
      {"cellLog", nullptr, "cannot draw cellLog.signals.values: it is a cell array"},
      {"textValues", nullptr, "cannot draw textValues.values: it is text (a char array)"},
      {"noFields", nullptr, "cannot draw noFields: a structure without numeric signals"},
      // (2^31 - 1)^2 elements, none of them visited.
      {"huge", nullptr, "cannot draw huge: a structure without numeric signals"},
      {"hugeSignals", nullptr, "cannot draw hugeSignals: a structure without numeric signals"},
      {"sx_xout", "one",
       "one cannot be the time axis of sx_xout.signals(1).values: it has 1 value, "
       "sx_xout.signals(1).values has 6 rows"},
      {"oneRow", "short",
       "short cannot be the time axis of oneRow: it has 5 values, oneRow has 1 row"},
      {"sx_xout", "c", "c cannot be the time axis: it is not a real numeric vector"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const Chart chart = draw(parsed, c.path, {c.timePath});
    EXPECT_EQ(chart.status, 1);
    EXPECT_EQ(chart.message, c.message);
    EXPECT_EQ(chart.svg, "");
  }
  // A 1x300 row is one line, not 300.
  EXPECT_EQ(draw(parsed, "wideRow").status, 0);
  // 256 columns are drawn.
  const Parsed fits(fileOf(doubleMatrix({2, 256}, "w", std::vector<double>(512, 1.0), false)));
  const Chart chart = draw(fits, "w");
  ASSERT_EQ(chart.status, 0) << chart.message;
  EXPECT_EQ(chart.panels[0].lines.size(), 256u);
  // A variable the open read only the shape of is refused, not drawn as zeros.
  const Bytes partial =
      fileOf(doubleMatrix({2, 1}, "v", {1, 2}, false) + doubleMatrix({1, 1}, "w", {0}, false));
  QntOptions options{};
  options.values = "w";
  QntFile file;
  ASSERT_EQ(sx_QntOpenBytes(partial.data(), partial.size(), &file, &options), 0) << file.message;
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  char message[256] = "";
  const QntSvgRequest request{"v", QNT_WHOLE, nullptr, nullptr, 800, 400};
  EXPECT_EQ(sx_QntWriteSvg(&file.matrices[0], &request, out, message, sizeof message), 1);
  std::fclose(out);
  EXPECT_EQ(size, 0u);
  std::free(buffer);
  EXPECT_STREQ(message, "cannot draw v: its values were not read");
  sx_QntClose(&file);
}

// A time of doubles is refused at its first value that is not finite or less than the one before
// it, wherever that lies among the blocks it is checked in: at either end, at every place of the
// first blocks of 64 and in the rows after the last whole block; a later fault does not hide it.
// Equal values, a zero after a negative zero and steps too wide for a double to hold are in order.
TEST(SvgChart, ATimeIsRefusedAtItsFirstFaultWhereverItLies) {
  constexpr size_t ROWS = 300;
  const auto rising = [] { return range(ROWS, [](size_t k) { return 0.25 * double(k) - 10; }); };
  const std::vector<double> signal =
      range(ROWS, [](size_t k) { return std::sin(0.1 * double(k)); });
  const auto drawAgainst = [&](const std::vector<double> &time) {
    const Parsed parsed(fileOf(doubleMatrix({int32_t(ROWS), 1}, "t", time, false) +
                               doubleMatrix({int32_t(ROWS), 1}, "y", signal, false)));
    return draw(parsed, "y", {"t"});
  };
  struct Fault {
    const char *name;
    double (*value)(double before); // the value put at the fault's row
    bool finite;
  };
  const Fault faults[] = {
      {"the next double down", [](double before) { return std::nextafter(before, -INFINITY); },
       true},
      {"far below", [](double) { return -1e300; }, true},
      {"NaN", [](double) { return NaN; }, false},
      {"an infinity", [](double) -> double { return INFINITY; }, false},
      {"a negative infinity", [](double) -> double { return -INFINITY; }, false},
  };
  std::vector<size_t> rows; // every place in the first blocks, and the rows after the last
  for (size_t row = 0; row < 140; ++row)
    rows.push_back(row);
  for (size_t row : {236, 237, 238, 298, 299})
    rows.push_back(row);
  for (size_t row : rows)
    for (const Fault &fault : faults) {
      if (fault.finite && row == 0) continue; // nothing comes before the first value
      SCOPED_TRACE(std::string(fault.name) + " at row " + std::to_string(row));
      std::vector<double> time = rising();
      time[row] = fault.value(row > 0 ? time[row - 1] : 0);
      if (row + 70 < ROWS) time[row + 70] = -1e308; // a later fault, in a later block
      char expected[200];
      std::snprintf(expected, sizeof expected, "t cannot be the time axis: value %zu (%g) is %s",
                    row + 1, time[row],
                    fault.finite ? "less than the one before it" : "not finite");
      const Chart chart = drawAgainst(time);
      EXPECT_EQ(chart.status, 1);
      EXPECT_EQ(chart.message, expected);
      EXPECT_EQ(chart.svg, "");
    }
  std::vector<double> level = range(ROWS, [](size_t k) { return 0.25 * double(k) - 100; });
  for (size_t k = 60; k < 70; ++k) // equal values across the edge of a block
    level[k] = level[60];
  for (size_t k = 70; k < 140; ++k) // zeros of both signs, alternating
    level[k] = k % 2 ? 0.0 : -0.0;
  for (size_t k = 140; k < ROWS; ++k)
    level[k] = double(k);
  const Chart levelChart = drawAgainst(level);
  EXPECT_EQ(levelChart.status, 0) << levelChart.message;
  std::vector<double> wide(ROWS, std::numeric_limits<double>::max());
  for (size_t k = 0; k < 100; ++k) // a step from the least double to the greatest
    wide[k] = -std::numeric_limits<double>::max();
  const Chart wideChart = drawAgainst(wide);
  EXPECT_EQ(wideChart.status, 0) << wideChart.message;
}

// ---- qntdump --svg as a program.

// The column starts 0 ... 256 of 256 columns of one nonzero each.
std::vector<int32_t> range256() {
  std::vector<int32_t> starts;
  for (int32_t c = 0; c <= 256; ++c)
    starts.push_back(c);
  return starts;
}

class QntdumpSvg : public QntdumpRun {};

TEST_F(QntdumpSvg, DrawsTheFileTheProgramLeaves) {
  ASSERT_EQ(runProgram(), 0);
  for (const char *arguments :
       {"--svg protomod.qnt sx_tout", "--svg --time sx_tout --size 640x300 protomod.qnt sx_tout"}) {
    SCOPED_TRACE(arguments);
    const QntdumpResult r = run(arguments);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    XmlReader reader(r.out);
    const Node root = reader.read();
    ASSERT_EQ(reader.error, "");
    const auto panels = root.all("panel");
    ASSERT_EQ(panels.size(), 1u);
    const PanelView panel = viewOf(*panels[0]);
    const bool againstTime = std::strstr(arguments, "--time") != nullptr;
    EXPECT_EQ(root.get("width"), againstTime ? "640" : "800");
    std::vector<double> rows, times;
    for (int k = 0; k <= 250; ++k) {
      rows.push_back(k + 1);
      times.push_back(k * 0.0001);
    }
    ASSERT_EQ(panel.lines.size(), 1u);
    EXPECT_EQ(pointCount(panel.lines[0]), 251u);
    expectPointsAreSamples(panel, panel.lines[0], againstTime ? times : rows, times);
  }
}

// The reader reads the values of the named variable only; a time vector of another variable
// must still come with its values, as the whole file read at once gives them.
TEST_F(QntdumpSvg, TimeOfAnotherVariableIsReadWithItsValues) {
  const auto t = range(6, [](size_t k) { return 100 + 10 * double(k); });
  const Bytes bytes =
      fileOf(structureLog(LOG_TIME, "position") + doubleMatrix({1, 6}, "other", t, false));
  write("log.qnt", bytes);
  const QntdumpResult r = run("--svg --time other log.qnt sx_xout");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const Parsed whole(bytes);
  EXPECT_EQ(r.out, draw(whole, "sx_xout", {"other"}).svg);
}

TEST_F(QntdumpSvg, RefusesWithExitStatusAndMessage) {
  write("log.qnt", fileOf(structureLog(LOG_TIME, "a") + textMatrix("text", "abc", false) +
                          doubleMatrix({5, 1}, "short", {0, 1, 2, 3, 4}, false) +
                          cell({1, 1}, "c", {doubleMatrix({1, 1}, "", {1}, false)}) +
                          structure({TALL, TALL}, "huge", {}, {})));
  expectRefusals({
      {"--svg log.qnt", 2, "qntdump: --svg needs a variable NAME\n" + tryHelp},
      {"--svg --csv log.qnt text", 2, "qntdump: --svg and --csv exclude each other\n" + tryHelp},
      {"--time short log.qnt sx_xout", 2, "qntdump: --time and --size go with --svg\n" + tryHelp},
      {"--size 800x400 log.qnt", 2, "qntdump: --time and --size go with --svg\n" + tryHelp},
      {"--svg --size 80x40 log.qnt sx_xout", 2,
       "qntdump: --size needs WxH from 200x120 to 10000x10000, not 80x40\n" + tryHelp},
      {"--svg log.qnt sx_xout --time", 2, "qntdump: missing value after --time\n" + tryHelp},
      {"--svg log.qnt text", 1, "qntdump: cannot draw text: it is text (a char array)\n"},
      {"--svg --time short log.qnt sx_xout", 1,
       "qntdump: short cannot be the time axis of sx_xout.signals(1).values: it has 5 values, "
       "sx_xout.signals(1).values has 6 rows\n"},
      {"--svg --time nope log.qnt sx_xout", 1, "qntdump: log.qnt: no variable nope in the file\n"},
      {"--svg --time 'sx_xout.signals(1)' log.qnt sx_xout", 1,
       "qntdump: log.qnt: --time needs a vector, not a structure element\n"},
      {"--svg log.qnt nope", 1, "qntdump: log.qnt: no variable nope in the file\n"},
      {"--svg log.qnt c", 1, "qntdump: cannot draw c: it is a cell array\n"},
      {"--svg log.qnt huge", 1, "qntdump: cannot draw huge: a structure without numeric signals\n"},
      {"--svg --time 'sx_xout.' log.qnt sx_xout", 2,
       "qntdump: log.qnt: malformed path \"sx_xout.\": expected a field name after '.'\n"},
  });
  // A tall sparse matrix is drawn in far less than the run's time limit.
  write("tall.qnt", fileOf(sparse(0, TALL, 256, "v", std::vector<int32_t>(256, 7), range256(),
                                  DOUBLE, doubles(std::vector<double>(256, 1)))));
  const QntdumpResult r = run("--svg tall.qnt v");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST_F(QntdumpSvg, FailingStandardOutputIsAnError) {
  write("log.qnt", fileOf(structureLog(LOG_TIME, "a")));
  ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  const QntdumpResult r = run("--svg log.qnt sx_xout", "full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qntdump: writing the output: No space left on device\n");
}

} // namespace
