// Tests of structure log variables: creation with time, signals and block name, failure of
// each allocation of a rich creation, the signal appends and the scratch-buffer failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/entries.h"
#include "support/logger_fixture.h"
#include "support/messages.h"
#include "support/signal_info.h"

namespace {

using support::appendWithSuffix;
using support::capturedStderr;

// Creates structure log variables, makes their allocations fail one by one, and appends samples to
// the finished ones. Creation goes through create, which gives null on failure; on success the
// structure joins logger.structLogVarList, and TearDown destroys that list, so tests do not
// release what they create. The append tests read stored rows back with rowValues. The
// preprocessing functions are plain callbacks with fixed sample sizes, so each must be paired with
// a signal of matching width.
class StructLogVarTest : public support::LoggerTest {
protected:
  void TearDown() override { sx_DestroyStructLogVars(logger.structLogVarList); }

  // 0.025 s of 0.0001 s steps (251 samples), kept to the last maxRows rows.
  StructLogVariable *create(const char *name, uint8_t logTime, const SignalInfo *info,
                            const char *blockName, int32_t maxRows = 4) {
    // Both info and blockName may be null, which leaves out the signals or the block name.
    return sx_CreateStructLogVar(&config, 0.0, 0.025, 0.0001, &status, name, logTime, maxRows, 1,
                                 0.0001, info, blockName);
  }
};

// Rows lie one after the other: with 3 columns, row 1 starts at element 3. The data must be
// doubles, and row is not checked against nRows.
const double *rowOf(const LogVariable *var, int row) {
  return static_cast<const double *>(var->entry.realData) + row * var->entry.nCols;
}

std::vector<double> rowValues(const LogVariable *var, int row) {
  const double *start = rowOf(var, row);
  return std::vector<double>(start, start + var->entry.nCols);
}

// ---- Creation ---------------------------------------------------------------------------

TEST_F(StructLogVarTest, WithoutTimeTheTimeIsAnEmptyDoublePlaceholder) {
  StructLogVariable *svar = create("S", 0, nullptr, nullptr);
  ASSERT_NE(svar, nullptr);
  EXPECT_EQ(status, nullptr);
  EXPECT_STREQ(svar->varName, "sx_S");
  // Time and signals count as fields even when both are empty; a block name makes it three.
  EXPECT_EQ(svar->numActiveFields, 2);
  EXPECT_EQ(svar->logTime, 0);
  const LogEntry &time = svar->time->entry;
  EXPECT_STREQ(time.varName, "time");
  // The time variable exists although nothing is logged: it has no rows, columns or data, but
  // keeps the type double.
  EXPECT_EQ(time.nRows, 0);
  EXPECT_EQ(time.nCols, 0);
  EXPECT_EQ(time.nDims, 0);
  EXPECT_EQ(time.realData, nullptr);
  EXPECT_EQ(time.imagData, nullptr);
  EXPECT_EQ(time.dataType, BUILTIN_DOUBLE);
  EXPECT_EQ(time.elementSize, 8u);
  EXPECT_EQ(time.arrayClass, CLASS_DOUBLE);
  EXPECT_EQ(time.logicalFlag, 0);
  EXPECT_EQ(time.complexFlag, 0);
  // info null: an empty signals part.
  EXPECT_EQ(svar->signals.numActiveFields, 0);
  EXPECT_EQ(svar->signals.numSignals, 0);
  EXPECT_EQ(svar->signals.values, nullptr);
  EXPECT_EQ(svar->signals.dimensions, nullptr);
  EXPECT_EQ(svar->blockName, nullptr);
  // A finished structure is entered in the logger's list, which is where TearDown finds it.
  EXPECT_EQ(logger.structLogVarList, svar);
}

TEST_F(StructLogVarTest, MembersKeepTheirNamesAndStayOutOfTheLoggerList) {
  const char *const labels[] = {"a"};
  support::Signals signals({1});
  SignalInfo &info = signals.info;
  // Only the pointer is stored, so the array of labels has to stay alive while info is used.
  info.labels = labels;
  StructLogVariable *first = create("first", 1, &info, nullptr);
  // The same description serves twice: creating a structure does not use it up.
  StructLogVariable *second = create("second", 0, &info, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->varName, "sx_first");
  EXPECT_EQ(first->logTime, 1);
  EXPECT_STREQ(first->time->entry.varName, "time");
  EXPECT_EQ(first->time->entry.nRows, 4);
  EXPECT_EQ(first->time->entry.nCols, 1);
  EXPECT_STREQ(first->signals.values->entry.varName, "values");
  // Time and values are reached through their structure only, so the names "time" and "values" can
  // occur in both structures.
  EXPECT_EQ(logger.logVarList, nullptr);
  // New structures go to the end of the list, so the first one stays at its head.
  EXPECT_EQ(logger.structLogVarList, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, nullptr);
}

TEST_F(StructLogVarTest, ABlockNameIsACharacterEntryOfItsOwn) {
  const struct {
    const char *text;
    std::vector<uint16_t> characters; // none: the 0 x 0 text
  } cases[] = {{"Gain\xE9", {'G', 'a', 'i', 'n', 0x00E9}}, {"", {}}};
  for (const auto &c : cases) {
    StructLogVariable *svar = create("S", 0, nullptr, c.text);
    ASSERT_NE(svar, nullptr);
    // The empty text counts too: only a null block name leaves the field out, while "" gives an
    // entry of 0 x 0.
    EXPECT_EQ(svar->numActiveFields, 3);
    const LogEntry *entry = svar->blockName;
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(support::isText(*entry, "blockName", c.characters));
  }
}

// ---- Failure of each allocation of a rich creation --------------------------------------

using support::creationFailures;

// Three signals of three types: a real double of 2, a complex int16 of 2 x 3 and a
// variable-size uint8 of 2 x 2 x 2; every fixed field; a block name.
TEST_F(StructLogVarTest, EachFailedAllocationOfARichCreationLeavesNothing) {
  // One size for each dimension of the three signals, 1 + 2 + 3 = 6.
  static const uint8_t sizes[] = {2, 2, 2, 2, 2, 2};
  support::Signals described({2, 6, 8});
  // The dimensions multiply to the widths 2, 2 x 3 = 6 and 2 x 2 x 2 = 8, and the 16 plot styles
  // are their sum.
  described.shapes({1, 2, 3}, {2, 2, 3, 2, 2, 2})
      .variableSizes({0, 0, 1})
      .currentSizes({&sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4], &sizes[5]},
                    {1, 1, 1, 1, 1, 1})
      .types({BUILTIN_DOUBLE, BUILTIN_INT16, BUILTIN_UINT8})
      .complexSignals({0, 1, 0})
      .labels({"a", "b", "c"})
      .titles("tuv", {1, 1, 1})
      .plotStyles(std::vector<int32_t>(16, 0))
      .blockNames({"B", "B", "B"})
      .stateNames({"x", "y", "z"})
      .referenced({0, 1, 0});
  const SignalInfo &info = described.info;

  const std::string creation = "*** Error creating log variable rich\n";
  const std::string inSignals =
      "*** Error creating signals structure in the struct log variable sx_rich\n" + creation;
  // Entry k - 1 is the complete stderr text when request k fails. The pushes below must therefore
  // follow the order in which creation allocates; moving an allocation means moving its entry.
  std::vector<std::string> expected;
  expected.push_back(creation); // the structure's record
  // The time is created outside the signals part, so its failures end with the creation line
  // alone.
  appendWithSuffix(expected, creationFailures({.name = "time", .nRows = 4}), creation);
  // This signal has a fixed size, but the third one is variable, so it has a companion as well.
  appendWithSuffix(expected,
                   creationFailures({.name = "values", .nRows = 4, .nCols = 2, .companion = 1}),
                   inSignals);
  appendWithSuffix(expected,
                   creationFailures({.name = "values",
                                     .nRows = 4,
                                     .nCols = 6,
                                     .elementSize = 2,
                                     .complex = true,
                                     .companion = 1}),
                   inSignals);
  // The variable-size signal has a full companion with one column for each of its 3 dimensions.
  appendWithSuffix(expected,
                   creationFailures({.name = "values",
                                     .nRows = 4,
                                     .nCols = 8,
                                     .elementSize = 1,
                                     .nDims = 3,
                                     .companion = 2,
                                     .companionCols = 3}),
                   inSignals);
  // Blocks: dimensions, label, plotStyle, the third plot style's own dimension list, title,
  // blockName, stateName, inReferencedModel, and the list of the nine field names.
  expected.insert(expected.end(), 9, inSignals);
  // The block name comes after the signals part is complete, so the line about the signals is
  // absent.
  expected.push_back(creation); // the structure's block name

  int64_t liveBefore = sx_HeapLiveBlocks();
  StructLogVariable *svar = nullptr;
  size_t failing = 1;
  // Request 1 fails in the first round, request 2 in the next, and so on until creation needs
  // fewer requests than the failing number and succeeds. The bound allows one round more than
  // there are messages, for that success.
  for (; failing <= expected.size() + 1; ++failing) {
    SCOPED_TRACE("failing request " + std::to_string(failing));
    // A value that is neither null nor the error text, so both outcomes must overwrite it.
    status = "untouched";
    sx_HeapFailRequest(failing, 0);
    testing::internal::CaptureStderr();
    svar = create("rich", 1, &info, "blk");
    std::string messages = capturedStderr();
    // Disarms the failure. In the successful round it was never reached and would otherwise hit a
    // later request.
    sx_HeapFailRequest(0, 0);
    if (svar) break;
    // A failure in the extra round means that creation allocates more often than the list says;
    // stopping here also keeps the index below in range.
    ASSERT_LE(failing, expected.size());
    EXPECT_EQ(messages, expected[failing - 1]);
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status, "Memory allocation error");
    EXPECT_EQ(logger.structLogVarList, nullptr);
    // Whatever was allocated before the failing request has been given back.
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  }
  // Catches the opposite case: a success that comes too early means the list holds more messages
  // than there are allocations.
  EXPECT_EQ(failing, expected.size() + 1) << "every allocation was failed once";
  ASSERT_NE(svar, nullptr);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(svar->numActiveFields, 3);
  EXPECT_EQ(svar->signals.numActiveFields, 9);
  EXPECT_EQ(logger.structLogVarList, svar);
}

// ---- Appends ----------------------------------------------------------------------------

const void *seenSource = nullptr;
// Set by timesTen, so the test can see which addresses the append passed to it.
const void *seenDestination = nullptr;

// Writes ten times each of the 2 doubles of the source.
void timesTen(void *destination, const void *source) {
  seenSource = source;
  seenDestination = destination;
  double values[2];
  // The pointers are untyped, so the values are copied out and back with memcpy, which needs no
  // alignment. Working on a copy also allows source and destination to be the same.
  std::memcpy(values, source, sizeof values);
  for (double &v : values)
    v *= 10.0;
  std::memcpy(destination, values, sizeof values);
}

// Adds one to each of the 3 doubles of the source.
void plusOne(void *destination, const void *source) {
  double values[3];
  std::memcpy(values, source, sizeof values);
  for (double &v : values)
    v += 1.0;
  std::memcpy(destination, values, sizeof values);
}

TEST_F(StructLogVarTest, AppendSignalUsesTheSignalsPreprocessingFunction) {
  support::Signals signals({2, 3, 1});
  // The null in third place means no preprocessing: 7.25 is stored as it is.
  const SignalInfo &info = signals.preprocess({timesTen, plusOne, nullptr}).info;
  StructLogVariable *svar = create("S", 0, &info, nullptr);
  ASSERT_NE(svar, nullptr);
  LogVariable *first = svar->signals.values;
  LogVariable *second = first->next;
  LogVariable *third = second->next;

  const double a[] = {1.5, -2.0};
  const double b[] = {3.0, 4.0, 5.0};
  const double c[] = {7.25};
  // Counts requests rather than live blocks, so a scratch block that is allocated and freed again
  // would show up too.
  uint64_t requestsBefore = sx_HeapRequestCount();
  sx_AppendSignal(&info, -1, first, a, 0); // -1 stands for signal 0
  EXPECT_EQ(seenSource, a);
  // The function reads the caller's sample directly but writes elsewhere, so the sample, which is
  // const, is not changed.
  EXPECT_NE(seenDestination, static_cast<const void *>(a));
  sx_AppendSignal(&info, 1, second, b, 0);
  sx_AppendSignal(&info, 2, third, c, 0);
  EXPECT_EQ(sx_HeapRequestCount(), requestsBefore) << "small samples need no heap";

  EXPECT_EQ(first->rowIdx, 1);
  EXPECT_EQ(rowValues(first, 0), (std::vector<double>{15.0, -20.0}));
  EXPECT_EQ(rowValues(second, 0), (std::vector<double>{4.0, 5.0, 6.0}));
  EXPECT_EQ(rowValues(third, 0), (std::vector<double>{7.25}));

  // A copy describing one signal, appended as signal 0.
  SignalInfo single = info;
  // Moves the list on by one, so that index 0 of the copy is the second signal with its width of
  // 3; the function list below must move by the same step.
  single.widths = signals.widths.data() + 1;
  single.preprocessFns = info.preprocessFns + 1;
  sx_AppendSingleSignal(single, second, b, 0);
  EXPECT_EQ(second->rowIdx, 2);
  EXPECT_EQ(rowValues(second, 1), (std::vector<double>{4.0, 5.0, 6.0}));
}

TEST_F(StructLogVarTest, AppendToStructLogVarTakesTheSignalsOneAfterTheOther) {
  support::Signals signals({2, 3});
  SignalInfo &info = signals.info;
  StructLogVariable *svar = create("S", 1, &info, nullptr);
  ASSERT_NE(svar, nullptr);
  const double block0[] = {1, 2, 3, 4, 5};
  const double block1[] = {6, 7, 8, 9, 10};
  const double times[] = {0.5, 0.75};
  // No description is passed, only one block with the signals side by side. Widths 2 and 3 split
  // {1, 2, 3, 4, 5} into {1, 2} and {3, 4, 5}.
  sx_AppendToStructLogVar(svar, &times[0], block0);
  sx_AppendToStructLogVar(svar, &times[1], block1);
  EXPECT_EQ(svar->time->rowIdx, 2);
  EXPECT_EQ(rowValues(svar->time, 0), (std::vector<double>{0.5}));
  EXPECT_EQ(rowValues(svar->time, 1), (std::vector<double>{0.75}));
  const LogVariable *first = svar->signals.values;
  const LogVariable *second = first->next;
  EXPECT_EQ(rowValues(first, 0), (std::vector<double>{1, 2}));
  EXPECT_EQ(rowValues(second, 0), (std::vector<double>{3, 4, 5}));
  EXPECT_EQ(rowValues(first, 1), (std::vector<double>{6, 7}));
  EXPECT_EQ(rowValues(second, 1), (std::vector<double>{8, 9, 10}));
}

// 40 doubles: 320 bytes, more than fits on the stack.
void copyForty(void *destination, const void *source) {
  std::memcpy(destination, source, 320);
}

// Creates one signal of 40 doubles before the test body starts, so heap counts and armed failures
// there concern the append alone.
class StructLogVarLargeSample : public StructLogVarTest {
protected:
  // Must stay ahead of info, which is initialised from it. The spelled-out vector holds one width
  // of 40.
  support::Signals described{std::vector<int32_t>{40}};
  const SignalInfo &info = described.preprocess({copyForty}).info;
  double sample[40] = {};
  StructLogVariable *svar = nullptr;

  void SetUp() override {
    StructLogVarTest::SetUp();
    for (int i = 0; i < 40; ++i)
      sample[i] = 0.5 * i;
    svar = create("S", 0, &info, nullptr);
    // A fatal failure in SetUp keeps gtest from running the body, which uses svar unchecked.
    ASSERT_NE(svar, nullptr);
  }
};

TEST_F(StructLogVarLargeSample, IsPreprocessedInAScratchBlockThatIsReleased) {
  // Equal counts show that nothing is left behind; that a block is requested at all is shown by
  // the next test, where the append fails without it.
  int64_t liveBefore = sx_HeapLiveBlocks();
  sx_AppendSignal(&info, 0, svar->signals.values, sample, 0);
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  EXPECT_EQ(rowValues(svar->signals.values, 0), std::vector<double>(sample, sample + 40));
}

TEST_F(StructLogVarLargeSample, WithoutItsScratchBufferTheProgramEnds) {
  const std::string expected = "*** Memory allocation error.\n"
                               "    varName          = values\n"
                               "    nCols            = 40\n"
                               "    elementSize      = 8\n"
                               "    Scratch buffer   = 320\n\n";
  // The statement runs in a child process, so neither the armed failure nor the exit reaches the
  // other tests. The explicit matcher compares the whole text; a plain string would be taken as a
  // regular expression, in which the asterisks have a meaning of their own.
  EXPECT_EXIT(
      {
        sx_HeapFailRequest(1, 0);
        sx_AppendSignal(&info, 0, svar->signals.values, sample, 0);
      },
      testing::ExitedWithCode(1), testing::Matcher<const std::string &>(expected));
}

} // namespace
