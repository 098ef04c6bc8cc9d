// Copying row-major rows into column-major order: 8-byte elements in 4 x 4 blocks moved through
// 16-byte registers, other sizes in tiles that stay in the first-level cache.
#include "arrayfile/private/transpose.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "numeric/portability.h"

namespace {
constexpr size_t TILE_BYTES = 8192; // one source tile, well inside L1
constexpr size_t CACHE_LINE = 64;
constexpr size_t PREFETCH_SPAN = 256; // the widest rows of a tile that are fetched ahead
constexpr size_t LINES_AHEAD = 128;   // how many lines of narrow rows are asked for ahead of use

// A pair of 8-byte elements in one register, and the two pairs that a 2 x 2 block of them
// becomes: where the compiler offers vector types, two shuffles; elsewhere plain copies that the
// compiler may combine.
#if defined(__GNUC__) || defined(__clang__)
typedef uint64_t Pair __attribute__((vector_size(16)));
#if defined(__clang__)
#define SX_PAIR_LOW(a, b) __builtin_shufflevector(a, b, 0, 2)
#define SX_PAIR_HIGH(a, b) __builtin_shufflevector(a, b, 1, 3)
#else
typedef int64_t PairIndex __attribute__((vector_size(16)));
#define SX_PAIR_LOW(a, b) __builtin_shuffle(a, b, PairIndex{0, 2})
#define SX_PAIR_HIGH(a, b) __builtin_shuffle(a, b, PairIndex{1, 3})
#endif
#else
struct Pair {
  uint64_t lane[2];
};
inline Pair pairLow(Pair a, Pair b) {
  return {{a.lane[0], b.lane[0]}};
}
inline Pair pairHigh(Pair a, Pair b) {
  return {{a.lane[1], b.lane[1]}};
}
#define SX_PAIR_LOW(a, b) pairLow(a, b)
#define SX_PAIR_HIGH(a, b) pairHigh(a, b)
#endif

inline Pair loadPair(const unsigned char *from) {
  Pair pair;
  std::memcpy(&pair, from, sizeof pair);
  return pair;
}
inline void storePair(unsigned char *to, Pair pair) {
  std::memcpy(to, &pair, sizeof pair);
}

// Rows r .. r + 3, columns c .. c + 3 of 8-byte elements: four rows of two pairs in, four
// columns of two pairs out. `step` and `columnBytes` are in bytes.
inline void block4(const unsigned char *from, size_t step, unsigned char *to, size_t columnBytes) {
  const Pair a0 = loadPair(from), a1 = loadPair(from + 16);
  const Pair b0 = loadPair(from + step), b1 = loadPair(from + step + 16);
  const Pair c0 = loadPair(from + 2 * step), c1 = loadPair(from + 2 * step + 16);
  const Pair d0 = loadPair(from + 3 * step), d1 = loadPair(from + 3 * step + 16);
  storePair(to, SX_PAIR_LOW(a0, b0));
  storePair(to + 16, SX_PAIR_LOW(c0, d0));
  storePair(to + columnBytes, SX_PAIR_HIGH(a0, b0));
  storePair(to + columnBytes + 16, SX_PAIR_HIGH(c0, d0));
  storePair(to + 2 * columnBytes, SX_PAIR_LOW(a1, b1));
  storePair(to + 2 * columnBytes + 16, SX_PAIR_LOW(c1, d1));
  storePair(to + 3 * columnBytes, SX_PAIR_HIGH(a1, b1));
  storePair(to + 3 * columnBytes + 16, SX_PAIR_HIGH(c1, d1));
}

// Rows [r0, r1) of columns [c0, c1), 8-byte elements: 4 x 4 blocks, then the columns and rows
// left over one element at a time.
void wordsStrip(const TransposeJob &job, size_t r0, size_t r1, size_t c0, size_t c1) {
  const size_t step = job.sourceRowStride * 8, columnBytes = job.columnStride * 8;
  const size_t r4 = r0 + (r1 - r0) / 4 * 4;
  size_t c = c0;
  for (; c + 4 <= c1; c += 4) {
    const unsigned char *from = job.source + r0 * step + c * 8;
    unsigned char *to = job.destination + c * columnBytes + r0 * 8;
    for (size_t r = r0; r < r4; r += 4, from += 4 * step, to += 32)
      block4(from, step, to, columnBytes);
  }
  for (size_t r = r4; r < r1; ++r)
    for (size_t k = c0; k < c; ++k)
      std::memcpy(job.destination + k * columnBytes + r * 8, job.source + r * step + k * 8, 8);
  for (; c < c1; ++c) {
    const unsigned char *from = job.source + r0 * step + c * 8;
    unsigned char *to = job.destination + c * columnBytes + r0 * 8;
    for (size_t r = r0; r < r1; ++r, from += step, to += 8)
      std::memcpy(to, from, 8);
  }
}

// Asks for the lines of the next tile's rows, from row `first` on: rows a page apart, which
// the hardware does not fetch ahead.
inline void fetchTileAhead(const TransposeJob &job, size_t first, size_t rowTile, size_t span,
                           size_t step) {
  const unsigned char *ahead = job.source + first * step;
  for (size_t r = first; r < std::min(job.rows, first + rowTile); ++r, ahead += step)
    for (size_t line = 0; line < span; line += CACHE_LINE)
      SX_PREFETCH(ahead + line);
}

// Asks for every line of `count` rows from row `first` on.
inline void fetchRows(const TransposeJob &job, size_t first, size_t count, size_t span,
                      size_t step) {
  const unsigned char *ahead = job.source + first * step;
  for (size_t r = 0; r < count; ++r, ahead += step) {
    for (size_t line = 0; line < span; line += CACHE_LINE)
      SX_PREFETCH(ahead + line);
    SX_PREFETCH(ahead + span - 1); // a row that starts inside a line ends in one more
  }
}

// 8-byte elements. Narrow rows (a group of columns, or whole rows of a few columns) are taken
// four rows at a time across all their columns, so that every row is visited once, with the
// rows about 128 lines ahead asked for as each four are copied: asked for in a steady
// stream, the lines of rows that lie apart, often each on a page of its own, arrive in time,
// where neither the hardware's fetching ahead nor a burst a tile at a time keeps enough of
// them under way. Wide rows go in tiles of 256 rows by 32 columns, four columns at a time.
void transposeWords(const TransposeJob &job) {
  const size_t step = job.sourceRowStride * 8, span = job.cols * 8;
  if (span <= PREFETCH_SPAN) {
    const size_t ahead =
        std::max<size_t>(16, LINES_AHEAD / ((span + CACHE_LINE - 1) / CACHE_LINE)) / 4 * 4;
    const size_t columnBytes = job.columnStride * 8, rows4 = job.rows / 4 * 4;
    const size_t cols4 = job.cols / 4 * 4;
    for (size_t r0 = 0; r0 < rows4; r0 += 4) {
      if (r0 + 4 + ahead <= job.rows) fetchRows(job, r0 + ahead, 4, span, step);
      const unsigned char *from = job.source + r0 * step;
      unsigned char *to = job.destination + r0 * 8;
      for (size_t c = 0; c < cols4; c += 4)
        block4(from + c * 8, step, to + c * columnBytes, columnBytes);
      for (size_t c = cols4; c < job.cols; ++c)
        for (size_t k = 0; k < 4; ++k)
          std::memcpy(to + c * columnBytes + k * 8, from + k * step + c * 8, 8);
    }
    wordsStrip(job, rows4, job.rows, 0, job.cols);
    return;
  }
  constexpr size_t colTile = 32, rowTile = 256;
  for (size_t r0 = 0; r0 < job.rows; r0 += rowTile) {
    const size_t r1 = std::min(job.rows, r0 + rowTile);
    for (size_t c0 = 0; c0 < job.cols; c0 += colTile)
      wordsStrip(job, r0, r1, c0, std::min(job.cols, c0 + colTile));
  }
}

// Tiles span 128 bytes of each source row. Narrow rows fit whole into a tile of about 8 KiB;
// wide ones take 256 rows a tile, so that each destination column gets 256-element runs.
template <size_t E> void transposeTiled(const TransposeJob &job, size_t e) {
  const size_t size = E ? E : e;
  const size_t colTile = std::max<size_t>(1, 128 / size);
  const size_t rowTile =
      job.cols <= colTile ? std::max<size_t>(16, TILE_BYTES / (job.cols * size)) : 256;
  const size_t step = job.sourceRowStride * size;
  // A few columns of rows that lie apart (a group of wide rows) put every row on lines of its
  // own, often on a page of its own, where the hardware does not fetch ahead: the next tile's
  // lines are asked for while this one is copied.
  const size_t span = job.cols * size;
  const bool fetchAhead = span <= PREFETCH_SPAN && step > PREFETCH_SPAN;
  for (size_t r0 = 0; r0 < job.rows; r0 += rowTile) {
    const size_t r1 = std::min(job.rows, r0 + rowTile);
    if (fetchAhead) fetchTileAhead(job, r1, rowTile, span, step);
    for (size_t c0 = 0; c0 < job.cols; c0 += colTile) {
      const size_t c1 = std::min(job.cols, c0 + colTile);
      for (size_t c = c0; c < c1; ++c) {
        const unsigned char *from = job.source + (r0 * job.sourceRowStride + c) * size;
        unsigned char *to = job.destination + (c * job.columnStride + r0) * size;
        for (size_t r = r0; r < r1; ++r, from += step, to += size)
          std::memcpy(to, from, size);
      }
    }
  }
}
} // namespace

void sxi_Transpose(const TransposeJob &job, size_t e) {
  if (job.rows == 0 || job.cols == 0) return; // nothing to copy, and no row span to pace by
  switch (e) {
  case 1:
    transposeTiled<1>(job, e);
    break;
  case 2:
    transposeTiled<2>(job, e);
    break;
  case 4:
    transposeTiled<4>(job, e);
    break;
  case 8:
    transposeWords(job);
    break;
  default:
    transposeTiled<0>(job, e);
    break;
  }
}
