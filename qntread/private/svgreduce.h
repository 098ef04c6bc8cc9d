// Reduction of the SVG chart's lines: each line to the extent of its samples in every pixel
// column, so that what is drawn follows the picture's width, not the rows; and the lines of a
// panel reduced together, for the vertical range and for lines that coincide.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qntread/private/svgplan.h"

namespace qntsvg {

// The extent of a run of finite samples within one pixel column, with where it was reached.
struct Run {
  double min = 0, max = 0;
  uint64_t minRow = 0, maxRow = 0;
  bool empty = true;
  void add(double v, uint64_t row) {
    if (empty) {
      min = max = v;
      minRow = maxRow = row;
      empty = false;
      return;
    }
    if (v < min) {
      min = v;
      minRow = row;
    }
    if (v > max) {
      max = v;
      maxRow = row;
    }
  }
  void merge(const Run &other) {
    if (other.empty) return;
    add(other.min, other.minRow);
    add(other.max, other.maxRow);
  }
  // The extremes in the order of their rows (the same sample twice when they are one).
  Sample first() const { return minRow <= maxRow ? Sample{minRow, min} : Sample{maxRow, max}; }
  Sample second() const { return minRow <= maxRow ? Sample{maxRow, max} : Sample{minRow, min}; }
  bool operator==(const Run &) const = default;
};

// One pixel column of a line. The samples up to the first gap (a non-finite value) continue
// the line, those after the last gap start a new piece, and those between are drawn as one
// standalone stroke of their extent: at most six points a column, two without gaps. The lone
// samples (no finite neighbour on either side) are also counted and their extremes kept, to be
// drawn as dots.
struct ColumnReduction {
  Run head, inner, tail, lone;
  uint64_t loneCount = 0;
  bool gap = false;
  bool operator==(const ColumnReduction &) const = default;
};

// Told of every lone sample of a line, in row order, when a line is reduced again to draw them
// all: (context, pixel column, row, value).
struct LoneListener {
  void (*take)(void *context, uint64_t column, uint64_t row, double value);
  void *context;
};

// Reduces line into the pixel columns of its axis; the listener, if any, is told of its lone
// samples.
void reduceLine(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                const LoneListener *listener = nullptr);

// The lines of a panel reduced: all reductions held when they fit in a budget of 16 MiB (else
// only the last, and the lines are reduced again to be drawn), the extent of their finite
// values, and for each line the first line drawn on the same points (itself when none).
struct ReducedLines {
  bool held;
  std::vector<ColumnReduction> reductions;
  double lo = INFINITY, hi = -INFINITY;
  std::vector<size_t> sameAs;
};

ReducedLines reduceLines(const Plan &plan, const Panel &panel);

} // namespace qntsvg
