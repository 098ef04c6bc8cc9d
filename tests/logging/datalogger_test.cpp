// Tests of the data logger: this program's configuration, the three layouts over a few steps,
// the final-state refresh, failure of each allocation of a full start, and every refused
// configuration.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/logging_config.h"
#include "support/messages.h"
#include "support/signal_info.h"

namespace {

using support::appendWithSuffix;

// Last line expected on stderr when a start fails. Refused configurations end with it once, and so
// do failed allocations up to the final states; failed allocations from the output array on end
// with it twice, as expectedStartFailures spells out.
const char *const startFailure = support::START_FAILURE_LINE;

// Frees what a successful start built, as the end of data logging would.
void releaseLogger(LoggingConfig &config) {
  // Works for a logger of any of the three layouts: matrix variables hang on one list and
  // structures on the other, and a list that was not used is null. A null logger is accepted, so a
  // configuration whose start failed can be released too.
  DataLogger *logger = config.dataLogger;
  if (!logger) return;
  // Both lists and the output array are reached through the logger, so the logger itself goes
  // last. The array is freed as a plain block, because the variables its entries point to belong
  // to the two lists.
  sx_FreeLogVarChain(logger->logVarList);
  sx_DestroyStructLogVars(logger->structLogVarList);
  sx_HeapFree(logger->outputLogVars);
  sx_HeapFree(logger);
  // Clearing the pointer keeps the configuration from naming freed memory and makes a second
  // release do nothing.
  config.dataLogger = nullptr;
}

// Rows lie one after another in the buffer, so row 2, column 1 of a five-column variable is
// element 2 * 5 + 1 = 11. The cast is unchecked: T has to be the stored type, such as int16_t for
// yc, and row has to be below nRows.
template <typename T> T element(const LogVariable *var, int row, int column) {
  return static_cast<const T *>(var->entry.realData)[row * var->entry.nCols + column];
}

// Copies the row out, so a test can compare it with an expected vector in one assertion and a
// mismatch prints the whole row.
template <typename T> std::vector<T> rowOf(const LogVariable *var, int row) {
  std::vector<T> values;
  for (int j = 0; j < var->entry.nCols; ++j)
    values.push_back(element<T>(var, row, j));
  return values;
}

// ---- This program's configuration -------------------------------------------------------

LoggingConfig programConfiguration() {
  // The empty names switch off the state, final-state and output logs, which leaves the time as
  // the one variable created. Fields not named here keep the defaults of support::Config.
  return support::Config{
      .timeVarName = "tout", .stateVarName = "", .finalStateVarName = "", .outputVarNames = ""};
}

// From 0 to 0.025 in steps of 0.0001 there are 250 steps, and the sample at time 0 adds one row:
// 251.
TEST(DataLoggerProgram, LogsTheTimeOnlyIn251RowsWithoutGrowth) {
  sx_InitNonFinites();
  LoggingConfig config = programConfiguration();
  // A non-null starting value, so the check for null below proves that the start itself cleared
  // the status.
  const char *status = "untouched";
  ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, 0.025, 0.0001, &status), nullptr);
  EXPECT_EQ(status, nullptr);
  DataLogger *logger = config.dataLogger;
  ASSERT_NE(logger, nullptr);
  LogVariable *tout = logger->logVarList;
  ASSERT_NE(tout, nullptr);
  EXPECT_EQ(tout->next, nullptr);
  EXPECT_EQ(logger->timeLogVar, tout);
  EXPECT_STREQ(tout->entry.varName, "sx_tout");
  EXPECT_EQ(tout->entry.nRows, 251);
  EXPECT_EQ(tout->entry.nCols, 1);
  EXPECT_EQ(logger->structLogVarList, nullptr);
  EXPECT_EQ(logger->stateLogVar, nullptr);
  EXPECT_EQ(logger->finalStateLogVar, nullptr);
  EXPECT_EQ(logger->numOutputLogVars, 0);
  EXPECT_EQ(logger->outputLogVars, nullptr);

  // Taken after the start, so that a reallocation during the updates would show up both as a new
  // request and, if the block moved, as a different buffer address.
  void *bufferBefore = tout->entry.realData;
  uint64_t requestsBefore = sx_HeapRequestCount();
  // Both ends are included, so these are 251 updates: exactly the rows reserved. The last one
  // leaves rowIdx equal to nRows with wrapCount still 0, which is the boundary just before growing
  // or wrapping would be needed.
  for (int k = 0; k <= 250; ++k) {
    double time = k * 0.0001;
    EXPECT_EQ(sx_UpdateLogs(&config, &time), nullptr);
  }
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore) << "the updates allocate nothing";
  EXPECT_EQ(tout->entry.realData, bufferBefore);
  EXPECT_EQ(tout->entry.nRows, 251);
  EXPECT_EQ(tout->rowIdx, 251);
  EXPECT_EQ(tout->wrapCount, 0);
  // Exact equality is justified here because the expected value is computed by the same expression
  // as the logged one and the variable stores it as a double.
  for (int k = 0; k <= 250; ++k)
    EXPECT_EQ(element<double>(tout, k, 0), k * 0.0001) << k;
  releaseLogger(config);
}

// With every name empty the start still succeeds and creates a logger, but one without variables.
// An update then has nothing to append, yet must return success and make no heap request.
TEST(DataLoggerProgram, AnEmptyTimeNameLogsNoTime) {
  sx_InitNonFinites();
  LoggingConfig config = programConfiguration();
  config.timeVarName = "";
  const char *status = "untouched";
  ASSERT_EQ(sx_BeginDataLoggingAt(&config, 0.0, 0.025, 0.0001, &status), nullptr);
  ASSERT_NE(config.dataLogger, nullptr);
  EXPECT_EQ(config.dataLogger->timeLogVar, nullptr);
  EXPECT_EQ(config.dataLogger->logVarList, nullptr);
  uint64_t requestsBefore = sx_HeapRequestCount();
  double time = 0.0;
  EXPECT_EQ(sx_UpdateLogs(&config, &time), nullptr);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore);
  releaseLogger(config);
}

// Expects the same 251 rows as the start that is given 0.0 explicitly. Had the start time been
// taken as anything else, the row count derived from the final time and the step would differ.
TEST(DataLoggerProgram, TheStartWithoutAStartTimeBeginsAtZero) {
  sx_InitNonFinites();
  LoggingConfig config = programConfiguration();
  const char *status = "untouched";
  ASSERT_EQ(sx_BeginDataLogging(&config, 0.025, 0.0001, &status), nullptr);
  EXPECT_EQ(config.dataLogger->timeLogVar->entry.nRows, 251);
  releaseLogger(config);
}

// ---- A configuration with states, final states and outputs ------------------------------

void negateThree(void *destination, const void *source) {
  // Works through a local array, so source and destination may be the same or unaligned. Negation
  // makes the call visible in the log: a state row without the minus signs means the function was
  // skipped. The count of three matches the width of the second state signal.
  double values[3];
  std::memcpy(values, source, sizeof values);
  for (double &v : values)
    v = -v;
  std::memcpy(destination, values, sizeof values);
}

// States: two signals of widths 2 and 3, the second through a preprocessing function, with
// labels, block names, state names and referenced-model flags. Outputs "ya,yb,yc" with the
// pointers {ya, null, yc}: ya two doubles with labels, titles and plot styles; yc three int16
// values, variable-size with its current size in a byte, with a label.
class FullConfiguration {
public:
  // The configuration points into the other members: the pointer arrays, the state description and
  // the outputs array. A test can therefore alter one of those after construction and the next
  // start sees the change.
  LoggingConfig config{};
  double x1[2] = {};
  double x2[3] = {};
  double ya[2] = {};
  int16_t yc[3] = {};
  // Current size of yc, read through the address given to currentSizes as a one-byte value. It
  // starts at the full width of 3.
  uint8_t ycSize = 3;

  support::Signals stateSignals{{2, 3}};
  // A reference, not a copy: writing states.numSignals or states.widths changes the very
  // description the configuration uses.
  SignalInfo &states = stateSignals.info;
  const void *statePointers[2] = {x1, x2};
  support::Signals yaSignal{{2}};
  support::Signals ycSignal{{3}};
  SignalInfo outputs[2]{};
  // The null entry stands for yb, which gets no variable although its name is in the list. The
  // outputs array accordingly describes two signals, not three.
  const void *outputPointers[3] = {ya, nullptr, yc};

  explicit FullConfiguration(int32_t format) {
    stateSignals.shapes({1, 1}, {2, 3})
        .preprocess({nullptr, negateThree})
        .labels({"x1", "x2"})
        .blockNames({"plant", "plant"})
        .stateNames({"s1", "s2"})
        .referenced({0, 1});
    // The descriptions are copied, so a test that wants to null a pointer or change a count has to
    // do so in outputs itself. Arrays stay shared: setting yaSignal.widths[0] to -3 is seen
    // through outputs[0].
    outputs[0] = yaSignal.labels({"ya"}).titles("ya").plotStyles({1, 2}).info;
    outputs[1] = ycSignal.variableSizes({1})
                     .currentSizes({&ycSize}, {1})
                     .types({BUILTIN_INT16})
                     .labels({"yc"})
                     .info;

    config = support::richConfig(format, statePointers, outputPointers, &states, outputs);
  }
  // A copy would carry pointers into the original object, and its start would log the original's
  // samples or read them after their destruction, so copying is ruled out.
  FullConfiguration(const FullConfiguration &) = delete;
  FullConfiguration &operator=(const FullConfiguration &) = delete;

  // The same times as in the program's own tests, so variables that keep a history have 251 rows.
  // The returned text is null on success, and on failure it is the same pointer as the one left in
  // status.
  const char *begin(const char **status) {
    return sx_BeginDataLoggingAt(&config, 0.0, 0.025, 0.0001, status);
  }

  // The values of step k.
  void setStep(int k) {
    // Step 2, for example, gives x1 = {21, 22}, x2 = {23, 24, 25}, ya = {102, 202} and yc = {3, 4,
    // 5}. Values differ between columns and between steps, so a sample written to the wrong row or
    // column cannot match by chance.
    x1[0] = 10 * k + 1;
    x1[1] = 10 * k + 2;
    for (int j = 0; j < 3; ++j)
      x2[j] = 10 * k + 3 + j;
    ya[0] = 100 + k;
    ya[1] = 200 + k;
    for (int j = 0; j < 3; ++j)
      yc[j] = static_cast<int16_t>(k + 1 + j);
    // Shrinks by one each step: 3, 2, 1 for steps 0 to 2. Keep k at 3 or below, since 3 - 4 would
    // wrap to 255 in the byte and claim far more elements than yc has.
    ycSize = static_cast<uint8_t>(3 - k);
  }
};

// The parameter is the save format: 0 for plain matrices, 2 for structures with time, 4 for
// structures without time.
class DataLoggerFormats : public testing::TestWithParam<int32_t> {
protected:
  void SetUp() override { sx_InitNonFinites(); }
};

// Expected states of step k, in signal order. The last three are negative because x2 passes
// through negateThree: step 1 gives {11, 12, -13, -14, -15}.
std::vector<double> stateRow(int k) {
  return {10.0 * k + 1, 10.0 * k + 2, -(10.0 * k + 3), -(10.0 * k + 4), -(10.0 * k + 5)};
}

// The values variables form a linked list in signal order. The walk has no end check, so index has
// to be below the number of signals; index 0 returns the head.
const LogVariable *valuesOf(const StructLogVariable *svar, int index) {
  const LogVariable *var = svar->signals.values;
  while (index-- > 0)
    var = var->next;
  return var;
}

// The two state signals of a structure, as one row.
std::vector<double> structStateRow(const StructLogVariable *svar, int row) {
  // Joining the two columns of x1 and the three of x2 gives the layout of a matrix row, so
  // stateRow serves as the expected value in all three formats.
  std::vector<double> all = rowOf<double>(valuesOf(svar, 0), row);
  std::vector<double> second = rowOf<double>(valuesOf(svar, 1), row);
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

// yc of step k as logged with its current size 3 - k: the rest of the row is zero.
std::vector<int16_t> variableSizeRow(int k) {
  // Step 1 gives {2, 3, 0} and step 2 gives {3, 0, 0}, although yc itself holds three non-zero
  // values in both.
  std::vector<int16_t> row;
  for (int j = 0; j < 3; ++j)
    row.push_back(static_cast<int16_t>(j < 3 - k ? k + 1 + j : 0));
  return row;
}

// Runs three steps and then inspects the whole log, so that a later update overwriting an earlier
// row is noticed as well.
TEST_P(DataLoggerFormats, UpdatesFillEveryVariableRowByRow) {
  const int32_t format = GetParam();
  FullConfiguration full(format);
  const char *status = "untouched";
  ASSERT_EQ(full.begin(&status), nullptr);
  DataLogger *logger = full.config.dataLogger;
  ASSERT_EQ(logger->numOutputLogVars, 3);
  // The variables created are packed to the front of the array: ya in entry 0, yc in entry 1. The
  // entry left over by the null pointer of yb stays null at the end.
  EXPECT_EQ(logger->outputLogVars[2], nullptr);

  const int steps = 3;
  for (int k = 0; k < steps; ++k) {
    full.setStep(k);
    double time = k * 0.0001;
    ASSERT_EQ(sx_UpdateLogs(&full.config, &time), nullptr);
  }

  const LogVariable *tout = logger->timeLogVar;
  EXPECT_EQ(tout->rowIdx, steps);
  for (int k = 0; k < steps; ++k)
    EXPECT_EQ(element<double>(tout, k, 0), k * 0.0001);

  // The logger keeps these variables as untyped pointers, and the format decides what they point
  // to: a LogVariable in the matrix layout, a StructLogVariable otherwise. Casting to the wrong
  // one would read unrelated fields.
  if (format == 0) {
    auto *xs = static_cast<const LogVariable *>(logger->stateLogVar);
    auto *xf = static_cast<const LogVariable *>(logger->finalStateLogVar);
    auto *ya = static_cast<const LogVariable *>(logger->outputLogVars[0]);
    auto *yc = static_cast<const LogVariable *>(logger->outputLogVars[1]);
    EXPECT_STREQ(xs->entry.varName, "sx_xs");
    // The matrix layout joins both state signals into one row: 2 + 3 = 5 columns.
    EXPECT_EQ(xs->entry.nCols, 5);
    EXPECT_EQ(xs->entry.nDims, 1);
    EXPECT_EQ(xs->entry.dims[0], 5);
    EXPECT_EQ(xs->rowIdx, steps);
    for (int k = 0; k < steps; ++k)
      EXPECT_EQ(rowOf<double>(xs, k), stateRow(k)) << k;
    // One row, refreshed by every update.
    EXPECT_EQ(xf->entry.nRows, 1);
    EXPECT_EQ(xf->rowIdx, 1);
    // The first update fills the single row, and the two after it each wrap around to overwrite
    // it, so three steps count two wraps.
    EXPECT_EQ(xf->wrapCount, steps - 1);
    EXPECT_EQ(rowOf<double>(xf, 0), stateRow(steps - 1));
    EXPECT_STREQ(ya->entry.varName, "sx_ya");
    EXPECT_STREQ(yc->entry.varName, "sx_yc");
    EXPECT_EQ(yc->entry.dataType, BUILTIN_INT16);
    EXPECT_EQ(yc->valueDimensions, nullptr) << "matrix outputs are logged at full size";
    for (int k = 0; k < steps; ++k) {
      EXPECT_EQ(rowOf<double>(ya, k), (std::vector<double>{100.0 + k, 200.0 + k}));
      // All three elements are expected even in step 2, where the current size is 1: the row is
      // {3, 4, 5}, not {3, 0, 0} as in the structure layouts.
      EXPECT_EQ(rowOf<int16_t>(yc, k),
                (std::vector<int16_t>{static_cast<int16_t>(k + 1), static_cast<int16_t>(k + 2),
                                      static_cast<int16_t>(k + 3)}));
    }
    EXPECT_EQ(logger->structLogVarList, nullptr);
  } else {
    const bool withTime = format == 2;
    auto *xs = static_cast<const StructLogVariable *>(logger->stateLogVar);
    auto *xf = static_cast<const StructLogVariable *>(logger->finalStateLogVar);
    auto *ya = static_cast<const StructLogVariable *>(logger->outputLogVars[0]);
    auto *yc = static_cast<const StructLogVariable *>(logger->outputLogVars[1]);
    EXPECT_STREQ(xs->varName, "sx_xs");
    // Compares addresses, not texts: states and outputs use different shared tables of field
    // names, and the pointer tells which one was chosen.
    EXPECT_EQ(xs->signals.fieldNames, sxi_StateFieldNames);
    EXPECT_EQ(ya->signals.fieldNames, sxi_OutputFieldNames);
    for (const StructLogVariable *svar : {xs, xf, ya, yc}) {
      EXPECT_EQ(svar->logTime, withTime ? 1 : 0);
      // Without time the structure still owns a time variable, a placeholder of no rows, so
      // svar->time can be followed in both structure formats.
      if (!withTime) {
        EXPECT_EQ(svar->time->entry.nRows, 0);
      }
    }
    for (int k = 0; k < steps; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(structStateRow(xs, k), stateRow(k));
      EXPECT_EQ(rowOf<double>(valuesOf(ya, 0), k), (std::vector<double>{100.0 + k, 200.0 + k}));
      EXPECT_EQ(rowOf<int16_t>(valuesOf(yc, 0), k), variableSizeRow(k));
      // The companion variable records the current size of each step as a double: 3, 2, 1. This is
      // how a reader of the log can tell a padding zero from a logged one.
      EXPECT_EQ(valuesOf(yc, 0)->valueDimensions->data[k], 3.0 - k);
      if (withTime) {
        EXPECT_EQ(element<double>(xs->time, k, 0), k * 0.0001);
        EXPECT_EQ(element<double>(ya->time, k, 0), k * 0.0001);
        EXPECT_EQ(element<double>(yc->time, k, 0), k * 0.0001);
      }
    }
    EXPECT_EQ(valuesOf(xs, 1)->rowIdx, steps);
    EXPECT_EQ(valuesOf(xf, 0)->entry.nRows, 1);
    EXPECT_EQ(valuesOf(xf, 0)->rowIdx, 1);
    EXPECT_EQ(structStateRow(xf, 0), stateRow(steps - 1));
    if (withTime) {
      EXPECT_EQ(xf->time->entry.nRows, 1);
      // The time of a final state is overwritten together with its values, so after three steps it
      // is that of the last one, 2 * 0.0001.
      EXPECT_EQ(element<double>(xf->time, 0, 0), (steps - 1) * 0.0001);
    }
  }
  releaseLogger(full.config);
}

// Output logging begun again after the start, and failing, frees what the start made before
// it: the states and final states go with the rest, and the logger no longer names them, so
// that the steps after it append nothing (and reach no freed variable).
TEST_P(DataLoggerFormats, AFailedOutputLoggingAfterTheStartLeavesNoStates) {
  // Unlike a failed start, this failure leaves the logger itself in place: the test goes on
  // reading its fields and releases it at the end.
  FullConfiguration full(GetParam());
  const char *status = "untouched";
  ASSERT_EQ(full.begin(&status), nullptr);
  DataLogger *logger = full.config.dataLogger;
  ASSERT_NE(logger->stateLogVar, nullptr);
  ASSERT_NE(logger->finalStateLogVar, nullptr);
  double time = 0.0;
  full.setStep(0);
  ASSERT_EQ(sx_UpdateLogs(&full.config, &time), nullptr);
  sx_HeapResetControl();
  // Fails the first request made from here on, so the output logging stops at its first
  // allocation, while states and final states from the start are still alive.
  sx_HeapFailRequest(1, 0);
  testing::internal::CaptureStderr();
  EXPECT_STREQ(sx_BeginOutputLogging(&full.config, 0.0, 0.025, 0.0001, &status),
               "Memory allocation error");
  testing::internal::GetCapturedStderr();
  // Disarms the failure and sets the request count back to zero, so that the check after the loop
  // counts just the requests of the two updates.
  sx_HeapResetControl();
  EXPECT_EQ(logger->stateLogVar, nullptr);
  EXPECT_EQ(logger->finalStateLogVar, nullptr);
  EXPECT_EQ(logger->timeLogVar, nullptr);
  EXPECT_EQ(logger->logVarList, nullptr);
  EXPECT_EQ(logger->structLogVarList, nullptr);
  // A logged and an unlogged step take different routes, the second refreshing the final state
  // alone. Both have to cope with the null variables.
  for (int logged : {1, 0}) {
    time += 0.0001;
    EXPECT_EQ(sx_UpdateLogsExt(&full.config, &time, static_cast<uint8_t>(logged)), nullptr);
  }
  EXPECT_EQ(sx_HeapRequestCount(), 0u);
  releaseLogger(full.config);
}

// Two logged steps come first, so that an unwanted append by the third would move a row index from
// 2 to 3.
TEST_P(DataLoggerFormats, AnUnloggedStepRefreshesOnlyTheFinalState) {
  const int32_t format = GetParam();
  FullConfiguration full(format);
  const char *status = "untouched";
  ASSERT_EQ(full.begin(&status), nullptr);
  DataLogger *logger = full.config.dataLogger;
  for (int k = 0; k < 2; ++k) {
    full.setStep(k);
    double time = k * 0.0001;
    ASSERT_EQ(sx_UpdateLogs(&full.config, &time), nullptr);
  }
  full.setStep(2);
  // Deliberately off the grid of 0.0001 steps, so finding 0.5 in the final state's time proves
  // that it came from the unlogged step.
  double time = 0.5;
  ASSERT_EQ(sx_UpdateLogsExt(&full.config, &time, 0), nullptr);

  EXPECT_EQ(logger->timeLogVar->rowIdx, 2);
  if (format == 0) {
    EXPECT_EQ(static_cast<LogVariable *>(logger->stateLogVar)->rowIdx, 2);
    EXPECT_EQ(static_cast<LogVariable *>(logger->outputLogVars[0])->rowIdx, 2);
    EXPECT_EQ(static_cast<LogVariable *>(logger->outputLogVars[1])->rowIdx, 2);
    EXPECT_EQ(rowOf<double>(static_cast<LogVariable *>(logger->finalStateLogVar), 0), stateRow(2));
  } else {
    auto *xs = static_cast<const StructLogVariable *>(logger->stateLogVar);
    auto *xf = static_cast<const StructLogVariable *>(logger->finalStateLogVar);
    EXPECT_EQ(valuesOf(xs, 0)->rowIdx, 2);
    EXPECT_EQ(valuesOf(static_cast<StructLogVariable *>(logger->outputLogVars[0]), 0)->rowIdx, 2);
    EXPECT_EQ(valuesOf(static_cast<StructLogVariable *>(logger->outputLogVars[1]), 0)->rowIdx, 2);
    EXPECT_EQ(structStateRow(xf, 0), stateRow(2));
    if (format == 2) {
      EXPECT_EQ(xs->time->rowIdx, 2);
      EXPECT_EQ(element<double>(xf->time, 0, 0), 0.5);
    }
  }
  releaseLogger(full.config);
}

// ---- Failure of each allocation of a full start -----------------------------------------

// What creating a real log variable prints when each of its allocations fails in turn: the
// record, the buffer, and for a full companion its record, buffer and three scratch arrays.
std::vector<std::string> variableFailures(const char *name, int rows, int cols,
                                          unsigned long elementSize, bool fullCompanion = false) {
  // The list has two entries for a plain variable and seven for one with a full companion. The
  // companion has a single column, as it stores one current size per row.
  return support::creationFailures({.name = name,
                                    .nRows = rows,
                                    .nCols = cols,
                                    .elementSize = int64_t(elementSize),
                                    .companion = fullCompanion ? 2 : 0,
                                    .companionCols = fullCompanion ? 1 : 0});
}

// Shape of one values variable in a structure: its columns, the bytes of one element, and whether
// it has the companion that records the current sizes of a variable-size signal.
struct ValuesShape {
  int cols;
  unsigned long elementSize;
  bool fullCompanion;
};

// A structure's failures: its record, its time, each values variable, then its blocks.
std::vector<std::string> structFailures(const std::string &name, bool withTime, int rows,
                                        const std::vector<ValuesShape> &values, int blocks) {
  // Messages run from the innermost failure outwards: what the failing variable printed comes
  // first, then one line for each level that gave up because of it. A values variable therefore
  // ends with the signals line followed by the structure's own line.
  const std::string creation = "*** Error creating log variable " + name + "\n";
  const std::string inSignals =
      "*** Error creating signals structure in the struct log variable sx_" + name + "\n" +
      creation;
  std::vector<std::string> out = {creation};
  // A real time variable takes two allocations, its record and its buffer, each with its own
  // message. The placeholder takes one and prints nothing of its own.
  if (withTime)
    appendWithSuffix(out, variableFailures("time", rows, 1, 8), creation);
  else
    out.push_back(creation); // the placeholder
  for (const ValuesShape &v : values)
    appendWithSuffix(out, variableFailures("values", rows, v.cols, v.elementSize, v.fullCompanion),
                     inSignals);
  // A failed block adds no text of its own, so its entries are identical. For xs without time the
  // list comes to 1 + 1 + 2 * 2 + 5 = 11 entries.
  out.insert(out.end(), static_cast<size_t>(blocks), inSignals);
  return out;
}

// One entry per allocation, in the order in which the start makes them: the test takes entry n - 1
// as the output of failing request n. A new or moved allocation in the logger has to be mirrored
// here at the same place.
std::vector<std::string> expectedStartFailures(int32_t format) {
  const std::string once = startFailure;
  // Failures from the output array onwards print the start-failure line twice, earlier ones once.
  const std::string twice = once + once;
  std::vector<std::string> out = {once}; // the data logger
  appendWithSuffix(out, variableFailures("tout", 251, 1, 8), once);
  if (format == 0) {
    appendWithSuffix(out, variableFailures("xs", 251, 5, 8), once);
    appendWithSuffix(out, variableFailures("xf", 1, 5, 8), once);
    out.push_back(twice); // the output array
    appendWithSuffix(out, variableFailures("ya", 251, 2, 8), twice);
    // No companion is listed for yc here, as matrix outputs are logged at full size. The structure
    // formats below do list one.
    appendWithSuffix(out, variableFailures("yc", 251, 3, 2), twice);
    return out;
  }
  const bool withTime = format == 2;
  // State blocks: dimensions, label, blockName, stateName, inReferencedModel.
  appendWithSuffix(out, structFailures("xs", withTime, 251, {{2, 8, false}, {3, 8, false}}, 5),
                   once);
  // Same shapes as xs but a single row, which changes the row counts and sizes in the messages and
  // not the number of allocations.
  appendWithSuffix(out, structFailures("xf", withTime, 1, {{2, 8, false}, {3, 8, false}}, 5), once);
  out.push_back(twice);
  // ya: dimensions, label, plotStyle, title. yc: dimensions, label and its own name list.
  appendWithSuffix(out, structFailures("ya", withTime, 251, {{2, 8, false}}, 4), twice);
  appendWithSuffix(out, structFailures("yc", withTime, 251, {{3, 2, true}}, 3), twice);
  return out;
}

// Fails request 1, then 2, and so on, starting anew each time, until a start gets through. Reusing
// one configuration is possible because each failed start has to leave its logger pointer null and
// the heap as it was.
TEST_P(DataLoggerFormats, EachFailedAllocationOfAFullStartLeavesNothing) {
  const int32_t format = GetParam();
  FullConfiguration full(format);
  const std::vector<std::string> expected = expectedStartFailures(format);
  int64_t liveBefore = sx_HeapLiveBlocks();
  size_t failing = 1;
  const char *result = nullptr;
  // One pass more than there are expected failures: that last pass must succeed. For format 0 the
  // list has 12 entries, so the thirteenth start is the good one.
  for (; failing <= expected.size() + 1; ++failing) {
    SCOPED_TRACE("failing request " + std::to_string(failing));
    const char *status = "untouched";
    // The number is counted from this call, not from the beginning of the test, so the requests of
    // earlier passes do not matter.
    sx_HeapFailRequest(failing, 0);
    testing::internal::CaptureStderr();
    result = full.begin(&status);
    std::string messages = support::capturedStderr();
    // Disarmed before anything else runs: in the successful pass the failing request was not
    // reached and would otherwise hit a later allocation.
    sx_HeapFailRequest(0, 0);
    if (!result) break;
    // Stops with a clear failure if the start makes more allocations than the list knows, before
    // the list is indexed past its end.
    ASSERT_LE(failing, expected.size());
    EXPECT_EQ(messages, expected[failing - 1]);
    EXPECT_STREQ(result, "Memory allocation error");
    EXPECT_EQ(result, status);
    EXPECT_EQ(full.config.dataLogger, nullptr);
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  }
  EXPECT_EQ(result, nullptr);
  // If the start made fewer allocations than listed, it would succeed early and failing would be
  // smaller. Together with the check inside the loop this ties the list to the exact number of
  // allocations.
  EXPECT_EQ(failing, expected.size() + 1) << "every allocation was failed once";
  releaseLogger(full.config);
}

INSTANTIATE_TEST_SUITE_P(DataLogger, DataLoggerFormats, testing::Values(0, 2, 4),
                         [](const testing::TestParamInfo<int32_t> &info) {
                           // Gives the instances readable names, such as Format2, in place of
                           // their position in the list.
                           return "Format" + std::to_string(info.param);
                         });

// ---- Refused configurations -------------------------------------------------------------

struct RefusalCase {
  // One way to break a valid configuration: spoil edits a FullConfiguration of the given format,
  // and message is the line, with its newline, expected between the common prefix and the
  // start-failure line. The name becomes the test's name, so it has to be unique and made of
  // letters, digits or underscores.
  const char *name;
  int32_t format;
  std::function<void(FullConfiguration &)> spoil;
  std::string message;
};

// GoogleTest finds this by the type of its argument and prints the case name in place of the raw
// bytes of the structure.
void PrintTo(const RefusalCase &c, std::ostream *out) {
  *out << c.name;
}

class DataLoggerRefusals : public testing::TestWithParam<RefusalCase> {
protected:
  void SetUp() override { sx_InitNonFinites(); }
};

// Two signals described for one output name.
const int32_t pairWidths[2] = {1, 1};
// Both signals have one dimension of size 1, matching their widths.
const int32_t pairDims[2] = {1, 1};
const uint8_t pairVariableSize[2] = {0, 0};

// A single name means that just outputs[0] is used. The arrays of ya were built for one signal, so
// raising the count to two needs replacements with two entries each; otherwise the second signal
// would be read past their end.
void logOneOutputOfTwoSignals(FullConfiguration &f) {
  f.config.outputVarNames = "y";
  f.outputs[0].numSignals = 2;
  f.outputs[0].widths = pairWidths;
  f.outputs[0].dims = pairDims;
  f.outputs[0].variableSize = pairVariableSize;
}
// The first type is valid, so the message has to name index 1, which shows that the check goes
// beyond the first signal.
const BuiltInTypeId badStateTypes[2] = {BUILTIN_DOUBLE, 9};
// Each width is acceptable alone, but the sum is 2147483648, one more than an int32_t can hold.
const int32_t largePairWidths[2] = {INT32_MAX - 1, 2};

TEST_P(DataLoggerRefusals, AreRefusedBeforeAnythingIsCreated) {
  const RefusalCase &c = GetParam();
  FullConfiguration full(c.format);
  c.spoil(full);
  DataLogger previous{};
  // A logger left from an earlier run, here on the stack and therefore not to be freed. The
  // refused start has to replace the pointer with null, or the caller would go on using a logger
  // that does not belong to this configuration.
  full.config.dataLogger = &previous;
  const char *status = "untouched";
  // Counting requests, not live blocks, also catches an allocation that was made and freed again
  // before the refusal.
  uint64_t requestsBefore = sx_HeapRequestCount();
  testing::internal::CaptureStderr();
  const char *result = full.begin(&status);
  EXPECT_EQ(support::capturedStderr(),
            "*** Invalid logging configuration: " + c.message + startFailure);
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, "Invalid logging configuration");
  EXPECT_EQ(result, status);
  EXPECT_EQ(full.config.dataLogger, nullptr);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore) << "nothing was allocated";
}

INSTANTIATE_TEST_SUITE_P(
    DataLogger, DataLoggerRefusals,
    testing::Values(
        RefusalCase{"DecimationZero", 4, [](FullConfiguration &f) { f.config.decimation = 0; },
                    "decimation is 0; it must be 1 or more.\n"},
        RefusalCase{"NegativeRowLimit", 0, [](FullConfiguration &f) { f.config.maxRows = -1; },
                    "maxRows is -1; it must not be negative.\n"},
        RefusalCase{"NullTimeName", 4, [](FullConfiguration &f) { f.config.timeVarName = nullptr; },
                    "timeVarName is null.\n"},
        RefusalCase{"NullStateName", 4,
                    [](FullConfiguration &f) { f.config.stateVarName = nullptr; },
                    "stateVarName is null.\n"},
        RefusalCase{"NullFinalStateName", 4,
                    [](FullConfiguration &f) { f.config.finalStateVarName = nullptr; },
                    "finalStateVarName is null.\n"},
        RefusalCase{"NullOutputNames", 4,
                    [](FullConfiguration &f) { f.config.outputVarNames = nullptr; },
                    "outputVarNames is null.\n"},
        RefusalCase{"LeadingComma", 4,
                    [](FullConfiguration &f) { f.config.outputVarNames = ",ya,yb"; },
                    "outputVarNames \",ya,yb\" holds an empty name (name 1).\n"},
        RefusalCase{"TrailingComma", 0,
                    [](FullConfiguration &f) { f.config.outputVarNames = "ya,yb,"; },
                    "outputVarNames \"ya,yb,\" holds an empty name (name 3).\n"},
        RefusalCase{"DoubledComma", 2,
                    [](FullConfiguration &f) { f.config.outputVarNames = "ya,,yc"; },
                    "outputVarNames \"ya,,yc\" holds an empty name (name 2).\n"},
        RefusalCase{"NoStateInfo", 4,
                    [](FullConfiguration &f) { f.config.stateSignalInfo = nullptr; },
                    "stateSignalInfo is null, but a state or final-state name is set.\n"},
        RefusalCase{"NoStateInfoForTheFinalState", 0,
                    [](FullConfiguration &f) {
                      // With the state name empty, the final-state name alone has to be enough to
                      // require the state description.
                      f.config.stateVarName = "";
                      f.config.stateSignalInfo = nullptr;
                    },
                    "stateSignalInfo is null, but a state or final-state name is set.\n"},
        RefusalCase{"NoStatePointers", 2,
                    [](FullConfiguration &f) { f.config.stateSignalPtrs = nullptr; },
                    "stateSignalPtrs is null, but a state or final-state name is set.\n"},
        RefusalCase{"NoOutputInfo", 0,
                    [](FullConfiguration &f) { f.config.outputSignalInfo = nullptr; },
                    "outputSignalInfo is null, but output names are set.\n"},
        RefusalCase{"NoOutputPointers", 4,
                    [](FullConfiguration &f) { f.config.outputSignalPtrs = nullptr; },
                    "outputSignalPtrs is null, but output names are set.\n"},
        RefusalCase{"NullWidths", 4, [](FullConfiguration &f) { f.states.widths = nullptr; },
                    "stateSignalInfo.widths is null.\n"},
        RefusalCase{"NullDims", 0, [](FullConfiguration &f) { f.outputs[1].dims = nullptr; },
                    "outputSignalInfo[1].dims is null.\n"},
        RefusalCase{"NegativeWidth", 4, [](FullConfiguration &f) { f.stateSignals.widths[1] = -1; },
                    "stateSignalInfo.widths[1] is -1; it must not be negative.\n"},
        RefusalCase{"NegativeDimensionCount", 2,
                    [](FullConfiguration &f) {
                      f.stateSignals.shapes({1, -1}, {2, 3});
                    },
                    "stateSignalInfo.numDims[1] is -1; it must be 0 or more.\n"},
        RefusalCase{"NoSignalsInTheMatrixLayout", 0,
                    [](FullConfiguration &f) { f.states.numSignals = 0; },
                    "stateSignalInfo.numSignals is 0; it must be 1 or more.\n"},
        RefusalCase{"NegativeSignalCount", 4,
                    [](FullConfiguration &f) { f.states.numSignals = -1; },
                    "stateSignalInfo.numSignals is -1; it must be 0 or more.\n"},
        RefusalCase{"WidthsAboveTheLargestCount", 0,
                    [](FullConfiguration &f) {
                      // The sum is one above the largest int32_t while each width passes the check
                      // on its own, so this reaches the check of the total.
                      f.stateSignals.widths[0] = INT32_MAX;
                      f.stateSignals.widths[1] = 1;
                    },
                    "stateSignalInfo.widths add up to more than 2147483647.\n"},
        RefusalCase{"OutputWidthsAboveTheLargestCount", 4,
                    [](FullConfiguration &f) {
                      logOneOutputOfTwoSignals(f);
                      // Has to follow the call above, which installs its own pair of widths.
                      f.outputs[0].widths = largePairWidths;
                    },
                    "outputSignalInfo[0].widths add up to more than 2147483647.\n"},
        RefusalCase{"TypeIdAbove8", 0, [](FullConfiguration &f) { f.ycSignal.types({9}); },
                    "outputSignalInfo[1].dataTypes[0] is 9; it must be a type id from 0 to 8.\n"},
        RefusalCase{"NegativeTypeId", 4, [](FullConfiguration &f) { f.ycSignal.types({-1}); },
                    "outputSignalInfo[1].dataTypes[0] is -1; it must be a type id from 0 to 8.\n"},
        RefusalCase{"VariableSizeStateInAStructure", 2,
                    [](FullConfiguration &f) {
                      f.stateSignals.variableSizes({0, 1});
                    },
                    "stateSignalInfo.variableSize[1] marks a variable-size signal; states are "
                    "logged with fixed sizes.\n"},
        RefusalCase{"VariableSizeWithoutCurrentSizes", 4,
                    [](FullConfiguration &f) { f.outputs[1].dimValuePtrs = nullptr; },
                    "outputSignalInfo[1].dimValuePtrs is null, but signal 0 is variable-size.\n"},
        RefusalCase{"NullStatePointerInAStructure", 2,
                    [](FullConfiguration &f) { f.statePointers[1] = nullptr; },
                    "stateSignalPtrs[1] is null, but stateSignalInfo has 2 signals.\n"},
        RefusalCase{"NegativeDecimation", 0, [](FullConfiguration &f) { f.config.decimation = -2; },
                    "decimation is -2; it must be 1 or more.\n"},
        RefusalCase{"NoStatePointersForTheFinalState", 4,
                    [](FullConfiguration &f) {
                      // Leaves the final state as the one user of the pointers, so the check must
                      // not depend on the state name.
                      f.config.stateVarName = "";
                      f.config.stateSignalPtrs = nullptr;
                    },
                    "stateSignalPtrs is null, but a state or final-state name is set.\n"},
        RefusalCase{"NullStateDims", 2, [](FullConfiguration &f) { f.states.dims = nullptr; },
                    "stateSignalInfo.dims is null.\n"},
        RefusalCase{"NullOutputWidths", 4,
                    [](FullConfiguration &f) { f.outputs[0].widths = nullptr; },
                    "outputSignalInfo[0].widths is null.\n"},
        RefusalCase{"NegativeOutputWidth", 0,
                    [](FullConfiguration &f) { f.yaSignal.widths[0] = -3; },
                    "outputSignalInfo[0].widths[0] is -3; it must not be negative.\n"},
        RefusalCase{"NoSignalsInAnOutput", 2,
                    [](FullConfiguration &f) { f.outputs[1].numSignals = 0; },
                    "outputSignalInfo[1].numSignals is 0; it must be 1 or more.\n"},
        RefusalCase{"StateTypeIdAbove8", 4,
                    [](FullConfiguration &f) { f.states.dataTypes = badStateTypes; },
                    "stateSignalInfo.dataTypes[1] is 9; it must be a type id from 0 to 8.\n"}),
    [](const testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// Configurations that meet every requirement start. One output name in a structure format
// logs its signals from the non-null pointers in order, one per signal, skipping nulls as the
// update does; the matrix layout appends the one output from its first pointer only.
TEST(DataLoggerAccepted, OneOutputTakesTheNonNullPointersInOrder) {
  sx_InitNonFinites();
  static const double p[2] = {1.5, 2.5};
  static const double q[1] = {-4.0};
  // The cases place the null at different positions: none, between the two signals, and before the
  // first. In the structure formats all of them have to log p as signal 0 and q as signal 1.
  const void *const onePerSignal[2] = {p, q};
  const void *const interleaved[3] = {p, nullptr, q};
  const void *const afterANull[3] = {nullptr, p, q};
  const void *const firstOnly[2] = {p, nullptr};
  // For the matrix layout, where one pointer supplies the whole row: p holds both columns and the
  // null after it must not be reached.
  const struct {
    int32_t format;
    const void *const *pointers;
  } cases[] = {{4, onePerSignal}, {2, onePerSignal}, {4, interleaved},
               {2, interleaved},  {4, afterANull},   {0, firstOnly}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format);
    FullConfiguration full(c.format);
    logOneOutputOfTwoSignals(full);
    // Labels, titles and plot styles were set up for the single signal of ya. They are optional,
    // so they are dropped here and not extended to two entries.
    full.outputs[0].labels = nullptr;
    full.outputs[0].titles = nullptr;
    full.outputs[0].plotStyles = nullptr;
    full.config.outputSignalPtrs = c.pointers;
    const char *status = "untouched";
    testing::internal::CaptureStderr();
    const char *result = full.begin(&status);
    EXPECT_EQ(support::capturedStderr(), "");
    EXPECT_EQ(result, nullptr);
    DataLogger *logger = full.config.dataLogger;
    // The checks above do not end the test, so the remaining cases still run after one that was
    // refused.
    if (logger == nullptr) continue; // refused: nothing to update
    ASSERT_EQ(logger->numOutputLogVars, 1);
    full.setStep(0);
    double time = 0.0;
    ASSERT_EQ(sx_UpdateLogs(&full.config, &time), nullptr);
    if (c.format == 0) {
      auto *y = static_cast<const LogVariable *>(logger->outputLogVars[0]);
      EXPECT_EQ(y->entry.nCols, 2);
      // Both columns come from p, whose two elements are adjacent: the pair of one-wide signals is
      // copied as one row of two.
      EXPECT_EQ(rowOf<double>(y, 0), (std::vector<double>{1.5, 2.5}));
    } else {
      auto *y = static_cast<const StructLogVariable *>(logger->outputLogVars[0]);
      EXPECT_EQ(rowOf<double>(valuesOf(y, 0), 0), (std::vector<double>{1.5}));
      // Finding q here proves that the null entry was skipped and not counted as the second
      // signal.
      EXPECT_EQ(rowOf<double>(valuesOf(y, 1), 0), (std::vector<double>{-4.0}));
    }
    releaseLogger(full.config);
  }
}

// Configurations that nothing in their use would crash on or write wrongly start and log as
// described, however unusual.
struct AcceptedCase {
  // The counterpart of RefusalCase: adapt changes the configuration before the start, and check
  // looks at the logger.
  const char *name;
  int32_t format;
  std::function<void(FullConfiguration &)> adapt;
  std::function<void(const DataLogger &)> check; // after the update of step 0
};

void PrintTo(const AcceptedCase &c, std::ostream *out) {
  *out << c.name;
}

class DataLoggerAcceptedCases : public testing::TestWithParam<AcceptedCase> {
protected:
  void SetUp() override { sx_InitNonFinites(); }
};

// A start that goes through must also be silent, so the captured stderr has to be empty and the
// status null. The check runs before the release, while the variables it reads still exist.
TEST_P(DataLoggerAcceptedCases, StartAndLog) {
  const AcceptedCase &c = GetParam();
  FullConfiguration full(c.format);
  c.adapt(full);
  const char *status = "untouched";
  testing::internal::CaptureStderr();
  const char *result = full.begin(&status);
  EXPECT_EQ(support::capturedStderr(), "");
  ASSERT_EQ(result, nullptr);
  EXPECT_EQ(status, nullptr);
  full.setStep(0);
  double time = 0.0;
  ASSERT_EQ(sx_UpdateLogs(&full.config, &time), nullptr);
  c.check(*full.config.dataLogger);
  releaseLogger(full.config);
}

const int32_t noDimensions[1] = {0};

INSTANTIATE_TEST_SUITE_P(
    DataLogger, DataLoggerAcceptedCases,
    testing::Values(
        // The matrix layout never reads the variable-size flags: the signals are logged whole.
        AcceptedCase{"VariableSizeFlagsInTheMatrixLayout", 0,
                     [](FullConfiguration &f) {
                       // Marks the second state as variable-size, which is refused in a structure
                       // format. The sizes of yc are set to null next, so reading them would not
                       // go unnoticed.
                       f.stateSignals.variableSizes({0, 1});
                       f.outputs[1].dimValuePtrs = nullptr;
                       f.outputs[1].dimValueSizes = nullptr;
                     },
                     [](const DataLogger &logger) {
                       auto *xs = static_cast<const LogVariable *>(logger.stateLogVar);
                       EXPECT_EQ(rowOf<double>(xs, 0), stateRow(0));
                       auto *yc = static_cast<const LogVariable *>(logger.outputLogVars[1]);
                       EXPECT_EQ(yc->valueDimensions, nullptr);
                       EXPECT_EQ(rowOf<int16_t>(yc, 0), (std::vector<int16_t>{1, 2, 3}));
                     }},
        // A structure of no signals is written with an empty signals array.
        AcceptedCase{"StructureStatesWithoutSignals", 4,
                     [](FullConfiguration &f) { f.states.numSignals = 0; },
                     [](const DataLogger &logger) {
                       // State and final state share one description, so both structures have to
                       // come out without signals, and the list head is null in that case.
                       for (const void *states : {logger.stateLogVar, logger.finalStateLogVar}) {
                         auto *svar = static_cast<const StructLogVariable *>(states);
                         EXPECT_EQ(svar->signals.numSignals, 0);
                         EXPECT_EQ(svar->signals.values, nullptr);
                       }
                     }},
        // A sample of no dimensions: the row is still its width of elements.
        AcceptedCase{"StateOfNoDimensions", 0,
                     [](FullConfiguration &f) {
                       // Reducing the count to one drops x2, so the row has just the two columns
                       // of x1.
                       f.states.numSignals = 1;
                       f.states.numDims = noDimensions;
                     },
                     [](const DataLogger &logger) {
                       auto *xs = static_cast<const LogVariable *>(logger.stateLogVar);
                       // The number of columns comes from the width and not from the dimensions,
                       // so it stays 2 even though no dimension is recorded.
                       EXPECT_EQ(xs->entry.nDims, 0);
                       EXPECT_EQ(xs->entry.nCols, 2);
                       EXPECT_EQ(rowOf<double>(xs, 0), (std::vector<double>{1.0, 2.0}));
                     }}),
    [](const testing::TestParamInfo<AcceptedCase> &info) { return info.param.name; });

} // namespace
