// Tests of a signal appended through its preprocessing function into a variable that converts
// stored values: the scratch buffer the sample is preprocessed in holds the stored elements,
// so its size follows the conversion's element width (a stored type's, or the chunks').
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"

namespace {

// The preprocessing function copies the sample as the model keeps it: this many bytes.
size_t sampleBytes = 0;
void copySample(void *destination, const void *source) {
  std::memcpy(destination, source, sampleBytes);
}
const PreprocessFn preprocessFns[1] = {copySample};

// One converted double variable of `elements` columns, its signal description, and a sample
// of elements x elementWidth bytes, more than the 256 bytes preprocessed on the stack.
struct ConvertedSignal {
  TypeConversion conversion;
  int32_t complex;
  int32_t elements;
  size_t elementWidth; // bytes of one stored element, as the conversion gives it
  std::vector<unsigned char> sample;
  int32_t widths[1] = {0};
  int32_t dims[1] = {0};
  SignalInfo info{};
  LogVariable *var = nullptr;

  ConvertedSignal(TypeConversion c, int32_t isComplex, int32_t n, size_t width)
      : conversion(c), complex(isComplex), elements(n), elementWidth(width),
        sample(static_cast<size_t>(n) * width) {
    widths[0] = n;
    dims[0] = n;
    info.numSignals = 1;
    info.widths = widths;
    info.dims = dims;
    info.preprocessFns = preprocessFns;
    const char *status = nullptr;
    var =
        sx_NewLogVariable(nullptr, 0.0, 0.0, 0.0001, &status, "values", BUILTIN_DOUBLE, &conversion,
                          complex, 0, n, 1, dims, 0, nullptr, nullptr, 0, 1, 0.0001, 0);
    sampleBytes = sample.size();
  }
  ~ConvertedSignal() { sx_FreeLogVarChain(var); }

  const double *logged(bool imaginary) const {
    return static_cast<const double *>(imaginary ? var->entry.imagData : var->entry.realData);
  }
};

TypeConversion conversionOf(BuiltInTypeId stored, int32_t chunkBits, int32_t chunkCount,
                            double slope) {
  return {1, BUILTIN_DOUBLE, stored, chunkBits, chunkCount, 0, slope, 0, 0.0};
}

TEST(ConvertedSignal, IsPreprocessedInAScratchBufferOfItsStoredElements) {
  sx_InitNonFinites();
  // int16 values k - 100 at a slope of 0.5: 2 bytes each.
  {
    ConvertedSignal s(conversionOf(BUILTIN_INT16, 0, 0, 0.5), 0, 200, 2);
    ASSERT_NE(s.var, nullptr);
    for (int k = 0; k < 200; ++k) {
      int16_t stored = static_cast<int16_t>(k - 100);
      std::memcpy(s.sample.data() + 2 * k, &stored, 2);
    }
    int64_t liveBefore = sx_HeapLiveBlocks();
    sx_AppendSignal(&s.info, 0, s.var, s.sample.data(), 0);
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
    for (int k = 0; k < 200; ++k)
      ASSERT_EQ(s.logged(false)[k], 0.5 * (k - 100)) << "element " << k;
  }
  // Two unsigned 32-bit chunks, low word first: 8 bytes each, the value 2^32 + k.
  {
    ConvertedSignal s(conversionOf(BUILTIN_UINT32, 32, 2, 1.0), 0, 40, 8);
    ASSERT_NE(s.var, nullptr);
    for (int k = 0; k < 40; ++k) {
      const uint32_t words[2] = {static_cast<uint32_t>(k), 1};
      std::memcpy(s.sample.data() + 8 * k, words, 8);
    }
    sx_AppendSignal(&s.info, 0, s.var, s.sample.data(), 0);
    for (int k = 0; k < 40; ++k)
      ASSERT_EQ(s.logged(false)[k], 4294967296.0 + k) << "element " << k;
  }
  // Complex int16 pairs (k, -k) at a slope of 2: 4 bytes each.
  {
    ConvertedSignal s(conversionOf(BUILTIN_INT16, 0, 0, 2.0), 1, 100, 4);
    ASSERT_NE(s.var, nullptr);
    for (int k = 0; k < 100; ++k) {
      const int16_t pair[2] = {static_cast<int16_t>(k), static_cast<int16_t>(-k)};
      std::memcpy(s.sample.data() + 4 * k, pair, 4);
    }
    sx_AppendSignal(&s.info, 0, s.var, s.sample.data(), 0);
    for (int k = 0; k < 100; ++k) {
      ASSERT_EQ(s.logged(false)[k], 2.0 * k) << "element " << k;
      ASSERT_EQ(s.logged(true)[k], -2.0 * k) << "element " << k;
    }
  }
}

// The report names the stored element's width and the scratch buffer's size: 200 int16 values
// take 400 bytes.
TEST(ConvertedSignal, WithoutItsScratchBufferTheProgramEnds) {
  sx_InitNonFinites();
  ConvertedSignal s(conversionOf(BUILTIN_INT16, 0, 0, 0.5), 0, 200, 2);
  ASSERT_NE(s.var, nullptr);
  const std::string expected = "*** Memory allocation error.\n"
                               "    varName          = values\n"
                               "    nCols            = 200\n"
                               "    elementSize      = 2\n"
                               "    Scratch buffer   = 400\n\n";
  EXPECT_EXIT(
      {
        sx_HeapFailRequest(1, 0);
        sx_AppendSignal(&s.info, 0, s.var, s.sample.data(), 0);
      },
      testing::ExitedWithCode(1), testing::Matcher<const std::string &>(expected));
}

} // namespace
