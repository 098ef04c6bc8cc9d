// A panel of an SVG chart drawn: the lines are reduced first, their extent giving the vertical
// scale; the legend's rows come off the top of the plot area; then the ticks, the frame, each
// line as a path with its lone samples as dots, and the legend over it all.
#include "plot/private/svgpanel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "plot/private/svglegend.h"
#include "plot/private/svgreduce.h"
#include "plot/private/svgscale.h"

namespace qntsvg {
namespace {

constexpr double X_TICK_SPACING = 90; // pixels between ticks of the horizontal axis, about
constexpr double MARKER_SIZE = 5;     // the dot of a sample with no neighbour, across

struct PlotArea {
  double left, top, width, height;
};

// A grid line and a label at every multiple of step from lo to hi, along the vertical axis or
// the horizontal one. The ends are taken within a billionth of a step, so a tick on an end is
// kept whatever the sign of its value.
void drawTicks(Svg &svg, const PlotArea &area, double lo, double hi, const Step &step,
               bool vertical) {
  const double first = std::ceil(lo / step.size - 1e-9);
  const double last = std::floor(hi / step.size + 1e-9);
  char label[80], attributes[160];
  for (double k = first; k <= last && k - first <= 100; ++k) {
    const double value = k * step.size;
    if (!std::isfinite(value)) continue;
    const double at = fraction(value, lo, hi);
    formatTick(value, step, label, sizeof label);
    if (vertical) {
      const double y = area.top + (1 - at) * area.height;
      svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>\n",
                 area.left, y, area.left + area.width, y);
      std::snprintf(attributes, sizeof attributes,
                    "class=\"ytick\" x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\" text-anchor=\"end\"",
                    area.left - 6, y);
    } else {
      const double x = area.left + at * area.width;
      svg.printf("<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" "
                 "stroke=\"#ddd\"/>\n",
                 x, area.top, x, area.top + area.height);
      std::snprintf(attributes, sizeof attributes,
                    "class=\"xtick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\"", x,
                    area.top + area.height + 15);
    }
    svg.text(attributes, label);
  }
}

// The frame of the plot area, drawn over the grid lines.
void drawFrame(Svg &svg, const PlotArea &area) {
  svg.printf("<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
             "fill=\"none\" stroke=\"#444\"/>\n",
             area.left, area.top, area.width, area.height);
}

void drawTimeAxis(Svg &svg, const PlotArea &area, const Axis &axis) {
  const Step step =
      roundStep(axis.hi / 2 - axis.lo / 2, std::fmax(1, area.width / X_TICK_SPACING) / 2);
  drawTicks(svg, area, axis.lo, axis.hi, step, false);
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "class=\"xlabel\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#555\"",
                area.left + area.width / 2, area.top + area.height + 32);
  svg.text(attributes, axis.name);
}

struct PathWriter {
  Svg &svg;
  const Axis &axis;
  const PlotArea &area;
  const ValueScale &scale;
  bool penDown = false;
  uint64_t subpathPoints = 0;

  double y(double value) const {
    return area.top + (1 - fraction(value, scale.lo, scale.hi)) * area.height;
  }
  void moveOrLine(uint64_t row, double value, bool move) {
    const double x = area.left + fraction(axisValue(axis, row), axis.lo, axis.hi) * area.width;
    svg.printf(move ? "M%.1f %.1f" : "L%.1f %.1f", x, y(value));
  }
  void point(uint64_t row, double value, bool move) {
    if (move) endSubpath();
    moveOrLine(row, value, move);
    subpathPoints = move ? 1 : subpathPoints + 1;
  }
  // A subpath of one point is given a length of zero, which a round cap draws as a dot.
  void endSubpath() {
    if (subpathPoints == 1) svg.put("h0");
    subpathPoints = 0;
  }
  // The run's minimum and maximum in the order they came; the first joins the line drawn so
  // far unless startNew.
  void run(const Run &r, bool startNew) {
    if (r.empty) return;
    point(r.first().row, r.first().value, startNew || !penDown);
    if (r.minRow != r.maxRow) point(r.second().row, r.second().value, false);
    penDown = true;
  }
  void dot(uint64_t row, double value) {
    moveOrLine(row, value, true);
    svg.put("h0");
  }
};

// The dots of every lone sample of a line, in row order, one for each pixel row of a pixel
// column (a dot is wider than a pixel, so one stands for all the samples it covers).
struct LoneDots {
  PathWriter &writer;
  uint64_t column = UINT64_MAX;
  std::vector<uint8_t> taken; // the pixel rows of column that have a dot
  std::vector<size_t> marked;

  static void take(void *context, uint64_t column, uint64_t row, double value) {
    static_cast<LoneDots *>(context)->add(column, row, value);
  }
  void add(uint64_t c, uint64_t row, double value) {
    if (c != column) {
      for (size_t at : marked)
        taken[at] = 0;
      marked.clear();
      column = c;
    }
    const double y = std::round(writer.y(value) - writer.area.top);
    const size_t at = y < 0 ? 0 : y >= double(taken.size()) ? taken.size() - 1 : size_t(y);
    if (taken[at]) return;
    taken[at] = 1;
    marked.push_back(at);
    writer.dot(row, value);
  }
};

// The dots of a line's lone samples. A pixel column with at most two lone samples holds them
// as its extremes; when one holds more, the line is reduced once again to be told of each, or,
// for a line reduced from values handed over, its kept lone samples tell them.
void drawLoneDots(PathWriter &writer, const Panel &panel, const Line &line,
                  const ColumnReduction *columns, uint64_t mostLone,
                  const std::vector<Sample> *kept) {
  const Axis &axis = writer.axis;
  const size_t count = axis.columnStart.size() - 1;
  if (mostLone <= 2) {
    for (size_t c = 0; c < count; ++c) {
      const Run &r = columns[c].lone;
      if (!r.empty) r.eachExtreme([&](Sample lone) { writer.dot(lone.row, lone.value); });
    }
    return;
  }
  LoneDots dots{writer, UINT64_MAX, std::vector<uint8_t>(size_t(writer.area.height) + 2), {}};
  if (kept) {
    size_t k = 0;
    for (size_t c = 0; c < count; ++c) {
      const Run &r = columns[c].lone;
      if (columns[c].loneCount > 2) {
        for (uint64_t n = 0; n < columns[c].loneCount && k < kept->size(); ++n, ++k)
          dots.add(c, (*kept)[k].row, (*kept)[k].value);
      } else if (!r.empty) {
        r.eachExtreme([&](Sample lone) { dots.add(c, lone.row, lone.value); });
      }
    }
    return;
  }
  const LoneListener listener{LoneDots::take, &dots};
  std::vector<ColumnReduction> again(count);
  reduceLine(panel, axis, line, again.data(), &listener);
}

// A line, then the dots of its lone samples on a path of their own: wider, and never dashed, so
// that they show.
void drawLine(Svg &svg, const Panel &panel, const Axis &axis, const Line &line,
              const ColumnReduction *columns, const std::vector<Sample> *kept, const PlotArea &area,
              const ValueScale &scale) {
  svg.printf("<path class=\"line\" fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" "
             "stroke-linejoin=\"round\" stroke-linecap=\"round\"%s d=\"",
             COLOURS[line.colour], line.imaginary ? " stroke-dasharray=\"6 3\"" : "");
  PathWriter writer{svg, axis, area, scale};
  uint64_t mostLone = 0;
  const size_t count = axis.columnStart.size() - 1;
  for (size_t c = 0; c < count; ++c) {
    const ColumnReduction &column = columns[c];
    mostLone = std::max(mostLone, column.loneCount);
    writer.run(column.head, false);
    if (!column.gap) continue;
    writer.penDown = false;
    writer.run(column.inner, true);
    writer.penDown = false;
    writer.run(column.tail, true);
  }
  writer.endSubpath();
  svg.put("\"/>\n");
  if (mostLone == 0) return;
  svg.printf("<path class=\"marker\" fill=\"none\" stroke=\"%s\" stroke-width=\"%.0f\" "
             "stroke-linecap=\"round\" d=\"",
             COLOURS[line.colour], MARKER_SIZE);
  drawLoneDots(writer, panel, line, columns, mostLone, kept);
  svg.put("\"/>\n");
}

void drawPanelTitle(Svg &svg, const Panel &panel, double panelTop) {
  if (panel.title.empty()) return;
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "class=\"panel-title\" x=\"%.1f\" y=\"%.1f\" font-size=\"13\"", PLOT_LEFT,
                panelTop + 18);
  svg.text(attributes, panel.title);
}

// A panel whose signal has no rows: the frame, a default vertical axis and "no values".
void drawEmptyPlot(Svg &svg, const Plan &plan, double panelTop) {
  const PlotArea area{PLOT_LEFT, panelTop + PLOT_TOP, static_cast<double>(plan.plotColumns),
                      plan.panelHeight - PLOT_TOP - PLOT_BOTTOM};
  const ValueScale scale = valueScale(INFINITY, -INFINITY, area.height);
  drawTicks(svg, area, scale.lo, scale.hi, scale.step, true);
  char attributes[160];
  std::snprintf(attributes, sizeof attributes,
                "x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" "
                "fill=\"#777\"",
                area.left + area.width / 2, area.top + area.height / 2);
  svg.text(attributes, "no values");
  drawFrame(svg, area);
}

// The lines are reduced first: their extent gives the vertical scale, and which lines coincide
// goes into the legend, whose rows come off the top of the plot area.
void drawPlot(Svg &svg, const Plan &plan, const Panel &panel, double panelTop,
              ReducedLines *pushed) {
  const Axis &axis = plan.axes[panel.axis];
  ReducedLines reduced = pushed ? std::move(*pushed) : reduceLines(plan, panel);
  const double width = static_cast<double>(plan.plotColumns);
  const double fullHeight = plan.panelHeight - PLOT_TOP - PLOT_BOTTOM;
  const Legend legend =
      layoutLegend(panel, reduced.sameAs, PLOT_LEFT, panelTop + PLOT_TOP, width, fullHeight);
  const double band = legend.height > 0 ? legend.height + LEGEND_GAP : 0;
  const PlotArea area{PLOT_LEFT, panelTop + PLOT_TOP + band, width, fullHeight - band};
  const ValueScale scale = valueScale(reduced.lo, reduced.hi, area.height);
  drawTicks(svg, area, scale.lo, scale.hi, scale.step, true);
  drawTimeAxis(svg, area, axis);
  drawFrame(svg, area);
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    if (!reduced.held) reduceLine(panel, axis, panel.lines[i], reduced.reductions.data());
    drawLine(svg, panel, axis, panel.lines[i], &reduced.reductions[reduced.held ? i * perLine : 0],
             reduced.lones.empty() ? nullptr : &reduced.lones[i], area, scale);
  }
  drawLegend(svg, legend);
}

} // namespace

void drawPanel(Svg &svg, const Plan &plan, const Panel &panel, double panelTop,
               ReducedLines *pushed) {
  svg.put("<g class=\"panel\">\n");
  drawPanelTitle(svg, panel, panelTop);
  if (panel.rows == 0)
    drawEmptyPlot(svg, plan, panelTop);
  else
    drawPlot(svg, plan, panel, panelTop, pushed);
  svg.put("</g>\n");
}

} // namespace qntsvg
