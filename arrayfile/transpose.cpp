// Copying row-major rows into column-major order in tiles that stay in the first-level cache.
#include "arrayfile/private/transpose.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t TILE_BYTES = 8192; // one source tile, well inside L1
constexpr size_t CACHE_LINE = 64;
constexpr size_t PREFETCH_SPAN = 256; // the widest rows of a tile that are fetched ahead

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
    if (fetchAhead) {
      const unsigned char *ahead = job.source + r1 * step;
      for (size_t r = r1; r < std::min(job.rows, r1 + rowTile); ++r, ahead += step)
        for (size_t line = 0; line < span; line += CACHE_LINE)
          __builtin_prefetch(ahead + line);
    }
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

void sx_Transpose(const TransposeJob &job, size_t e) {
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
    transposeTiled<8>(job, e);
    break;
  default:
    transposeTiled<0>(job, e);
    break;
  }
}
