// Sizes in size_t with overflow checked (private to the project): every byte count of a buffer
// is built from these, so that a count that does not fit is refused before any use.
#pragma once
#include <cstddef>
#include <cstdint>

// a * b in *product, or false (and *product untouched) when that does not fit in size_t.
inline bool sxi_MultiplySizes(size_t a, size_t b, size_t *product) {
  if (a != 0 && b > SIZE_MAX / a) return false;
  *product = a * b;
  return true;
}

// a * b * c in *product, or false (and *product untouched) when that does not fit.
inline bool sxi_MultiplySizes(size_t a, size_t b, size_t c, size_t *product) {
  size_t ab = 0;
  return sxi_MultiplySizes(a, b, &ab) && sxi_MultiplySizes(ab, c, product);
}

// *total + more in *total, or false (and *total untouched) when that does not fit.
inline bool sxi_AddSize(size_t *total, size_t more) {
  if (more > SIZE_MAX - *total) return false;
  *total += more;
  return true;
}
