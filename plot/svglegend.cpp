// The legend of an SVG chart's panel: its entries flowed into rows of the plot's width, entries
// giving way at the end to the count of the lines not shown, and a line drawn on the same points
// as an earlier one saying so.
#include "plot/private/svglegend.h"

#include <cmath>
#include <cstdio>

namespace qntsvg {
namespace {

constexpr double LEGEND_ROW = 16;         // the legend sits above the plot area, never on it
constexpr double LEGEND_SWATCH = 28;      // a legend entry's line and the space after it
constexpr double LEGEND_SPACING = 14;     // between entries of one legend row
constexpr double LEGEND_CHAR_WIDTH = 6.5; // a rough width of one character at font size 11

double textWidth(const std::string &text) {
  return LEGEND_CHAR_WIDTH * static_cast<double>(codePoints(text));
}

double entryWidth(const LegendEntry &e) {
  return (e.line ? LEGEND_SWATCH : 0) + textWidth(e.text);
}

// Entries placed one after the other in rows of a given width, at most maxRows of them.
struct LegendFlow {
  double left, width;
  size_t maxRows;
  std::vector<LegendEntry> &entries;
  double x = left; // the next free place
  size_t row = 0;

  // Places e after the last entry, or at the start of the next row; false past the last row.
  bool place(LegendEntry e) {
    e.x = x;
    e.row = row;
    if (e.x > left && e.x + entryWidth(e) > left + width) {
      e.x = left;
      ++e.row;
    }
    if (e.row >= maxRows) return false;
    x = e.x + entryWidth(e) + LEGEND_SPACING;
    row = e.row;
    entries.push_back(std::move(e));
    return true;
  }
  // Takes the last entry back: its place is free again.
  void takeBack() {
    x = entries.back().x;
    row = entries.back().row;
    entries.pop_back();
  }
};

} // namespace

Legend layoutLegend(const Panel &panel, const std::vector<size_t> &sameAs, double left, double top,
                    double width, double plotHeight) {
  Legend legend;
  const size_t lines = panel.lines.size();
  if (lines < 2) return legend;
  LegendFlow flow{left, width, static_cast<size_t>(std::fmax(1, plotHeight / 3 / LEGEND_ROW)),
                  legend.entries};
  const size_t longest = static_cast<size_t>(
      std::fmax(4, (width - LEGEND_SWATCH - LEGEND_SPACING) / LEGEND_CHAR_WIDTH));
  size_t shown = 0;
  for (; shown < lines; ++shown) {
    const Line &line = panel.lines[shown];
    std::string text = line.label;
    if (sameAs[shown] != shown) text += " (same as " + panel.lines[sameAs[shown]].label + ")";
    if (!flow.place({&line, cutText(text, longest), 0, 0})) break;
  }
  // Entries give way from the end until the count of the lines not shown fits after them; in
  // the first place of the first row it always does.
  while (shown < lines) {
    const LegendEntry more{nullptr, "and " + counted(lines - legend.entries.size(), "more line"), 0,
                           0};
    if (flow.place(more)) break;
    flow.takeBack();
  }
  double right = left;
  for (const LegendEntry &e : legend.entries)
    right = std::fmax(right, e.x + entryWidth(e));
  legend.left = left;
  legend.top = top;
  legend.width = right - left;
  legend.height = LEGEND_ROW * static_cast<double>(legend.entries.back().row + 1);
  return legend;
}

void drawLegend(Svg &svg, const Legend &legend) {
  if (legend.height == 0) return;
  svg.printf("<g class=\"legend\" font-size=\"11\">\n<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" "
             "height=\"%.1f\" fill=\"white\" stroke=\"none\"/>\n",
             legend.left, legend.top, legend.width, legend.height);
  char attributes[160];
  for (const LegendEntry &e : legend.entries) {
    const double y = legend.top + LEGEND_ROW * (static_cast<double>(e.row) + 0.5);
    double textX = e.x;
    if (e.line) {
      svg.printf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                 "stroke-width=\"1.5\"%s/>\n",
                 e.x, y, e.x + LEGEND_SWATCH - 6, y, COLOURS[e.line->colour],
                 e.line->imaginary ? " stroke-dasharray=\"6 3\"" : "");
      textX += LEGEND_SWATCH;
    }
    std::snprintf(attributes, sizeof attributes, "x=\"%.1f\" y=\"%.1f\" dy=\"0.35em\"", textX, y);
    svg.text(attributes, e.text);
  }
  svg.put("</g>\n");
}

} // namespace qntsvg
