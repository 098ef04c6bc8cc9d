// Copying row-major rows into column-major order (private to the project): the one transpose of
// the preparation's reorder and of the writer's block.
#pragma once
#include <cstddef>

// `rows` rows of `cols` elements of `e` bytes, `sourceRowStride` elements from one row's start to
// the next, copied column by column into `destination`, whose columns are `columnStride`
// elements apart.
struct TransposeJob {
  const unsigned char *source;
  size_t rows;
  size_t cols;
  size_t sourceRowStride;
  unsigned char *destination;
  size_t columnStride;
};

void sxi_Transpose(const TransposeJob &job, size_t e);
