// Preparing log variables: counts, reports, column-major and time order for many shapes, the
// trim with the value-dimensions companion, and the spill route with its real failures; and the
// same shapes written straight from their buffers, to streams that can seek and streams that
// cannot, with the heap's block and with the stack's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "arrayfile/prepare.h"
#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/heldwrite.h"
#include "arrayfile/qntwriter.h"
#include "logging/heap.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/file_bytes.h"
#include "support/files.h"
#include "support/log_variable.h"
#include "support/messages.h"
#include "support/scratch_directory.h"
#include "support/signal_info.h"

namespace {
constexpr const char *SPILL_FAILURE = "unable to open data file\n";

struct Shape {
  const char *name = ""; // the test's name; the variable is named by build()
  int32_t nRows = 0;
  int32_t nCols = 0;
  size_t elementSize = 0;
  bool complex = false;
  std::vector<int32_t> dims = {}; // empty: one-dimensional rows
  int64_t appends = 0;
  int32_t companionCols = 0; // 0 none, -1 bare, else a full companion of that many columns
};

LogVariable *build(const Shape &shape, const char *name = "v") {
  LogVariable *var = support::makeLogVariable({.name = name,
                                               .dataType = BUILTIN_UINT8,
                                               .nRows = shape.nRows,
                                               .nCols = shape.nCols,
                                               .complex = shape.complex ? 1 : 0,
                                               .growable = 0,
                                               .dims = shape.dims,
                                               .elementSize = shape.elementSize,
                                               .arrayClass = CLASS_UINT8,
                                               .bufferFill = 0xEE});
  if (shape.companionCols != 0) support::addValueDimensions(var, std::max(0, shape.companionCols));
  support::appendRows(var, shape.appends);
  return var;
}

// What the file wants, from the appended rows alone: the last `used` rows, oldest first,
// column-major for one-dimensional rows and sample after sample otherwise.
std::vector<uint8_t> expectedPart(const Shape &shape, int part) {
  const int64_t used = std::min<int64_t>(shape.appends, shape.nRows);
  const int64_t oldest = shape.appends - used;
  const size_t cols = size_t(shape.nCols), e = shape.elementSize;
  std::vector<uint8_t> bytes(size_t(used) * cols * e);
  for (int64_t r = 0; r < used; ++r)
    for (size_t c = 0; c < cols; ++c) {
      const size_t index =
          shape.dims.size() >= 2 ? size_t(r) * cols + c : c * size_t(used) + size_t(r);
      for (size_t b = 0; b < e; ++b)
        bytes[index * e + b] = support::elementByte(oldest + r, c, b, part);
    }
  return bytes;
}

void expectPart(const void *data, const std::vector<uint8_t> &expected, const char *part) {
  ASSERT_TRUE(expected.empty() || data != nullptr) << part;
  const auto *bytes = static_cast<const uint8_t *>(data);
  size_t mismatches = 0, first = 0;
  for (size_t i = 0; i < expected.size(); ++i)
    if (bytes[i] != expected[i] && mismatches++ == 0) first = i;
  EXPECT_EQ(mismatches, 0u) << part << ": first wrong byte at " << first;
}

void expectPrepared(const LogVariable *var, const Shape &shape) {
  const int64_t used = std::min<int64_t>(shape.appends, shape.nRows);
  EXPECT_EQ(var->rowsLogged, shape.appends);
  EXPECT_EQ(var->entry.nRows, used);
  EXPECT_EQ(var->rowIdx, shape.appends > shape.nRows ? 0 : shape.appends);
  expectPart(var->entry.realData, expectedPart(shape, 0), "real part");
  if (shape.complex) expectPart(var->entry.imagData, expectedPart(shape, 1), "imaginary part");
  const ValueDimensionsLog *companion = var->valueDimensions;
  if (companion == nullptr) return;
  if (shape.companionCols < 0) { // bare: made with no rows, given the rows held
    EXPECT_EQ(companion->nRows, used);
    EXPECT_EQ(companion->nCols, 0);
    EXPECT_EQ(companion->data, nullptr);
    return;
  }
  EXPECT_EQ(companion->nRows, used);
  const int64_t oldest = shape.appends - used;
  for (int32_t c = 0; c < companion->nCols; ++c)
    for (int64_t r = 0; r < used; ++r)
      ASSERT_EQ(companion->data[size_t(r) + size_t(c) * size_t(used)],
                support::sizeValue(oldest + r, c))
          << "current size of row " << r << ", column " << c;
}

const Shape SHAPES[] = {
    {.name = "NeverFilled", .nRows = 10, .nCols = 3, .elementSize = 8, .appends = 3},
    {.name = "FilledExactly", .nRows = 10, .nCols = 3, .elementSize = 8, .appends = 10},
    {.name = "ThirteenInTen", .nRows = 10, .nCols = 3, .elementSize = 8, .appends = 13},
    {.name = "WrappedToTheLastRow", .nRows = 10, .nCols = 3, .elementSize = 8, .appends = 20},
    {.name = "SharedFactorOneColumn", .nRows = 6, .nCols = 1, .elementSize = 8, .appends = 10},
    {.name = "SharedFactorThreeColumns", .nRows = 6, .nCols = 3, .elementSize = 8, .appends = 10},
    {.name = "SharedFactorSamples",
     .nRows = 6,
     .nCols = 6,
     .elementSize = 8,
     .dims = {2, 3},
     .appends = 10},
    {.name = "ComplexTwoColumnsWrapped",
     .nRows = 7,
     .nCols = 2,
     .elementSize = 4,
     .complex = true,
     .appends = 19},
    {.name = "ManyWraps", .nRows = 10, .nCols = 2, .elementSize = 2, .appends = 1234},
    {.name = "NoRows", .nRows = 10, .nCols = 3, .elementSize = 8},
    {.name = "OneRow", .nRows = 10, .nCols = 3, .elementSize = 8, .complex = true, .appends = 1},
    {.name = "WideDoubles", .nRows = 300, .nCols = 800, .elementSize = 8, .appends = 1000},
    {.name = "NarrowDoubles", .nRows = 5000, .nCols = 8, .elementSize = 8, .appends = 12345},
    {.name = "WideBytes", .nRows = 700, .nCols = 300, .elementSize = 1, .appends = 1500},
    {.name = "Shorts", .nRows = 333, .nCols = 129, .elementSize = 2, .appends = 400},
    {.name = "SinglesNeverFilled",
     .nRows = 333,
     .nCols = 65,
     .elementSize = 4,
     .complex = true,
     .appends = 200},
    {.name = "OddElementSize", .nRows = 50, .nCols = 17, .elementSize = 3, .appends = 77},
    {.name = "LongColumnLargeHalves",
     .nRows = 10000,
     .nCols = 1,
     .elementSize = 8,
     .appends = 33777},
    {.name = "LongColumnShiftOne", .nRows = 10000, .nCols = 1, .elementSize = 8, .appends = 10001},
    {.name = "LongColumnShiftAllButOne",
     .nRows = 10000,
     .nCols = 1,
     .elementSize = 8,
     .complex = true,
     .appends = 19999},
    {.name = "LongColumnOfBytes", .nRows = 100003, .nCols = 1, .elementSize = 1, .appends = 150000},
    {.name = "ComplexSamples",
     .nRows = 2000,
     .nCols = 12,
     .elementSize = 4,
     .complex = true,
     .dims = {3, 4},
     .appends = 5555},
    {.name = "ThreeDimensionalSamples",
     .nRows = 50,
     .nCols = 24,
     .elementSize = 2,
     .dims = {2, 3, 4},
     .appends = 61},
    {.name = "CompanionTurns",
     .nRows = 6,
     .nCols = 2,
     .elementSize = 8,
     .appends = 10,
     .companionCols = 2},
    {.name = "CompanionTrims",
     .nRows = 10,
     .nCols = 2,
     .elementSize = 8,
     .appends = 4,
     .companionCols = 3},
    {.name = "LargeCompanionTurns",
     .nRows = 3000,
     .nCols = 2,
     .elementSize = 8,
     .appends = 7001,
     .companionCols = 3},
    {.name = "BareCompanionTrims",
     .nRows = 10,
     .nCols = 2,
     .elementSize = 8,
     .appends = 4,
     .companionCols = -1},
    {.name = "BareCompanionFilledExactly",
     .nRows = 10,
     .nCols = 2,
     .elementSize = 8,
     .appends = 10,
     .companionCols = -1},
    {.name = "BareCompanionWrapped",
     .nRows = 10,
     .nCols = 2,
     .elementSize = 8,
     .appends = 14,
     .companionCols = -1},
};

class PrepareShapes : public testing::TestWithParam<Shape> {};

// Quiet, so nothing reaches standard output whatever the wrap count; one reorder buffer at
// most, and the same number of live blocks afterwards.
TEST_P(PrepareShapes, GivesFileOrder) {
  const Shape &shape = GetParam();
  support::ScratchDirectory scratch;
  LogVariable *var = build(shape);
  const int64_t liveBefore = sx_HeapLiveBlocks();
  sx_HeapResetControl();
  testing::internal::CaptureStdout();
  EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expectPrepared(var, shape);
  const bool reordered =
      shape.dims.size() < 2 && shape.nCols > 1 && std::min<int64_t>(shape.appends, shape.nRows) > 1;
  EXPECT_EQ(sx_HeapRequestCount(), reordered ? 1u : 0u);
  EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
  sx_FreeLogVarChain(var);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrepareShapes, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<Shape> &info) {
                           return std::string(info.param.name);
                         });

// With no heap for the reorder buffer the spill file stands in and gives the same bytes.
TEST_P(PrepareShapes, GivesFileOrderThroughTheSpillFile) {
  const Shape &shape = GetParam();
  support::ScratchDirectory scratch;
  LogVariable *var = build(shape);
  void *oldReal = var->entry.realData, *oldImag = var->entry.imagData;
  sx_HeapFailRequest(1, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
  std::fflush(stderr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  sx_HeapFailRequest(0, 0);
  expectPrepared(var, shape);
  if (shape.complex) { // the two buffers exchanged on this route
    const bool reordered = shape.dims.size() < 2 && shape.nCols > 1 &&
                           std::min<int64_t>(shape.appends, shape.nRows) > 1;
    EXPECT_EQ(var->entry.realData, reordered ? oldImag : oldReal);
    EXPECT_EQ(var->entry.imagData, reordered ? oldReal : oldImag);
  } else {
    EXPECT_EQ(var->entry.realData, oldReal);
  }
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a spill file was left behind";
  sx_FreeLogVarChain(var);
}

// A row of two elements whose sample has no dimensions is written as rows x 2 like a
// one-dimensional row, so it is made column-major as well: that is the order a reader of the
// file needs. Both the trimmed and the wrapped buffer.
TEST(PrepareNoDimensions, TwoColumnsAreMadeColumnMajor) {
  for (int64_t appends : {4, 7}) {
    SCOPED_TRACE(appends);
    const Shape shape{.name = "TwoColumnsOfNoDimensions",
                      .nRows = 5,
                      .nCols = 2,
                      .elementSize = 8,
                      .appends = appends};
    LogVariable *var = build(shape);
    var->entry.nDims = 0;
    EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
    expectPrepared(var, shape);
    sx_FreeLogVarChain(var);
  }
}

// A fixed-size signal beside a variable-size one has a bare value-dimensions companion. Its
// matrix in the file is rows held x 0, the rows of its values, whether the buffer filled
// exactly (3 of 3 rows) or was cut to the rows logged (2 of 3).
TEST(PrepareBareCompanion, IsWrittenAsRowsHeldByNoColumns) {
  using support::Bytes;
  using support::doubleMatrix;
  sx_InitNonFinites();
  static const uint8_t currentSize = 2;
  support::Signals described({2, 1});
  const SignalInfo &info =
      described.variableSizes({1, 0}).currentSizes({&currentSize, nullptr}, {1, 0}).info;
  for (int32_t rows : {3, 2}) {
    SCOPED_TRACE(rows);
    const char *status = "untouched";
    // Times 0, 1 and 2: room for 3 rows.
    StructLogVariable *svar =
        sx_CreateStructLogVar(nullptr, 0.0, 2.0, 1.0, &status, "S", 0, 0, 1, 1.0, &info, nullptr);
    ASSERT_NE(svar, nullptr);
    std::vector<double> first, second;
    for (int32_t k = 0; k < rows; ++k) {
      const double sample[3] = {10.0 + k, 20.0 + k, 30.0 + k};
      const double time = k;
      sx_AppendToStructLogVar(svar, &time, sample);
    }
    for (LogVariable *values = svar->signals.values; values; values = values->next)
      ASSERT_EQ(sx_PrepareLogVarForWrite(values, 0), nullptr);
    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, svar};
    ASSERT_EQ(sx_WriteQntItem(memory.stream(), &item, STRUCT_LOG_VAR_ITEM), 0);

    std::vector<double> wide, narrow, sizes;
    for (int32_t c = 0; c < 2; ++c)
      for (int32_t k = 0; k < rows; ++k)
        wide.push_back(10.0 * (c + 1) + k);
    for (int32_t k = 0; k < rows; ++k) {
      narrow.push_back(30.0 + k);
      sizes.push_back(2.0);
    }
    const std::vector<std::string> fields = {"values", "valueDimensions", "dimensions"};
    Bytes elements;
    elements.append(doubleMatrix("values", rows, 2, wide))
        .append(doubleMatrix("valueDimensions", rows, 1, sizes))
        .append(doubleMatrix("dimensions", 1, 1, {2}))
        .append(doubleMatrix("values", rows, 1, narrow))
        .append(doubleMatrix("valueDimensions", rows, 0, {}))
        .append(doubleMatrix("dimensions", 1, 1, {1}));
    const Bytes expected =
        support::matrix(support::STRUCT_FLAGS, {1, 1}, "S",
                        support::fieldNames({"time", "signals"})
                            .append(support::matrix(support::DOUBLE_FLAGS, {0, 0}, "time",
                                                    support::element(9, Bytes())))
                            .append(support::matrix(support::STRUCT_FLAGS, {1, 2}, "signals",
                                                    support::fieldNames(fields).append(elements))));
    EXPECT_EQ(memory.close(), expected.bytes);
    sx_DestroyStructLogVars(svar);
  }
}

TEST(PrepareReports, WrapReportAndAdviceExactlyAsGiven) {
  const std::string wrapped13 = "*** Log variable v has wrapped 1 times\n"
                                "    using a circular buffer of size 10\n";
  const std::string advice13 = "*** To avoid wrapping, explicitly specify a\n"
                               "    buffer size of 13 in your Dynagram model\n"
                               "    by adding OPTS=\"-DDEFAULT_BUFFER_SIZE=13\"\n"
                               "    as an argument to the ConfigSet MakeCommand\n"
                               "    parameter\n";
  // The texts spelled out once here hold the plan the other tests and the sweep use.
  EXPECT_EQ(support::wrapReport("v", 1, 10, true, 13), wrapped13 + advice13);
  EXPECT_EQ(support::wrapReport("v", 123, 10), "*** Log variable v has wrapped 123 times\n"
                                               "    using a circular buffer of size 10\n");
  const struct {
    int32_t wrapCount, rowIdx;
    bool defaultBuffer, verbose;
    std::string expected;
  } cases[] = {
      {1, 3, true, true, wrapped13 + advice13},
      {1, 3, false, true, wrapped13},
      {1, 3, true, false, ""},
      {1, 10, false, true, support::wrapReport("v", 1, 10)},
      {123, 4, false, true, support::wrapReport("v", 123, 10)},
      {1, 0, true, true, ""}, // wrapped, but nothing overwritten yet
      {0, 10, true, true, ""},
      {0, 3, true, true, ""},
  };
  for (const auto &c : cases) {
    LogVariable *var = support::makeLogVariable(
        {.name = "v", .nRows = 10, .growable = 0, .arrayClass = CLASS_DOUBLE, .bufferFill = 0xEE});
    var->wrapCount = c.wrapCount;
    var->rowIdx = c.rowIdx;
    var->defaultBufferUsed = c.defaultBuffer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sx_PrepareLogVarForWrite(var, c.verbose), nullptr);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected)
        << c.wrapCount << " wraps, row " << c.rowIdx;
    EXPECT_EQ(var->rowsLogged, c.rowIdx + c.wrapCount * 10);
    sx_FreeLogVarChain(var);
  }
}

// A long run on a small circular buffer: the total saturates instead of overflowing.
TEST(PrepareReports, RowsLoggedSaturates) {
  LogVariable *var = support::makeLogVariable(
      {.name = "v", .nRows = 1000, .growable = 0, .arrayClass = CLASS_DOUBLE, .bufferFill = 0xEE});
  var->wrapCount = 3000000;
  var->rowIdx = 7;
  EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
  EXPECT_EQ(var->rowsLogged, INT32_MAX);
  EXPECT_EQ(var->entry.nRows, 1000);
  sx_FreeLogVarChain(var);
}

TEST(PrepareSingleColumn, IsNeverCopiedNorSpilled) {
  support::ScratchDirectory scratch;
  const Shape shape{.nRows = 10, .nCols = 1, .elementSize = 8, .complex = true, .appends = 13};
  LogVariable *var = build(shape);
  void *real = var->entry.realData, *imag = var->entry.imagData;
  sx_HeapResetControl();
  sx_HeapFailRequest(1, 1);
  EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
  sx_HeapFailRequest(0, 0);
  EXPECT_EQ(sx_HeapRequestCount(), 0u);
  EXPECT_EQ(var->entry.realData, real);
  EXPECT_EQ(var->entry.imagData, imag);
  expectPrepared(var, shape);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
  sx_FreeLogVarChain(var);
}

// Spill files that cannot be made or written: the route fails with its one failure text and
// errno at the cause, the variable as it was (apart from rowsLogged), and no spill file left.
// A working directory that is gone refuses the creation; a file-size limit (its signal
// ignored) refuses the writes, at the flush or within a write. The limit leaves room for the
// message in the file that captures standard error.
TEST(PrepareSpillFailures, ReturnTheFailureText) {
  enum Fault { NO_DIRECTORY, SIZE_LIMIT };
  const std::string longName(63, 'n');
  const struct {
    Fault fault;
    Shape shape;
    std::string name;
    std::string message; // before the spill file's name
    int error;
  } cases[] = {
      {NO_DIRECTORY,
       {.nRows = 4, .nCols = 3, .elementSize = 8, .appends = 4},
       "v",
       "*** Error opening ",
       ENOENT},
      {NO_DIRECTORY,
       {.nRows = 4, .nCols = 3, .elementSize = 8, .appends = 4},
       longName,
       "*** Error opening ",
       ENOENT},
      {SIZE_LIMIT,
       {.nRows = 4, .nCols = 3, .elementSize = 8, .appends = 4},
       "v",
       "*** Error writing to ",
       EFBIG},
      {SIZE_LIMIT,
       {.nRows = 7, .nCols = 3, .elementSize = 8, .complex = true, .appends = 9},
       "v",
       "*** Error writing to ",
       EFBIG},
      {SIZE_LIMIT,
       {.nRows = 2000, .nCols = 8, .elementSize = 8, .appends = 2000},
       "v",
       "*** Error writing to ",
       EFBIG},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message + c.name);
    support::ScratchDirectory scratch;
    LogVariable *var = build(c.shape, c.name.c_str());
    const LogVariable before = *var;
    const size_t bytes = size_t(c.shape.nRows) * size_t(c.shape.nCols) * c.shape.elementSize;
    const std::vector<uint8_t> real(static_cast<uint8_t *>(var->entry.realData),
                                    static_cast<uint8_t *>(var->entry.realData) + bytes);
    {
      std::optional<support::RemovedWorkingDirectory> gone;
      if (c.fault == NO_DIRECTORY) {
        gone.emplace();
        ASSERT_TRUE(gone->ready());
      }
      rlimit previousLimit{};
      ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
      void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
      if (c.fault == SIZE_LIMIT) {
        const rlimit small{64, previousLimit.rlim_max}; // below every spill file's size
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
      }
      sx_HeapFailRequest(1, 1);
      testing::internal::CaptureStderr();
      errno = 0;
      const char *failure = sx_PrepareLogVarForWrite(var, 0);
      const int error = errno;
      std::fflush(stderr);
      sx_HeapFailRequest(0, 0);
      setrlimit(RLIMIT_FSIZE, &previousLimit);
      signal(SIGXFSZ, previousHandler);
      EXPECT_STREQ(failure, SPILL_FAILURE);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(support::maskSpillTags(testing::internal::GetCapturedStderr()),
                c.message + c.name + ".########_zqb_vyd.vyd");
    }
    EXPECT_EQ(var->rowsLogged, c.shape.appends);
    EXPECT_EQ(var->entry.realData, before.entry.realData);
    EXPECT_EQ(var->entry.imagData, before.entry.imagData);
    EXPECT_EQ(var->entry.nRows, before.entry.nRows);
    EXPECT_EQ(var->rowIdx, before.rowIdx);
    EXPECT_EQ(std::memcmp(var->entry.realData, real.data(), bytes), 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "a spill file was left behind";
    sx_FreeLogVarChain(var);
  }
}

// Whatever stands at the spill file's plain name, or at names like the fresh one, is never
// opened, written or removed: the spill file is created beside it under a name of its own.
TEST(PrepareSpillFile, LeavesWhatStandsInTheDirectoryAlone) {
  support::ScratchDirectory scratch;
  ASSERT_EQ(mkdir("v_zqb_vyd.vyd", 0700), 0);
  ASSERT_EQ(mkfifo("v.00000000_zqb_vyd.vyd", 0600), 0);
  ASSERT_EQ(symlink("/dev/full", "v._zqb_vyd.vyd"), 0);
  const Shape shape{.nRows = 4, .nCols = 3, .elementSize = 8, .appends = 4};
  LogVariable *var = build(shape, "v");
  sx_HeapFailRequest(1, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(sx_PrepareLogVarForWrite(var, 0), nullptr);
  sx_HeapFailRequest(0, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expectPrepared(var, shape);
  struct stat info {};
  EXPECT_TRUE(lstat("v_zqb_vyd.vyd", &info) == 0 && S_ISDIR(info.st_mode));
  EXPECT_TRUE(lstat("v.00000000_zqb_vyd.vyd", &info) == 0 && S_ISFIFO(info.st_mode));
  EXPECT_TRUE(lstat("v._zqb_vyd.vyd", &info) == 0 && S_ISLNK(info.st_mode));
  size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(scratch.path()))
    ++entries;
  EXPECT_EQ(entries, 3u) << "a spill file was left behind";
  sx_FreeLogVarChain(var);
}
// ---- Writing straight from the buffers ----

// Columns longer than the reorder's block, so that they are written in pieces, or short enough
// for a few of them but not a cache line's worth; and, with the heap refused, longer than the
// stack's block from a few thousand rows on.
const Shape LONG_SHAPES[] = {
    {.name = "LongDoublesWrapped",
     .nRows = 150000,
     .nCols = 3,
     .elementSize = 8,
     .appends = 400001},
    {.name = "LongDoublesNeverFilled",
     .nRows = 300000,
     .nCols = 2,
     .elementSize = 8,
     .appends = 140000},
    {.name = "LongComplexNineColumns",
     .nRows = 140000,
     .nCols = 9,
     .elementSize = 8,
     .complex = true,
     .appends = 140000 + 99999},
    {.name = "MidDoublesNineColumns",
     .nRows = 40000,
     .nCols = 9,
     .elementSize = 8,
     .appends = 40000 + 17},
    {.name = "FortyColumnsOfDoubles",
     .nRows = 5000,
     .nCols = 40,
     .elementSize = 8,
     .appends = 5000 + 1234},
    {.name = "LongOddElements", .nRows = 400000, .nCols = 2, .elementSize = 3, .appends = 400007},
    {.name = "LongBytesManyColumns",
     .nRows = 1100000,
     .nCols = 70,
     .elementSize = 1,
     .appends = 1100000 + 3},
};

// A stream that keeps what it is given and cannot seek.
class UnseekableStream {
public:
  UnseekableStream() {
    cookie_io_functions_t functions{nullptr, &UnseekableStream::write, nullptr, nullptr};
    file = fopencookie(this, "w", functions);
  }
  ~UnseekableStream() {
    if (file != nullptr) std::fclose(file);
  }
  UnseekableStream(const UnseekableStream &) = delete;
  UnseekableStream &operator=(const UnseekableStream &) = delete;
  FILE *stream() const { return file; }
  std::vector<uint8_t> close() {
    std::fclose(file);
    file = nullptr;
    return bytes;
  }

private:
  static ssize_t write(void *cookie, const char *data, size_t size) {
    auto &kept = static_cast<UnseekableStream *>(cookie)->bytes;
    kept.insert(kept.end(), data, data + size);
    return ssize_t(size);
  }
  FILE *file;
  std::vector<uint8_t> bytes;
};

// Where the bytes go: a file (which can seek), a stream that cannot seek, and a file again with
// the heap refused, so that the reorder works through the stack's block.
enum class Sink { file, unseekable, fileWithoutHeap };

std::vector<uint8_t> writeFromBuffers(LogVariable *var, Sink sink, QntWriteResult &result) {
  QntItem item{ELEMENT_MATRIX, 0, var};
  if (sink == Sink::unseekable) {
    UnseekableStream stream;
    result = sxi_WriteQntItemFromBuffers(stream.stream(), &item, MATRIX_ITEM);
    return stream.close();
  }
  FILE *file = std::tmpfile();
  if (file == nullptr) return {};
  if (sink == Sink::fileWithoutHeap) sx_HeapFailRequest(1, 1);
  result = sxi_WriteQntItemFromBuffers(file, &item, MATRIX_ITEM);
  sx_HeapFailRequest(0, 0);
  std::vector<uint8_t> bytes(size_t(std::max<long>(0, std::ftell(file))));
  std::rewind(file);
  if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) bytes.clear();
  std::fclose(file);
  return bytes;
}

class WriteFromBuffers : public testing::TestWithParam<Shape> {};

// Every sink gives the bytes of the prepared variable; the variable is only read, and the
// reorder takes one block at most, released again.
TEST_P(WriteFromBuffers, GivesTheFileOrderOfEverySink) {
  const Shape &shape = GetParam();
  LogVariable *var = build(shape);
  sxi_CountLoggedRows(var, 0);
  const LogVariable before = *var;
  const int32_t used = int32_t(std::min<int64_t>(shape.appends, shape.nRows));
  std::vector<int32_t> dims = shape.dims;
  if (dims.size() < 2)
    dims = {used, shape.nCols};
  else
    dims.push_back(used);
  auto bytesOf = [&](int part) {
    const std::vector<uint8_t> bytes = expectedPart(shape, part);
    return support::Bytes(bytes.begin(), bytes.end());
  };
  const uint32_t flags = CLASS_UINT8 | (shape.complex ? support::COMPLEX : 0);
  const support::Bytes expected =
      support::numeric(flags, dims, "v", support::UINT8, bytesOf(0), false,
                       shape.complex ? bytesOf(1) : support::Bytes());
  const bool reordered = shape.dims.size() < 2 && shape.nCols > 1 && used > 1 &&
                         size_t(used) * size_t(shape.nCols) * shape.elementSize > 4;
  for (Sink sink : {Sink::file, Sink::unseekable, Sink::fileWithoutHeap}) {
    SCOPED_TRACE(int(sink));
    const int64_t liveBefore = sx_HeapLiveBlocks();
    sx_HeapResetControl();
    QntWriteResult result = QNT_WRITE_FAILED;
    const std::vector<uint8_t> written = writeFromBuffers(var, sink, result);
    EXPECT_EQ(result, QNT_WRITE_OK);
    if (sink != Sink::fileWithoutHeap) {
      EXPECT_EQ(sx_HeapRequestCount(), reordered ? 1u : 0u);
    }
    EXPECT_EQ(sx_HeapLiveBlocks(), liveBefore);
    ASSERT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected.bytes)
        << support::difference(std::string(written.begin(), written.end()), expected.str());
  }
  EXPECT_EQ(std::memcmp(&before, var, sizeof before), 0) << "the variable was changed";
  sx_FreeLogVarChain(var);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WriteFromBuffers, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<Shape> &info) {
                           return std::string(info.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(LongShapes, WriteFromBuffers, testing::ValuesIn(LONG_SHAPES),
                         [](const testing::TestParamInfo<Shape> &info) {
                           return std::string(info.param.name);
                         });

// A stream that refuses writes after n bytes fails the item wherever n falls, in the tag, the
// first column, the middle of a later column or the padding.
TEST(WriteFromBuffersFailures, EveryCutFails) {
  const Shape shape{.nRows = 40, .nCols = 3, .elementSize = 1, .appends = 57};
  LogVariable *var = build(shape);
  sxi_CountLoggedRows(var, 0);
  const size_t complete = 8 + 16 + 16 + 8 + 8 + 120; // tag, flags, dims, name, data tag, data
  for (size_t limit = 0; limit < complete; ++limit) {
    support::WriteLimit cut{limit};
    FILE *stream = support::openLimitedStream(&cut);
    ASSERT_NE(stream, nullptr);
    QntItem item{ELEMENT_MATRIX, 0, var};
    EXPECT_EQ(sxi_WriteQntItemFromBuffers(stream, &item, MATRIX_ITEM), QNT_WRITE_FAILED) << limit;
    std::fclose(stream);
  }
  sx_FreeLogVarChain(var);
}
// A structure written straight from its buffers, wrapped: 5 rows in a buffer of 3. The time and
// both values variables give rows 2 to 4, the variable-size signal NaN beyond its current size
// (1 in even rows, 2 in odd ones), and its companion the current sizes of those rows; the fixed
// signal's bare companion is rows held x 0. Written twice, the variables are only read.
TEST(WriteFromBuffersStructure, WrappedSignalsWithTheirCompanions) {
  using support::Bytes;
  using support::doubleMatrix;
  sx_InitNonFinites();
  static uint8_t currentSize = 0;
  support::Signals described({2, 1});
  const SignalInfo &info =
      described.variableSizes({1, 0}).currentSizes({&currentSize, nullptr}, {1, 0}).info;
  const char *status = nullptr;
  StructLogVariable *svar = sx_CreateStructLogVar(nullptr, 0.0, posInfinity, 1.0, &status, "S", 1,
                                                  3, 1, 1.0, &info, nullptr);
  ASSERT_NE(svar, nullptr) << (status ? status : "");
  for (int32_t k = 0; k < 5; ++k) {
    currentSize = uint8_t(1 + k % 2);
    const double sample[3] = {10.0 + k, 20.0 + k, 30.0 + k};
    const double time = k;
    sx_AppendToStructLogVar(svar, &time, sample);
  }
  sxi_CountLoggedRows(svar->time, 0);
  for (LogVariable *values = svar->signals.values; values; values = values->next)
    sxi_CountLoggedRows(values, 0);

  std::vector<double> times, wide, narrow, sizes;
  for (int32_t k = 2; k < 5; ++k) {
    times.push_back(k);
    wide.push_back(10.0 + k);
    narrow.push_back(30.0 + k);
    sizes.push_back(1 + k % 2);
  }
  for (int32_t k = 2; k < 5; ++k)
    wide.push_back(k % 2 == 1 ? 20.0 + k : notANumber);
  const std::vector<std::string> fields = {"values", "valueDimensions", "dimensions"};
  Bytes elements;
  elements.append(doubleMatrix("values", 3, 2, wide))
      .append(doubleMatrix("valueDimensions", 3, 1, sizes))
      .append(doubleMatrix("dimensions", 1, 1, {2}))
      .append(doubleMatrix("values", 3, 1, narrow))
      .append(doubleMatrix("valueDimensions", 3, 0, {}))
      .append(doubleMatrix("dimensions", 1, 1, {1}));
  const Bytes file =
      support::matrix(support::STRUCT_FLAGS, {1, 1}, "S",
                      support::fieldNames({"time", "signals"})
                          .append(doubleMatrix("time", 3, 1, times))
                          .append(support::matrix(support::STRUCT_FLAGS, {1, 2}, "signals",
                                                  support::fieldNames(fields).append(elements))));
  for (int pass = 0; pass < 2; ++pass) {
    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, svar};
    ASSERT_EQ(sxi_WriteQntItemFromBuffers(memory.stream(), &item, STRUCT_LOG_VAR_ITEM),
              QNT_WRITE_OK);
    const std::vector<uint8_t> written = memory.close();
    EXPECT_EQ(support::difference(std::string(written.begin(), written.end()), file.str()), "")
        << "pass " << pass;
  }
  sx_DestroyStructLogVars(svar);
}
} // namespace
