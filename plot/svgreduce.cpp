// Reduction of the SVG chart's lines: the samples of a line taken in row order into pixel
// columns, dense doubles a block at a time when a column has no gap, sparse lines from their
// nonzeros with the zeros between them as runs; equal reductions found by a signature. Past a
// memory budget a panel's lines are reduced one at a time, once for the range and again to be
// drawn. The check of a time of doubles runs on the same vectors.
#include "plot/private/svgreduce.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qntsvg {
namespace {

// The values of a block are compared in four independent vectors of lanes (GCC and clang vector
// types), so that no chain of comparisons waits on the one before it; where the processor runs
// 32-byte vectors (found at run time on x86-64) the same code runs at that width, at about
// twice the speed. The extremes and their first rows do not depend on the width.
constexpr uint64_t BLOCK = 64;
constexpr int VECTORS = 4;

struct BlockExtent {
  double lo, hi;
  bool finite;
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SX_WIDE_TARGET __attribute__((target("avx2")))
#define SX_HAS_WIDE 1
#else
#define SX_WIDE_TARGET
#define SX_HAS_WIDE 0
#endif

// The m values at the end of a column that do not fill a block, one at a time.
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

#define SX_EXTENT_KERNEL(NAME, BYTES, TARGET)                                                      \
  namespace NAME {                                                                                 \
  typedef double Vec __attribute__((vector_size(BYTES)));                                          \
  typedef double LooseVec __attribute__((vector_size(BYTES), aligned(8)));                         \
  typedef int64_t Mask __attribute__((vector_size(BYTES)));                                        \
  constexpr int LANES = BYTES / 8;                                                                 \
  TARGET inline Vec load(const double *p) {                                                        \
    return *reinterpret_cast<const LooseVec *>(p);                                                 \
  }                                                                                                \
  TARGET inline Vec lower(Vec a, Vec b) {                                                          \
    return a < b ? a : b;                                                                          \
  }                                                                                                \
  TARGET inline Vec higher(Vec a, Vec b) {                                                         \
    return a > b ? a : b;                                                                          \
  }                                                                                                \
  /* The extremes of BLOCK values, and whether all are finite: a sum of finite values is never     \
     NaN (a sum that overflows may be, and the block is then taken value by value, as one with     \
     a gap), a NaN is never an extreme, and an infinity is one. */                                 \
  TARGET inline BlockExtent blockExtent(const double *q) {                                         \
    Vec lo0 = load(q), lo1 = load(q + LANES), lo2 = load(q + 2 * LANES),                           \
        lo3 = load(q + 3 * LANES);                                                                 \
    Vec hi0 = lo0, hi1 = lo1, hi2 = lo2, hi3 = lo3;                                                \
    const Vec first = (lo0 + lo1) + (lo2 + lo3);                                                   \
    Mask bad = first != first;                                                                     \
    for (uint64_t i = VECTORS * LANES; i < BLOCK; i += VECTORS * LANES) {                          \
      const Vec a0 = load(q + i), a1 = load(q + i + LANES), a2 = load(q + i + 2 * LANES),          \
                a3 = load(q + i + 3 * LANES);                                                      \
      lo0 = lower(a0, lo0), hi0 = higher(a0, hi0), lo1 = lower(a1, lo1), hi1 = higher(a1, hi1);    \
      lo2 = lower(a2, lo2), hi2 = higher(a2, hi2), lo3 = lower(a3, lo3), hi3 = higher(a3, hi3);    \
      const Vec sum = (a0 + a1) + (a2 + a3);                                                       \
      bad |= sum != sum;                                                                           \
    }                                                                                              \
    const Vec lo = lower(lower(lo0, lo1), lower(lo2, lo3));                                        \
    const Vec hi = higher(higher(hi0, hi1), higher(hi2, hi3));                                     \
    BlockExtent e{lo[0], hi[0], true};                                                             \
    int64_t anyBad = 0;                                                                            \
    for (int lane = 0; lane < LANES; ++lane) {                                                     \
      e.lo = lo[lane] < e.lo ? lo[lane] : e.lo;                                                    \
      e.hi = hi[lane] > e.hi ? hi[lane] : e.hi;                                                    \
      anyBad |= bad[lane];                                                                         \
    }                                                                                              \
    e.finite =                                                                                     \
        anyBad == 0 && __builtin_fabs(e.lo) <= __DBL_MAX__ && __builtin_fabs(e.hi) <= __DBL_MAX__; \
    return e;                                                                                      \
  }                                                                                                \
  /* The extent of n values (n >= 1, from row firstRow on) when all are finite; false              \
     otherwise. The first row of each extreme is sought only in the first block that reached       \
     it. */                                                                                        \
  TARGET bool finiteExtent(const double *p, uint64_t n, uint64_t firstRow, Run &run) {             \
    double lo = p[0], hi = p[0];                                                                   \
    uint64_t loBlock = 0, hiBlock = 0;                                                             \
    for (uint64_t b = 0; b < n; b += BLOCK) {                                                      \
      const BlockExtent e = n - b >= BLOCK ? blockExtent(p + b) : partialExtent(p + b, n - b);     \
      if (!e.finite) return false;                                                                 \
      if (e.lo < lo) {                                                                             \
        lo = e.lo;                                                                                 \
        loBlock = b;                                                                               \
      }                                                                                            \
      if (e.hi > hi) {                                                                             \
        hi = e.hi;                                                                                 \
        hiBlock = b;                                                                               \
      }                                                                                            \
    }                                                                                              \
    uint64_t loAt = loBlock, hiAt = hiBlock;                                                       \
    while (p[loAt] != lo)                                                                          \
      ++loAt;                                                                                      \
    while (p[hiAt] != hi)                                                                          \
      ++hiAt;                                                                                      \
    run = Run{p[loAt], p[hiAt], firstRow + loAt, firstRow + hiAt, false};                          \
    return true;                                                                                   \
  }                                                                                                \
  /* Whether the BLOCK values from p on are finite and none is less than the one before it (p[-1], \
     finite): the least difference from the value before must not be negative, and every value     \
     minus itself must be 0, which an infinity or a NaN is not. A difference of two finite values  \
     is negative exactly when the first is less. */                                                \
  TARGET bool blockInOrder(const double *p) {                                                      \
    Vec least0{}, least1{}, least2{}, least3{}, zero0{}, zero1{};                                  \
    for (uint64_t i = 0; i < BLOCK; i += VECTORS * LANES) {                                        \
      const Vec a0 = load(p + i), a1 = load(p + i + LANES), a2 = load(p + i + 2 * LANES),          \
                a3 = load(p + i + 3 * LANES);                                                      \
      least0 = lower(a0 - load(p + i - 1), least0);                                                \
      least1 = lower(a1 - load(p + i + LANES - 1), least1);                                        \
      least2 = lower(a2 - load(p + i + 2 * LANES - 1), least2);                                    \
      least3 = lower(a3 - load(p + i + 3 * LANES - 1), least3);                                    \
      zero0 += (a0 - a0) + (a1 - a1);                                                              \
      zero1 += (a2 - a2) + (a3 - a3);                                                              \
    }                                                                                              \
    const Vec least = lower(lower(least0, least1), lower(least2, least3)), zero = zero0 + zero1;   \
    bool inOrder = true;                                                                           \
    for (int lane = 0; lane < LANES; ++lane)                                                       \
      inOrder &= least[lane] >= 0 && zero[lane] == 0;                                              \
    return inOrder;                                                                                \
  }                                                                                                \
  /* The first of rows values that is not finite or is less than the one before it; rows when      \
     there is none. Whole blocks are checked without a branch a value; the block that fails is     \
     read again value by value for its first fault. */                                             \
  TARGET uint64_t firstOutOfOrder(const double *x, uint64_t rows) {                                \
    uint64_t row = 0;                                                                              \
    if (rows > 0 && __builtin_fabs(x[0]) <= __DBL_MAX__)                                           \
      for (row = 1; rows - row >= BLOCK && blockInOrder(x + row); row += BLOCK) {                  \
      }                                                                                            \
    double previous = row > 0 ? x[row - 1] : -__builtin_inf();                                     \
    for (; row < rows; previous = x[row], ++row)                                                   \
      if (!(__builtin_fabs(x[row]) <= __DBL_MAX__ && x[row] >= previous)) return row;              \
    return rows;                                                                                   \
  }                                                                                                \
  }

SX_EXTENT_KERNEL(narrow, 16, )
#if SX_HAS_WIDE
SX_EXTENT_KERNEL(wide, 32, SX_WIDE_TARGET)
#endif

bool wideRuns() {
#if SX_HAS_WIDE
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool finiteExtent(const double *p, uint64_t n, uint64_t firstRow, Run &run) {
  using Kernel = bool (*)(const double *, uint64_t, uint64_t, Run &);
#if SX_HAS_WIDE
  static const Kernel kernel = wideRuns() ? wide::finiteExtent : narrow::finiteExtent;
#else
  static const Kernel kernel = narrow::finiteExtent;
#endif
  return kernel(p, n, firstRow, run);
}

} // namespace

uint64_t firstOutOfOrder(const double *x, uint64_t rows) {
  using Kernel = uint64_t (*)(const double *, uint64_t);
#if SX_HAS_WIDE
  static const Kernel kernel = wideRuns() ? wide::firstOutOfOrder : narrow::firstOutOfOrder;
#else
  static const Kernel kernel = narrow::firstOutOfOrder;
#endif
  return kernel(x, rows);
}

void LineReducer::level(uint64_t c, uint64_t row, uint64_t count, double v) {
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

void LineReducer::through(uint64_t c, const Run &extent) {
  columns[c].head = extent;
  settle(false);
  previousFinite = true;
}

// A run merged is the same as its samples added one by one: each extreme keeps its first row.
// After a finite sample none of the run is lone, nor starts a piece.
void LineReducer::levels(uint64_t c, uint64_t row, const double *values, uint64_t n) {
  level(c, row, 1, values[0]);
  Run rest;
  if (n >= 2 && previousFinite && finiteExtent(values + 1, n - 1, row + 1, rest)) {
    ColumnReduction &column = columns[c];
    (column.gap ? column.tail : column.head).merge(rest);
    settle(false);
    return;
  }
  for (uint64_t i = 1; i < n; ++i)
    level(c, row + i, 1, values[i]);
}

void LineReducer::settle(bool lone) {
  if (pending && lone) {
    columns[pendingColumn].lone.add(pendingValue, pendingRow);
    ++columns[pendingColumn].loneCount;
    if (listener) listener->take(listener->context, pendingColumn, pendingRow, pendingValue);
  }
  pending = false;
}

namespace {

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

namespace {

// Adds line i, whose reduction is columns, to the range of the panel's lines, and finds the first
// line before it drawn on the same points: by signature, and when whole, by every column too.
void compareLine(ReducedLines &out, std::vector<uint64_t> &signatures, size_t i,
                 const ColumnReduction *columns, size_t perLine, bool whole) {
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
        (!whole || std::equal(columns, columns + perLine, &out.reductions[j * perLine])))
      same = j;
  out.sameAs.push_back(same);
}

bool reductionsFit(const Panel &panel, size_t perLine) {
  return panel.lines.size() * perLine * sizeof(ColumnReduction) <= REDUCTION_BUDGET;
}

} // namespace

ReducedLines reduceLines(const Plan &plan, const Panel &panel) {
  const Axis &axis = plan.axes[panel.axis];
  const size_t perLine = static_cast<size_t>(plan.plotColumns);
  ReducedLines out;
  out.held = reductionsFit(panel, perLine);
  out.reductions.resize((out.held ? panel.lines.size() : 1) * perLine);
  std::vector<uint64_t> signatures;
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    ColumnReduction *columns = &out.reductions[out.held ? i * perLine : 0];
    reduceLine(panel, axis, panel.lines[i], columns);
    compareLine(out, signatures, i, columns, perLine, out.held);
  }
  return out;
}

PushedLines::PushedLines(const Plan &plan, const Panel &panel)
    : panel(panel), axis(plan.axes[panel.axis]), perLine(static_cast<size_t>(plan.plotColumns)),
      reductions(panel.lines.size() * perLine),
      lines(std::make_unique<PushedLine[]>(panel.lines.size())) {
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    PushedLine &line = lines[i];
    line.columns = &reductions[i * perLine];
    line.listener = LoneListener{keepLone, &line};
    line.reducer.emplace(line.columns, &line.listener);
  }
}

// The lone samples of a pixel column that holds at most two are its lone extremes already.
void PushedLines::PushedLine::dropFewLones() {
  if (loneColumn != UINT64_MAX && columns[loneColumn].loneCount <= 2) lones.resize(loneColumnStart);
}

void PushedLines::keepLone(void *context, uint64_t column, uint64_t row, double value) {
  PushedLine &line = *static_cast<PushedLine *>(context);
  if (column != line.loneColumn) {
    line.dropFewLones();
    line.loneColumn = column;
    line.loneColumnStart = line.lones.size();
  }
  line.lones.push_back(Sample{row, value});
}

void PushedLines::feed(PushedLine &line, uint64_t row, const double *values, uint64_t count) {
  if (row != line.nextRow || count > panel.rows - row) return;
  line.nextRow += count;
  const std::vector<uint64_t> &starts = axis.columnStart;
  while (count > 0) {
    while (starts[line.column + 1] <= row)
      ++line.column;
    const uint64_t n = std::min(count, starts[line.column + 1] - row);
    line.reducer->levels(line.column, row, values, n);
    row += n;
    values += n;
    count -= n;
  }
}

void PushedLines::take(uint8_t imaginary, uint64_t first, const double *values, uint64_t count) {
  const QntMatrix *matrix = panel.values;
  const uint64_t parts = matrix->isComplex ? 2 : 1;
  if (panel.rows == 0 || imaginary >= parts || first > matrix->numElements ||
      count > matrix->numElements - first)
    return;
  const auto lineOf = [&](uint64_t column) -> PushedLine & {
    return lines[column * parts + imaginary];
  };
  if (panel.rowStride == 1) { // a line's values lie together
    while (count > 0) {
      const uint64_t row = first % panel.rows;
      const uint64_t n = std::min(count, panel.rows - row);
      feed(lineOf(first / panel.rows), row, values, n);
      first += n;
      values += n;
      count -= n;
    }
    return;
  }
  for (uint64_t i = 0; i < count; ++i, ++first) // the lines take turns
    feed(lineOf(first % panel.rowStride), first / panel.rowStride, values + i, 1);
}

ReducedLines PushedLines::finish() {
  ReducedLines out;
  out.held = true;
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    lines[i].reducer->finish();
    lines[i].dropFewLones();
  }
  out.reductions = std::move(reductions);
  std::vector<uint64_t> signatures;
  const bool whole = reductionsFit(panel, perLine);
  for (size_t i = 0; i < panel.lines.size(); ++i) {
    compareLine(out, signatures, i, &out.reductions[i * perLine], perLine, whole);
    out.lones.push_back(std::move(lines[i].lones));
  }
  return out;
}

} // namespace qntsvg
