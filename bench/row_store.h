// The floor of a per-step log: the row stored into a preallocated buffer behind a call, as a
// hand-written logger of the same signals would do it. The update benchmarks and the loops
// counted by callgrind measure against the same store.
#pragma once
#include <cstdint>

struct RowStore {
  double *times;
  double *values;
  int32_t count;
};

[[gnu::noinline]] inline void storeRow(RowStore *store, const double *time, const double *value) {
  const int32_t row = store->count++;
  if (store->times) store->times[row] = *time;
  if (store->values) store->values[row] = *value;
}
