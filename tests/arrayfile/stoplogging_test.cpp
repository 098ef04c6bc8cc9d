// Stopping data logging: the files it keeps (against assembled bytes), the files it deletes,
// every message, and the release of the data logger on every path, with real write failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "arrayfile/qntwriter.h"
#include "arrayfile/stoplogging.h"
#include "logging/append.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"
#include "numeric/nonfinite.h"
#include "support/child_run.h"
#include "support/file_bytes.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/scratch_directory.h"
#include "support/signal_info.h"

using support::Bytes;
using support::doubleMatrix;
using support::emptySignals;
using support::fieldNames;
using support::matrix;
using support::STRUCT_FLAGS;
using support::textMatrix;

namespace {
// A relative name, so the file lands in the working directory, which is the test's scratch
// directory.
constexpr const char *OUTPUT = "protomod.qnt";

struct Output {
  std::string out, err;
};

// Each test fills the logger through the helpers, then calls stop(), which writes the file and
// releases the logger. A released logger shows as a null config.dataLogger; tests that loop over
// cases look at this and call SetUp again before building the next one.
class StopLogging : public testing::Test {
protected:
  // Runs once before the tests, because the helpers pass posInfinity as the final time.
  static void SetUpTestSuite() { sx_InitNonFinites(); }

  void SetUp() override {
    // The prefix goes on the names of top-level variables, so "tout" is written as "sx_tout". The
    // time and values inside a structure keep their plain names.
    config.namePrefix = "sx_";
    config.timeVarName = "";
    config.stateVarName = "";
    config.finalStateVarName = "";
    config.outputVarNames = "";
    config.decimation = 1;
    // Taken zeroed from the logging heap: the variable lists must start empty, and the stop
    // routine gives the block back to the same heap.
    config.dataLogger = static_cast<DataLogger *>(sx_HeapAllocZeroed(1, sizeof(DataLogger)));
  }
  void TearDown() override { // only after a failed test: the logger must not leak then either
    if (config.dataLogger == nullptr) return;
    // The lists hang from the logger, so they go first and the logger last. The pointer in config
    // is not cleared here, so a test that calls this directly has to clear it.
    sx_FreeLogVarChain(config.dataLogger->logVarList);
    sx_DestroyStructLogVars(config.dataLogger->structLogVarList);
    sx_HeapFree(config.dataLogger->outputLogVars);
    sx_HeapFree(config.dataLogger);
  }

  // A double matrix variable in the logger's list, `maxRows` rows of circular buffer (or
  // sized for a run from 0 to finalTime in steps of `step` when maxRows is 0).
  LogVariable *matrixVariable(const char *name, int32_t cols, int32_t maxRows, double finalTime = 0,
                              double step = 0.5) {
    const char *error = nullptr;
    const int32_t dims[1] = {cols};
    // With a row limit the final time is infinite, so only the limit sets the capacity. Without
    // one the run length does: 0.025 in steps of 0.0001 gives 250 steps and 251 rows.
    LogVariable *var = sx_NewLogVariable(&config, 0.0, maxRows > 0 ? posInfinity : finalTime, step,
                                         &error, name, BUILTIN_DOUBLE, nullptr, 0, 0, cols, 1, dims,
                                         0, nullptr, nullptr, maxRows, 1, -1.0, 1);
    EXPECT_NE(var, nullptr) << (error ? error : "");
    return var;
  }
  // A null info gives a structure with an empty signals part. The row limit applies to the time
  // and the values alike.
  StructLogVariable *structVariable(const char *name, const SignalInfo *info, int32_t maxRows) {
    const char *error = nullptr;
    StructLogVariable *svar = sx_CreateStructLogVar(&config, 0.0, posInfinity, 0.5, &error, name, 1,
                                                    maxRows, 1, -1.0, info, nullptr);
    EXPECT_NE(svar, nullptr) << (error ? error : "");
    return svar;
  }
  // Appends rows 0 to count - 1, with value(k, c) for row k and column c. Once count exceeds the
  // variable's row limit the oldest rows are overwritten: 5 rows in a buffer of 3 leave rows 2 to
  // 4.
  static void appendRows(LogVariable *var, int32_t count,
                         const std::function<double(int32_t, int32_t)> &value) {
    std::vector<double> row(size_t(var->entry.nCols));
    for (int32_t k = 0; k < count; ++k) {
      for (int32_t c = 0; c < var->entry.nCols; ++c)
        row[size_t(c)] = value(k, c);
      sx_AppendToLogVar(var, row.data(), 0);
    }
  }
  // Runs the stop with both output streams captured and keeps its outcome in `result`. A
  // successful or failed stop releases the logger, so variables made earlier must not be used
  // afterwards.
  Output stop(uint8_t quietWriteAll = 0, const char *fileName = OUTPUT) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result = sx_StopDataLoggingResult(fileName, &config, quietWriteAll);
    // Text still in the stdio buffers would be missing from the capture, so both streams are
    // flushed before it is read.
    std::fflush(stdout);
    std::fflush(stderr);
    Output output;
    output.out = testing::internal::GetCapturedStdout();
    output.err = testing::internal::GetCapturedStderr();
    return output;
  }

  support::ScratchDirectory scratch;
  LoggingConfig config{};
  StopLoggingResult result{};
};

// The expected contents of one column for rows first to first + count - 1. For example,
// column(500, 1000, 0.5) runs from 250 to 749.5, the rows left when 1500 have gone through a
// buffer of 1000.
std::vector<double> column(int32_t first, int32_t count, double scale, double offset = 0) {
  std::vector<double> values;
  for (int32_t k = first; k < first + count; ++k)
    values.push_back(offset + k * scale);
  return values;
}

using support::wrapReport;

// This program's time vector: 251 rows of k x 0.0001 under the name sx_tout, written with the
// stop routine the driver calls.
TEST_F(StopLogging, OnlyTheTimeVectorGivesThe2200ByteFile) {
  LogVariable *time = matrixVariable("tout", 1, 0, 0.025, 0.0001);
  // The time vector is already in the logger's list; naming it here as well must not write it
  // twice, and the exact file size below shows that.
  config.dataLogger->timeLogVar = time;
  appendRows(time, 251, [](int32_t k, int32_t) { return double(k) * 0.0001; });
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Called directly and not through stop(), because this routine is the one under test here and
  // the outcome structure is not needed.
  sx_StopDataLogging(OUTPUT, &config);
  std::fflush(stdout);
  std::fflush(stderr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** created protomod.qnt **\n\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(config.dataLogger, nullptr);

  std::vector<double> times;
  for (int k = 0; k <= 250; ++k)
    times.push_back(double(k) * 0.0001);
  Bytes expected = support::header();
  // flags 16, dimensions 16, the 7-character name 16, the data 8 + 2008
  expected.u32(14).u32(2064).u32(6).u32(8).u32(6).u32(0).u32(5).u32(8).u32(251).u32(1);
  expected.u32(1).u32(7).text("sx_tout").u8(0).u32(9).u32(2008).append(support::doubles(times));
  ASSERT_EQ(expected.size(), 2200u);
  EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
}

TEST_F(StopLogging, NothingLoggedCreatesAndDeletesTheFileSilently) {
  // Variables that exist but hold no rows count as nothing to write, so the stop prints nothing,
  // keeps no file and still releases the logger.
  matrixVariable("a", 1, 4);
  matrixVariable("b", 3, 4);
  const Output output = stop();
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  EXPECT_FALSE(support::pathExists(OUTPUT));
  EXPECT_EQ(config.dataLogger, nullptr);
}

TEST_F(StopLogging, NoVariablesAtAllLeavesNoFile) {
  const Output output = stop();
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_FALSE(support::pathExists(OUTPUT));
  EXPECT_EQ(config.dataLogger, nullptr);
}

TEST_F(StopLogging, QuietWriteAllKeepsEmptyMatricesAndPrintsNothing) {
  matrixVariable("a", 1, 4);
  matrixVariable("b", 3, 4);
  // With the flag set, empty matrices are kept with their column counts, as 0 x 1 and 0 x 3, and
  // the usual "created" line is left out.
  const Output output = stop(1);
  EXPECT_EQ(output.out + output.err, "");
  Bytes expected = support::header();
  expected.append(doubleMatrix("sx_a", 0, 1, {})).append(doubleMatrix("sx_b", 0, 3, {}));
  EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
}

TEST_F(StopLogging, QuietWriteAllHidesTheWrapReport) {
  LogVariable *var = matrixVariable("w", 2, 3);
  // Five rows pass through a buffer of three, leaving rows 2 to 4. The file holds them column by
  // column, 2, 3, 4 and then 102, 103, 104, oldest first in each.
  appendRows(var, 5, [](int32_t k, int32_t c) { return k + 100.0 * c; });
  const Output output = stop(1);
  EXPECT_EQ(output.out + output.err, "");
  Bytes expected = support::header();
  expected.append(doubleMatrix("sx_w", 3, 2, {2, 3, 4, 102, 103, 104}));
  EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
}

// Matrix variables first, then structures, each with the signals part its description gives;
// rows column-major, oldest first; structures are written even with no rows. The same bytes
// come when the heap refuses every request of the stop, the reorder's block among them.
TEST_F(StopLogging, StructuresAreWrittenAfterTheMatricesWithTheirSignals) {
  support::Signals signals({2});
  // A reference into `signals`, which therefore has to outlive the structures created from it.
  const SignalInfo &info = signals.labels({"lab"}).titles("ttl").plotStyles({1, 0}).info;
  const Bytes signalFields = fieldNames({"values", "dimensions", "label", "title", "plotStyle"});
  // Builds the expected structure for one case; the time and the values always have the same
  // number of rows, and the values have two columns for the one signal of width 2.
  auto structure = [&](const char *name, int32_t rows, const std::vector<double> &time,
                       const std::vector<double> &values) {
    return matrix(STRUCT_FLAGS, {1, 1}, name,
                  fieldNames({"time", "signals"})
                      .append(doubleMatrix("time", rows, 1, time))
                      .append(matrix(STRUCT_FLAGS, {1, 1}, "signals",
                                     Bytes(signalFields)
                                         .append(doubleMatrix("values", rows, 2, values))
                                         .append(doubleMatrix("dimensions", 1, 1, {2}))
                                         .append(textMatrix("label", "lab"))
                                         .append(textMatrix("title", "ttl"))
                                         .append(doubleMatrix("plotStyle", 1, 2, {1, 0})))));
  };
  // In the last case 5 rows go into 3, so rows 2 to 4 remain: times 1, 1.5, 2 and values 2, 3, 4
  // and 12, 13, 14. Four rows in a limit of 4 only fill the buffer and give no wrap report.
  const struct {
    int32_t maxRows, appends;
    std::string out;
    Bytes structBytes;
  } cases[] = {
      {0, 0, "** created protomod.qnt **\n\n", structure("sx_yout", 0, {}, {})},
      {4, 4, "** created protomod.qnt **\n\n",
       structure("sx_yout", 4, {0, 0.5, 1, 1.5}, {0, 1, 2, 3, 10, 11, 12, 13})},
      {3, 5,
       wrapReport("time", 1, 3) + wrapReport("values", 1, 3) + "** created protomod.qnt **\n\n",
       structure("sx_yout", 3, {1, 1.5, 2}, {2, 3, 4, 12, 13, 14})},
  };
  for (const bool heapRefused : {false, true})
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.appends << (heapRefused ? ", heap refused" : ""));
      if (config.dataLogger == nullptr) SetUp();
      // Two rows in a limit of two fill the variable without wrapping, so the report concerns the
      // structure alone.
      LogVariable *var = matrixVariable("m", 1, 2);
      appendRows(var, 2, [](int32_t k, int32_t) { return 7.0 + k; });
      // The case without any appended row still needs a capacity, so its limit of 0 is replaced by
      // 10.
      StructLogVariable *svar = structVariable("yout", &info, c.maxRows > 0 ? c.maxRows : 10);
      ASSERT_NE(svar, nullptr);
      appendRows(svar->time, c.appends, [](int32_t k, int32_t) { return 0.5 * k; });
      appendRows(svar->signals.values, c.appends,
                 [](int32_t k, int32_t col) { return k + 10.0 * col; });
      // Switched on only after the variables exist, because creating them needs the heap, and
      // switched off right after the stop so that later cases can allocate again.
      if (heapRefused) sx_HeapFailRequest(1, 1);
      const Output output = stop();
      sx_HeapFailRequest(0, 0);
      EXPECT_EQ(output.out, c.out);
      EXPECT_EQ(output.err, "");
      Bytes expected = support::header();
      expected.append(doubleMatrix("sx_m", 2, 1, {7, 8})).append(c.structBytes);
      EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
      std::remove(OUTPUT);
    }
}

TEST_F(StopLogging, StructureAloneKeepsTheFile) {
  // A structure keeps the file even with no rows in it, whereas empty matrices alone do not. Its
  // time is written as 0 x 1, a vector that was logged but is empty.
  structVariable("s", nullptr, 5);
  const Output output = stop();
  EXPECT_EQ(output.out, "** created protomod.qnt **\n\n");
  EXPECT_EQ(output.err, "");
  Bytes expected = support::header();
  expected.append(matrix(STRUCT_FLAGS, {1, 1}, "sx_s",
                         fieldNames({"time", "signals"})
                             .append(doubleMatrix("time", 0, 1, {}))
                             .append(emptySignals())));
  EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
}

TEST_F(StopLogging, OutputThatCannotBeOpened) {
  // A directory at the output name makes opening fail. The test then checks that the logger is
  // released all the same and the directory is still there.
  ASSERT_EQ(mkdir(OUTPUT, 0700), 0);
  LogVariable *var = matrixVariable("a", 1, 4);
  appendRows(var, 2, [](int32_t k, int32_t) { return k; });
  structVariable("s", nullptr, 5);
  const Output output = stop();
  EXPECT_EQ(output.out, "");
  // The message carries no line end; the outcome's lineOpen tells a caller that the line is still
  // open.
  EXPECT_EQ(output.err, "*** Error opening protomod.qnt");
  EXPECT_EQ(config.dataLogger, nullptr);
  struct stat info;
  ASSERT_EQ(stat(OUTPUT, &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// A symbolic link at the name is replaced by the file, never written through: its target
// (a device that refuses every write) is left as it was and the stop succeeds.
TEST_F(StopLogging, SymbolicLinkAtTheNameIsReplaced) {
  ASSERT_EQ(symlink("/dev/full", OUTPUT), 0);
  LogVariable *time = matrixVariable("tout", 1, 0, 0.025, 0.0001);
  appendRows(time, 251, [](int32_t k, int32_t) { return double(k) * 0.0001; });
  const Output output = stop();
  EXPECT_EQ(output.out, "** created protomod.qnt **\n\n");
  EXPECT_EQ(output.err, "");
  EXPECT_EQ(result.failed, 0);
  struct stat info {};
  // lstat looks at the name itself and does not follow a link, so a link left in place would be
  // seen as a link and not as a regular file.
  ASSERT_EQ(lstat(OUTPUT, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 2200);
  ASSERT_EQ(lstat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
  EXPECT_EQ(config.dataLogger, nullptr);
}

// A final name of 255 bytes, the most a name may have here: the temporary's name does not
// grow with it, so the file is made, replaces an earlier one or is written in place as with
// any name, in the working directory or in another, and nothing else is left.
TEST_F(StopLogging, NameOfTheLongestLengthWorks) {
  // A temporary name formed by adding a suffix to this one would pass the limit and fail, which is
  // what these cases would reveal.
  const std::string longest(255, 'n');
  ASSERT_EQ(mkdir("sub", 0700), 0);
  // A file with a second hard link is written in place; a replacement would leave the other name
  // with the old contents. The remaining cases have no second link.
  const struct {
    const char *what;
    std::string directory; // "" for the working directory
    bool earlier;
    bool hardLink;
  } cases[] = {
      {"new", "", false, false},
      {"replacing", "", true, false},
      {"in place", "", true, true},
      {"replacing in another directory", "sub", true, false},
  };
  Bytes expected = support::header();
  expected.append(doubleMatrix("sx_a", 2, 1, {0, 1}));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (config.dataLogger == nullptr) SetUp();
    const std::string folder = c.directory.empty() ? "." : c.directory;
    const std::string name = c.directory.empty() ? longest : c.directory + "/" + longest;
    if (c.earlier) {
      FILE *earlier = std::fopen(name.c_str(), "wb");
      ASSERT_NE(earlier, nullptr) << std::strerror(errno);
      std::fputs("earlier", earlier);
      std::fclose(earlier);
    }
    if (c.hardLink) {
      ASSERT_EQ(link(name.c_str(), (folder + "/other").c_str()), 0);
    }
    LogVariable *var = matrixVariable("a", 1, 4);
    appendRows(var, 2, [](int32_t k, int32_t) { return k; });
    const Output output = stop(0, name.c_str());
    EXPECT_EQ(output.out, "** created " + name + " **\n\n");
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(result.failed, 0);
    std::vector<std::string> entries;
    // "sub" is left out because it belongs to the test and stays in the working directory through
    // all the cases.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename() != "sub") entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    // The wanted names are listed in sorted order: a run of "n" comes before "other".
    const std::vector<std::string> wanted =
        c.hardLink ? std::vector<std::string>{longest, "other"} : std::vector<std::string>{longest};
    EXPECT_EQ(entries, wanted);
    // With a hard link both names must show the new bytes, which proves that the file was not
    // swapped for another one.
    for (const std::string &entry : wanted)
      EXPECT_EQ(support::readFile(folder + "/" + entry), expected.bytes) << entry;
    for (const std::string &entry : entries)
      std::remove((folder + "/" + entry).c_str());
  }
  // One byte more is refused before anything is written.
  if (config.dataLogger == nullptr) SetUp();
  // 256 bytes is one more than the limit. The system's own reason, ENAMETOOLONG, must reach the
  // result, and the now empty "sub" must be the only entry left.
  LogVariable *var = matrixVariable("a", 1, 4);
  appendRows(var, 2, [](int32_t k, int32_t) { return k; });
  const std::string tooLong = longest + "n";
  const Output output = stop(0, tooLong.c_str());
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "*** Error opening " + tooLong);
  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(result.osError, ENAMETOOLONG);
  std::vector<std::string> left;
  for (const auto &entry : std::filesystem::directory_iterator("."))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"sub"});
}

// What stands at the name decides: a directory, a FIFO or a device is refused with its
// reason and left alone; without anything to write an earlier file goes, and a stop without
// a logger touches nothing. No fresh-named file is ever left behind.
TEST_F(StopLogging, ResultNamesTheFailureAndItsReason) {
  enum Standing { NOTHING, DIRECTORY, FIFO, DEVICE_LINK_TARGET, EARLIER_FILE };
  // A FIFO is refused with a reason text but an osError of 0, as no system call failed. It is
  // refused even when there are no rows, so the check of the name comes before the question of
  // whether there is anything to write.
  const struct {
    const char *what;
    Standing standing;
    bool rows;     // the one matrix logged rows
    bool noLogger; // the stop is called without a data logger
    int32_t failed;
    int32_t osError;
    const char *reason;
    const char *err;
    bool outputIsRegularFile; // afterwards
  } cases[] = {
      {"written", NOTHING, true, false, 0, 0, nullptr, "", true},
      {"earlier file replaced", EARLIER_FILE, true, false, 0, 0, nullptr, "", true},
      {"directory", DIRECTORY, true, false, 1, EISDIR, "Is a directory",
       "*** Error opening protomod.qnt", false},
      {"fifo", FIFO, true, false, 1, 0, "Is a FIFO", "*** Error opening protomod.qnt", false},
      {"fifo with nothing to write", FIFO, false, false, 1, 0, "Is a FIFO",
       "*** Error opening protomod.qnt", false},
      {"nothing to write", EARLIER_FILE, false, false, 0, 0, nullptr, "", false},
      {"no logger", EARLIER_FILE, true, true, 0, 0, nullptr, "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that the count of entries at the end sees only what this
    // case made.
    support::ScratchDirectory directory;
    if (config.dataLogger == nullptr) SetUp();
    if (c.standing == DIRECTORY) {
      ASSERT_EQ(mkdir(OUTPUT, 0700), 0);
    }
    if (c.standing == FIFO) {
      ASSERT_EQ(mkfifo(OUTPUT, 0600), 0);
    }
    if (c.standing == EARLIER_FILE) {
      FILE *earlier = std::fopen(OUTPUT, "wb");
      ASSERT_NE(earlier, nullptr);
      std::fputs("earlier", earlier);
      std::fclose(earlier);
    }
    LogVariable *var = matrixVariable("a", 1, 4);
    if (c.rows) appendRows(var, 2, [](int32_t k, int32_t) { return k; });
    if (c.noLogger) {
      // Releases the logger and its variables by hand. The pointer is cleared separately because
      // TearDown leaves it set, and a stop that saw the stale pointer would use freed memory.
      TearDown();
      config.dataLogger = nullptr;
    }
    const Output output = stop();
    EXPECT_EQ(result.failed, c.failed);
    EXPECT_EQ(result.osError, c.osError);
    EXPECT_STREQ(result.reason, c.reason);
    // A failure message leaves its line unfinished and the other outcomes do not, so this flag
    // equals `failed` in each case.
    EXPECT_EQ(result.lineOpen, c.failed);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.out,
              c.failed || !c.rows || c.noLogger ? "" : "** created protomod.qnt **\n\n");
    EXPECT_EQ(config.dataLogger, nullptr);
    struct stat info {};
    const bool exists = lstat(OUTPUT, &info) == 0;
    EXPECT_EQ(exists && S_ISREG(info.st_mode), c.outputIsRegularFile);
    if (c.standing == DIRECTORY) {
      EXPECT_TRUE(exists && S_ISDIR(info.st_mode));
    }
    if (c.standing == FIFO) {
      EXPECT_TRUE(exists && S_ISFIFO(info.st_mode));
    }
    if (c.noLogger) {
      EXPECT_EQ(support::readText(OUTPUT), "earlier");
    }
    if (c.rows && !c.failed && !c.noLogger) {
      // The full size shows that the file was closed complete and that the text of an earlier file
      // did not remain.
      EXPECT_EQ(support::readFile(OUTPUT).size(), 200u); // 128 + 8 + 16 + 16 + 8 + 8 + 16
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("."))
      ++entries;
    EXPECT_EQ(entries, exists ? 1u : 0u) << "a temporary was left behind";
  }
}

TEST_F(StopLogging, SecondCallDoesNothing) {
  LogVariable *var = matrixVariable("a", 1, 4);
  appendRows(var, 2, [](int32_t k, int32_t) { return k; });
  ASSERT_EQ(stop().out, "** created protomod.qnt **\n\n");
  const std::vector<uint8_t> first = support::readFile(OUTPUT);
  // Removed so that a second stop that wrote the file again would be noticed.
  std::remove(OUTPUT);
  const Output output = stop();
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_FALSE(support::pathExists(OUTPUT));
  EXPECT_EQ(first.size(), 128u + 8 + 16 + 16 + 8 + 8 + 16);
}

// With every heap request refused and no working directory for any scratch file, the stop
// still writes every variable in full: the rows go into file order through a block on the
// stack, and nothing but the output is made.
TEST_F(StopLogging, WithoutAnyHeapEveryVariableIsStillWrittenInFull) {
  LogVariable *a = matrixVariable("a", 1, 3);
  LogVariable *b = matrixVariable("b", 2, 3);
  LogVariable *c = matrixVariable("c", 1, 3);
  for (LogVariable *var : {a, b, c})
    appendRows(var, 4, [](int32_t k, int32_t col) { return k + 10.0 * col; });
  StructLogVariable *svar = structVariable("s", nullptr, 3);
  appendRows(svar->time, 4, [](int32_t k, int32_t) { return k; });
  // An absolute path, since a relative name could not be resolved once the working directory is
  // gone.
  const std::string output = scratch.path() + "/" + OUTPUT;
  Output printed;
  {
    const support::RemovedWorkingDirectory gone;
    ASSERT_TRUE(gone.ready());
    // The variables were built before this point. From here until the reset the stop has to manage
    // without a single heap block, even for turning the wrapped rows into file order.
    sx_HeapFailRequest(1, 1);
    printed = stop(0, output.c_str());
    sx_HeapFailRequest(0, 0);
  }
  // Four rows in three: rows 1 to 3 are held, oldest first.
  EXPECT_EQ(printed.out, wrapReport("sx_a", 1, 3) + wrapReport("sx_b", 1, 3) +
                             wrapReport("sx_c", 1, 3) + wrapReport("time", 1, 3) + "** created " +
                             output + " **\n\n");
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(result.failed, 0);
  Bytes expected = support::header();
  expected.append(doubleMatrix("sx_a", 3, 1, {1, 2, 3}))
      .append(doubleMatrix("sx_b", 3, 2, {1, 2, 3, 11, 12, 13}))
      .append(doubleMatrix("sx_c", 3, 1, {1, 2, 3}))
      .append(matrix(STRUCT_FLAGS, {1, 1}, "sx_s",
                     fieldNames({"time", "signals"})
                         .append(doubleMatrix("time", 3, 1, {1, 2, 3}))
                         .append(emptySignals())));
  EXPECT_EQ(support::readFile(output), expected.bytes);
  size_t entries = 0;
  // Any other entry here would be a scratch file or a temporary that the stop left behind.
  for (const auto &entry : std::filesystem::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path().filename(), OUTPUT);
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  EXPECT_EQ(config.dataLogger, nullptr);
}

// Runs `body` in a child process whose files may not grow beyond `limit` bytes (SIGXFSZ
// ignored, so writes fail with EFBIG instead), with standard output and error on pipes.
// Two matrices and a structure with a wrapped time vector, cut at several file sizes: within
// the first matrix, within the structure, at the last byte (the close) and not at all.
TEST_F(StopLogging, RealWriteFailuresAtSeveralSizes) {
  // Runs in the child, so the variables and the release of the logger happen in the child's copy
  // of memory. The parent's logger stays as it was, and the loop needs no new SetUp.
  auto build = [this] {
    LogVariable *a = matrixVariable("a", 1, 5000);
    appendRows(a, 5000, [](int32_t k, int32_t) { return k * 0.25; });
    LogVariable *b = matrixVariable("b", 2, 3);
    appendRows(b, 3, [](int32_t k, int32_t c) { return k + 10.0 * c; });
    StructLogVariable *s = structVariable("s", nullptr, 1000);
    appendRows(s->time, 1500, [](int32_t k, int32_t) { return k * 0.5; });
  };
  Bytes matrices = support::header();
  matrices.append(doubleMatrix("sx_a", 5000, 1, column(0, 5000, 0.25)))
      .append(doubleMatrix("sx_b", 3, 2, {0, 1, 2, 10, 11, 12}));
  Bytes expected = matrices;
  expected.append(matrix(STRUCT_FLAGS, {1, 1}, "sx_s",
                         fieldNames({"time", "signals"})
                             .append(doubleMatrix("time", 1000, 1, column(500, 1000, 0.5)))
                             .append(emptySignals())));
  const std::string report = wrapReport("time", 1, 1000);
  const std::string matrixFailure = "*** Error writing log variable sx_a to file protomod.qnt";
  const std::string structFailure =
      "*** Error writing structure log variable sx_s to file protomod.qnt";
  // The first matrix takes 40056 bytes after the header, so limits up to 20000 cut it. After sx_a
  // fails, sx_b is not tried or reported, but the structure is. With one byte missing the writes
  // succeed and only closing the file reveals the loss.
  const struct {
    size_t limit;
    std::string out, err;
  } cases[] = {
      {0, report, matrixFailure + structFailure},
      {128, report, matrixFailure + structFailure},
      {1000, report, matrixFailure + structFailure},
      {20000, report, matrixFailure + structFailure},
      {matrices.size() + 100, report, structFailure},
      {expected.size() - 1, report, "*** Error writing to protomod.qnt"},
      {expected.size(), report + "** created protomod.qnt **\n\n", ""},
  };
  // Counted while the logger itself is the only block added by the fixture. After a stop that
  // releases everything, variables included, the child must hold exactly one block less.
  const int64_t liveWithLogger = sx_HeapLiveBlocks();
  const std::string earlier = "an earlier run's file";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    FILE *file = std::fopen(OUTPUT, "wb");
    ASSERT_NE(file, nullptr);
    // An earlier file stands at the name in each round: a failed stop must leave its text as it
    // was, and a successful one must replace it.
    std::fputs(earlier.c_str(), file);
    std::fclose(file);
    support::ChildResult run =
        support::runWithFileSizeLimit(scratch.path(), c.limit, [&](support::Report &report) {
          build();
          const StopLoggingResult stopped = sx_StopDataLoggingResult(OUTPUT, &config, 0);
          const bool released =
              config.dataLogger == nullptr && sx_HeapLiveBlocks() == liveWithLogger - 1;
          // The child cannot raise a test failure in the parent, so it sends back a number. The
          // release is checked first, then the outcome, then the reason.
          if (!released)
            report.putNumber(3);
          else if (stopped.failed != (c.err.empty() ? 0 : 1))
            report.putNumber(4);
          else if (stopped.failed && stopped.osError != EFBIG)
            report.putNumber(5);
          else
            report.putNumber(0);
        });
    ASSERT_TRUE(run.exited && run.status == 0) << run.describe();
    EXPECT_EQ(run.report.number(), 0)
        << "3: the logger was not released, 4: wrong outcome, 5: reason";
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    if (c.err.empty())
      EXPECT_EQ(support::readFile(OUTPUT), expected.bytes);
    else
      EXPECT_EQ(support::readText(OUTPUT), earlier) << "the earlier file did not survive";
    size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(scratch.path()))
      ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary was left behind";
    std::remove(OUTPUT);
  }
}

// Structures made by the real creation from descriptions with every combination of the
// optional fields: the writer accepts each (its field names list exactly the fields present)
// and its size pass gives the bytes its write pass writes.
TEST_F(StopLogging, WriterAcceptsEveryCreatedCombinationOfFields) {
  const int32_t currentSize = 1;
  for (int mask = 0; mask < 128; ++mask) {
    SCOPED_TRACE(mask);
    if (config.dataLogger == nullptr) SetUp();
    support::Signals described({2, 1});
    described.variableSizes({0, uint8_t(mask & 1 ? 1 : 0)})
        .currentSizes({&currentSize, &currentSize}, {4, 4});
    if (mask & 2) described.labels({"p", nullptr});
    if (mask & 4) described.titles("ab");
    if (mask & 8) described.plotStyles({1, 2, 3});
    if (mask & 16) described.blockNames({"p", nullptr});
    if (mask & 32) described.stateNames({"p", nullptr});
    if (mask & 64) described.referenced({0, 1});
    const SignalInfo &info = described.info;
    StructLogVariable *svar = structVariable("s", &info, 4);
    ASSERT_NE(svar, nullptr);
    const double time = 0.5, sample[3] = {1.0, 2.0, 3.0}; // widths 2 and 1
    for (int k = 0; k < 6; ++k)
      sx_AppendToStructLogVar(svar, &time, sample);

    std::vector<std::string> expected = {"values"};
    if (mask & 1) expected.push_back("valueDimensions");
    expected.push_back("dimensions");
    const char *optional[] = {"label",     "title",     "plotStyle",
                              "blockName", "stateName", "inReferencedModel"};
    for (int bit = 0; bit < 6; ++bit)
      if (mask & (2 << bit)) expected.push_back(optional[bit]);
    ASSERT_EQ(svar->signals.numActiveFields, int32_t(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_STREQ(svar->signals.fieldNames[i], expected[i].c_str());

    support::MemoryStream memory;
    QntItem item{ELEMENT_MATRIX, 0, svar};
    EXPECT_EQ(sx_WriteQntItem(memory.stream(), &item, STRUCT_LOG_VAR_ITEM), 0);
    const std::vector<uint8_t> written = memory.close();
    EXPECT_EQ(uint64_t{item.nBytes} + 8, written.size());
    EXPECT_EQ(written.size() % 8, 0u);
    sx_StopDataLoggingExt(OUTPUT, &config, 1);
    std::remove(OUTPUT);
  }
}

// Logs wider than the stop's reorder block go out column by column, whichever way the block is
// cut: tiles of a group of columns written at their places (groups made even; runs of a page
// multiple shortened), or groups of whole columns when the block holds several (rows that lie
// on pages of their own taking as many as fit, in a block grown to hold groups two cache lines
// wide when the rows are many, the last group narrower); held in order and wrapped.
TEST_F(StopLogging, WideLogsGoOutColumnByColumnHoweverTheBlockIsCut) {
  const struct {
    int32_t cols, maxRows, appended;
  } cases[] = {
      {64, 20000, 20000}, {100, 20000, 23000}, {9, 30000, 30001}, {600, 2000, 2000},
      {600, 2000, 2700},  {1000, 140, 141},    {520, 9000, 9000}, {517, 10003, 10500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.appended) + " rows of " + std::to_string(c.cols) + " in " +
                 std::to_string(c.maxRows));
    if (config.dataLogger == nullptr) SetUp(); // a logger for each case: the stop ends it
    LogVariable *var = matrixVariable("w", c.cols, c.maxRows);
    appendRows(var, c.appended, [](int32_t k, int32_t col) { return k * 1000.0 + col; });
    const Output output = stop(1);
    EXPECT_EQ(output.err, "");
    const int32_t first = c.appended - c.maxRows; // the oldest row held
    std::vector<double> values;
    for (int32_t col = 0; col < c.cols; ++col)
      for (int32_t k = first; k < c.appended; ++k)
        values.push_back(k * 1000.0 + col);
    Bytes expected = support::header();
    expected.append(doubleMatrix("sx_w", c.maxRows, c.cols, values));
    EXPECT_TRUE(support::readFile(OUTPUT) == expected.bytes);
    std::remove(OUTPUT);
  }
}
} // namespace
