// Round trips through the real library: variables logged over a few steps, written by
// stopping data logging (or by the writer directly), read back, shapes and values compared.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "arrayfile/prepare.h"
#include "arrayfile/qntwriter.h"
#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "qntread/qntread.h"
#include "read_back.h"
#include "support/logging_config.h"
#include "support/scratch_directory.h"
#include "support/signal_info.h"

using namespace support;

namespace {

// The tests derive their row counts, time values and column strides from this constant, but some
// expected lists, such as the widths 1, 2, 3, 1, 2 and the final row 4, are written out for 5 and
// have to change with it.
constexpr int STEPS = 5;
constexpr double STEP = 0.0001;
// Room for 11 rows, of which STEPS are logged, so every buffer is trimmed on the way out.
constexpr double FINAL_TIME = 0.001;

// A value that tells row and element apart and fits every type: 1..59.
double valueAt(int row, int element) {
  // Row 3, element 1 gives 32. Elements have to stay below 10, since element 10 of row 0 would
  // equal element 0 of row 1. The widest signal here has 6 elements, so the largest value in use
  // is 46, which also fits int8 when negated.
  return row * 10 + element + 1;
}

// A temporary directory, made the working directory for the test.
class RoundTrip : public testing::Test {
protected:
  const support::ScratchDirectory scratch;
  // Zeroed so that TearDown can free it even when a test stops before anything was read.
  QntFile file{};
  void SetUp() override { sx_InitNonFinites(); }
  void TearDown() override { sx_QntFree(&file); }
  // The ASSERT returns from this helper, not from the test that called it.
  void read(const char *name) { ASSERT_EQ(sx_QntReadFile(name, &file), 0) << file.message; }
  // The result points into file and stays valid until TearDown frees it.
  const QntMatrix *variable(const char *path) { return findPath(file, path); }
};

// What the file should hold for a signal logged STEPS rows of `width` elements: column-major,
// element (row, j) at row + j x STEPS, or (time last) j + row x width for a sample of 2 or more
// dimensions.
std::vector<double> expectedValues(int width, bool timeLast, double (*value)(int, int)) {
  // For a width of 2, row 3 and element 1 the index is 3 + 1 x 5 = 8, which holds 32. With time
  // last and a width of 6 the same pair goes to 1 + 3 x 6 = 19, because a whole sample then lies
  // together.
  std::vector<double> out(static_cast<size_t>(width) * STEPS);
  for (int row = 0; row < STEPS; ++row)
    for (int j = 0; j < width; ++j)
      out[timeLast ? j + row * width : row + j * STEPS] = value(row, j);
  return out;
}

// What valueAt becomes in a type: negated for the signed integers, 0 or 1 for boolean.
double inType(BuiltInTypeId type, double v) {
  // Negation makes a lost sign visible in the signed types. For boolean the row drops out, since
  // row x 10 is even: elements 0, 1 and 2 give 1, 0, 1 in each row.
  switch (type) {
  case BUILTIN_INT8:
  case BUILTIN_INT16:
  case BUILTIN_INT32:
    return -v;
  case BUILTIN_BOOLEAN:
    return static_cast<int>(v) % 2;
  default:
    return v;
  }
}

// One sample of `width` elements of a built-in type, valueAt(row, j) converted, with the
// imaginary part as valueAt(row, j) + 100 for a complex signal.
struct Sample {
  BuiltInTypeId type;
  int width;
  bool complex;
  // The raw sample handed to the logger by address. Callers take bytes.data() again after each
  // fill rather than rely on the buffer staying where it was.
  std::vector<uint8_t> bytes;
  void fill(int row) {
    const size_t size = sx_TypeSize(type);
    // A complex element takes two slots, one for each part, so the buffer doubles.
    bytes.assign(size * width * (complex ? 2 : 1), 0);
    for (int j = 0; j < width; ++j)
      for (int part = 0; part < (complex ? 2 : 1); ++part) {
        // The offset of 100 keeps the imaginary part apart from any real value, at most 46 here.
        // It also needs a type wider than int8: 43 + 100 = 143 is out of its range even when
        // negated, so the complex output uses int16.
        const double v = valueAt(row, j) + part * 100;
        // In memory the parts of a complex element lie side by side, unlike in the file. For
        // int16, the imaginary part of element 1 is at (2 x 1 + 1) x 2 = byte 6.
        uint8_t *at = bytes.data() + (complex ? (2 * j + part) : j) * size;
        store(v, at);
      }
  }
  // The value as the type holds it, in the type's bytes.
  void store(double v, uint8_t *at) const {
    using Put = void (*)(double, uint8_t *);
    // By type id: double, single, int8, uint8, int16, uint16, int32, uint32, boolean.
    static constexpr Put PUT[] = {put<double>,  put<float>,    put<int8_t>,
                                  put<uint8_t>, put<int16_t>,  put<uint16_t>,
                                  put<int32_t>, put<uint32_t>, put<uint8_t>};
    // The table is indexed by type id, so its length has to match the ids up to boolean. A type
    // added before boolean without an entry here stops the build instead of calling past the end.
    static_assert(sizeof PUT / sizeof PUT[0] == BUILTIN_BOOLEAN + 1);
    PUT[type](inType(type, v), at);
  }
  // Converts first and then copies the bytes, because the target is a plain byte buffer with no
  // object of type T in it to assign to.
  template <typename T> static void put(double v, uint8_t *at) {
    const T value = static_cast<T>(v);
    std::memcpy(at, &value, sizeof value);
  }
};

struct OutputCase {
  const char *name;
  BuiltInTypeId type;
  // The class expected in the file, which need not have a name like the type's: a boolean comes
  // back as class 9, uint8, with the logical flag set.
  int32_t arrayClass;
  bool logical;
  bool complex;
  int32_t numDims;
  // The second entry counts only when numDims is 2; otherwise it is a 0 that must not be
  // multiplied in.
  int32_t dims[2];
};

// One matrix output per built-in type, a complex one and a multi-dimensional one.
const OutputCase OUTPUTS[] = {
    {"d", BUILTIN_DOUBLE, 6, false, false, 1, {2, 0}},
    {"s", BUILTIN_SINGLE, 7, false, false, 1, {2, 0}},
    {"i8", BUILTIN_INT8, 8, false, false, 1, {3, 0}},
    {"u8", BUILTIN_UINT8, 9, false, false, 1, {1, 0}},
    {"i16", BUILTIN_INT16, 10, false, false, 1, {2, 0}},
    {"u16", BUILTIN_UINT16, 11, false, false, 1, {2, 0}},
    {"i32", BUILTIN_INT32, 12, false, false, 1, {2, 0}},
    {"u32", BUILTIN_UINT32, 13, false, false, 1, {2, 0}},
    {"b", BUILTIN_BOOLEAN, 9, true, false, 1, {3, 0}},
    {"c", BUILTIN_INT16, 10, false, true, 1, {3, 0}},
    {"m", BUILTIN_DOUBLE, 6, false, false, 2, {2, 3}},
};
constexpr int NUM_OUTPUTS = sizeof OUTPUTS / sizeof OUTPUTS[0];

int widthOf(const OutputCase &c) {
  // {2, 3} with two dimensions gives 6, {3, 0} with one gives 3.
  return c.numDims == 2 ? c.dims[0] * c.dims[1] : c.dims[0];
}

TEST_F(RoundTrip, MatrixFormatEveryTypeStatesAndFinalStates) {
  // States: two double signals of widths 2 and 1, logged side by side.
  const Signals states({2, 1});
  // The widths and types have to agree with the description in states, because the logger sees
  // just an address and takes the layout from the description.
  Sample stateSamples[2] = {{BUILTIN_DOUBLE, 2, false, {}}, {BUILTIN_DOUBLE, 1, false, {}}};

  // One description per output; the records point into the builders, which stay put.
  std::vector<std::unique_ptr<Signals>> outputSignals;
  // The configuration takes one contiguous array of descriptions, so each builder's info is copied
  // in here, in the same order as the names and the data pointers.
  std::vector<SignalInfo> outputs;
  std::vector<Sample> samples;
  std::string names;
  for (const OutputCase &c : OUTPUTS) {
    const int width = widthOf(c);
    std::vector<int32_t> maximumDims(c.dims, c.dims + c.numDims);
    outputSignals.push_back(std::make_unique<Signals>(std::vector<int32_t>{width}));
    outputSignals.back()
        ->shapes({c.numDims}, std::move(maximumDims))
        .types({c.type})
        .complexSignals({c.complex});
    outputs.push_back(outputSignals.back()->info);
    samples.push_back(Sample{c.type, width, c.complex, {}});
    // Gives "d,s,i8,..." with no leading comma. The order of the list ties each name to the
    // description and the pointer at the same position.
    names += (names.empty() ? "" : ",") + std::string(c.name);
  }
  // Every output is logged: the start skips outputs whose pointer is null.
  const void *outputPointers[NUM_OUTPUTS];
  // Runs after the loop that fills the samples vector, since growing the vector moves its
  // elements. The addresses are taken once nothing is added any more.
  for (int k = 0; k < NUM_OUTPUTS; ++k) {
    samples[k].fill(0);
    outputPointers[k] = samples[k].bytes.data();
  }
  // The configuration keeps the address of this array, so storing new entries in the loop below is
  // enough to present the next row. The start accepts null state entries in this format, but they
  // have to be set before the first update.
  const void *statePointers[2] = {nullptr, nullptr};

  LoggingConfig config = Config{.stateSignalPtrs = statePointers,
                                .outputSignalPtrs = outputPointers,
                                .format = LOG_FORMAT_MATRIX,
                                .timeVarName = "tout",
                                .stateVarName = "xout",
                                .finalStateVarName = "xFinal",
                                .outputVarNames = names.c_str(),
                                .stateSignalInfo = &states.info,
                                .outputSignalInfo = outputs.data()};
  const char *status = nullptr;
  // A null result means success. From 0 to 0.001 in steps of 0.0001 there are 10 steps and so 11
  // rows.
  ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, FINAL_TIME, STEP, &status), nullptr);
  for (int row = 0; row < STEPS; ++row) {
    for (int s = 0; s < 2; ++s) {
      stateSamples[s].fill(row);
      statePointers[s] = stateSamples[s].bytes.data();
    }
    // the state row is [valueAt(row,0), valueAt(row,1)] then [valueAt(row,0)]
    for (int k = 0; k < NUM_OUTPUTS; ++k) {
      samples[k].fill(row);
      outputPointers[k] = samples[k].bytes.data();
    }
    // The expected times below use the same product row * STEP. Adding up steps instead could
    // differ in the last bit and fail the exact comparison.
    const double time = row * STEP;
    sx_UpdateLogs(&config, &time);
  }
  // Has to come before the read, as this call writes the file.
  sx_StopDataLoggingExt("run.qnt", &config, 1);
  read("run.qnt");

  // The 3 are time, states and final states; the 11 outputs make 14 in total.
  ASSERT_EQ(file.numVariables, 3u + NUM_OUTPUTS);
  const QntMatrix *tout = variable("sx_tout");
  EXPECT_EQ(tout->offset, 128u);
  EXPECT_EQ(dimsOf(tout), (std::vector<uint32_t>{STEPS, 1}));
  EXPECT_EQ(doublesOf(tout), expectedValues(1, false, [](int row, int) { return row * STEP; }));

  // Columns 0 and 1 belong to the first state signal and column 2 to the second, whose single
  // element counts from 0 again. Row 3 therefore reads 31, 32, 31.
  const auto stateValue = [](int row, int j) { return valueAt(row, j < 2 ? j : 0); };
  const QntMatrix *xout = variable("sx_xout");
  EXPECT_EQ(xout->arrayClass, QNT_CLASS_DOUBLE);
  EXPECT_EQ(dimsOf(xout), (std::vector<uint32_t>{STEPS, 3}));
  EXPECT_EQ(doublesOf(xout), expectedValues(3, false, stateValue));
  const QntMatrix *xFinal = variable("sx_xFinal");
  // Just the last logged row is kept, as one row across: 41, 42, 41.
  EXPECT_EQ(dimsOf(xFinal), (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(doublesOf(xFinal), (std::vector<double>{valueAt(4, 0), valueAt(4, 1), valueAt(4, 0)}));

  for (const OutputCase &c : OUTPUTS) {
    SCOPED_TRACE(c.name);
    const QntMatrix *m = variable(("sx_" + std::string(c.name)).c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->arrayClass, c.arrayClass);
    EXPECT_EQ(m->isLogical, c.logical);
    EXPECT_EQ(m->isComplex, c.complex);
    const int width = widthOf(c);
    // A signal of two dimensions gets time as a third one, 2x3x5, while a vector of width 3
    // becomes 5x3 with a row per step.
    const bool timeLast = c.numDims == 2;
    const std::vector<uint32_t> dims =
        timeLast ? std::vector<uint32_t>{2, 3, STEPS}
                 : std::vector<uint32_t>{STEPS, static_cast<uint32_t>(width)};
    EXPECT_EQ(dimsOf(m), dims);
    std::vector<double> expected = expectedValues(width, timeLast, valueAt);
    // The expected values go through the same conversion as the logged ones, so i8 expects -1
    // where valueAt gives 1.
    for (double &v : expected)
      v = inType(c.type, v);
    EXPECT_EQ(doublesOf(m), expected);
    if (c.complex) {
      // The 100 is added before the conversion, as in Sample::fill: the first imaginary value is
      // -(1 + 100) = -101, not -1 + 100.
      std::vector<double> imaginary =
          expectedValues(width, false, [](int row, int j) { return valueAt(row, j) + 100; });
      for (double &v : imaginary)
        v = inType(c.type, v);
      EXPECT_EQ(doublesOf(m, 1), imaginary);
    }
  }
}

// States with labels, block names, state names and referenced-model flags; one output of two
// signals with labels, titles and plot styles, the second variable-size.
struct StructureSetup {
  // The output's description holds the addresses of these two bytes, and config holds those of the
  // pointer arrays and descriptions below. An instance must therefore stay where it was built and
  // not be copied or moved while in use.
  uint8_t currentSize[2] = {2, 3};
  Signals states{{2, 1}};
  Signals output{{2, 3}};

  Sample stateSamples[2] = {{BUILTIN_DOUBLE, 2, false, {}}, {BUILTIN_DOUBLE, 1, false, {}}};
  Sample outputSamples[2] = {{BUILTIN_DOUBLE, 2, false, {}}, {BUILTIN_DOUBLE, 3, false, {}}};
  const void *statePointers[2] = {nullptr, nullptr};
  const void *outputPointers[2] = {nullptr, nullptr};
  LoggingConfig config{};

  explicit StructureSetup(int32_t format) {
    // The second label is null to show what a missing text becomes in the file; the flags 0 and 1
    // tell the two signals apart.
    states.labels({"pos", nullptr})
        .blockNames({"M/Int", "M/Int2"})
        .stateNames({"x", "y"})
        .referenced({0, 1});
    // Titles come as one run of characters with a length for each signal: "T1U" with 2 and 1
    // splits into "T1" and "U". Plot styles are split by signal width, 2 then 3: {0, 1} and {2, 3,
    // 4}.
    output.variableSizes({0, 1})
        .currentSizes({&currentSize[0], &currentSize[1]}, {1, 1})
        .labels({"a", "b"})
        .titles("T1U", {2, 1})
        .plotStyles({0, 1, 2, 3, 4});
    // The empty names leave out the separate time and final state variables, so a run yields just
    // two variables, xout and yout.
    config = Config{.stateSignalPtrs = statePointers,
                    .outputSignalPtrs = outputPointers,
                    .format = format,
                    .timeVarName = "",
                    .stateVarName = "xout",
                    .finalStateVarName = "",
                    .outputVarNames = "yout",
                    .stateSignalInfo = &states.info,
                    .outputSignalInfo = &output.info};
  }
  // The variable-size signal holds 1, 2, 3, 1, 2 elements in the rows 0 to 4.
  static int currentWidth(int row) { return row % 3 + 1; }
  // Prepares one row and has to run before the matching sx_UpdateLogs, which reads the samples and
  // the current width through the addresses set here.
  void point(int row) {
    for (int s = 0; s < 2; ++s) {
      stateSamples[s].fill(row);
      statePointers[s] = stateSamples[s].bytes.data();
      outputSamples[s].fill(row);
      outputPointers[s] = outputSamples[s].bytes.data();
    }
    // The sample always holds 3 filled elements; this byte says how many count. In row 1 it is 2,
    // so the third value, 13, must not turn up in the file.
    currentSize[1] = static_cast<uint8_t>(currentWidth(row));
  }
  void run() {
    point(0); // the start checks that every signal has its data
    const char *status = nullptr;
    // On failure this leaves run, so no update is made on a log that was not started. The caller
    // continues.
    ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, FINAL_TIME, STEP, &status), nullptr);
    for (int row = 0; row < STEPS; ++row) {
      point(row);
      const double time = row * STEP;
      sx_UpdateLogs(&config, &time);
    }
    sx_StopDataLoggingExt("run.qnt", &config, 1);
  }
};

void expectFields(const QntMatrix *m, const std::vector<std::string> &names) {
  // Returns on a different count, so the loop does not index past the end of names.
  ASSERT_EQ(m->numFields, names.size());
  for (uint32_t f = 0; f < m->numFields; ++f)
    EXPECT_EQ(sx_QntFieldName(m, f), names[f]);
}

TEST_F(RoundTrip, StructuresWithTimeStateAndOutputFields) {
  StructureSetup setup(LOG_FORMAT_STRUCT_WITH_TIME);
  setup.run();
  read("run.qnt");
  // Time is no variable of its own here; it appears as a field inside each structure.
  ASSERT_EQ(file.numVariables, 2u);

  const QntMatrix *xout = variable("sx_xout");
  EXPECT_EQ(xout->arrayClass, QNT_CLASS_STRUCT);
  EXPECT_EQ(dimsOf(xout), (std::vector<uint32_t>{1, 1}));
  expectFields(xout, {"time", "signals"});
  EXPECT_EQ(nameOf(variable("sx_xout.time")), "time");
  // The time field holds one column of 5 rows, the same values that the matrix format puts in a
  // separate variable.
  EXPECT_EQ(doublesOf(variable("sx_xout.time")),
            expectedValues(1, false, [](int row, int) { return row * STEP; }));
  const QntMatrix *signals = variable("sx_xout.signals");
  EXPECT_EQ(nameOf(signals), "signals");
  EXPECT_EQ(dimsOf(signals), (std::vector<uint32_t>{1, 2}));
  expectFields(signals,
               {"values", "dimensions", "label", "blockName", "stateName", "inReferencedModel"});
  EXPECT_EQ(doublesOf(variable("sx_xout.signals(1).values")), expectedValues(2, false, valueAt));
  EXPECT_EQ(doublesOf(variable("sx_xout.signals(2).values")), expectedValues(1, false, valueAt));
  EXPECT_EQ(nameOf(variable("sx_xout.signals(2).values")), "values");
  EXPECT_EQ(doublesOf(variable("sx_xout.signals(1).dimensions")), std::vector<double>{2});
  EXPECT_EQ(textOf(variable("sx_xout.signals(1).label")), "pos");
  // The null label is written as a 0x0 character matrix, so the field exists for both signals and
  // the lookup does not return null.
  const QntMatrix *emptyLabel = variable("sx_xout.signals(2).label");
  EXPECT_EQ(emptyLabel->arrayClass, QNT_CLASS_CHAR);
  EXPECT_EQ(dimsOf(emptyLabel), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(textOf(variable("sx_xout.signals(1).blockName")), "M/Int");
  EXPECT_EQ(dimsOf(variable("sx_xout.signals(2).blockName")), (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(textOf(variable("sx_xout.signals(2).stateName")), "y");
  // Paths count from 1 and s from 0, hence the s + 1. The flag of signal s equals s because the
  // setup passes {0, 1}.
  for (int s = 0; s < 2; ++s) {
    const std::string path = "sx_xout.signals(" + std::to_string(s + 1) + ").inReferencedModel";
    const QntMatrix *flag = variable(path.c_str());
    EXPECT_EQ(flag->arrayClass, QNT_CLASS_DOUBLE);
    EXPECT_TRUE(flag->isLogical);
    EXPECT_EQ(doublesOf(flag), std::vector<double>{static_cast<double>(s)});
  }

  const QntMatrix *yout = variable("sx_yout");
  // The list has valueDimensions, which the states lack, because one of the output's signals
  // varies in size. The field then belongs to both signals, including the fixed-size one.
  expectFields(variable("sx_yout.signals"),
               {"values", "valueDimensions", "dimensions", "label", "title", "plotStyle"});
  EXPECT_EQ(doublesOf(variable("sx_yout.signals(1).values")), expectedValues(2, false, valueAt));
  // The fixed-size signal's companion is bare: rows set by the trim, no columns.
  EXPECT_EQ(dimsOf(variable("sx_yout.signals(1).valueDimensions")),
            (std::vector<uint32_t>{STEPS, 0}));
  // The variable-size signal: elements beyond the current width are NaN, and the current
  // widths are logged beside them.
  const QntMatrix *values = variable("sx_yout.signals(2).values");
  EXPECT_EQ(dimsOf(values), (std::vector<uint32_t>{STEPS, 3}));
  for (int row = 0; row < STEPS; ++row)
    for (int j = 0; j < 3; ++j) {
      // Column-major as in expectedValues: row 1 and element 2 is at 1 + 2 x 5 = 11. The width in
      // row 1 is 2, so that entry must be NaN.
      const double v = sx_QntGetDouble(values, 0, row + j * STEPS);
      if (j < StructureSetup::currentWidth(row))
        EXPECT_EQ(v, valueAt(row, j)) << row << "," << j;
      else
        EXPECT_TRUE(std::isnan(v)) << row << "," << j;
    }
  // One column is enough, since the signal has a single dimension that varies; row 2 holds 3, the
  // full width.
  const QntMatrix *valueDimensions = variable("sx_yout.signals(2).valueDimensions");
  EXPECT_EQ(nameOf(valueDimensions), "valueDimensions");
  EXPECT_EQ(dimsOf(valueDimensions), (std::vector<uint32_t>{STEPS, 1}));
  EXPECT_EQ(doublesOf(valueDimensions), (std::vector<double>{1, 2, 3, 1, 2}));
  EXPECT_EQ(textOf(variable("sx_yout.signals(1).title")), "T1");
  EXPECT_EQ(textOf(variable("sx_yout.signals(2).title")), "U");
  EXPECT_EQ(textOf(variable("sx_yout.signals(2).label")), "b");
  // Starts at 2, after the two entries of the first signal, which shows that the writer moves on
  // by each signal's width.
  EXPECT_EQ(doublesOf(variable("sx_yout.signals(2).plotStyle")), (std::vector<double>{2, 3, 4}));
  EXPECT_EQ(doublesOf(variable("sx_yout.signals(2).dimensions")), std::vector<double>{3});
  (void)yout;
}

TEST_F(RoundTrip, StructuresWithoutTimeHoldAnEmptyTime) {
  StructureSetup setup(4);
  setup.run();
  read("run.qnt");
  // The time field is still there, as an empty double matrix, so a path to it resolves with or
  // without logged time.
  const QntMatrix *time = variable("sx_xout.time");
  EXPECT_EQ(time->arrayClass, QNT_CLASS_DOUBLE);
  EXPECT_EQ(dimsOf(time), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(doublesOf(variable("sx_xout.signals(1).values")), expectedValues(2, false, valueAt));
}

TEST_F(RoundTrip, StructureWithBlockNameAndStructureWithoutSignals) {
  // Written by the writer directly: a block name comes only from direct creation.
  LoggingConfig config = Config{.format = LOG_FORMAT_STRUCT_WITH_TIME,
                                .timeVarName = "",
                                .stateVarName = "",
                                .finalStateVarName = "",
                                .outputVarNames = ""};
  const char *status = nullptr;
  // With the four names empty, the start creates no variables, so the two in the file are those
  // created below. The start comes first because they are added to the log data it sets up.
  ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, FINAL_TIME, STEP, &status), nullptr);
  // Used just for its description of the signals, widths 2 and 1 with their labels; its run is
  // never called.
  StructureSetup setup(LOG_FORMAT_STRUCT_WITH_TIME);
  StructLogVariable *named = sx_CreateStructLogVar(&config, 0.0, FINAL_TIME, STEP, &status, "blk",
                                                   1, 0, 1, STEP, &setup.states.info, "Model/Blk");
  ASSERT_NE(named, nullptr) << status;
  // Null in place of the signal description asks for a structure without signals. Nothing is
  // appended to it, yet it is still written.
  StructLogVariable *bare = sx_CreateStructLogVar(&config, 0.0, FINAL_TIME, STEP, &status, "bare",
                                                  0, 0, 1, STEP, nullptr, nullptr);
  ASSERT_NE(bare, nullptr) << status;
  for (int row = 0; row < STEPS; ++row) {
    const double time = row * STEP;
    // The signals follow one another in one array: elements 0 and 1 belong to the first and
    // element 2 to the second. This differs from the update path above, which takes a pointer per
    // signal.
    double data[3] = {valueAt(row, 0), valueAt(row, 1), valueAt(row, 0)};
    sx_AppendToStructLogVar(named, &time, data);
  }
  sx_StopDataLoggingExt("run.qnt", &config, 1);
  read("run.qnt");
  ASSERT_EQ(file.numVariables, 2u);

  const QntMatrix *blk = variable("sx_blk");
  expectFields(blk, {"time", "signals", "blockName"});
  const QntMatrix *blockName = variable("sx_blk.blockName");
  EXPECT_EQ(nameOf(blockName), "blockName");
  EXPECT_EQ(dimsOf(blockName), (std::vector<uint32_t>{1, 9}));
  EXPECT_EQ(textOf(blockName), "Model/Blk");
  EXPECT_EQ(doublesOf(variable("sx_blk.signals(1).values")), expectedValues(2, false, valueAt));

  const QntMatrix *empty = variable("sx_bare");
  // Without a block name the field is absent altogether, not present and empty as a missing label
  // is.
  expectFields(empty, {"time", "signals"});
  const QntMatrix *noSignals = variable("sx_bare.signals");
  EXPECT_EQ(dimsOf(noSignals), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(noSignals->numFields, 0u);
}

TEST_F(RoundTrip, VariablesWithoutRowsAndWrappedBuffers) {
  // A row limit of 3 over 5 steps keeps the last 3 rows, oldest first; a variable that logs
  // nothing is written as an empty matrix when every variable is to be written.
  const Signals states({2});
  Sample sample{BUILTIN_DOUBLE, 2, false, {}};
  sample.fill(0);
  const void *pointers[1] = {sample.bytes.data()};
  // The limit of 3 is below the 5 rows logged, so rows 0 and 1 are lost and rows 2 to 4 remain.
  LoggingConfig config = Config{.stateSignalPtrs = pointers,
                                .format = LOG_FORMAT_MATRIX,
                                .maxRows = 3,
                                .timeVarName = "tout",
                                .stateVarName = "xout",
                                .finalStateVarName = "",
                                .outputVarNames = "",
                                .stateSignalInfo = &states.info};
  const char *status = nullptr;
  ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, FINAL_TIME, STEP, &status), nullptr);
  const int32_t unusedDims[] = {4};
  // Created with 4 columns and then never appended to, to see what the file holds for a variable
  // with no rows.
  LogVariable *unused =
      sx_NewLogVariable(&config, 0.0, FINAL_TIME, STEP, &status, "unused", BUILTIN_UINT16, nullptr,
                        0, 0, 4, 1, unusedDims, 0, nullptr, nullptr, 0, 1, STEP, 1);
  ASSERT_NE(unused, nullptr) << status;
  for (int row = 0; row < STEPS; ++row) {
    sample.fill(row);
    pointers[0] = sample.bytes.data();
    const double time = row * STEP;
    sx_UpdateLogs(&config, &time);
  }
  sx_StopDataLoggingExt("run.qnt", &config, 1);
  read("run.qnt");
  ASSERT_EQ(file.numVariables, 3u);
  // Oldest first means that rows 2, 3 and 4 appear in time order, although later rows took the
  // place of earlier ones in the buffer.
  EXPECT_EQ(doublesOf(variable("sx_tout")), (std::vector<double>{2 * STEP, 3 * STEP, 4 * STEP}));
  // Three rows of two columns, one column after the other: 21, 31, 41 and then 22, 32, 42. The
  // stride is the 3 rows kept, not STEPS, so expectedValues does not fit here.
  EXPECT_EQ(doublesOf(variable("sx_xout")),
            (std::vector<double>{valueAt(2, 0), valueAt(3, 0), valueAt(4, 0), valueAt(2, 1),
                                 valueAt(3, 1), valueAt(4, 1)}));
  const QntMatrix *empty = variable("sx_unused");
  EXPECT_EQ(empty->arrayClass, QNT_CLASS_UINT16);
  // The row count is 0, but the class and the 4 columns survive from the creation call.
  EXPECT_EQ(dimsOf(empty), (std::vector<uint32_t>{0, 4}));
}

} // namespace
