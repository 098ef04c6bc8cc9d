// Arithmetic of the checks, each product and sum rounded through a volatile double, so that
// this consumer's own build (link-time optimized for a processor with fused multiply-add) gives
// exactly the grouping written here.
#pragma once
#include <cstdint>
#include <cstring>

inline double product(double a, double b) {
  volatile double rounded = a * b;
  return rounded;
}

inline double sum(double a, double b) {
  volatile double rounded = a + b;
  return rounded;
}

inline bool sameBits(double a, double b) {
  uint64_t x;
  uint64_t y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// A fixed sequence of doubles in [0, 1).
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15u;
  double next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(state >> 11) * 0x1p-53;
  }
};
