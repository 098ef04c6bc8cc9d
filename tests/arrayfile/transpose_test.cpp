// The row-to-column reorder against a plain loop over every element: shapes of every size class
// (a single row or column, odd counts that leave blocks unfilled, rows a page apart, wide rows,
// narrow rows many enough that later rows are asked for ahead of the ones copied),
// elements of 1, 2, 4, 8 and 16 bytes, and jobs that take part of a wider row into a destination
// whose columns lie further apart than the rows taken. Bytes outside the job stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arrayfile/private/transpose.h"

namespace {

struct Shape {
  size_t rows, cols, sourceRowStride, firstColumn, columnStride;
};

// Every byte distinct enough that a misplaced element shows.
std::vector<unsigned char> pattern(size_t bytes) {
  std::vector<unsigned char> out(bytes);
  uint32_t state = 12345;
  for (unsigned char &b : out) {
    state = state * 1103515245u + 12345u;
    b = static_cast<unsigned char>(state >> 16);
  }
  return out;
}

TEST(Transpose, EveryElementLandsWhereAPlainLoopPutsIt) {
  const Shape shapes[] = {
      {1, 1, 1, 0, 1},           {1, 7, 7, 0, 1},
      {9, 1, 1, 0, 9},           {3, 3, 3, 0, 3},
      {4, 4, 4, 0, 4},           {5, 5, 5, 0, 5},
      {17, 13, 13, 0, 17},       {1000, 8, 8, 0, 1000},
      {1003, 8, 8, 0, 1010},     {517, 25, 100, 50, 523},
      {300, 32, 1000, 968, 307}, {261, 33, 1000, 0, 261},
      {259, 37, 37, 0, 259},     {70, 300, 300, 0, 70},
      {600, 6, 515, 509, 600},   {2, 3, 1001, 998, 3},
      {1001, 3, 3, 0, 1001},     {130, 1, 1000, 7, 131},
      {1025, 16, 1000, 0, 1025}, {1031, 12, 1000, 500, 1040},
      {4099, 2, 9, 4, 4099},
  };
  for (const size_t e : {size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{16}})
    for (const Shape &s : shapes) {
      SCOPED_TRACE("element size " + std::to_string(e) + ", " + std::to_string(s.rows) + " x " +
                   std::to_string(s.cols) + " of rows " + std::to_string(s.sourceRowStride) +
                   " apart from column " + std::to_string(s.firstColumn) + ", columns " +
                   std::to_string(s.columnStride) + " apart");
      const std::vector<unsigned char> source = pattern(s.rows * s.sourceRowStride * e);
      const size_t destinationBytes = ((s.cols - 1) * s.columnStride + s.rows) * e;
      std::vector<unsigned char> expected(destinationBytes + 3 * e, 0xA5);
      std::vector<unsigned char> got = expected;
      for (size_t r = 0; r < s.rows; ++r)
        for (size_t c = 0; c < s.cols; ++c)
          for (size_t b = 0; b < e; ++b)
            expected[(c * s.columnStride + r) * e + b] =
                source[(r * s.sourceRowStride + s.firstColumn + c) * e + b];
      sxi_Transpose({source.data() + s.firstColumn * e, s.rows, s.cols, s.sourceRowStride,
                     got.data(), s.columnStride},
                    e);
      EXPECT_TRUE(got == expected);
    }
}

TEST(Transpose, AnEmptyJobTouchesNothing) {
  std::vector<unsigned char> destination(64, 0xA5);
  const std::vector<unsigned char> source = pattern(64);
  for (const size_t e : {size_t{1}, size_t{2}, size_t{4}, size_t{8}, size_t{16}}) {
    sxi_Transpose({source.data(), 0, 3, 3, destination.data(), 0}, e);
    sxi_Transpose({source.data(), 4, 0, 1, destination.data(), 4}, e);
  }
  EXPECT_TRUE(destination == std::vector<unsigned char>(64, 0xA5));
}

} // namespace
