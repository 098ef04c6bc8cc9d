// The plan of an SVG chart: what a variable holds gathered into panels of lines against their
// horizontal axes and checked before anything is written, so that a refusal writes nothing;
// and the sparse values that lines and axes are read from.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plot/svgplot.h"
#include "qntread/qntread.h"

namespace qntsvg {

// A categorical palette of ten well-separated colours; the imaginary part of a column takes
// its real part's colour, dashed.
inline constexpr const char *COLOURS[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                          "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
inline constexpr size_t NUM_COLOURS = sizeof COLOURS / sizeof COLOURS[0];

// ---- Sparse values: the nonzeros of a line, with the zeros between them as level runs.

// A value at a row: a nonzero of a sparse line, an extreme of a run.
struct Sample {
  uint64_t row;
  double value;
};

// The nonzeros of the value indices base ... base + count - 1 of a sparse matrix, by their
// position 0 ... count - 1: one column, or the columns of a 1 x n row. Of a row stored twice in
// a column the first one counts, as element access reads it.
std::vector<Sample> sparseNonzeros(const QntMatrix *m, uint8_t imaginary, uint64_t base,
                                   uint64_t count);

// Calls level(row, count, value) for rows 0 ... rows - 1 in order: each nonzero alone, the zeros
// between them as one run.
template <typename Level>
void forEachLevel(const std::vector<Sample> &nonzeros, uint64_t rows, Level &&level) {
  uint64_t row = 0;
  for (const Sample &n : nonzeros) {
    if (n.row > row) level(row, n.row - row, 0.0);
    level(n.row, uint64_t{1}, n.value);
    row = n.row + 1;
  }
  if (row < rows) level(row, rows - row, 0.0);
}

// ---- The horizontal axis.

// The values of x (a time vector, or the row numbers 1 ... rows), where the plot area's pixel
// columns start in the rows, and the mapping to pixels.
struct Axis {
  const QntMatrix *time;          // null: row numbers
  std::vector<Sample> sparseTime; // a sparse time's nonzeros, looked up by bisection
  std::string name;
  uint64_t rows;
  double lo, hi;
  // Plot width + 1 entries: pixel column c holds rows [columnStart[c], columnStart[c + 1]).
  std::vector<uint64_t> columnStart;
};

// The x of row.
double axisValue(const Axis &axis, uint64_t row);

// ---- What is drawn.

struct Line {
  uint64_t column;
  uint8_t imaginary;
  size_t colour; // in COLOURS
  std::string label;
};

struct Panel {
  std::string title;
  const QntMatrix *values;
  uint64_t rows;
  uint64_t rowStride, columnStride; // value index = row x rowStride + column x columnStride
  size_t axis;
  std::vector<Line> lines;
};

struct Plan {
  const QntSvgRequest *request;
  char *message;
  size_t messageSize;
  std::vector<Axis> axes;
  std::vector<Panel> panels;
  double panelWidth, panelHeight;
  uint64_t plotColumns; // pixel columns of each plot area
  bool pushed;          // the values are handed over later, not held in the variable
};

// Puts the reason into the plan's message; returns 1, the chart's refusal.
int32_t refuse(Plan &plan, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Gathers the panels of variable into plan (whose size and plot columns are set); 0, or the
// refusal with its reason.
int32_t planChart(Plan &plan, const QntMatrix *variable);

// The lines the panel of a numeric matrix draws (both parts of a complex column count).
uint64_t countLines(const QntMatrix *values);

} // namespace qntsvg
