// The self-check of a log variable's invariants: the states the appends leave pass it, each
// broken invariant ends the program with its number and the variable's name, and the slow
// appends and growth run it first. Where the build compiles the check out, these tests skip.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "logging/append.h"
#include "logging/private/invariants.h"
#include "numeric/nonfinite.h"
#include "support/log_variable.h"

namespace {

#if SX_CHECK_LOG_VAR_INVARIANTS
void check(const LogVariable *var) {
  sxi_CheckLogVarInvariants(var, "the test");
}
#else
void check(const LogVariable *) {}
#endif

// A shallow copy of a variable, its companion copied too, for a test to break: the original
// stays whole and is freed as usual.
struct Copy {
  LogVariable var;
  ValueDimensionsLog companion{};
  explicit Copy(const LogVariable *original) : var(*original) {
    if (original->entry.dims == original->entry.dimsStore) var.entry.dims = var.entry.dimsStore;
    if (original->valueDimensions) {
      companion = *original->valueDimensions;
      var.valueDimensions = &companion;
    }
  }
};

class InvariantsDeathTest : public testing::Test {
protected:
  void SetUp() override {
    if (!sxi_LogVarInvariantsChecked) GTEST_SKIP() << "this build compiles the check out";
    sx_InitNonFinites();
  }
};

void appendDouble(LogVariable *var, double value) {
  sx_AppendToLogVar(var, &value, 0);
}

uint8_t sizes[2] = {2, 1};
const void *sizePtrs[2] = {&sizes[0], &sizes[1]};
int32_t sizeWidths[2] = {1, 1};

// A 2 x 2 variable-size signal with a full companion of two columns.
support::LogVariableShape sizedShape() {
  return {.name = "sized",
          .nRows = 4,
          .nCols = 4,
          .dims = {2, 2},
          .dimValuePtrs = sizePtrs,
          .dimValueSizes = sizeWidths,
          .companionCols = 2};
}
} // namespace

// States the appends and creation leave, at the edges of each rule, pass the check.
TEST_F(InvariantsDeathTest, TheStatesThatAppendsLeavePass) {
  struct Case {
    const char *what;
    support::LogVariableShape shape;
    std::function<void(LogVariable *)> reach;
  };
  const Case cases[] = {
      {"fresh", {}, [](LogVariable *) {}},
      {"full, rowIdx at nRows",
       {.nRows = 3, .growable = 0},
       [](LogVariable *var) {
         for (int i = 0; i < 3; ++i)
           appendDouble(var, i);
       }},
      // Five rows into three: row index 2, wrapped once; counted, 2 + 1 x 3 = 5 rows.
      {"wrapped and counted",
       {.nRows = 3, .growable = 0},
       [](LogVariable *var) {
         for (int i = 0; i < 5; ++i)
           appendDouble(var, i);
         var->rowsLogged = 5;
       }},
      {"grown",
       {.nRows = 2},
       [](LogVariable *var) {
         for (int i = 0; i < 3; ++i)
           appendDouble(var, i);
       }},
      // Decimation 3: the first offer is logged, the next two counted (hitCount 2 = 3 - 1).
      {"decimation between logged rows",
       {.nRows = 2, .decimation = 3},
       [](LogVariable *var) {
         for (int i = 0; i < 3; ++i)
           appendDouble(var, i);
       }},
      // A decimation lowered from 2 to 1 between offers: the next one is logged.
      {"decimation lowered",
       {.nRows = 3, .decimation = 2},
       [](LogVariable *var) {
         appendDouble(var, 1);
         appendDouble(var, 2);
         var->decimation = 1;
       }},
      {"complex", {.dataType = BUILTIN_INT16, .nCols = 2, .complex = 1}, [](LogVariable *) {}},
      {"frame data", {.nRows = 6, .nCols = 2, .frameSize = 3}, [](LogVariable *) {}},
      {"three dimensions", {.nCols = 12, .dims = {2, 3, 2}}, [](LogVariable *) {}},
      {"no rows", {.nRows = 0, .growable = 0}, [](LogVariable *) {}},
      {"a dimension of 0", {.nCols = 0, .dims = {3, 0}}, [](LogVariable *) {}},
      {"full companion", sizedShape(), [](LogVariable *) {}},
      {"variable-size row wider than its largest size", sizedShape(),
       [](LogVariable *var) { var->entry.nCols = 6; }},
      {"full companion grown", sizedShape(),
       [](LogVariable *var) {
         var->rowIdx = var->entry.nRows;
         sx_GrowLogVarBuffer(var, 1);
       }},
      {"full companion of no columns", sizedShape(),
       [](LogVariable *var) { var->valueDimensions->nCols = 0; }},
      {"bare companion", {}, [](LogVariable *var) { support::addValueDimensions(var, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable(c.shape);
    c.reach(var);
    check(var); // returns
    sx_FreeLogVarChain(var);
  }
}

// Each invariant broken on its own ends the program, naming the invariant and the variable.
TEST_F(InvariantsDeathTest, EachBrokenInvariantAbortsNamingItAndTheVariable) {
  struct Case {
    const char *what;
    int invariant;
    support::LogVariableShape shape;
    std::function<void(LogVariable &)> corrupt;
  };
  const Case cases[] = {
      {"name without its NUL",
       1,
       {},
       [](LogVariable &var) { std::memset(var.entry.varName, 'x', VAR_NAME_SIZE); }},
      {"row index past the rows", 2, {.nRows = 3}, [](LogVariable &var) { var.rowIdx = 4; }},
      {"negative row index", 2, {.nRows = 3}, [](LogVariable &var) { var.rowIdx = -1; }},
      {"a growable buffer wrapped", 3, {.nRows = 3}, [](LogVariable &var) { var.wrapCount = 1; }},
      {"a buffer of no rows wrapped",
       3,
       {.nRows = 0, .growable = 0},
       [](LogVariable &var) { var.wrapCount = 1; }},
      {"negative wrap count",
       3,
       {.nRows = 3, .growable = 0},
       [](LogVariable &var) { var.wrapCount = -1; }},
      // Wrapped once at row 2 of 3: 5 rows logged, not 4.
      {"rows logged off by one",
       4,
       {.nRows = 3, .growable = 0},
       [](LogVariable &var) {
         var.rowIdx = 2;
         var.wrapCount = 1;
         var.rowsLogged = 4;
       }},
      {"decimation 0", 5, {}, [](LogVariable &var) { var.decimation = 0; }},
      {"hit count below -1", 5, {}, [](LogVariable &var) { var.hitCount = -2; }},
      {"no real buffer", 6, {}, [](LogVariable &var) { var.entry.realData = nullptr; }},
      {"complex without an imaginary buffer",
       6,
       {},
       [](LogVariable &var) { var.entry.complexFlag = COMPLEX_FLAG; }},
      {"imaginary buffer of a real variable",
       6,
       {.complex = 1},
       [](LogVariable &var) { var.entry.complexFlag = 0; }},
      {"dimensions of 3 elements, 2 columns",
       7,
       {.nCols = 2},
       [](LogVariable &var) { var.entry.dims[0] = 3; }},
      // -1 x -2 is 2, the columns: a negative size is refused by itself.
      {"negative dimensions", 7, {.nCols = 2, .dims = {-1, -2}}, [](LogVariable &) {}},
      {"frame data of two dimensions",
       7,
       {.nCols = 2, .dims = {1, 2}},
       [](LogVariable &var) { var.entry.frameData = 1; }},
      {"a fixed-size row wider than its dimensions",
       7,
       {.nCols = 6, .dims = {2, 2}},
       [](LogVariable &) {}},
      {"a variable-size row narrower than its dimensions", 7, sizedShape(),
       [](LogVariable &var) { var.entry.nCols = 3; }},
      {"three dimensions in the record's store",
       7,
       {.nCols = 12, .dims = {2, 3, 2}},
       [](LogVariable &var) {
         var.entry.nDims = 3;
         var.entry.dims = var.entry.dimsStore;
       }},
      {"companion rows behind", 8, sizedShape(),
       [](LogVariable &var) { --var.valueDimensions->nRows; }},
      {"companion with columns and no data", 8, sizedShape(),
       [](LogVariable &var) { var.valueDimensions->data = nullptr; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable(c.shape);
    Copy broken(var);
    c.corrupt(broken.var);
    const std::string name = c.invariant == 1 ? std::string(VAR_NAME_SIZE, 'x') : c.shape.name;
    EXPECT_DEATH(check(&broken.var), "invariant " + std::to_string(c.invariant) +
                                         " \\(.*\\) broken at the test: variable '" + name + "'");
    sx_FreeLogVarChain(var);
  }
}

// The general appends and growth check the variable before they touch it.
TEST_F(InvariantsDeathTest, TheSlowAppendsAndGrowthCheckFirst) {
  const double sample = 1.0;
  const void *pieces[1] = {&sample};
  const int32_t widths[1] = {1};
  struct Case {
    const char *what;
    const char *place;
    std::function<void(LogVariable *)> call;
  };
  const Case cases[] = {
      {"append", "the general append",
       [&](LogVariable *var) { sx_AppendToLogVar(var, &sample, 0); }},
      {"time append", "the general append",
       [&](LogVariable *var) { sx_AppendToTimeLogVar(var, &sample); }},
      {"append of pieces", "the general append of pieces",
       [&](LogVariable *var) { sx_AppendRowFromPieces(var, pieces, widths, 1, nullptr); }},
      {"growth", "buffer growth", [](LogVariable *var) { sx_GrowLogVarBuffer(var, 0); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    LogVariable *var = support::makeLogVariable({.name = "speed", .nRows = 2});
    Copy broken(var);
    broken.var.rowIdx = 3; // past the rows, so the inline appends hand over to the general ones
    EXPECT_DEATH(c.call(&broken.var),
                 std::string("invariant 2 \\(.*\\) broken at ") + c.place + ": variable 'speed'");
    sx_FreeLogVarChain(var);
  }
}
