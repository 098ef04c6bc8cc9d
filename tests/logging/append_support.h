// What the append tests share: the fixture, the library's NaN bit patterns, current sizes of a
// variable-size signal in each width, the conversions of stored values, and log variables made
// by creation.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "numeric/nonfinite.h"
#include "support/log_variable.h"

namespace append_support {

using support::at;

// One fixture for the suite, whichever file its tests are in.
class Append : public testing::Test {
protected:
  void SetUp() override { sx_InitNonFinites(); }
};

constexpr uint64_t NAN_BITS = 0xFFF8000000000000u; // the library's double NaN
constexpr uint32_t NAN_SINGLE_BITS = 0xFFC00000u;

inline void appendDouble(LogVariable *var, double value) {
  sx_AppendToLogVar(var, &value, 0);
}

// Current sizes of a variable-size signal, held in unsigned integers of a chosen width.
struct CurrentSizes {
  uint8_t narrow[2] = {0, 0};
  uint16_t medium[2] = {0, 0};
  uint32_t wide[2] = {0, 0};
  uint64_t tooWide[2] = {0, 0};
  const void *ptrs[2] = {nullptr, nullptr};
  int32_t widths[2] = {0, 0};

  CurrentSizes(int32_t width, uint32_t first, uint32_t second) { set(width, first, second); }
  void set(int32_t width, uint32_t first, uint32_t second) {
    uint32_t values[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
      widths[k] = width;
      narrow[k] = static_cast<uint8_t>(values[k]);
      medium[k] = static_cast<uint16_t>(values[k]);
      wide[k] = values[k];
      tooWide[k] = values[k];
      ptrs[k] = width == 1   ? static_cast<const void *>(&narrow[k])
                : width == 2 ? static_cast<const void *>(&medium[k])
                : width == 4 ? static_cast<const void *>(&wide[k])
                             : static_cast<const void *>(&tooWide[k]);
    }
  }
};

inline support::LogVariableShape variableSize(BuiltInTypeId type, const CurrentSizes &sizes) {
  return {.dataType = type,
          .nRows = 2,
          .nCols = 6,
          .growable = 0,
          .dims = {3, 2},
          .dimValuePtrs = sizes.ptrs,
          .dimValueSizes = sizes.widths,
          .companionCols = 2};
}

inline TypeConversion conversionOf(BuiltInTypeId stored, BuiltInTypeId logged, double slope = 1.0,
                                   int32_t exponent = 0, double bias = 0.0) {
  return TypeConversion{.needsConversion = 1,
                        .loggedTypeId = logged,
                        .storedTypeId = stored,
                        .chunkBits = 0,
                        .chunkCount = 0,
                        .isSigned = 0,
                        .slope = slope,
                        .exponent = exponent,
                        .bias = bias};
}

inline TypeConversion multiWord(int32_t chunkCount, int32_t isSigned, BuiltInTypeId logged,
                                double slope = 1.0, int32_t exponent = 0, double bias = 0.0) {
  // Stored type id 9 is outside the built-in types: the value spans several chunks.
  return TypeConversion{.needsConversion = 1,
                        .loggedTypeId = logged,
                        .storedTypeId = 9,
                        .chunkBits = 32,
                        .chunkCount = chunkCount,
                        .isSigned = isSigned,
                        .slope = slope,
                        .exponent = exponent,
                        .bias = bias};
}

// Appends one sample through a conversion into a one-column double variable and returns the
// logged value.
inline double loggedDouble(const TypeConversion &conversion, const void *sample) {
  LogVariable *var = support::makeLogVariable({.growable = 0, .conversion = &conversion});
  sx_AppendToLogVar(var, sample, 0);
  double value = at<double>(var->entry.realData, 0);
  sx_FreeLogVarChain(var);
  return value;
}

inline LogVariable *created(const char *name, double finalTime, int32_t frameData, int32_t nCols,
                            std::vector<int32_t> dims, int32_t logValueDimensions,
                            const void *const *dimValuePtrs, const int32_t *dimValueSizes) {
  static LoggingConfig config{};
  const char *status = nullptr;
  LogVariable *var =
      sx_NewLogVariable(&config, 0.0, finalTime, 0.0001, &status, name, BUILTIN_DOUBLE, nullptr, 0,
                        frameData, nCols, static_cast<int32_t>(dims.size()), dims.data(),
                        logValueDimensions, dimValuePtrs, dimValueSizes, 0, 1, 0.0001, 0);
  EXPECT_EQ(status, nullptr);
  return var;
}
} // namespace append_support
