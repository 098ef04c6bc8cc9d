// The journal through the library: the stop from a journaled log gives the bytes and messages
// of the stop from memory and removes the journal; a journal copied in the middle of a run (what
// a killed run leaves) recovers to the file of a stop after the same steps; journals cut at
// every byte or damaged at random are recovered as far as whole or refused, never read out of
// bounds; refused heap requests at a journaled start or stop, and a journal that cannot grow,
// lose nothing that was logged.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "arrayfile/recover.h"
#include "arrayfile/stoplogging.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/journal.h"
#include "logging/logconfig.h"
#include "logging/signals.h"
#include "numeric/nonfinite.h"
#include "support/child_run.h"
#include "support/files.h"
#include "support/logging_config.h"
#include "support/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

constexpr double STEP = 0.5;

template <typename Body> std::string capturedOut(Body body) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

template <typename Body> std::string capturedErr(Body body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Time, two states (also as final states) and one output of three doubles, in a layout.
struct LoggedRun {
  double states[2] = {};
  double output[3] = {};
  const void *statePointers[2] = {&states[0], &states[1]};
  const void *outputPointers[1] = {output};
  int32_t stateWidths[2] = {1, 1};
  int32_t stateDims[2] = {1, 1};
  const char *labels[2] = {"x", "v"};
  int32_t outputWidths[1] = {3};
  int32_t outputDims[1] = {3};
  SignalInfo stateInfo{};
  SignalInfo outputInfo{};
  LoggingConfig config{};

  LoggedRun(int32_t format, int32_t maxRows, int32_t decimation, bool finalStates = true) {
    stateInfo.numSignals = 2;
    stateInfo.widths = stateWidths;
    stateInfo.dims = stateDims;
    stateInfo.labels = labels;
    outputInfo.numSignals = 1;
    outputInfo.widths = outputWidths;
    outputInfo.dims = outputDims;
    support::Config program =
        support::programConfig(format, statePointers, outputPointers, &stateInfo, &outputInfo);
    program.maxRows = maxRows;
    program.decimation = decimation;
    if (!finalStates) program.finalStateVarName = "";
    config = program;
  }

  bool start(double finalTime) {
    sx_InitNonFinites();
    return sx_BeginDataLoggingAt(&config, 0.0, finalTime, STEP, nullptr) == nullptr;
  }

  void step(int n) {
    states[0] = 0.25 * n;
    states[1] = std::sin(n);
    for (int i = 0; i < 3; ++i)
      output[i] = n + 0.125 * i;
    const double time = n * STEP;
    sx_UpdateLogs(&config, &time);
    sx_MarkLoggedStep();
  }
};

struct Layout {
  const char *name;
  int32_t format;
  int32_t maxRows;
  int32_t decimation;
  double finalTime; // a short estimate makes the buffers grow
  bool finalStates = true;
};
constexpr Layout LAYOUTS[] = {
    {"matrix", LOG_FORMAT_MATRIX, 0, 1, 200.0},
    {"structures with time", LOG_FORMAT_STRUCT_WITH_TIME, 0, 1, 200.0},
    {"structures without time", LOG_FORMAT_STRUCT_WITHOUT_TIME, 0, 1, 200.0},
    {"wrapped", LOG_FORMAT_MATRIX, 9, 1, 200.0},
    {"wrapped structures", LOG_FORMAT_STRUCT_WITH_TIME, 4, 1, 200.0},
    {"decimated", LOG_FORMAT_STRUCT_WITH_TIME, 0, 3, 200.0},
    {"growing", LOG_FORMAT_MATRIX, 0, 1, 1.0},
};
// The growing run without final states: every buffer it logs grows.
constexpr Layout GROWING_WITHOUT_FINAL_STATES = {"growing", LOG_FORMAT_MATRIX, 0, 1, 1.0, false};

// The file and standard output of a run of `steps` steps stopped normally.
struct Stopped {
  std::string file;
  std::string out;
};

Stopped stoppedRun(const Layout &layout, int steps, bool journaled) {
  sx_SetLogJournal(journaled ? "run.qnt" : nullptr);
  LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
  Stopped stopped;
  EXPECT_TRUE(run.start(layout.finalTime));
  EXPECT_EQ(sx_LogJournalName() != nullptr, journaled);
  for (int n = 0; n < steps; ++n)
    run.step(n);
  stopped.out = capturedOut([&] { sx_StopDataLogging("run.qnt", &run.config); });
  stopped.file = support::readText("run.qnt");
  std::remove("run.qnt");
  sx_SetLogJournal(nullptr);
  return stopped;
}

std::vector<std::string> journalsHere() {
  std::vector<std::string> names;
  for (const fs::directory_entry &entry : fs::directory_iterator("."))
    if (entry.path().filename().string().starts_with(".qntjournal.run.qnt."))
      names.push_back(entry.path().filename().string());
  return names;
}

void copyFile(const std::string &from, const std::string &to, size_t bytes = SIZE_MAX) {
  std::string text = support::readText(from);
  if (bytes < text.size()) text.resize(bytes);
  FILE *file = std::fopen(to.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// What a run killed after `steps` steps leaves: its journal as it stood then, copied while the
// run lives (the copy holds no lock), under `name`.
void journalOfAKilledRun(const Layout &layout, int steps, const std::string &name) {
  sx_SetLogJournal("run.qnt");
  LoggedRun run(layout.format, layout.maxRows, layout.decimation);
  ASSERT_TRUE(run.start(layout.finalTime));
  for (int n = 0; n < steps; ++n)
    run.step(n);
  if (steps % 2 == 1) { // a synced journal reads the same
    EXPECT_EQ(sx_SyncLogJournal(), 0);
  }
  // Half of the next step: the time and the states are appended, the step not marked.
  const double time = steps * STEP;
  sx_AppendToLogVar(run.config.dataLogger->timeLogVar, &time, 0);
  copyFile(sx_LogJournalName(), name);
  capturedOut([&] { sx_StopDataLogging("other.qnt", &run.config); });
  std::remove("other.qnt");
  sx_SetLogJournal(nullptr);
}

TEST(JournalStop, TheStopFromAJournalWritesTheBytesAndMessagesOfTheStopFromMemory) {
  for (const Layout &layout : LAYOUTS) {
    SCOPED_TRACE(layout.name);
    support::ScratchDirectory directory;
    const Stopped inMemory = stoppedRun(layout, 40, false);
    const Stopped journaled = stoppedRun(layout, 40, true);
    EXPECT_TRUE(journaled.file == inMemory.file);
    EXPECT_EQ(journaled.out, inMemory.out);
    EXPECT_TRUE(journalsHere().empty()) << "a normal stop removes its journal";
  }
}

TEST(JournalRecovery, AKilledRunsJournalRecoversToAStopAfterItsCompletedSteps) {
  for (const Layout &layout : LAYOUTS) {
    for (int steps : {1, 7, 40}) {
      SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(steps) + " steps");
      support::ScratchDirectory directory;
      journalOfAKilledRun(layout, steps, "killed.journal");
      const Stopped reference = stoppedRun(layout, steps, false);
      const JournalOutcome outcome = sx_RecoverJournal("killed.journal", nullptr, nullptr, nullptr);
      ASSERT_EQ(outcome.failed, 0) << outcome.reason;
      EXPECT_EQ(outcome.steps, steps);
      EXPECT_STREQ(outcome.outputName, "run.qnt");
      EXPECT_TRUE(support::readText("run.qnt") == reference.file);
      EXPECT_FALSE(fs::exists("killed.journal")) << "removed once the file is in place";
    }
  }
}

TEST(JournalRecovery, AListingShowsTheVariablesAndTheirRowsAndWritesNothing) {
  support::ScratchDirectory directory;
  journalOfAKilledRun(LAYOUTS[0], 12, "killed.journal");
  FILE *listing = std::tmpfile();
  ASSERT_NE(listing, nullptr);
  const JournalOutcome outcome = sx_ListJournal("killed.journal", listing, nullptr, nullptr);
  EXPECT_EQ(outcome.failed, 0);
  EXPECT_EQ(outcome.variables, 4);
  std::rewind(listing);
  char text[512] = {};
  const size_t length = std::fread(text, 1, sizeof text - 1, listing);
  std::fclose(listing);
  EXPECT_EQ(std::string(text, length), "sx_tout  double  12x1\nsx_xout  double  12x2\n"
                                       "sx_xFinal  double  1x2\nsx_yout  double  12x3\n");
  EXPECT_TRUE(fs::exists("killed.journal"));
  EXPECT_FALSE(fs::exists("run.qnt"));
}

TEST(JournalRecovery, WhatCannotBeReadIsRefusedAndLeftInPlace) {
  support::ScratchDirectory directory;
  copyFile("/dev/null", "empty.journal");
  {
    FILE *file = std::fopen("text.journal", "wb");
    std::fputs("not a journal at all", file);
    std::fclose(file);
  }
  const struct {
    const char *name;
    const char *reason;
  } cases[] = {
      {"missing.journal", "No such file or directory"},
      {"empty.journal", "not a journal of a run's log"},
      {"text.journal", "not a journal of a run's log"},
      {".", "not a regular file"},
  };
  for (const auto &refused : cases) {
    SCOPED_TRACE(refused.name);
    const JournalOutcome outcome = sx_RecoverJournal(refused.name, "out.qnt", nullptr, nullptr);
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_STREQ(outcome.reason, refused.reason);
    EXPECT_FALSE(fs::exists("out.qnt"));
  }
  EXPECT_TRUE(fs::exists("text.journal"));
}

void countNote(void *context, const char *) {
  ++*static_cast<int *>(context);
}

// Every cut of the header and of the first chunk's opening bytes, and every 61st byte after,
// and random damage: each recovery succeeds with what is whole or is refused, and reads nothing
// outside the journal (the sanitizers and the invariants' check watch the writer).
TEST(JournalRecovery, CutAndDamagedJournalsAreRecoveredAsFarAsWholeOrRefused) {
  support::ScratchDirectory directory;
  journalOfAKilledRun(LAYOUTS[1], 20, "whole.journal");
  const std::string whole = support::readText("whole.journal");
  int notes = 0;
  size_t recovered = 0;
  for (size_t cut = 0; cut < whole.size(); cut += cut < 4096 + 512 ? 1 : 61) {
    copyFile("whole.journal", "cut.journal", cut);
    const JournalOutcome outcome = sx_RecoverJournal("cut.journal", "cut.qnt", countNote, &notes);
    if (!outcome.failed) ++recovered;
    std::remove("cut.journal");
    std::remove("cut.qnt");
  }
  EXPECT_EQ(recovered, 0U) << "a journal cut inside its chunks has lost its records";
  std::mt19937 random(32);
  for (int trial = 0; trial < 300; ++trial) {
    std::string damaged = whole;
    for (int flips = 0; flips < 1 + trial % 8; ++flips)
      damaged[random() % damaged.size()] = static_cast<char>(random());
    FILE *file = std::fopen("damaged.journal", "wb");
    ASSERT_EQ(std::fwrite(damaged.data(), 1, damaged.size(), file), damaged.size());
    std::fclose(file);
    const std::string err = capturedErr([&] {
      const JournalOutcome outcome =
          sx_RecoverJournal("damaged.journal", "damaged.qnt", countNote, &notes);
      if (outcome.failed && outcome.reason) std::fprintf(stderr, "%s", outcome.reason);
    });
    // What the writer's size pass takes, its write pass writes.
    EXPECT_EQ(err.find("*** Error writing"), std::string::npos) << trial << ": " << err;
    std::remove("damaged.journal");
    std::remove("damaged.qnt");
  }
}

// A stop that fails keeps the journal, and what the stop does to the logger's records after the
// last step (the list of matrices cleared before the structures are written, every record's links
// cleared as it is freed) must not reach it: the journal recovers to the file the stop would have
// written. A circular buffer, settled in a copy of its chunk, hid this for the records beside it;
// runs without one lost their lists, and a structure made in a later chunk its signals.
void checkFailedStopRecovers(const Layout &layout) {
  constexpr int steps = 30;
  support::ScratchDirectory directory;
  const Stopped reference = stoppedRun(layout, steps, false);
  support::ChildResult stop = support::runInChild(directory.path(), [&](support::Report &report) {
    sx_SetLogJournal("run.qnt");
    LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
    if (!run.start(layout.finalTime)) _exit(2);
    for (int n = 0; n < steps; ++n)
      run.step(n);
    // The file's last byte refused: every variable is written but the file is not complete.
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = reference.file.size() - 1;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    sx_StopDataLogging("run.qnt", &run.config);
    limit.rlim_cur = before;
    setrlimit(RLIMIT_FSIZE, &limit);
    report.putNumber(sx_HeapLiveBlocks());
    report.putText(sx_KeptLogJournalName() ? sx_KeptLogJournalName() : "");
  });
  ASSERT_TRUE(stop.exited && stop.status == 0) << stop.describe();
  EXPECT_EQ(stop.report.number(), 0);
  const std::string kept = stop.report.text();
  EXPECT_NE(stop.err.find("*** Error writing"), std::string::npos) << stop.err;
  EXPECT_FALSE(fs::exists("run.qnt"));
  const std::vector<std::string> left = journalsHere();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(fs::path(kept).filename(), left[0]);
  const JournalOutcome outcome = sx_RecoverJournal(left[0].c_str(), nullptr, nullptr, nullptr);
  ASSERT_EQ(outcome.failed, 0) << outcome.reason;
  EXPECT_EQ(outcome.steps, steps);
  EXPECT_EQ(outcome.dropped, 0);
  EXPECT_TRUE(support::readText("run.qnt") == reference.file);
}

TEST(JournalFaults, AFailedStopKeepsAJournalThatRecoversEveryStep) {
  constexpr Layout failedStops[] = {
      {"growing structures", LOG_FORMAT_STRUCT_WITH_TIME, 0, 1, 1.0},
      {"growing structures without final states", LOG_FORMAT_STRUCT_WITH_TIME, 0, 1, 1.0, false},
      {"growing structures without time", LOG_FORMAT_STRUCT_WITHOUT_TIME, 0, 1, 1.0, false},
      {"growing matrices without final states", LOG_FORMAT_MATRIX, 0, 1, 1.0, false},
      // Buffers of 2001 rows, each a small block: the output's structure is made in a second
      // chunk of small blocks, not the data logger's.
      {"long structures without final states", LOG_FORMAT_STRUCT_WITH_TIME, 0, 1, 1000.0, false},
  };
  for (const Layout &layout : failedStops) {
    SCOPED_TRACE(layout.name);
    checkFailedStopRecovers(layout);
  }
}

// A refused heap request at a journaled start fails the start as in memory and takes the
// journal with it.
TEST(JournalFaults, ARefusedRequestAtAJournaledStartRemovesTheJournal) {
  support::ScratchDirectory directory;
  for (uint64_t request = 1;; ++request) {
    SCOPED_TRACE(request);
    sx_SetLogJournal("run.qnt");
    LoggedRun run(LOG_FORMAT_STRUCT_WITH_TIME, 0, 1);
    sx_HeapResetControl();
    sx_HeapFailRequest(request, 1);
    std::string err;
    bool started = false;
    err = capturedErr([&] { started = run.start(10.0); });
    sx_HeapFailRequest(0, 0);
    sx_SetLogJournal(nullptr);
    if (started) {
      capturedOut([&] { sx_StopDataLogging("run.qnt", &run.config); });
      break;
    }
    EXPECT_NE(err.find("*** Errors occurred when starting data logging."), std::string::npos);
    EXPECT_EQ(sx_LogJournalName(), nullptr);
    EXPECT_TRUE(journalsHere().empty());
    EXPECT_EQ(sx_HeapLiveBlocks(), 0);
  }
}

// A run of `layout` whose journal fills under a file-size limit, ended without its stop:
// its journal recovers to the file of a stop after the steps it marked before it filled.
void expectAFilledJournalRecoversItsMarkedSteps(const std::string &directory,
                                                const Layout &layout) {
  const support::ChildResult ended =
      support::runWithFileSizeLimit(directory, 200 << 10, [&](support::Report &) {
        sx_SetLogJournal("run.qnt");
        LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
        if (!run.start(layout.finalTime)) _exit(2);
        for (int n = 0; n < 3000; ++n)
          run.step(n);
        _exit(0); // as if killed: the journal stays
      });
  ASSERT_TRUE(ended.exited && ended.status == 0) << ended.describe();
  const std::vector<std::string> left = journalsHere();
  ASSERT_EQ(left.size(), 1U);
  const JournalOutcome outcome = sx_RecoverJournal(left[0].c_str(), nullptr, nullptr, nullptr);
  ASSERT_EQ(outcome.failed, 0) << outcome.reason;
  EXPECT_GT(outcome.steps, 100);
  EXPECT_LT(outcome.steps, 3000);
  const std::string recovered = support::readText("run.qnt");
  EXPECT_TRUE(recovered == stoppedRun(layout, int(outcome.steps), false).file) << outcome.steps;
}

// A journal that cannot grow (a file-size limit it reaches) says so once and the run goes on in
// memory: the stop writes every row, as from memory.
TEST(JournalFaults, AJournalThatCannotGrowLeavesTheRestOfTheRunInMemory) {
  support::ScratchDirectory directory;
  const Layout growing = GROWING_WITHOUT_FINAL_STATES;
  const Stopped inMemory = stoppedRun(growing, 3000, false);
  const support::ChildResult limited =
      support::runWithFileSizeLimit(directory.path(), 200 << 10, [&](support::Report &report) {
        const Stopped journaled = stoppedRun(growing, 3000, true);
        report.putText(journaled.file);
      });
  ASSERT_TRUE(limited.exited) << limited.describe();
  EXPECT_EQ(limited.err, "*** The journal cannot grow for run.qnt (File too large); the log is "
                         "kept in memory only from here on\n");
  EXPECT_TRUE(const_cast<support::ChildResult &>(limited).report.text() == inMemory.file);

  // The same run ended without its stop: the journal keeps the steps marked until it filled,
  // its buffers as they were when they went on in the heap.
  expectAFilledJournalRecoversItsMarkedSteps(directory.path(), growing);
}

// A journal that filled stays as it stood then, as if the run had been killed there: the circular
// buffers still in it (the final states') go on in copies, so that the journal of a run killed
// long after recovers to the stop after the steps it marked, not to later final states.
TEST(JournalFaults, AFullJournalKeepsItsCircularBuffersAtItsLastMarkedStep) {
  support::ScratchDirectory directory;
  const Layout growing = LAYOUTS[6];
  ASSERT_TRUE(growing.finalStates);
  expectAFilledJournalRecoversItsMarkedSteps(directory.path(), growing);
}

// Buffers that grow past a megabyte grow in place in the journal, behind a hole of the file:
// the stop writes what the stop from memory writes, a run ended without its stop recovers to
// the file of a stop after the same steps, and the journal holds on its device about what its
// rows need, not its holes.
TEST(JournalGrowth, BuffersGrownInPlaceStopAndRecoverAsFromMemory) {
  support::ScratchDirectory directory;
  const Layout growing = GROWING_WITHOUT_FINAL_STATES;
  constexpr int steps = 70000; // the output's buffer grows from 65536 rows (1.5 MB) to 131072
  const Stopped inMemory = stoppedRun(growing, steps, false);
  const Stopped journaled = stoppedRun(growing, steps, true);
  EXPECT_TRUE(journaled.file == inMemory.file);
  EXPECT_EQ(journaled.out, inMemory.out);
  EXPECT_TRUE(journalsHere().empty());

  const support::ChildResult ended = support::runInChild(directory.path(), [&](support::Report &) {
    sx_SetLogJournal("run.qnt");
    LoggedRun run(growing.format, growing.maxRows, growing.decimation, false);
    if (!run.start(growing.finalTime)) _exit(2);
    for (int n = 0; n < steps; ++n)
      run.step(n);
    _exit(0); // as if killed: the journal stays
  });
  ASSERT_TRUE(ended.exited && ended.status == 0) << ended.describe();
  const std::vector<std::string> left = journalsHere();
  ASSERT_EQ(left.size(), 1U);
  struct stat status {};
  ASSERT_EQ(stat(left[0].c_str(), &status), 0);
  // 131072 rows of the output and of the states, 70000 of the time; room doubled at most once
  // beyond them, and the small chunks.
  const double rowBytes = 131072.0 * (3 + 2) * 8 + 70000.0 * 8;
  EXPECT_LT(double(status.st_blocks) * 512, 2.5 * rowBytes) << status.st_size;
  const JournalOutcome outcome = sx_RecoverJournal(left[0].c_str(), nullptr, nullptr, nullptr);
  ASSERT_EQ(outcome.failed, 0) << outcome.reason;
  EXPECT_EQ(outcome.steps, steps);
  EXPECT_TRUE(support::readText("run.qnt") == inMemory.file);
  std::remove("run.qnt");

  // Under a file-size limit that leaves no room for the holes, the buffers are copied as they
  // grow, and the run goes as without one.
  const support::ChildResult limited =
      support::runWithFileSizeLimit(directory.path(), 64 << 20, [&](support::Report &report) {
        report.putText(stoppedRun(growing, steps, true).file);
      });
  ASSERT_TRUE(limited.exited) << limited.describe();
  EXPECT_EQ(limited.err, "");
  EXPECT_TRUE(const_cast<support::ChildResult &>(limited).report.text() == inMemory.file);
}

// The address space the process has mapped so far, from /proc/self/status; 0 when unknown.
uint64_t mappedBytes() {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  unsigned long long kilobytes = 0;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmSize: %llu kB", &kilobytes) == 1) break;
  std::fclose(status);
  return uint64_t(kilobytes) * 1024;
}

// Under a limit of address space a gigabyte above what the process has mapped, set before the
// start or during the run, the buffers that grow past a megabyte still fit the journal: it
// spans no holes the limit would count, or maps a chunk's room alone when the span is refused,
// and the run goes as without the limit.
TEST(JournalGrowth, AnAddressSpaceLimitLeavesTheJournalGrowing) {
  support::ScratchDirectory directory;
  const Layout growing = GROWING_WITHOUT_FINAL_STATES;
  constexpr int steps = 70000; // the output's buffer grows past 1.5 MB
  const Stopped inMemory = stoppedRun(growing, steps, false);
  for (const bool beforeStart : {true, false}) {
    SCOPED_TRACE(beforeStart ? "limit before the start" : "limit during the run");
    const support::ChildResult limited =
        support::runInChild(directory.path(), [&](support::Report &report) {
          const auto limitSpace = [] {
            const uint64_t mapped = mappedBytes();
            rlimit space{};
            getrlimit(RLIMIT_AS, &space);
            space.rlim_cur = rlim_t(mapped + (uint64_t{1} << 30));
            if (mapped == 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(2);
          };
          if (beforeStart) limitSpace();
          sx_SetLogJournal("run.qnt");
          LoggedRun run(growing.format, growing.maxRows, growing.decimation, false);
          if (!run.start(growing.finalTime)) _exit(3);
          if (!beforeStart) limitSpace();
          for (int n = 0; n < steps; ++n)
            run.step(n);
          capturedOut([&] { sx_StopDataLogging("run.qnt", &run.config); });
          report.putText(support::readText("run.qnt"));
        });
    ASSERT_TRUE(limited.exited && limited.status == 0) << limited.describe();
    EXPECT_EQ(limited.err, "");
    EXPECT_TRUE(const_cast<support::ChildResult &>(limited).report.text() == inMemory.file);
  }
}

// A run forked in the middle: the child's steps, frees and stop touch neither the parent's
// journal nor its file; the child's stop writes the file of its own steps as from memory.
struct ForkedRun {
  const Layout &layout;
  int before;  // steps logged before the fork
  int inChild; // steps the child logs
  int after;   // steps the parent logs after the child has ended
  bool childStops;
};

constexpr int CHILD_STEPS_FROM = 1000000; // the child's steps log other numbers

std::string inMemoryFile(const Layout &layout, const std::vector<int> &steps) {
  sx_SetLogJournal(nullptr);
  LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
  EXPECT_TRUE(run.start(layout.finalTime));
  for (int n : steps)
    run.step(n);
  capturedOut([&] { sx_StopDataLogging("memory.qnt", &run.config); });
  std::string file = support::readText("memory.qnt");
  std::remove("memory.qnt");
  return file;
}

// Logs the child's steps in a forked child, which then stops (its file compared with
// childFile) or frees its log and exits without a stop; whether the child did as expected.
bool forkAChild(const std::string &directory, LoggedRun &run, const ForkedRun &forked,
                const std::string &childFile) {
  const support::ChildResult child = support::runInChild(directory, [&](support::Report &report) {
    if (sx_LogJournalName() != nullptr) _exit(3); // the journal is not the child's
    for (int n = 0; n < forked.inChild; ++n)
      run.step(CHILD_STEPS_FROM + n);
    if (forked.childStops) {
      capturedOut([&] { sx_StopDataLogging("child.qnt", &run.config); });
      report.putText(support::readText("child.qnt"));
      return;
    }
    sx_ReleaseLoggerVariables(run.config.dataLogger);
    sx_HeapFree(run.config.dataLogger);
    run.config.dataLogger = nullptr;
    _exit(0);
  });
  EXPECT_TRUE(child.exited && child.status == 0) << child.describe();
  EXPECT_EQ(child.err, "") << "the child says nothing about the journal";
  const bool fileAsExpected =
      !forked.childStops || const_cast<support::ChildResult &>(child).report.text() == childFile;
  EXPECT_TRUE(fileAsExpected);
  return child.exited && child.status == 0 && child.err.empty() && fileAsExpected;
}

TEST(JournalFork, AChildForkedMidRunLeavesTheParentsJournalAndFileAsTheyWere) {
  const ForkedRun runs[] = {
      {LAYOUTS[0], 20, 15, 20, true},          {LAYOUTS[0], 20, 15, 20, false},
      {LAYOUTS[1], 20, 15, 20, true},          {LAYOUTS[3], 20, 15, 20, false},
      {LAYOUTS[4], 20, 15, 20, true},          {LAYOUTS[6], 50000, 3000, 20000, true},
      {LAYOUTS[6], 50000, 3000, 20000, false},
  };
  for (const ForkedRun &forked : runs) {
    SCOPED_TRACE(std::string(forked.layout.name) + (forked.childStops ? ", child stops" : ""));
    support::ScratchDirectory directory;
    const int steps = forked.before + forked.after;
    const Stopped reference = stoppedRun(forked.layout, steps, false);
    const Layout &layout = forked.layout;
    std::vector<int> childSteps;
    for (int n = 0; n < forked.before; ++n)
      childSteps.push_back(n);
    for (int n = 0; n < forked.inChild; ++n)
      childSteps.push_back(CHILD_STEPS_FROM + n);
    const std::string childFile = inMemoryFile(layout, childSteps);

    // The parent stops: its file is the run of its own steps, and only its stop removes the
    // journal.
    sx_SetLogJournal("run.qnt");
    LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
    ASSERT_TRUE(run.start(layout.finalTime));
    for (int n = 0; n < forked.before; ++n)
      run.step(n);
    forkAChild(directory.path(), run, forked, childFile);
    EXPECT_EQ(journalsHere().size(), 1U);
    ASSERT_NE(sx_LogJournalName(), nullptr);
    for (int n = forked.before; n < steps; ++n)
      run.step(n);
    const std::string out = capturedOut([&] { sx_StopDataLogging("run.qnt", &run.config); });
    EXPECT_EQ(out, reference.out);
    EXPECT_TRUE(support::readText("run.qnt") == reference.file);
    EXPECT_TRUE(journalsHere().empty());
    std::remove("run.qnt");
    std::remove("child.qnt");

    // The parent ends without its stop, as if killed: its journal recovers to its own steps.
    const support::ChildResult killed =
        support::runInChild(directory.path(), [&](support::Report &) {
          sx_SetLogJournal("run.qnt");
          LoggedRun parent(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
          if (!parent.start(layout.finalTime)) _exit(2);
          for (int n = 0; n < forked.before; ++n)
            parent.step(n);
          if (!forkAChild(directory.path(), parent, forked, childFile)) _exit(4);
          for (int n = forked.before; n < steps; ++n)
            parent.step(n);
          _exit(0);
        });
    ASSERT_TRUE(killed.exited && killed.status == 0) << killed.describe();
    const std::vector<std::string> left = journalsHere();
    ASSERT_EQ(left.size(), 1U);
    const JournalOutcome outcome = sx_RecoverJournal(left[0].c_str(), nullptr, nullptr, nullptr);
    ASSERT_EQ(outcome.failed, 0) << outcome.reason;
    EXPECT_EQ(outcome.steps, steps);
    EXPECT_TRUE(support::readText("run.qnt") == reference.file);
    sx_SetLogJournal(nullptr);
  }
}
// A child holds no lock on its parent's journal: the parent killed while the child lives leaves
// a journal that is named as left over and recovers at once.
TEST(JournalFork, AChildThatOutlivesItsParentHoldsNoLockOnTheJournal) {
  support::ScratchDirectory directory;
  const Layout &layout = LAYOUTS[6];
  constexpr int steps = 50000; // a large chunk with a hole behind its room
  const Stopped reference = stoppedRun(layout, steps, false);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const support::ChildResult killed = support::runInChild(directory.path(), [&](support::Report &) {
    sx_SetLogJournal("run.qnt");
    LoggedRun run(layout.format, layout.maxRows, layout.decimation, layout.finalStates);
    if (!run.start(layout.finalTime)) _exit(2);
    for (int n = 0; n < steps; ++n)
      run.step(n);
    if (fork() == 0) {
      // The child lives on, its descriptors to the test's pipes closed, until the test lets go.
      close(hold[1]);
      for (int fd = 0; fd < 1024; ++fd) {
        char link[64] = {};
        const std::string name = "/proc/self/fd/" + std::to_string(fd);
        if (fd != hold[0] && readlink(name.c_str(), link, sizeof link - 1) > 0 &&
            std::string(link).starts_with("pipe:"))
          close(fd);
      }
      run.step(CHILD_STEPS_FROM);
      char byte;
      while (read(hold[0], &byte, 1) > 0) {
      }
      _exit(0);
    }
    _exit(0); // as if killed
  });
  close(hold[0]);
  ASSERT_TRUE(killed.exited && killed.status == 0) << killed.describe();
  const std::string err = capturedErr([&] { EXPECT_EQ(sx_ReportLeftoverJournals("run.qnt"), 1); });
  EXPECT_NE(err.find("An earlier run left its log in"), std::string::npos) << err;
  const std::vector<std::string> left = journalsHere();
  ASSERT_EQ(left.size(), 1U);
  const JournalOutcome outcome = sx_RecoverJournal(left[0].c_str(), nullptr, nullptr, nullptr);
  close(hold[1]);
  ASSERT_EQ(outcome.failed, 0) << outcome.reason;
  EXPECT_EQ(outcome.steps, steps);
  EXPECT_TRUE(support::readText("run.qnt") == reference.file);
}

} // namespace
