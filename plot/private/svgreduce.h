// Reduction of the SVG chart's lines: each line to the extent of its samples in every pixel
// column, so that what is drawn follows the picture's width, not the rows; and the lines of a
// panel reduced together, for the vertical range and for lines that coincide.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "plot/private/svgplan.h"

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
  // Takes each distinct extreme of a run that is not empty, in the order of their rows.
  template <typename Take> void eachExtreme(Take take) const {
    take(first());
    if (minRow != maxRow) take(second());
  }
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

// Takes a line's samples in row order into its pixel columns. Whether a sample is lone is known
// at the sample after it.
class LineReducer {
public:
  LineReducer(ColumnReduction *columns, const LoneListener *listener)
      : columns(columns), listener(listener) {}
  // count samples of value v, the rows from row on, all in pixel column c.
  void level(uint64_t c, uint64_t row, uint64_t count, double v);
  // Two or more samples, all finite, that fill pixel column c: the line runs through.
  void through(uint64_t c, const Run &extent);
  // The n samples values[0 .. n - 1] of the rows from row on, all in pixel column c: as many
  // level() calls, the finite ones after a finite first taken by their extent.
  void levels(uint64_t c, uint64_t row, const double *values, uint64_t n);
  void finish() { settle(true); }

private:
  ColumnReduction *columns;
  const LoneListener *listener;
  bool previousFinite = false;
  bool pending = false; // a finite sample after a gap or at the start, lone if a gap follows
  uint64_t pendingColumn = 0, pendingRow = 0;
  double pendingValue = 0;
  void settle(bool lone);
};

// Reduces line into the pixel columns of its axis; the listener, if any, is told of its lone
// samples.
void reduceLine(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                const LoneListener *listener = nullptr);

// The first of rows held doubles that is not finite or is less than the one before it; rows when
// there is none. A time of 10^7 rows is checked at nearly the speed of reading it.
uint64_t firstOutOfOrder(const double *x, uint64_t rows);

// The bytes of pixel-column reductions a panel holds.
inline constexpr size_t REDUCTION_BUDGET = size_t{16} << 20;

// The lines of a panel reduced: all reductions held when they fit in a budget of 16 MiB (else
// only the last, and the lines are reduced again to be drawn), the extent of their finite
// values, and for each line the first line drawn on the same points (itself when none).
struct ReducedLines {
  bool held;
  std::vector<ColumnReduction> reductions;
  double lo = INFINITY, hi = -INFINITY;
  std::vector<size_t> sameAs;
  // Lines reduced from values handed over: for each line the lone samples of the pixel columns
  // that hold more than two, in row order, since the line cannot be reduced again. Else empty.
  std::vector<std::vector<Sample>> lones;
};

ReducedLines reduceLines(const Plan &plan, const Panel &panel);

// The lines of a panel reduced from values handed over in pieces (the push mode), in the order
// of the matrix's values: all lines' reductions are held, and no value.
class PushedLines {
public:
  PushedLines(const Plan &plan, const Panel &panel);
  // count values from value index first on (column-major) of the real or imaginary part. The
  // values of each line come in row order; others are passed over.
  void take(uint8_t imaginary, uint64_t first, const double *values, uint64_t count);
  // What reduceLines gives for the same values, with the lone samples kept.
  ReducedLines finish();

private:
  struct PushedLine {
    std::optional<LineReducer> reducer; // made in place, once the line's listener is
    LoneListener listener;
    ColumnReduction *columns;
    uint64_t column = 0, nextRow = 0;
    std::vector<Sample> lones;
    uint64_t loneColumn = UINT64_MAX; // the pixel column of the last lone sample
    size_t loneColumnStart = 0;       // where its lone samples start in lones
    void dropFewLones();
  };
  static void keepLone(void *context, uint64_t column, uint64_t row, double value);
  void feed(PushedLine &line, uint64_t row, const double *values, uint64_t count);
  const Panel &panel;
  const Axis &axis;
  size_t perLine;
  std::vector<ColumnReduction> reductions;
  std::unique_ptr<PushedLine[]> lines; // in place: each line's listener points at its line
};

} // namespace qntsvg
