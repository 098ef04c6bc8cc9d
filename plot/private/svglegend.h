// The legend of an SVG chart's panel: entries side by side in rows above the plot area, laid
// out before the plot area is placed under them, and drawn after the lines.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "plot/private/svgplan.h"
#include "plot/private/svgtext.h"

namespace qntsvg {

inline constexpr double LEGEND_GAP = 6; // between the legend and the plot area

struct LegendEntry {
  const Line *line; // null: the count of lines not shown
  std::string text;
  double x;
  size_t row;
};

struct Legend {
  std::vector<LegendEntry> entries;
  double left = 0, top = 0, width = 0, height = 0; // height 0: no legend
};

// The legend of a panel's lines from (left, top) on, width wide, as many rows as a third of
// plotHeight holds, the last entry "and N more lines" when they do not all fit; sameAs names
// for each line the first one drawn on the same points. A panel of one line has none.
Legend layoutLegend(const Panel &panel, const std::vector<size_t> &sameAs, double left, double top,
                    double width, double plotHeight);

void drawLegend(Svg &svg, const Legend &legend);

} // namespace qntsvg
