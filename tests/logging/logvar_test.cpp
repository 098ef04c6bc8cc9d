// Log variables: buffer sizing with its notices and refusals, names, the records built by
// creation, refused configurations, every failed allocation of creation, and release.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "numeric/nonfinite.h"
#include "support/messages.h"

namespace {
// An infinite final time describes an open run, one whose length is not known when the variable is
// created.
constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN compares false with everything, itself included, so a NaN start or final time cannot be
// sorted out by a simple "less than" test. The sizing cases expect such a run to be treated as
// open.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Arguments of one creation; the defaults describe a known run of 0 to 10 with step 2.
struct Request {
  const char *name = "tout";
  double startTime = 0.0;
  double finalTime = 10.0;
  double stepSize = 2.0;
  // Special values of the sample time: -1 and 0 fall back to the base step, and -2 to the final
  // time. With the defaults, -1 gives 6 rows (0, 2, 4, 6, 8, 10) while -2 gives 2 rows (0 and 10).
  double sampleTime = -1.0;
  BuiltInTypeId dataType = BUILTIN_DOUBLE;
  // Null selects the default conversion, in which the logged and the stored type are both the data
  // type and nothing is converted.
  const TypeConversion *conversion = nullptr;
  int32_t complex = 0;
  int32_t frameData = 0;
  int32_t nCols = 1;
  int32_t nDims = 2;
  int32_t dims[3] = {1, 1, 0};
  // 0 builds no companion, 1 a bare companion without a buffer, and a value above 1 a full one
  // with a column per dimension.
  int32_t logValueDimensions = 0;
  // For a full companion the variable keeps this pointer and the one to the widths instead of
  // copying the arrays, so both must live as long as the variable uses them.
  const void *const *dimValuePtrs = nullptr;
  const int32_t *dimValueSizes = nullptr;
  // 0 means no limit. A positive value fixes the buffer at that many rows when the estimate is
  // larger or there is no estimate.
  int32_t maxRows = 0;
  int32_t decimation = 1;
  // Decides the name and the owner. When 1, the name modifier is applied and the variable is
  // linked into the logger's list, which TearDown releases. When 0, the name stays as passed and
  // the test must release the variable itself.
  int32_t inLoggerList = 0;
};

// What one creation returned, what it stored through the status pointer, and what it printed to
// each stream. A null status means that creation did not write one.
struct Outcome {
  LogVariable *var;
  const char *status;
  std::string out, err;
};

using support::creationDetails;
using support::defaultBufferNotice;
using support::tooBigAdvice;

// The first line printed when the heap refuses the block for the real data. A buffer refused by
// the size limit starts with tooBigAdvice instead, so the two failures can be told apart although
// they return the same status.
const std::string circularBufferError = "*** Error allocating memory for the circular buffer\n";

// Gives each test its own logger and configuration, with "sx_" as name modifier. Variables on the
// logger's list are released in TearDown, so a test that frees the list itself must also set
// logVarList to null, or the chain would be freed twice.
class LogVarTest : public testing::Test {
protected:
  DataLogger logger{};
  LoggingConfig config{};

  void SetUp() override {
    sx_InitNonFinites();
    config.dataLogger = &logger;
    config.namePrefix = "sx_";
    config.decimation = 1;
  }
  // A null list is accepted here, which is the state left by tests that keep their variables off
  // the list or have already emptied it.
  void TearDown() override { sx_FreeLogVarChain(logger.logVarList); }

  // Runs one creation with both output streams captured. Both captures end before it returns,
  // because gtest allows one capture per stream at a time and the tests call this in loops.
  Outcome create(const Request &r) {
    // The status starts as null so that a later null check proves that a successful creation left
    // it alone.
    Outcome outcome{nullptr, nullptr, {}, {}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    outcome.var = sx_NewLogVariable(
        &config, r.startTime, r.finalTime, r.stepSize, &outcome.status, r.name, r.dataType,
        r.conversion, r.complex, r.frameData, r.nCols, r.nDims, r.dims, r.logValueDimensions,
        r.dimValuePtrs, r.dimValueSizes, r.maxRows, r.decimation, r.sampleTime, r.inLoggerList);
    std::fflush(stdout);
    std::fflush(stderr);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
  }
};

// One sizing case; the defaults describe a known run of 0 to 10 with step 2 that is created.
struct SizingCase {
  const char *what;
  double startTime = 0.0, finalTime = 10.0, stepSize = 2.0, sampleTime = -1.0;
  BuiltInTypeId dataType = BUILTIN_DOUBLE;
  int32_t frameSize = 0; // 0: no frame data
  int32_t nCols = 1, maxRows = 0, decimation = 1;
  // Requests are counted from the moment the failure is set. Request 1 of a creation is the record
  // and request 2 the real data buffer, so 2 lets the record through and refuses the buffer.
  uint64_t failRequest = 0; // heap request to refuse, 0 for none
  bool created = true;
  // For growable, 1 means that the row count is an estimate which appending may exceed, and 0 that
  // the buffer stays at nRows.
  int32_t nRows = 0, growable = 0, defaultBufferUsed = 0;
  std::string out = {}, err = {};
};

// The rows expected of a known run are its steps, with a partial one counted as whole, plus one,
// times the frame size, divided by the decimation and rounded up. Sample time 3 over 0 to 10 gives
// 3.33 steps, so 4 + 1 = 5 rows. Frames of 3 with decimation 4 give 6 x 3 / 4 = 4.5, so 5 rows. An
// open run without a row limit gets 1024 rows and a notice, and does not grow.
TEST_F(LogVarTest, RowCountsNoticesAndTheMemoryLimit) {
  // A row limit clears growable only where it decides the size: 100 against an estimate of 251
  // does, while 300 or a limit equal to the estimate does not. The memory cases surround the limit
  // of 2^32 - 1 bytes, which is itself refused: 65537 x 65535 x 1 is exactly 4294967295 and fails,
  // while 536870911 x 8 = 4294967288 and 2147483647 x 2 = 4294967294 pass.
  const SizingCase cases[] = {
      {.what = "the model's run",
       .finalTime = 0.025,
       .stepSize = 0.0001,
       .sampleTime = 0.0001,
       .nRows = 251,
       .growable = 1},
      {.what = "sample time 2", .stepSize = 0.5, .sampleTime = 2.0, .nRows = 6, .growable = 1},
      {.what = "sample time 3: partial last step",
       .stepSize = 0.5,
       .sampleTime = 3.0,
       .nRows = 5,
       .growable = 1},
      {.what = "decimation 4: 1.5 rounded up",
       .stepSize = 0.5,
       .sampleTime = 2.0,
       .decimation = 4,
       .nRows = 2,
       .growable = 1},
      {.what = "sample time -1: base step", .nRows = 6, .growable = 1},
      {.what = "sample time 0: base step", .sampleTime = 0.0, .nRows = 6, .growable = 1},
      {.what = "sample time -2: final time", .sampleTime = -2.0, .nRows = 2, .growable = 1},
      {.what = "later start", .startTime = 4.0, .nRows = 4, .growable = 1},
      {.what = "frames of 3, 6 points", .frameSize = 3, .nCols = 4, .nRows = 18, .growable = 1},
      {.what = "frames, decimation 4: 4.5 up",
       .frameSize = 3,
       .nCols = 4,
       .decimation = 4,
       .nRows = 5,
       .growable = 1},
      {.what = "maxRows below the estimate",
       .finalTime = 0.025,
       .stepSize = 0.0001,
       .maxRows = 100,
       .nRows = 100},
      {.what = "maxRows above the estimate",
       .finalTime = 0.025,
       .stepSize = 0.0001,
       .maxRows = 300,
       .nRows = 251,
       .growable = 1},
      {.what = "maxRows equal to the estimate", .maxRows = 6, .nRows = 6, .growable = 1},
      {.what = "known run, step 0", .stepSize = 0.0, .nRows = 1, .growable = 1},
      {.what = "known run, step 0, maxRows 5", .stepSize = 0.0, .maxRows = 5, .nRows = 5},
      {.what = "empty run", .startTime = 3.0, .finalTime = 3.0, .nRows = 1, .growable = 1},
      {.what = "empty run, frames of 3",
       .startTime = 3.0,
       .finalTime = 3.0,
       .frameSize = 3,
       .nCols = 2,
       .nRows = 3,
       .growable = 1},
      {.what = "empty run, frames of 3, maxRows 2",
       .startTime = 3.0,
       .finalTime = 3.0,
       .frameSize = 3,
       .nCols = 2,
       .maxRows = 2,
       .nRows = 2},
      {.what = "open run: infinity",
       .finalTime = infinity,
       .stepSize = 0.01,
       .nRows = 1024,
       .defaultBufferUsed = 1,
       .out = defaultBufferNotice("tout", 1024)},
      {.what = "open run: final before start",
       .finalTime = -1.0,
       .stepSize = 0.01,
       .nRows = 1024,
       .defaultBufferUsed = 1,
       .out = defaultBufferNotice("tout", 1024)},
      {.what = "open run: NaN final time",
       .finalTime = nan,
       .stepSize = 0.01,
       .nRows = 1024,
       .defaultBufferUsed = 1,
       .out = defaultBufferNotice("tout", 1024)},
      {.what = "open run: NaN start time",
       .startTime = nan,
       .stepSize = 0.01,
       .nRows = 1024,
       .defaultBufferUsed = 1,
       .out = defaultBufferNotice("tout", 1024)},
      {.what = "open run, maxRows 50",
       .finalTime = infinity,
       .stepSize = 0.01,
       .maxRows = 50,
       .nRows = 50},
      {.what = "open run, step 0",
       .finalTime = infinity,
       .stepSize = 0.0,
       .nRows = 1,
       .growable = 1},
      {.what = "open run, step 0, maxRows 7",
       .finalTime = infinity,
       .stepSize = 0.0,
       .maxRows = 7,
       .nRows = 7},
      // A negative sample time expects no rows: the buffer starts empty and grows.
      {.what = "negative sample time", .sampleTime = -3.0, .growable = 1},
      {.what = "no columns", .nCols = 0, .nRows = 6, .growable = 1},
      // 10^10 + 1 points are capped at 2147483647 rows.
      {.what = "cap, doubles",
       .finalTime = 1e10,
       .stepSize = 1.0,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 2147483647, 1, 8, "Bytes Required ")},
      {.what = "cap, int32",
       .finalTime = 1e10,
       .stepSize = 1.0,
       .dataType = BUILTIN_INT32,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 2147483647, 1, 4, "Bytes Required ")},
      {.what = "cap, single",
       .finalTime = 1e10,
       .stepSize = 1.0,
       .dataType = BUILTIN_SINGLE,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 2147483647, 1, 4, "Bytes Required ")},
      // These pass the limit; the heap refuses the buffer so that nothing large is taken.
      {.what = "cap, uint8 passes",
       .finalTime = 1e10,
       .stepSize = 1.0,
       .dataType = BUILTIN_UINT8,
       .failRequest = 2,
       .created = false,
       .err = circularBufferError + creationDetails("tout", 2147483647, 1, 1)},
      {.what = "cap, int16 passes",
       .finalTime = 1e10,
       .stepSize = 1.0,
       .dataType = BUILTIN_INT16,
       .failRequest = 2,
       .created = false,
       .err = circularBufferError + creationDetails("tout", 2147483647, 1, 2)},
      {.what = "NaN sample time: cap",
       .stepSize = 1.0,
       .sampleTime = nan,
       .dataType = BUILTIN_BOOLEAN,
       .failRequest = 2,
       .created = false,
       .err = circularBufferError + creationDetails("tout", 2147483647, 1, 1)},
      {.what = "536870912 doubles",
       .finalTime = 536870911.0,
       .stepSize = 1.0,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 536870912, 1, 8, "Bytes Required ")},
      {.what = "536870911 doubles pass",
       .finalTime = 536870910.0,
       .stepSize = 1.0,
       .failRequest = 2,
       .created = false,
       .err = circularBufferError + creationDetails("tout", 536870911, 1, 8)},
      {.what = "exactly 2^32 - 1 bytes",
       .finalTime = 65536.0,
       .stepSize = 1.0,
       .dataType = BUILTIN_UINT8,
       .nCols = 65535,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 65537, 65535, 1, "Bytes Required ")},
      {.what = "open run, maxRows at the cap",
       .finalTime = infinity,
       .stepSize = 0.01,
       .maxRows = 2147483647,
       .created = false,
       .err = tooBigAdvice("tout") + creationDetails("tout", 2147483647, 1, 8, "Bytes Required ")},
  };
  for (const SizingCase &c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.startTime = c.startTime;
    r.finalTime = c.finalTime;
    r.stepSize = c.stepSize;
    r.sampleTime = c.sampleTime;
    r.dataType = c.dataType;
    r.nCols = c.nCols;
    // Frame data takes its column count from the second dimension and ignores nCols, so both are
    // set to the same value and one expected count serves both kinds of case.
    r.dims[1] = c.nCols;
    // The first dimension is the number of rows in a frame. Without frames it keeps its default of
    // 1.
    if (c.frameSize > 0) {
      r.frameData = 1;
      r.dims[0] = c.frameSize;
    }
    r.maxRows = c.maxRows;
    r.decimation = c.decimation;
    r.inLoggerList = 1; // messages name the variable as passed in, without the modifier
    if (c.failRequest) sx_HeapFailRequest(c.failRequest, 0);
    Outcome outcome = create(r);
    // Clears the planned failure even when creation never reached that request. Otherwise it could
    // strike an allocation of the next case.
    sx_HeapFailRequest(0, 0);
    EXPECT_EQ(outcome.out, c.out);
    // Compared for created variables too. Their expected error text is empty, so a stray message
    // fails the case.
    EXPECT_EQ(outcome.err, c.err);
    // A refusal must return no variable, so there is nothing to release and the remaining checks
    // are skipped.
    if (!c.created) {
      EXPECT_EQ(outcome.var, nullptr);
      EXPECT_STREQ(outcome.status, "Memory allocation error");
      continue;
    }
    ASSERT_NE(outcome.var, nullptr);
    EXPECT_EQ(outcome.status, nullptr);
    EXPECT_EQ(outcome.var->entry.nRows, c.nRows);
    EXPECT_EQ(outcome.var->growable, c.growable);
    EXPECT_EQ(outcome.var->defaultBufferUsed, c.defaultBufferUsed);
    EXPECT_EQ(outcome.var->entry.nCols, c.nCols);
    // Holds for the cases without rows or without columns as well: a buffer of zero bytes still
    // yields a pointer that is not null.
    EXPECT_NE(outcome.var->entry.realData, nullptr);
    // The record carries the modified name, while the messages compared above use the name as the
    // caller passed it.
    EXPECT_STREQ(outcome.var->entry.varName, "sx_tout");
    sx_FreeLogVarChain(logger.logVarList);
    // The list head still points at the freed variable. It must be cleared before the next case
    // links a new one and before TearDown walks the list.
    logger.logVarList = nullptr;
  }
}

// A frame size of 0 turns the 6 points into 6 x 0 = 0 rows. Creation must still succeed, with
// buffers that are not null for both the data and the companion.
TEST_F(LogVarTest, FramesOfNoRows) {
  Request r;
  r.frameData = 1;
  r.dims[0] = 0;
  r.dims[1] = 3;
  r.logValueDimensions = 2;
  // The size pointers are null on purpose: creation has to store them without reading through
  // them, as the sizes are not needed until a row is logged.
  const void *sizePtrs[2] = {nullptr, nullptr};
  const int32_t sizeWidths[2] = {4, 4};
  r.dimValuePtrs = sizePtrs;
  r.dimValueSizes = sizeWidths;
  Outcome outcome = create(r);
  ASSERT_NE(outcome.var, nullptr);
  EXPECT_EQ(outcome.var->entry.nRows, 0);
  EXPECT_EQ(outcome.var->entry.frameSize, 0);
  EXPECT_NE(outcome.var->entry.realData, nullptr);
  EXPECT_NE(outcome.var->valueDimensions->data, nullptr);
  EXPECT_EQ(outcome.var->valueDimensions->nRows, 0);
  sx_FreeLogVarChain(outcome.var);
}

// A null modifier is a case of its own, so this field is a plain pointer and not a string.
struct NameCase {
  const char *modifier;
  std::string name;
  int32_t inLoggerList;
  std::string expected;
};

// A modifier starting with an underscore goes behind the name, another one in front. Null, an
// empty text and exactly "none" add nothing, while "None" is an ordinary prefix. The result is cut
// at 63 characters: "sx_" leaves room for 60 characters of a name, and a name of 62 leaves room
// for just the "_" of "_sx".
TEST_F(LogVarTest, NamesWithTheModifier) {
  const std::string long70(70, 'a');
  std::string name62;
  // The letters run through the alphabet, so a name that is shifted or cut in the wrong place
  // differs from the expected one. A row of equal letters would show only a wrong length.
  for (int i = 0; i < 62; ++i)
    name62 += static_cast<char>('A' + i % 26);
  const NameCase cases[] = {
      {"sx_", "tout", 1, "sx_tout"},
      {"_sx", "tout", 1, "tout_sx"},
      {"none", "tout", 1, "tout"},
      {"None", "tout", 1, "Nonetout"},
      {nullptr, "tout", 1, "tout"},
      {"", "tout", 1, "tout"},
      {"sx_", "tout", 0, "tout"},
      {"_sx", "tout", 0, "tout"},
      {"sx_", "", 1, "sx_"},
      {nullptr, long70, 1, long70.substr(0, 63)},
      {"sx_", long70, 0, long70.substr(0, 63)},
      {"sx_", name62, 1, "sx_" + name62.substr(0, 60)},
      {"_sx", name62, 1, name62 + "_"},
      {"_sx", long70, 1, long70.substr(0, 63)},
      {long70.c_str(), "tout", 1, long70.substr(0, 63)},
  };
  for (const NameCase &c : cases) {
    // A null pointer must not be handed to std::string, so the trace shows a placeholder text for
    // it.
    SCOPED_TRACE(std::string(c.modifier ? c.modifier : "(null)") + " " + c.name + " " +
                 std::to_string(c.inLoggerList));
    config.namePrefix = c.modifier;
    // Zero-filled up to its full size. Comparing the whole array with memcmp therefore requires
    // zeros from the end of the name to the end of the buffer, not merely equal text. An expected
    // name must be shorter than the array to leave a terminator.
    char expected[VAR_NAME_SIZE] = {};
    std::memcpy(expected, c.expected.data(), c.expected.size());

    // The function applies the modifier unconditionally; it is creation that leaves it out for
    // variables off the list. Cases with flag 0 would thus expect a different name from the direct
    // call.
    if (c.inLoggerList) {
      char destination[VAR_NAME_SIZE];
      // Filled with a letter so that a byte the function fails to write shows up in the
      // comparison.
      std::memset(destination, 'X', sizeof destination);
      sx_ApplyNameModifier(&config, c.name.c_str(), destination);
      // On failure the text is printed with a bounded length, because a faulty result may have no
      // terminator.
      EXPECT_EQ(std::memcmp(destination, expected, VAR_NAME_SIZE), 0)
          << std::string(destination, strnlen(destination, VAR_NAME_SIZE));
    }
    Request r;
    r.name = c.name.c_str();
    r.inLoggerList = c.inLoggerList;
    Outcome outcome = create(r);
    ASSERT_NE(outcome.var, nullptr);
    EXPECT_EQ(std::memcmp(outcome.var->entry.varName, expected, VAR_NAME_SIZE), 0)
        << outcome.var->entry.varName;
    // Variables on the list stay linked until TearDown. The others have no owner but this test.
    if (!c.inLoggerList) sx_FreeLogVarChain(outcome.var);
  }
}

// Without a configuration the name is copied unchanged, and a null name counts as an empty one, so
// just the prefix remains. The fill also makes the string comparison depend on a terminator being
// written.
TEST_F(LogVarTest, NameModifierWithoutAConfigurationOrName) {
  char destination[VAR_NAME_SIZE];
  std::memset(destination, 'X', sizeof destination);
  sx_ApplyNameModifier(nullptr, "tout", destination);
  EXPECT_STREQ(destination, "tout");
  sx_ApplyNameModifier(&config, nullptr, destination);
  EXPECT_STREQ(destination, "sx_");
}

// Checks the record field by field for a real variable without frames, conversion or companion. It
// is kept off the logger's list, so its name has no prefix and its next pointer is null.
TEST_F(LogVarTest, RecordOfAPlainVariable) {
  Request r;
  r.dataType = BUILTIN_INT16;
  r.nCols = 3;
  r.dims[0] = 1;
  r.dims[1] = 3;
  r.decimation = 2;
  Outcome outcome = create(r);
  LogVariable *var = outcome.var;
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(outcome.out + outcome.err, "");
  EXPECT_STREQ(var->entry.varName, "tout");
  EXPECT_EQ(var->entry.nRows, 3); // 6 points, decimation 2
  EXPECT_EQ(var->entry.nCols, 3);
  EXPECT_EQ(var->entry.nDims, 2);
  // One or two dimensions fit in the array inside the record, so dims points into the record
  // itself and no separate block is taken. Copying such a record by its bytes would leave dims
  // pointing into the old one.
  EXPECT_EQ(var->entry.dims, var->entry.dimsStore);
  EXPECT_EQ(var->entry.dims[0], 1);
  EXPECT_EQ(var->entry.dims[1], 3);
  EXPECT_NE(var->entry.realData, nullptr);
  EXPECT_EQ(var->entry.imagData, nullptr);
  EXPECT_EQ(var->entry.dataType, BUILTIN_INT16);
  EXPECT_EQ(var->entry.elementSize, 2u);
  EXPECT_EQ(var->entry.conversion.needsConversion, 0);
  EXPECT_EQ(var->entry.conversion.loggedTypeId, BUILTIN_INT16);
  EXPECT_EQ(var->entry.conversion.storedTypeId, BUILTIN_INT16);
  EXPECT_EQ(var->entry.conversion.slope, 1.0);
  EXPECT_EQ(var->entry.arrayClass, 10);
  EXPECT_EQ(var->entry.logicalFlag, 0);
  EXPECT_EQ(var->entry.complexFlag, 0);
  EXPECT_EQ(var->entry.frameData, 0);
  EXPECT_EQ(var->entry.frameSize, 1);
  EXPECT_EQ(var->valueDimensions, nullptr);
  EXPECT_EQ(var->rowIdx, 0);
  EXPECT_EQ(var->wrapCount, 0);
  EXPECT_EQ(var->rowsLogged, 0);
  EXPECT_EQ(var->decimation, 2);
  // The hit counter starts at -1, not 0, unlike the row index and the other counters.
  EXPECT_EQ(var->hitCount, -1);
  EXPECT_EQ(var->dimIndex, nullptr);
  EXPECT_EQ(var->strides, nullptr);
  EXPECT_EQ(var->currentStrides, nullptr);
  EXPECT_EQ(var->next, nullptr);
  // Every element of the buffer can be written.
  std::memset(var->entry.realData, 0xFF, 3 * 3 * 2);
  sx_FreeLogVarChain(var);
}

// Two creations that differ from the plain record: a boolean, which sets the logical flag, and a
// complex single of three dimensions with its own conversion, which sets the complex flag and
// takes further blocks.
TEST_F(LogVarTest, BooleanComplexAndOwnedDimensions) {
  Request boolean;
  boolean.dataType = BUILTIN_BOOLEAN;
  Outcome b = create(boolean);
  ASSERT_NE(b.var, nullptr);
  EXPECT_EQ(b.var->entry.logicalFlag, 512);
  EXPECT_EQ(b.var->entry.arrayClass, 9);
  EXPECT_EQ(b.var->entry.elementSize, 1u);
  sx_FreeLogVarChain(b.var);

  Request complex;
  complex.dataType = BUILTIN_SINGLE;
  complex.complex = 1;
  // The product of the three dimensions, 2 x 3 x 4 = 24: one row holds the flattened array.
  complex.nCols = 24;
  complex.nDims = 3;
  complex.dims[0] = 2;
  complex.dims[1] = 3;
  complex.dims[2] = 4;
  // Slope, exponent and bias differ from the values of an unconverted variable, so the checks
  // below fail if creation falls back to the default conversion.
  const TypeConversion conversion = {.needsConversion = 1,
                                     .loggedTypeId = BUILTIN_SINGLE,
                                     .storedTypeId = BUILTIN_INT32,
                                     .chunkBits = 0,
                                     .chunkCount = 0,
                                     .isSigned = 1,
                                     .slope = 0.5,
                                     .exponent = 2,
                                     .bias = -1.0};
  complex.conversion = &conversion;
  Outcome c = create(complex);
  ASSERT_NE(c.var, nullptr);
  EXPECT_EQ(c.var->entry.complexFlag, 2048);
  EXPECT_EQ(c.var->entry.logicalFlag, 0);
  EXPECT_EQ(c.var->entry.arrayClass, 7);
  ASSERT_NE(c.var->entry.imagData, nullptr);
  EXPECT_NE(c.var->entry.imagData, c.var->entry.realData);
  // Writes the whole imaginary part: 6 rows of 24 elements of 4 bytes, 576 bytes. A buffer shared
  // with the real part is ruled out by the check before.
  std::memset(c.var->entry.imagData, 0xFF, 6 * 24 * 4);
  EXPECT_EQ(c.var->entry.nDims, 3);
  // Three dimensions no longer fit in the record, so they take a block of their own, which release
  // has to free.
  EXPECT_NE(c.var->entry.dims, c.var->entry.dimsStore);
  EXPECT_EQ(c.var->entry.dims[0], 2);
  EXPECT_EQ(c.var->entry.dims[1], 3);
  EXPECT_EQ(c.var->entry.dims[2], 4);
  EXPECT_EQ(c.var->entry.conversion.storedTypeId, BUILTIN_INT32);
  EXPECT_EQ(c.var->entry.conversion.slope, 0.5);
  EXPECT_EQ(c.var->entry.conversion.exponent, 2);
  EXPECT_EQ(c.var->entry.conversion.bias, -1.0);
  sx_FreeLogVarChain(c.var);
}

// The frame dimension moves out of the dimension list. Of 3 x 4, the 3 becomes the frame size and
// multiplies the 6 points to 18 rows, and the 4 remains as the single dimension and the column
// count.
TEST_F(LogVarTest, FrameDataHasOneDimension) {
  Request r;
  r.frameData = 1;
  r.nCols = 99; // ignored: frames take their columns from the second dimension
  r.dims[0] = 3;
  r.dims[1] = 4;
  Outcome outcome = create(r);
  ASSERT_NE(outcome.var, nullptr);
  EXPECT_EQ(outcome.var->entry.nRows, 18);
  EXPECT_EQ(outcome.var->entry.nCols, 4);
  EXPECT_EQ(outcome.var->entry.nDims, 1);
  EXPECT_EQ(outcome.var->entry.dims, outcome.var->entry.dimsStore);
  EXPECT_EQ(outcome.var->entry.dims[0], 4);
  EXPECT_EQ(outcome.var->entry.frameData, 1);
  EXPECT_EQ(outcome.var->entry.frameSize, 3);
  sx_FreeLogVarChain(outcome.var);
}

// This entry point has no conversion argument and must build the same default as a null conversion
// in the general one.
TEST_F(LogVarTest, PlainCreationUsesTheDefaultConversion) {
  const int32_t dims[2] = {1, 2};
  const char *status = nullptr;
  LogVariable *var = sx_NewPlainLogVariable(&config, 0.0, 10.0, 2.0, &status, "y", BUILTIN_UINT32,
                                            0, 0, 2, 2, dims, 0, nullptr, nullptr, 0, 1, -1.0, 0);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(var->entry.conversion.needsConversion, 0);
  EXPECT_EQ(var->entry.conversion.loggedTypeId, BUILTIN_UINT32);
  EXPECT_EQ(var->entry.conversion.storedTypeId, BUILTIN_UINT32);
  EXPECT_EQ(var->entry.conversion.slope, 1.0);
  EXPECT_EQ(var->entry.nRows, 6);
  EXPECT_EQ(var->entry.arrayClass, 13);
  sx_FreeLogVarChain(var);
}

// The companion records the current size of each dimension next to each logged row. The bare form
// is a named record without storage; the full form has a buffer and brings three scratch arrays
// with it.
TEST_F(LogVarTest, Companions) {
  // The current sizes have different widths, 1, 2 and 4 bytes, and the width array has to match
  // them entry by entry.
  const uint8_t rowsNow = 1;
  const uint16_t colsNow = 2;
  const uint32_t pagesNow = 3;
  const void *sizePtrs[3] = {&rowsNow, &colsNow, &pagesNow};
  const int32_t sizeWidths[3] = {1, 2, 4};
  // The rest of the array is zero, so comparing all its bytes also checks the padding behind the
  // name.
  char companionName[VAR_NAME_SIZE] = "valueDimensions";

  Request bare;
  bare.logValueDimensions = 1;
  // Size pointers are passed here as well, to show that a bare companion does not keep them.
  bare.dimValuePtrs = sizePtrs;
  bare.dimValueSizes = sizeWidths;
  Outcome b = create(bare);
  ASSERT_NE(b.var, nullptr);
  ASSERT_NE(b.var->valueDimensions, nullptr);
  EXPECT_EQ(std::memcmp(b.var->valueDimensions->varName, companionName, VAR_NAME_SIZE), 0);
  EXPECT_EQ(b.var->valueDimensions->nRows, 0);
  EXPECT_EQ(b.var->valueDimensions->nCols, 0);
  EXPECT_EQ(b.var->valueDimensions->dimValuePtrs, nullptr);
  EXPECT_EQ(b.var->valueDimensions->dimValueSizes, nullptr);
  EXPECT_EQ(b.var->valueDimensions->data, nullptr);
  EXPECT_EQ(b.var->dimIndex, nullptr);
  EXPECT_EQ(b.var->strides, nullptr);
  EXPECT_EQ(b.var->currentStrides, nullptr);
  sx_FreeLogVarChain(b.var);

  struct FullCase {
    const char *what;
    // The last two fields are expectations: the columns of the companion, and how many leading
    // entries of the size arrays it passes over. Frames of 2 x 3 skip one entry and keep one
    // column, as the frame size is not a dimension of a row.
    int32_t logValueDimensions, frameData, nDims, companionCols, skipped;
  } cases[] = {{"three dimensions", 2, 0, 3, 3, 0},
               {"any value above 1 is full", 7, 0, 3, 3, 0},
               {"frames skip the frame dimension", 2, 1, 2, 1, 1}};
  for (const FullCase &c : cases) {
    SCOPED_TRACE(c.what);
    Request full;
    full.logValueDimensions = c.logValueDimensions;
    full.frameData = c.frameData;
    full.nDims = c.nDims;
    full.dims[0] = 2;
    full.dims[1] = 3;
    full.dims[2] = 4;
    full.nCols = 24;
    full.dimValuePtrs = sizePtrs;
    full.dimValueSizes = sizeWidths;
    Outcome f = create(full);
    ASSERT_NE(f.var, nullptr);
    const ValueDimensionsLog *companion = f.var->valueDimensions;
    ASSERT_NE(companion, nullptr);
    EXPECT_EQ(std::memcmp(companion->varName, companionName, VAR_NAME_SIZE), 0);
    // One companion row belongs to each row of the variable: 6 without frames, 6 x 2 = 12 for the
    // frames of 2.
    EXPECT_EQ(companion->nRows, f.var->entry.nRows);
    EXPECT_EQ(companion->nCols, c.companionCols);
    // Pointer equality shows that the caller's arrays are referred to, moved on by the skipped
    // entry, and not copied.
    EXPECT_EQ(companion->dimValuePtrs, sizePtrs + c.skipped);
    EXPECT_EQ(companion->dimValueSizes, sizeWidths + c.skipped);
    ASSERT_NE(companion->data, nullptr);
    for (int32_t i = 0; i < companion->nRows * companion->nCols; ++i)
      companion->data[i] = 1.0;
    // The scratch arrays have one entry per dimension kept in the record, which for frame data is
    // a single one.
    int32_t scratchEntries = c.frameData ? 1 : c.nDims;
    ASSERT_TRUE(f.var->dimIndex && f.var->strides && f.var->currentStrides);
    for (int32_t i = 0; i < scratchEntries; ++i) {
      EXPECT_EQ(f.var->dimIndex[i], 0);
      EXPECT_EQ(f.var->strides[i], 0);
      EXPECT_EQ(f.var->currentStrides[i], 0);
    }
    sx_FreeLogVarChain(f.var);
  }
}

// New variables go to the end of the list, so walking it from the head meets them in the order of
// creation.
TEST_F(LogVarTest, LoggerListKeepsCreationOrder) {
  const char *names[] = {"a", "b", "c"};
  LogVariable *created[3];
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.name = names[i];
    r.inLoggerList = 1;
    created[i] = create(r).var;
    ASSERT_NE(created[i], nullptr);
  }
  Request kept; // a variable the caller keeps is not linked
  kept.name = "kept";
  LogVariable *own = create(kept).var;
  ASSERT_NE(own, nullptr);

  const LogVariable *var = logger.logVarList;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(var, created[i]);
    EXPECT_EQ(std::string(var->entry.varName), std::string("sx_") + names[i]);
    var = var->next;
  }
  // The list ends after three variables although a fourth was created, so the kept one was not
  // appended.
  EXPECT_EQ(var, nullptr);
  sx_FreeLogVarChain(own);
}

// Each case breaks one argument and expects a message with the offending value. The open run would
// print a notice once sizing began, so empty standard output together with an unchanged request
// count shows that the checks come before both sizing and allocation.
TEST_F(LogVarTest, InvalidConfigurationsAreRefusedBeforeAnyAllocation) {
  struct Case {
    const char *what;
    int32_t decimation, maxRows, nCols, nDims, frameData, inLoggerList;
    bool withoutLogger;
    std::string err;
    // Placed last with a default so that the cases about other arguments can leave it out.
    BuiltInTypeId dataType = BUILTIN_DOUBLE;
  } cases[] = {
      // A type the file cannot hold would cost the whole file when it is written.
      {"type id 9", 1, 0, 1, 2, 0, 1, false,
       "*** Invalid type id 9 for logging variable tout: it must be from 0 to 8\n", 9},
      {"negative type id", 1, 0, 1, 2, 0, 0, false,
       "*** Invalid type id -1 for logging variable tout: it must be from 0 to 8\n", -1},
      {"decimation 0", 0, 0, 1, 2, 0, 1, false,
       "*** Invalid decimation 0 for logging variable tout: it must be 1 or more\n"},
      {"negative decimation", -3, 0, 1, 2, 0, 1, false,
       "*** Invalid decimation -3 for logging variable tout: it must be 1 or more\n"},
      {"negative maxRows", 1, -1, 1, 2, 0, 1, false,
       "*** Invalid row limit -1 for logging variable tout: it must be 0 or more\n"},
      {"negative columns", 1, 0, -2, 2, 0, 0, false,
       "*** Invalid column count -2 for logging variable tout: it must be 0 or more\n"},
      {"negative dimension count", 1, 0, 1, -1, 0, 0, false,
       "*** Invalid dimension count -1 for logging variable tout: it must be 0 or more\n"},
      {"frames with one dimension", 1, 0, 1, 1, 1, 0, false,
       "*** Invalid dimension count 1 for logging variable tout: frame data needs 2 or more\n"},
      {"logger list without a logger", 1, 0, 1, 2, 0, 1, true,
       "*** Invalid logger list flag 1 for logging variable tout: the configuration has no "
       "data logger\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Request r;
    r.finalTime = infinity; // an open run would print the default-buffer notice
    r.stepSize = 0.01;
    r.decimation = c.decimation;
    r.maxRows = c.maxRows;
    r.nCols = c.nCols;
    r.nDims = c.nDims;
    r.frameData = c.frameData;
    r.inLoggerList = c.inLoggerList;
    r.dataType = c.dataType;
    config.dataLogger = c.withoutLogger ? nullptr : &logger;
    // The counter is read just before creation and compared afterwards, since earlier tests may
    // have made requests of their own.
    uint64_t requestsBefore = sx_HeapRequestCount();
    Outcome outcome = create(r);
    // Restored at once, because the next case may need the logger again.
    config.dataLogger = &logger;
    EXPECT_EQ(outcome.var, nullptr);
    // This status differs from the one for memory failures, so a caller can tell a wrong argument
    // from a lack of memory.
    EXPECT_STREQ(outcome.status, "Invalid logging configuration");
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(sx_HeapRequestCount(), requestsBefore);
    EXPECT_EQ(logger.logVarList, nullptr);
  }
}

// A complex variable of 2 x 3 x 4 elements with a full companion takes nine blocks; each
// failing allocation gives its own report, or none, and leaves nothing behind.
TEST_F(LogVarTest, EveryFailedAllocationOfCreation) {
  const uint32_t sizes[3] = {2, 3, 4};
  const void *sizePtrs[3] = {&sizes[0], &sizes[1], &sizes[2]};
  const int32_t sizeWidths[3] = {4, 4, 4};
  Request r;
  r.name = "signal";
  r.complex = 1;
  r.nCols = 24;
  r.nDims = 3;
  r.dims[0] = 2;
  r.dims[1] = 3;
  r.dims[2] = 4;
  r.logValueDimensions = 2;
  r.dimValuePtrs = sizePtrs;
  r.dimValueSizes = sizeWidths;
  r.inLoggerList = 1;
  // 6 rows of 24 doubles: 1152 bytes per part; the companion 6 x 3 doubles: 144 bytes.
  // The record, both parts, dims, the companion's record and buffer, dimIndex, strides and
  // currentStrides.
  const std::vector<std::string> expectedErr = support::creationFailures({.name = "signal",
                                                                          .nRows = 6,
                                                                          .nCols = 24,
                                                                          .complex = true,
                                                                          .nDims = 3,
                                                                          .companion = 2,
                                                                          .companionCols = 3});
  const uint64_t allocations = expectedErr.size();
  // Stops the test if the expected reports do not match the nine blocks, as the loop below uses
  // them by position.
  ASSERT_EQ(allocations, 9u);

  // A creation without failures first confirms the number of requests. If creation gains an
  // allocation, this check fails instead of the loop silently leaving the new one untested.
  uint64_t before = sx_HeapRequestCount();
  Outcome whole = create(r);
  ASSERT_NE(whole.var, nullptr);
  EXPECT_EQ(sx_HeapRequestCount() - before, allocations);
  sx_FreeLogVarChain(logger.logVarList);
  logger.logVarList = nullptr;

  // Taken after the complete variable is released, so it is the level that each failed creation
  // must return to.
  int64_t live = sx_HeapLiveBlocks();
  // Each allocation is refused in both modes of the heap's failure switch, and the report and the
  // clean-up must be the same in both.
  for (int32_t persistent = 0; persistent <= 1; ++persistent) {
    for (uint64_t n = 1; n <= allocations; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + (persistent ? ", persistent" : ""));
      sx_HeapFailRequest(n, persistent);
      Outcome outcome = create(r);
      sx_HeapFailRequest(0, 0);
      EXPECT_EQ(outcome.var, nullptr);
      EXPECT_STREQ(outcome.status, "Memory allocation error");
      EXPECT_EQ(outcome.out, "");
      // Requests are counted from 1 and the reports from 0, so failing request 2, the real part,
      // is compared with report 1.
      EXPECT_EQ(outcome.err, expectedErr[n - 1]);
      // Catches blocks taken before the failure and not given back. Failing request 9, for
      // instance, leaves eight earlier blocks to release.
      EXPECT_EQ(sx_HeapLiveBlocks(), live);
      // A variable that failed part way must not stay linked, or TearDown would walk into freed
      // memory.
      EXPECT_EQ(logger.logVarList, nullptr);
    }
  }
}

// Success does not reset an earlier text. A caller that reuses one status pointer must judge by
// the returned variable, or clear the pointer before each call.
TEST_F(LogVarTest, StatusIsLeftAloneOnSuccess) {
  const char *status = "earlier";
  const int32_t dims[2] = {1, 1};
  LogVariable *var =
      sx_NewLogVariable(&config, 0.0, 10.0, 2.0, &status, "t", BUILTIN_DOUBLE, nullptr, 0, 0, 1, 2,
                        dims, 0, nullptr, nullptr, 0, 1, -1.0, 0);
  ASSERT_NE(var, nullptr);
  EXPECT_STREQ(status, "earlier");
  sx_FreeLogVarChain(var);
}

TEST_F(LogVarTest, ReleasingAChain) {
  // Releasing an empty chain does nothing, so callers need no check of their own.
  sx_FreeLogVarChain(nullptr);
  const uint32_t size = 1;
  const void *sizePtrs[3] = {&size, &size, &size};
  const int32_t sizeWidths[3] = {4, 4, 4};
  // The baseline for the whole chain: after release the number of live blocks has to be exactly
  // this again.
  int64_t live = sx_HeapLiveBlocks();
  for (int i = 0; i < 3; ++i) {
    Request r;
    r.inLoggerList = 1;
    r.complex = i % 2;
    r.nDims = 2 + i;
    // Gives the variables no companion, a bare one and a full one in turn, so a single release has
    // to deal with all three forms.
    r.logValueDimensions = i;
    r.dimValuePtrs = sizePtrs;
    r.dimValueSizes = sizeWidths;
    ASSERT_NE(create(r).var, nullptr);
  }
  // Makes sure the creations did take blocks, since the final comparison would also pass if
  // nothing had been allocated.
  EXPECT_GT(sx_HeapLiveBlocks(), live);
  // One call on the head releases every variable linked behind it, together with the blocks each
  // one owns.
  sx_FreeLogVarChain(logger.logVarList);
  logger.logVarList = nullptr;
  EXPECT_EQ(sx_HeapLiveBlocks(), live);
}
} // namespace
