// Tests of the signals part: field-name lists for every combination of optional fields, the
// value-dimensions modes, and the shapes and contents of the fixed entry blocks.
#include <gtest/gtest.h>

#include <cstdint>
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
#include "support/signal_info.h"

namespace {

using support::isDoubleRow;
using support::isText;

// Builds one signals structure from a SignalInfo and hands it to the tests in `svar`. A test
// describes its signals with support::Signals, calls create() once, then reads the entries, names
// and values variables straight out of `svar.signals`. The description has to stay alive through
// create(). The configuration, logger and status come from LoggerTest, and whatever a test leaves
// allocated is released in TearDown.
class SignalsPartTest : public support::LoggerTest {
protected:
  // Zeroed, so that the release in TearDown finds null pointers when a test never got as far as
  // filling it.
  StructLogVariable svar{};

  void SetUp() override {
    LoggerTest::SetUp();
    // The failure test expects this name at the end of its second error message.
    std::strcpy(svar.varName, "sx_S");
  }
  // Also runs after tests that released the signals themselves; that works because the release
  // leaves the pointers null.
  void TearDown() override { sx_FreeStructLogSignals(&svar.signals); }

  // 0.025 s of 0.0001 s steps, kept to the last 4 rows.
  const char *create(const SignalInfo &info) {
    // 0.025 / 0.0001 is 250 steps, far more than the limit of 4, so each values buffer gets
    // exactly 4 rows. The result is null on success and otherwise the same pointer as `status`.
    return sx_CreateStructLogSignals(&config, 0.0, 0.025, 0.0001, &status, &svar, 4, 1, 0.0001,
                                     &info);
  }
};

// The list has no end marker, so numActiveFields bounds the walk. The names are copied into
// strings and stay valid after the signals are released.
std::vector<std::string> namesOf(const StructLogSignals &signals) {
  std::vector<std::string> names;
  for (int32_t f = 0; f < signals.numActiveFields; ++f)
    names.emplace_back(signals.fieldNames[f]);
  return names;
}

// Every byte after the name is zero, up to 64.
bool zeroPadded(const char *name, size_t size) {
  // Starts at the terminator itself. The name must be terminated within `size`, since strlen would
  // otherwise read on past the field.
  for (size_t c = std::strlen(name); c < size; ++c)
    if (name[c] != '\0') return false;
  return true;
}

// Follows the `next` links from the head: index 0 is the first signal's variable, and an index
// past the end gives null rather than a bad read.
const LogVariable *valuesAt(const StructLogSignals &signals, int index) {
  const LogVariable *var = signals.values;
  while (index-- > 0 && var)
    var = var->next;
  return var;
}

// Reads a single row of nCols UTF-16 units; an empty text has nCols 0 and gives an empty vector.
std::vector<uint16_t> charactersOf(const LogEntry &entry) {
  const auto *units = static_cast<const uint16_t *>(entry.realData);
  return std::vector<uint16_t>(units, units + entry.nCols);
}

// Takes the first nCols doubles, or none when the entry has no rows, so the empty plot style of a
// signal of width 0 is never read.
std::vector<double> numbersOf(const LogEntry &entry) {
  const auto *numbers = static_cast<const double *>(entry.realData);
  return std::vector<double>(numbers, numbers + entry.nCols * (entry.nRows > 0 ? 1 : 0));
}

// A block's data lie inside its one allocation, right after its entries, aligned for them.
template <typename Element> void expectDataAfterEntries(const LogEntry *block, int n) {
  // The three checks together leave one possible address: the end of the entries rounded up to the
  // element's alignment. With an alignment of 8 and entries ending at 1004, only 1008 passes. The
  // first entry must have data, as its pointer stands for the start of the block's data.
  auto entriesEnd = reinterpret_cast<uintptr_t>(block + n);
  auto data = reinterpret_cast<uintptr_t>(block[0].realData);
  EXPECT_EQ(data % alignof(Element), 0u);
  EXPECT_GE(data, entriesEnd);
  EXPECT_LT(data, entriesEnd + alignof(Element));
}

// ---- Field-name lists -------------------------------------------------------------------

enum OptionalField : unsigned {
  // Single bits, so a case can combine them: LABELS | STATE_NAMES is 1 + 16 = 17. The first six
  // each add the field they are named after; VARIABLE_SIZE makes the second signal variable-size,
  // which adds "valueDimensions".
  LABELS = 1,
  TITLES = 2,
  PLOT_STYLES = 4,
  BLOCK_NAMES = 8,
  STATE_NAMES = 16,
  REFERENCED = 32,
  VARIABLE_SIZE = 64,
};

// One parameter of the suite. `name` becomes part of the test's name, so it must be unique and
// hold only letters and digits; `names` is the expected list in its exact order.
struct CombinationCase {
  const char *name;
  unsigned fields;
  const FieldName *table; // the static table expected, or null for a list of its own
  std::vector<std::string> names;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const CombinationCase &c, std::ostream *out) {
  *out << c.name;
}

class FieldNameCombinations : public SignalsPartTest,
                              public testing::WithParamInterface<CombinationCase> {};

// Describes two signals of widths 2 and 3 with just the fields of the mask, then checks three
// things that must agree: the name list, the entry blocks present, and the value-dimensions
// companions.
TEST_P(FieldNameCombinations, NameExactlyTheFieldsWrittenInWriterOrder) {
  const CombinationCase &c = GetParam();
  // Static because only the addresses of the elements are passed on, and they must stay valid
  // while the signals exist.
  static const uint8_t sizes[] = {2, 3};
  support::Signals described({2, 3});
  // Current sizes are given in every case, so the variable-size flag of the second signal alone
  // decides whether value dimensions appear.
  described.shapes({1, 1}, {2, 3})
      .variableSizes({0, static_cast<uint8_t>(c.fields & VARIABLE_SIZE ? 1 : 0)})
      .currentSizes({&sizes[0], &sizes[1]}, {1, 1});
  if (c.fields & LABELS) described.labels({"u", "v"});
  if (c.fields & TITLES) described.titles("uv", {1, 1});
  // Five codes, one per element: two for the first signal, three for the second.
  if (c.fields & PLOT_STYLES) described.plotStyles({1, 2, 3, 4, 5});
  if (c.fields & BLOCK_NAMES) described.blockNames({"B", "B"});
  if (c.fields & STATE_NAMES) described.stateNames({"s", "t"});
  if (c.fields & REFERENCED) described.referenced({0, 1});
  const SignalInfo &info = described.info;

  // Fatal on failure, because everything below reads what a successful create() filled in.
  ASSERT_EQ(create(info), nullptr);
  EXPECT_EQ(status, nullptr);
  const StructLogSignals &signals = svar.signals;
  EXPECT_EQ(signals.numSignals, 2);
  EXPECT_EQ(signals.variableSize, info.variableSize);
  EXPECT_EQ(signals.numActiveFields, static_cast<int32_t>(c.names.size()));
  EXPECT_EQ(namesOf(signals), c.names);
  if (c.table) {
    // Compares addresses, not texts: a combination that matches a static table must use that very
    // table, not a copy of it.
    EXPECT_EQ(signals.fieldNames, c.table);
  } else {
    ASSERT_NE(signals.fieldNames, nullptr);
    EXPECT_FALSE(sxi_IsStaticFieldNameTable(signals.fieldNames)) << "a list of the part's own";
    for (int32_t f = 0; f < signals.numActiveFields; ++f)
      EXPECT_TRUE(zeroPadded(signals.fieldNames[f], FIELD_NAME_WIDTH));
  }
  // From here on, a block must exist exactly when its field was described; a block without a name
  // in the list, or the reverse, fails.
  EXPECT_EQ(signals.label != nullptr, (c.fields & LABELS) != 0);
  EXPECT_EQ(signals.title != nullptr, (c.fields & TITLES) != 0);
  EXPECT_EQ(signals.plotStyle != nullptr, (c.fields & PLOT_STYLES) != 0);
  EXPECT_EQ(signals.blockName != nullptr, (c.fields & BLOCK_NAMES) != 0);
  EXPECT_EQ(signals.stateName != nullptr, (c.fields & STATE_NAMES) != 0);
  EXPECT_EQ(signals.inReferencedModel != nullptr, (c.fields & REFERENCED) != 0);
  // Dimensions do not depend on the mask: they are there even when no optional field is.
  ASSERT_NE(signals.dimensions, nullptr);

  // Value-dimensions modes: none without a variable-size signal; otherwise a bare companion
  // for the fixed-size signal and a full one (one column per dimension) for the other.
  const LogVariable *first = valuesAt(signals, 0);
  const LogVariable *second = valuesAt(signals, 1);
  // A second variable implies a first, so this one check covers both pointers used below.
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_STREQ(first->entry.varName, "values");
  EXPECT_STREQ(second->entry.varName, "values");
  if (c.fields & VARIABLE_SIZE) {
    EXPECT_EQ(signals.logValueDimensions, 1);
    ASSERT_NE(first->valueDimensions, nullptr);
    // The companion exists but holds nothing: no data and no columns.
    EXPECT_EQ(first->valueDimensions->data, nullptr);
    EXPECT_EQ(first->valueDimensions->nCols, 0);
    ASSERT_NE(second->valueDimensions, nullptr);
    EXPECT_NE(second->valueDimensions->data, nullptr);
    // The second signal has one dimension, hence one column, and the row count follows that of the
    // values.
    EXPECT_EQ(second->valueDimensions->nCols, 1);
    EXPECT_EQ(second->valueDimensions->nRows, second->entry.nRows);
  } else {
    EXPECT_EQ(signals.logValueDimensions, 0);
    EXPECT_EQ(first->valueDimensions, nullptr);
    EXPECT_EQ(second->valueDimensions, nullptr);
  }
  EXPECT_EQ(logger.logVarList, nullptr) << "values variables stay out of the logger's list";
}

// The masks are 1 + 2 + 4 = 7 for outputs and 1 + 8 + 16 + 32 = 57 for states. They share LABELS,
// so they are joined with |, not added.
const unsigned outputFields = LABELS | TITLES | PLOT_STYLES;
const unsigned stateFields = LABELS | BLOCK_NAMES | STATE_NAMES | REFERENCED;

// The first four cases are the combinations that have a static table. The other eight drop or mix
// fields and expect null, meaning a list allocated for the signals; EveryField sets all seven
// bits, 127.
INSTANTIATE_TEST_SUITE_P(
    SignalsPart, FieldNameCombinations,
    testing::Values(
        CombinationCase{"Outputs",
                        outputFields,
                        sxi_OutputFieldNames,
                        {"values", "dimensions", "label", "title", "plotStyle"}},
        CombinationCase{"OutputsVariableSize",
                        outputFields | VARIABLE_SIZE,
                        sxi_OutputFieldNamesVarSize,
                        {"values", "valueDimensions", "dimensions", "label", "title", "plotStyle"}},
        CombinationCase{
            "States",
            stateFields,
            sxi_StateFieldNames,
            {"values", "dimensions", "label", "blockName", "stateName", "inReferencedModel"}},
        CombinationCase{"StatesVariableSize",
                        stateFields | VARIABLE_SIZE,
                        sxi_StateFieldNamesVarSize,
                        {"values", "valueDimensions", "dimensions", "label", "blockName",
                         "stateName", "inReferencedModel"}},
        CombinationCase{"StateNamesOnly",
                        LABELS | STATE_NAMES,
                        nullptr,
                        {"values", "dimensions", "label", "stateName"}},
        CombinationCase{"NoLabels", 0, nullptr, {"values", "dimensions"}},
        CombinationCase{"NoLabelsVariableSize",
                        VARIABLE_SIZE,
                        nullptr,
                        {"values", "valueDimensions", "dimensions"}},
        CombinationCase{"TitlesWithoutPlotStyles",
                        LABELS | TITLES,
                        nullptr,
                        {"values", "dimensions", "label", "title"}},
        CombinationCase{
            "PlotStylesWithoutLabels", PLOT_STYLES, nullptr, {"values", "dimensions", "plotStyle"}},
        CombinationCase{"BlockNamesWithoutStateNames",
                        LABELS | BLOCK_NAMES,
                        nullptr,
                        {"values", "dimensions", "label", "blockName"}},
        CombinationCase{"StatesWithoutReferencedFlags",
                        LABELS | BLOCK_NAMES | STATE_NAMES,
                        nullptr,
                        {"values", "dimensions", "label", "blockName", "stateName"}},
        CombinationCase{"EveryField",
                        outputFields | stateFields | VARIABLE_SIZE,
                        nullptr,
                        {"values", "valueDimensions", "dimensions", "label", "title", "plotStyle",
                         "blockName", "stateName", "inReferencedModel"}}),
    [](const testing::TestParamInfo<CombinationCase> &info) { return info.param.name; });

TEST(SignalsPartTables, NamesArePaddedWithZerosTo64Bytes) {
  const struct {
    const FieldName *table;
    // The number of names, spelled out because the pointer to the table carries no length.
    int size;
    std::vector<std::string> names;
  } tables[] = {
      {sxi_OutputFieldNamesVarSize,
       6,
       {"values", "valueDimensions", "dimensions", "label", "title", "plotStyle"}},
      {sxi_StateFieldNamesVarSize,
       7,
       {"values", "valueDimensions", "dimensions", "label", "blockName", "stateName",
        "inReferencedModel"}},
      {sxi_OutputFieldNames, 5, {"values", "dimensions", "label", "title", "plotStyle"}},
      {sxi_StateFieldNames,
       6,
       {"values", "dimensions", "label", "blockName", "stateName", "inReferencedModel"}},
  };
  // Ties the literal 64 passed to zeroPadded below to the real width of a name.
  static_assert(sizeof(FieldName) == 64);
  for (const auto &t : tables) {
    // Keeps `names[f]` in range in the loop that follows.
    ASSERT_EQ(static_cast<size_t>(t.size), t.names.size());
    for (int f = 0; f < t.size; ++f) {
      EXPECT_EQ(std::string(t.table[f]), t.names[f]);
      EXPECT_TRUE(zeroPadded(t.table[f], 64)) << t.names[f];
    }
  }
}

// ---- Entry blocks -----------------------------------------------------------------------

// Three signals: dims [2, 3] (width 6), [1], [2]; every fixed field given.
TEST_F(SignalsPartTest, EntriesHoldTheDescribedShapesAndTexts) {
  // The flat lists are consumed in signal order. The maximum dimensions {2, 3, 1, 2} split by the
  // counts {2, 1, 1} into [2, 3], [1] and [2], and the nine plot codes split by width into 6, 1
  // and 2.
  support::Signals described({6, 1, 2});
  described.shapes({2, 1, 1}, {2, 3, 1, 2})
      .labels({"L\xE9x", nullptr, ""})
      .titles("ab\xE9", {2, 1, 0})
      .plotStyles({10, 11, 12, 13, 14, 15, 20, 30, 31})
      .blockNames({"blk", nullptr, ""})
      .stateNames({"st", "", nullptr})
      .referenced({1, 0, 255});
  const SignalInfo &info = described.info;

  // A baseline taken after the description is built, so that only blocks made by create() are
  // counted.
  int64_t liveBefore = sx_HeapLiveBlocks();
  ASSERT_EQ(create(info), nullptr);
  // A reference, not a copy: the checks after the release at the end see the cleared fields
  // through it.
  const StructLogSignals &s = svar.signals;
  // Each values variable takes its record and its buffer; each of the seven blocks is one
  // allocation, and the eight fields present need a name list of their own.
  EXPECT_EQ(sx_HeapLiveBlocks() - liveBefore, 3 * 2 + 7 + 1);

  // Dimensions: 1 x nDims(i) doubles.
  const LogEntry *d = s.dimensions;
  EXPECT_TRUE(zeroPadded(d[0].varName, VAR_NAME_SIZE));
  EXPECT_TRUE(isDoubleRow(d[0], "dimensions", {2.0, 3.0}));
  EXPECT_TRUE(isDoubleRow(d[1], "dimensions", {1.0}));
  EXPECT_TRUE(isDoubleRow(d[2], "dimensions", {2.0}));
  expectDataAfterEntries<double>(d, 3);

  // Labels: unsigned widening; a null and an empty label are 0 x 0.
  const LogEntry *l = s.label;
  EXPECT_TRUE(isText(l[0], "label", {0x4C, 0x00E9, 0x78}));
  EXPECT_TRUE(isText(l[1], "label", {}));
  EXPECT_TRUE(isText(l[2], "label", {}));
  expectDataAfterEntries<uint16_t>(l, 3);

  // Titles: signed widening, each signal its own run of the text.
  const LogEntry *t = s.title;
  EXPECT_TRUE(isText(t[0], "title", {0x61, 0x62}));
  // The byte 0xE9 is -23 as a signed char, which widens to 0xFFE9; the same byte in the label
  // above gives 0x00E9.
  EXPECT_TRUE(isText(t[1], "title", {0xFFE9}));
  EXPECT_TRUE(isText(t[2], "title", {}));

  // Plot styles: the signal's widths[i] codes, shaped by its maximum dimensions.
  const LogEntry *p = s.plotStyle;
  EXPECT_STREQ(p[0].varName, "plotStyle");
  EXPECT_EQ(p[0].nRows, 1);
  // The data are stored as one row of 6, while `dims` keeps the sample's own 2 x 3 shape.
  EXPECT_EQ(p[0].nCols, 6);
  EXPECT_EQ(p[0].nDims, 2);
  EXPECT_EQ(p[0].dims, p[0].dimsStore);
  EXPECT_EQ(p[0].dims[0], 2);
  EXPECT_EQ(p[0].dims[1], 3);
  EXPECT_EQ(numbersOf(p[0]), (std::vector<double>{10, 11, 12, 13, 14, 15}));
  // Starts at code 6, after the first signal's six; the third signal starts at code 7.
  EXPECT_EQ(numbersOf(p[1]), (std::vector<double>{20}));
  EXPECT_EQ(numbersOf(p[2]), (std::vector<double>{30, 31}));

  // Block and state names as texts.
  EXPECT_TRUE(isText(s.blockName[0], "blockName", {'b', 'l', 'k'}));
  // Null and empty names come in opposite order in the two lists, so each kind is tried at both
  // positions.
  EXPECT_TRUE(isText(s.blockName[1], "blockName", {}));
  EXPECT_TRUE(isText(s.blockName[2], "blockName", {}));
  EXPECT_TRUE(isText(s.stateName[0], "stateName", {'s', 't'}));
  EXPECT_TRUE(isText(s.stateName[1], "stateName", {}));
  EXPECT_TRUE(isText(s.stateName[2], "stateName", {}));

  // Referenced-model flags: 1 x 1 logical doubles.
  const LogEntry *r = s.inReferencedModel;
  // 255 must come through unchanged: a flag byte is converted to a double, not reduced to 0 or 1.
  const double flags[] = {1.0, 0.0, 255.0};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(isDoubleRow(r[i], "inReferencedModel", {flags[i]}, 0x200)) << i;
  expectDataAfterEntries<double>(r, 3);

  // The values variables: one per signal, shaped as described.
  EXPECT_EQ(valuesAt(s, 0)->entry.nCols, 6);
  EXPECT_EQ(valuesAt(s, 0)->entry.nDims, 2);
  EXPECT_EQ(valuesAt(s, 0)->entry.nRows, 4);
  EXPECT_EQ(valuesAt(s, 1)->entry.nCols, 1);
  EXPECT_EQ(valuesAt(s, 2)->entry.nCols, 2);

  // Released here rather than in TearDown, so that the block count and every pointer can be
  // checked afterwards.
  sx_FreeStructLogSignals(&svar.signals);
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  EXPECT_EQ(s.values, nullptr);
  EXPECT_EQ(s.dimensions, nullptr);
  EXPECT_EQ(s.label, nullptr);
  EXPECT_EQ(s.plotStyle, nullptr);
  EXPECT_EQ(s.title, nullptr);
  EXPECT_EQ(s.blockName, nullptr);
  EXPECT_EQ(s.stateName, nullptr);
  EXPECT_EQ(s.inReferencedModel, nullptr);
  EXPECT_EQ(s.fieldNames, nullptr);
}

// Lengths beyond the text are cut where it ends: "abc" with {2, 5, 4} gives "ab", then the one
// character left, "c", then nothing.
TEST_F(SignalsPartTest, TitlesLongerThanTheirTextAreCut) {
  support::Signals signals({1, 1, 1});
  const SignalInfo &info = signals.titles("abc", {2, 5, 4}).info;
  ASSERT_EQ(create(info), nullptr);
  EXPECT_EQ(charactersOf(svar.signals.title[0]), (std::vector<uint16_t>{'a', 'b'}));
  EXPECT_EQ(charactersOf(svar.signals.title[1]), (std::vector<uint16_t>{'c'}));
  EXPECT_EQ(charactersOf(svar.signals.title[2]), (std::vector<uint16_t>{}));
  // charactersOf looks only at the columns, so the empty title's row count is checked separately.
  EXPECT_EQ(svar.signals.title[2].nRows, 0);
}

// Without lengths there is nothing to split the text by, so both signals get "xy" in full instead
// of consecutive pieces.
TEST_F(SignalsPartTest, TitlesWithoutLengthsShowTheWholeTextInEveryEntry) {
  support::Signals signals({1, 1});
  const SignalInfo &info = signals.titles("xy").info;
  ASSERT_EQ(create(info), nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(svar.signals.title[i].nRows, 1);
    EXPECT_EQ(charactersOf(svar.signals.title[i]), (std::vector<uint16_t>{'x', 'y'}));
  }
  // numDims null: one dimension per signal.
  EXPECT_EQ(numbersOf(svar.signals.dimensions[1]), (std::vector<double>{1.0}));
}

// A sample of three dimensions keeps its dimension list in an allocation of its own; a signal
// of width 0 has an empty plot style.
TEST_F(SignalsPartTest, PlotStylesBeyondTwoDimensionsOwnTheirDimensionList) {
  // Width 8 is 2 x 2 x 2, and its signal takes all eight plot codes, leaving none for the second
  // signal of width 0.
  support::Signals described({8, 0});
  described.shapes({3, 1}, {2, 2, 2, 0}).plotStyles({1, 2, 3, 4, 5, 6, 7, 8});
  const SignalInfo &info = described.info;
  int64_t liveBefore = sx_HeapLiveBlocks();
  ASSERT_EQ(create(info), nullptr);
  const LogEntry *p = svar.signals.plotStyle;
  EXPECT_EQ(p[0].nDims, 3);
  // Three dimensions do not use the entry's own `dimsStore`. The separate list must be freed as
  // well, which the block count at the end confirms.
  EXPECT_NE(p[0].dims, p[0].dimsStore);
  EXPECT_EQ(std::vector<int32_t>(p[0].dims, p[0].dims + 3), (std::vector<int32_t>{2, 2, 2}));
  EXPECT_EQ(numbersOf(p[0]), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(p[1].nRows, 0);
  EXPECT_EQ(p[1].nCols, 0);
  EXPECT_EQ(numbersOf(svar.signals.dimensions[0]), (std::vector<double>{2, 2, 2}));
  sx_FreeStructLogSignals(&svar.signals);
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
}

TEST_F(SignalsPartTest, AFailedValuesVariableReleasesTheOnesBeforeIt) {
  support::Signals signals({1, 1, 1});
  SignalInfo &info = signals.info;
  // Each values variable takes two requests (record, buffer); the fifth is the third record.
  int64_t liveBefore = sx_HeapLiveBlocks();
  // Two complete variables, four blocks in all, exist when the third fails, and these must be
  // given back.
  sx_HeapFailRequest(5, 0);
  testing::internal::CaptureStderr();
  const char *result = create(info);
  std::fflush(stderr);
  std::string messages = testing::internal::GetCapturedStderr();
  // Two lines in order: first the failed allocation, then the creation that gave up, naming the
  // struct variable.
  EXPECT_EQ(messages, "*** Error allocating memory for logging values\n"
                      "*** Error creating signals structure in the struct log variable sx_S\n");
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "Memory allocation error");
  // Compares pointers: the message returned is the one stored in `status`.
  EXPECT_EQ(result, status);
  // Null again although two variables had been built, so the release in TearDown cannot free them
  // a second time.
  EXPECT_EQ(svar.signals.values, nullptr);
  EXPECT_EQ(svar.signals.dimensions, nullptr);
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
}

} // namespace
