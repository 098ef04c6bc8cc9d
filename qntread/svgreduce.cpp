// Reduction of the SVG chart's lines: the samples of a line taken in row order into pixel
// columns, dense doubles a block at a time when a column has no gap, sparse lines from their
// nonzeros with the zeros between them as runs; equal reductions found by a signature. Past a
// memory budget a panel's lines are reduced one at a time, once for the range and again to be
// drawn.
#include "qntread/private/svgreduce.h"

#include <algorithm>
#include <cstring>

namespace qntsvg {
namespace {

constexpr size_t REDUCTION_BUDGET = size_t{16} << 20; // bytes of pixel-column reductions a panel

// Takes a line's samples in row order into its pixel columns. Whether a sample is lone is known
// at the sample after it.
class LineReducer {
public:
  LineReducer(ColumnReduction *columns, const LoneListener *listener)
      : columns(columns), listener(listener) {}
  // count samples of value v, the rows from row on, all in pixel column c.
  void level(uint64_t c, uint64_t row, uint64_t count, double v) {
    ColumnReduction &column = columns[c];
    if (!std::isfinite(v)) {
      if (column.gap) column.inner.merge(column.tail);
      column.tail = Run{};
      column.gap = true;
      settle(true);
      previousFinite = false;
      return;
    }
    (column.gap ? column.tail : column.head).add(v, row);
    settle(false);
    if (count == 1 && !previousFinite) {
      pending = true;
      pendingColumn = c;
      pendingRow = row;
      pendingValue = v;
    }
    previousFinite = true;
  }
  // Two or more samples, all finite, that fill pixel column c: the line runs through.
  void through(uint64_t c, const Run &extent) {
    columns[c].head = extent;
    settle(false);
    previousFinite = true;
  }
  void finish() { settle(true); }

private:
  ColumnReduction *columns;
  const LoneListener *listener;
  bool previousFinite = false;
  bool pending = false; // a finite sample after a gap or at the start, lone if a gap follows
  uint64_t pendingColumn = 0, pendingRow = 0;
  double pendingValue = 0;
  void settle(bool lone) {
    if (pending && lone) {
      columns[pendingColumn].lone.add(pendingValue, pendingRow);
      ++columns[pendingColumn].loneCount;
      if (listener) listener->take(listener->context, pendingColumn, pendingRow, pendingValue);
    }
    pending = false;
  }
};

// Two doubles in one register (a vector type of GCC and clang): the values of a block are
// compared in two independent pairs of lanes.
typedef double Pair __attribute__((vector_size(16)));
constexpr uint64_t BLOCK = 64;

struct BlockExtent {
  double lo, hi;
  bool finite;
};

// The extremes of BLOCK values, and whether all are finite: v - v is 0 for a finite v and NaN
// for any other, and a sum keeps a NaN.
BlockExtent blockExtent(const double *q) {
  Pair lo0, lo1, hi0, hi1, check0 = {0, 0}, check1 = {0, 0};
  std::memcpy(&lo0, q, sizeof lo0);
  lo1 = hi0 = hi1 = lo0;
  for (uint64_t i = 0; i < BLOCK; i += 4) {
    Pair a, b;
    std::memcpy(&a, q + i, sizeof a);
    std::memcpy(&b, q + i + 2, sizeof b);
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
    check0 += a - a;
    check1 += b - b;
  }
  const Pair check = check0 + check1;
  const double los[] = {lo0[0], lo0[1], lo1[0], lo1[1]}, his[] = {hi0[0], hi0[1], hi1[0], hi1[1]};
  BlockExtent e{los[0], his[0], check[0] + check[1] == 0};
  for (int k = 1; k < 4; ++k) {
    e.lo = los[k] < e.lo ? los[k] : e.lo;
    e.hi = his[k] > e.hi ? his[k] : e.hi;
  }
  return e;
}

// The same for the m < BLOCK values at the end of a column.
BlockExtent partialExtent(const double *q, uint64_t m) {
  BlockExtent e{q[0], q[0], true};
  double check = 0;
  for (uint64_t i = 0; i < m; ++i) {
    e.lo = q[i] < e.lo ? q[i] : e.lo;
    e.hi = q[i] > e.hi ? q[i] : e.hi;
    check += q[i] - q[i];
  }
  e.finite = check == 0;
  return e;
}

// The extent of n values (n >= 1, from row firstRow on) when all are finite; false otherwise.
// The first row of each extreme is sought only in the first block that reached it.
bool finiteExtent(const double *p, uint64_t n, uint64_t firstRow, Run &run) {
  double lo = p[0], hi = p[0];
  uint64_t loBlock = 0, hiBlock = 0;
  for (uint64_t b = 0; b < n; b += BLOCK) {
    const BlockExtent e = n - b >= BLOCK ? blockExtent(p + b) : partialExtent(p + b, n - b);
    if (!e.finite) return false;
    if (e.lo < lo) {
      lo = e.lo;
      loBlock = b;
    }
    if (e.hi > hi) {
      hi = e.hi;
      hiBlock = b;
    }
  }
  uint64_t loAt = loBlock, hiAt = hiBlock;
  while (p[loAt] != lo)
    ++loAt;
  while (p[hiAt] != hi)
    ++hiAt;
  run = Run{p[loAt], p[hiAt], firstRow + loAt, firstRow + hiAt, false};
  return true;
}

void reduceDense(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                 const LoneListener *listener) {
  const QntMatrix *values = panel.values;
  const uint64_t base = line.column * panel.columnStride;
  const uint8_t *data = line.imaginary ? values->imagData : values->realData;
  // Doubles next to each other are read directly, the rest through element access.
  const double *direct = values->arrayClass == QNT_CLASS_DOUBLE && panel.rowStride == 1 && data
                             ? reinterpret_cast<const double *>(data) + base
                             : nullptr;
  LineReducer reducer(columns, listener);
  for (size_t c = 0; c + 1 < axis.columnStart.size(); ++c) {
    columns[c] = ColumnReduction{};
    const uint64_t start = axis.columnStart[c], end = axis.columnStart[c + 1];
    Run extent;
    if (direct && end - start >= 2 && finiteExtent(direct + start, end - start, start, extent)) {
      reducer.through(c, extent);
      continue;
    }
    for (uint64_t row = start; row < end; ++row)
      reducer.level(c, row, 1,
                    sx_QntGetDouble(values, line.imaginary, base + row * panel.rowStride));
  }
  reducer.finish();
}

void reduceSparse(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                  const LoneListener *listener) {
  std::fill(columns, columns + axis.columnStart.size() - 1, ColumnReduction{});
  LineReducer reducer(columns, listener);
  uint64_t c = 0;
  const auto level = [&](uint64_t row, uint64_t count, double v) {
    const uint64_t end = row + count;
    while (row < end) { // a run of zeros may cross pixel columns
      while (axis.columnStart[c + 1] <= row)
        ++c;
      const uint64_t upTo = std::min(end, axis.columnStart[c + 1]);
      reducer.level(c, row, upTo - row, v);
      row = upTo;
    }
  };
  forEachLevel(
      sparseNonzeros(panel.values, line.imaginary, line.column * panel.columnStride, panel.rows),
      panel.rows, level);
  reducer.finish();
}

// A 64-bit FNV-1a of a line's reduction: lines with equal reductions are drawn on the same points.
uint64_t signatureOf(const ColumnReduction *columns, size_t count) {
  uint64_t hash = 14695981039346656037u;
  const auto mix = [&hash](uint64_t word) {
    for (int i = 0; i < 8; ++i) {
      hash ^= (word >> (8 * i)) & 0xFF;
      hash *= 1099511628211u;
    }
  };
  for (size_t c = 0; c < count; ++c) {
    mix(columns[c].gap);
    mix(columns[c].loneCount);
    for (const Run *run :
         {&columns[c].head, &columns[c].inner, &columns[c].tail, &columns[c].lone}) {
      mix(run->empty);
      if (run->empty) continue;
      uint64_t bits;
      std::memcpy(&bits, &run->min, 8);
      mix(bits);
      std::memcpy(&bits, &run->max, 8);
      mix(bits);
      mix(run->minRow);
      mix(run->maxRow);
    }
  }
  return hash;
}

} // namespace

void reduceLine(const Panel &panel, const Axis &axis, const Line &line, ColumnReduction *columns,
                const LoneListener *listener) {
  if (panel.values->arrayClass == QNT_CLASS_SPARSE)
    reduceSparse(panel, axis, line, columns, listener);
  else
    reduceDense(panel, axis, line, columns, listener);
}

ReducedLines reduceLines(const Plan &plan, const Panel &panel) {
  const Axis &axis = plan.axes[panel.axis];
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  ReducedLines out;
  out.held = panel.lines.size() * perLine * sizeof(ColumnReduction) <= REDUCTION_BUDGET;
  out.reductions.resize((out.held ? panel.lines.size() : 1) * perLine);
  std::vector<uint64_t> signatures;
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    const ColumnReduction *columns = &out.reductions[out.held ? i * perLine : 0];
    reduceLine(panel, axis, panel.lines[i], &out.reductions[out.held ? i * perLine : 0]);
    for (size_t c = 0; c < perLine; ++c)
      for (const Run *run : {&columns[c].head, &columns[c].inner, &columns[c].tail})
        if (!run->empty) {
          out.lo = std::fmin(out.lo, run->min);
          out.hi = std::fmax(out.hi, run->max);
        }
    signatures.push_back(signatureOf(columns, perLine));
    size_t same = i;
    for (size_t j = 0; j < i && same == i; ++j)
      if (out.sameAs[j] == j && signatures[j] == signatures[i] &&
          (!out.held || std::equal(columns, columns + perLine, &out.reductions[j * perLine])))
        same = j;
    out.sameAs.push_back(same);
  }
  return out;
}

} // namespace qntsvg
