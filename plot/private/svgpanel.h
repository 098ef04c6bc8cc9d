// A panel of an SVG chart drawn: its title, ticks and grid, frame, lines and the dots of lone
// samples, and its legend; with the layout that the chart places its panels by.
#pragma once

#include "plot/private/svgplan.h"
#include "plot/private/svgtext.h"

namespace qntsvg {

// Layout of one panel, in pixels from its top-left corner.
inline constexpr double CHART_TITLE_BAND = 32;  // above the first panel
inline constexpr double PLOT_LEFT = 72;         // tick labels of the vertical axis
inline constexpr double PLOT_RIGHT_MARGIN = 32; // half of a long tick label under the right edge
inline constexpr double PLOT_TOP = 28;          // the panel title
inline constexpr double PLOT_BOTTOM = 40;       // tick labels and the label of the horizontal axis

// The panel sizes a chart is drawn at: each side from its least (QNT_SVG_MIN_WIDTH or
// QNT_SVG_MIN_HEIGHT) to QNT_SVG_MAX_SIZE.
inline bool panelWidthFits(uint64_t width) {
  return width >= QNT_SVG_MIN_WIDTH && width <= QNT_SVG_MAX_SIZE;
}
inline bool panelSizeFits(uint64_t width, uint64_t height) {
  return panelWidthFits(width) && height >= QNT_SVG_MIN_HEIGHT && height <= QNT_SVG_MAX_SIZE;
}

// The pixel columns of the plot area of a panel panelWidth wide (one that fits), each one
// column of a line's reduction.
inline uint64_t plotColumnsOf(uint64_t panelWidth) {
  return panelWidth - static_cast<uint64_t>(PLOT_LEFT + PLOT_RIGHT_MARGIN);
}

struct ReducedLines;

// Draws panel of plan with its top at panelTop; pushed: its lines reduced already, from values
// handed over (taken from), else null.
void drawPanel(Svg &svg, const Plan &plan, const Panel &panel, double panelTop,
               ReducedLines *pushed);

} // namespace qntsvg
