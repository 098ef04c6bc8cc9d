// Products rounded on their own (private to the project): the model's time, the solver's stage
// sums and the logged conversion are computed in the grouping they are written in, in every
// build, whatever its contraction flags and link-time optimization would otherwise fuse.
#pragma once

#include "numeric/portability.h"

// a x b rounded to a double before it is used: the addition that follows cannot be fused with
// it into one multiply-add, which rounds once instead of twice.
inline double sxi_RoundedProduct(double a, double b) {
  double product = a * b;
  SX_ROUNDED_HERE(product);
  return product;
}
