// The per-step append of the time vector: the inline store and the full append it falls back
// to give the rows, row index, wrap count and offer count the append rules ask for.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "logging/append.h"
#include "support/log_variable.h"

using support::row;

namespace {
struct TimeCase {
  const char *name;
  int32_t nRows;
  int32_t growable;
  int32_t decimation;
  int appends;              // the times 1, 2, ... appends
  int32_t nRowsAfter;       // more than nRows after growth
  std::vector<double> rows; // the rows in use, from row 0
  int32_t rowIdx;
  int32_t wrapCount;
  int32_t hitCount;
};
} // namespace

TEST(TimeAppend, RowsAndCountsByTable) {
  const TimeCase cases[] = {
      {"a sized buffer, not yet full", 4, 1, 1, 3, 4, {1, 2, 3}, 3, 0, 0},
      {"a sized buffer filled exactly", 4, 1, 1, 4, 4, {1, 2, 3, 4}, 4, 0, 0},
      {"decimation 3: the 1st, 4th and 7th", 3, 0, 3, 7, 3, {1, 4, 7}, 3, 0, 0},
      {"decimation 2 between logged rows", 3, 0, 2, 4, 3, {1, 3}, 2, 0, 1},
      {"a circular buffer after 5 rows", 3, 0, 1, 5, 3, {4, 5, 3}, 2, 1, 0},
      {"a circular buffer after 7 rows", 3, 0, 1, 7, 3, {7, 5, 6}, 1, 2, 0},
      {"a growable buffer grows from 2 to 4 rows", 2, 1, 1, 3, 4, {1, 2, 3}, 3, 0, 0},
  };
  for (const TimeCase &c : cases) {
    SCOPED_TRACE(c.name);
    LogVariable *var = support::makeLogVariable(
        {.nRows = c.nRows, .growable = c.growable, .decimation = c.decimation});
    for (int k = 1; k <= c.appends; ++k) {
      const double time = k;
      sx_AppendToTimeLogVar(var, &time);
    }
    EXPECT_EQ(var->entry.nRows, c.nRowsAfter);
    EXPECT_EQ(row<double>(var->entry.realData, 0, c.rows.size()), c.rows);
    EXPECT_EQ(var->rowIdx, c.rowIdx);
    EXPECT_EQ(var->wrapCount, c.wrapCount);
    EXPECT_EQ(var->hitCount, c.hitCount);
    sx_FreeLogVarChain(var);
  }
}

// The bits arrive unchanged on both routes, a signalling NaN's payload included: the store
// into a free row, and the full append that a full circular buffer of one row takes for every
// time after its first.
TEST(TimeAppend, KeepsTheBitsOfEveryTime) {
  const uint64_t patterns[] = {0x7FF0000000000001u, 0xFFF8000000000123u, 0x8000000000000000u,
                               0x3F1A36E2EB1C432Du};
  for (int32_t nRows : {4, 1}) {
    SCOPED_TRACE(nRows);
    LogVariable *var = support::makeLogVariable({.nRows = nRows, .growable = 0});
    for (size_t k = 0; k < 4; ++k) {
      double time;
      std::memcpy(&time, &patterns[k], sizeof time);
      sx_AppendToTimeLogVar(var, &time);
      const size_t row = nRows == 1 ? 0 : k;
      uint64_t stored;
      std::memcpy(&stored, static_cast<const unsigned char *>(var->entry.realData) + 8 * row, 8);
      EXPECT_EQ(stored, patterns[k]) << "time " << k;
    }
    EXPECT_EQ(var->wrapCount, nRows == 1 ? 3 : 0);
    sx_FreeLogVarChain(var);
  }
}
