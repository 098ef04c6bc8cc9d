// The journal on the program's own path: journal_model (the program's driver with a long test
// model) killed, crashed and interrupted in every layout, its journal recovered by qntdump and
// compared byte for byte with the file of a run told to stop after the same steps; the note of
// a leftover journal, and a live run's journal left unnamed.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "logging/private/journalformat.h"
#include "support/child_run.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *LAYOUTS[] = {"matrix",         "struct-time", "struct",  "growth",
                                   "wrapped",        "decimation",  "varsize", "complex",
                                   "wrapped-struct", "frames"};
constexpr std::chrono::seconds DEADLINE{60};

struct Directory {
  fs::path path;
  Directory() {
    std::string pattern = (fs::temp_directory_path() / "journal_run_XXXXXX").string();
    path = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~Directory() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Starts a program in `directory` with the environment added and standard output and error on
// pipes; no core files.
support::ChildProcess start(const fs::path &directory, const std::string &binary,
                            const std::vector<std::string> &arguments,
                            const Environment &environment, rlim_t fileSizeLimit = RLIM_INFINITY) {
  return support::startInChild(directory.string(), [&](support::Report &) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const rlimit fileSize{fileSizeLimit, fileSizeLimit};
    if (fileSizeLimit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &fileSize);
    for (const auto &[name, value] : environment)
      setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> store = arguments;
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (std::string &argument : store)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    close_range(3, ~0U, 0);
    execv(binary.c_str(), argv.data());
    _exit(125);
  });
}

support::ChildResult run(const fs::path &directory, const std::string &binary,
                         const std::vector<std::string> &arguments,
                         const Environment &environment = {}) {
  support::ChildProcess child = start(directory, binary, arguments, environment);
  return support::finishChild(child, DEADLINE);
}

// A crash the sanitizers let through, as the process would meet it.
const std::pair<std::string, std::string> PLAIN_CRASH{"ASAN_OPTIONS",
                                                      "handle_segv=0:detect_leaks=0"};

Environment model(const std::string &layout, const std::string &steps, Environment more = {}) {
  more.push_back({"JOURNAL_LAYOUT", layout});
  more.push_back({"JOURNAL_STEPS", steps});
  return more;
}

std::vector<fs::path> journalsIn(const fs::path &directory) {
  std::vector<fs::path> journals;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory))
    if (entry.path().filename().string().starts_with(".qntjournal.protomod.qnt."))
      journals.push_back(entry.path());
  return journals;
}

// qntdump --recover of the directory's one journal: the steps it recovered, or -1.
long long recover(const fs::path &directory) {
  const std::vector<fs::path> journals = journalsIn(directory);
  if (journals.size() != 1) {
    ADD_FAILURE() << journals.size() << " journals";
    return -1;
  }
  const support::ChildResult recovered =
      run(directory, QNTDUMP_BINARY, {"--recover", journals[0].filename().string()});
  EXPECT_TRUE(recovered.exited && recovered.status == 0) << recovered.describe() << recovered.err;
  std::smatch match;
  static const std::regex steps("recovered ([0-9]+) steps into protomod.qnt\n");
  if (!std::regex_match(recovered.out, match, steps)) {
    ADD_FAILURE() << recovered.out;
    return -1;
  }
  EXPECT_TRUE(journalsIn(directory).empty()) << "the journal goes once the file is in place";
  return std::stoll(match[1]);
}

// The file of a run of the layout told to stop after `steps` steps.
std::string reference(const std::string &layout, const std::string &runSteps, long long steps) {
  Directory directory;
  const support::ChildResult stopped =
      run(directory.path, JOURNAL_MODEL, {},
          model(layout, runSteps, {{"JOURNAL_STOP_AFTER", std::to_string(steps)}}));
  EXPECT_TRUE(stopped.exited && stopped.status == 0) << stopped.describe() << stopped.err;
  EXPECT_TRUE(journalsIn(directory.path).empty());
  return support::readText((directory.path / "protomod.qnt").string());
}

// Whether the journal says that its run's start of data logging has ended.
bool startEnded(const fs::path &journal) {
  JournalHeader header{};
  FILE *file = std::fopen(journal.c_str(), "rb");
  if (!file) return false;
  const bool read = std::fread(&header, sizeof header, 1, file) == 1;
  std::fclose(file);
  return read && header.rootPublished == 1;
}

// Waits until the run's journal stands and its start has ended (the run is stepping).
void waitForJournal(const fs::path &directory) {
  for (int i = 0; i < 5000; ++i) {
    const std::vector<fs::path> journals = journalsIn(directory);
    if (!journals.empty() && startEnded(journals[0])) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// A run of 200000 steps of at least a microsecond each, long enough that a kill lands in its
// middle; the growth, frames and variable-size layouts grow from a few rows, the rest are sized
// for the whole run.
const std::string LONG_RUN = "200000";
const std::pair<std::string, std::string> SLOW_STEPS{"JOURNAL_STEP_NANOS", "1000"};

TEST(JournalKill, EveryRecoveryIsTheFileOfAStopAfterTheSameSteps) {
  std::mt19937 random(20270104);
  for (const char *layout : LAYOUTS) {
    for (int kill = 0; kill < 4; ++kill) {
      SCOPED_TRACE(std::string(layout) + " kill " + std::to_string(kill));
      Directory directory;
      support::ChildProcess child =
          start(directory.path, JOURNAL_MODEL, {}, model(layout, LONG_RUN, {SLOW_STEPS}));
      waitForJournal(directory.path);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
      ::kill(child.pid, SIGKILL);
      const support::ChildResult killed = support::finishChild(child, DEADLINE);
      ASSERT_FALSE(killed.exited) << killed.describe();
      const long long steps = recover(directory.path);
      ASSERT_GT(steps, 0);
      const std::string recovered = support::readText((directory.path / "protomod.qnt").string());
      EXPECT_TRUE(recovered == reference(layout, LONG_RUN, steps)) << steps << " steps";
    }
  }
}

// A crash in the model's code before the update of step k keeps steps 0 .. k-1; one after the
// update, before the step is complete, drops the step's rows too.
TEST(JournalKill, ACrashInTheModelKeepsTheCompletedSteps) {
  for (const char *layout : {"matrix", "struct-time", "wrapped", "frames"}) {
    for (const char *afterUpdate : {"0", "1"}) {
      SCOPED_TRACE(std::string(layout) + (afterUpdate[0] == '1' ? " after" : " before"));
      Directory directory;
      const support::ChildResult crashed = run(directory.path, JOURNAL_MODEL, {},
                                               model(layout, "5000",
                                                     {{"JOURNAL_CRASH_AT", "1234"},
                                                      {"JOURNAL_CRASH_AFTER_UPDATE", afterUpdate},
                                                      PLAIN_CRASH}));
      ASSERT_FALSE(crashed.exited) << crashed.describe();
      EXPECT_EQ(crashed.status, SIGSEGV);
      EXPECT_EQ(recover(directory.path), 1234);
      EXPECT_TRUE(support::readText((directory.path / "protomod.qnt").string()) ==
                  reference(layout, "5000", 1234));
    }
  }
}

// SIGINT, SIGTERM and SIGHUP end the run after its step: the file holds every step run, the
// status line names the signal, the exit status is 128 + its number, and no journal is left.
TEST(JournalSignals, AnInterruptionEndsTheRunAsAStopAfterItsStep) {
  const std::pair<int, const char *> signals[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto &[signal, name] : signals) {
    SCOPED_TRACE(name);
    Directory directory;
    support::ChildProcess child =
        start(directory.path, JOURNAL_MODEL, {}, model("struct-time", LONG_RUN, {SLOW_STEPS}));
    waitForJournal(directory.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(child.pid, signal);
    const support::ChildResult ended = support::finishChild(child, DEADLINE);
    ASSERT_TRUE(ended.exited) << ended.describe();
    EXPECT_EQ(ended.status, 128 + signal);
    EXPECT_EQ(ended.err, "");
    std::smatch match;
    // The wrap reports of the final states come between the banner and the "created" line.
    EXPECT_TRUE(ended.out.starts_with("\n** starting the model **\n")) << ended.out;
    EXPECT_TRUE(ended.out.ends_with("** created protomod.qnt **\n\nInterrupted by " +
                                    std::string(name) + "\n"))
        << ended.out;
    EXPECT_TRUE(journalsIn(directory.path).empty());
    // The steps of the file are the rows of its time.
    const support::ChildResult listed = run(directory.path, QNTDUMP_BINARY, {"protomod.qnt"});
    static const std::regex timeRows("sx_tout +double +([0-9]+)x1\n[\\s\\S]*");
    ASSERT_TRUE(std::regex_match(listed.out, match, timeRows)) << listed.out;
    const long long steps = std::stoll(match[1]);
    EXPECT_TRUE(support::readText((directory.path / "protomod.qnt").string()) ==
                reference("struct-time", LONG_RUN, steps));
  }
}

// A second interruption while the stop writes (slowed call by call by the output probe) ends
// the process at once: the earlier file stays as it was, and the journal, as it stood after the
// last step, recovers to the file of a stop after that step.
TEST(JournalSignals, ASecondInterruptionDuringTheStopLeavesTheJournalAndTheEarlierFile) {
  Directory directory;
  {
    FILE *earlier = std::fopen((directory.path / "protomod.qnt").c_str(), "wb");
    ASSERT_NE(earlier, nullptr);
    std::fputs("an earlier run's file", earlier);
    std::fclose(earlier);
  }
  support::ChildProcess child = start(directory.path, JOURNAL_MODEL, {},
                                      model("struct-time", LONG_RUN,
                                            {SLOW_STEPS,
                                             {"LD_PRELOAD", OUTPUT_PROBE},
                                             {"PROTOMOD_PROBE_SLOW_MS", "400"},
                                             {"ASAN_OPTIONS", "verify_asan_link_order=0"}}));
  waitForJournal(directory.path);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past the slowed start
  ::kill(child.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // inside the slowed stop
  ::kill(child.pid, SIGTERM);
  const support::ChildResult ended = support::finishChild(child, DEADLINE);
  ASSERT_FALSE(ended.exited) << ended.describe() << ended.out;
  EXPECT_EQ(ended.status, SIGTERM);
  EXPECT_EQ(support::readText((directory.path / "protomod.qnt").string()), "an earlier run's file");
  std::filesystem::remove(directory.path / "protomod.qnt");
  const long long steps = recover(directory.path);
  ASSERT_GT(steps, 0);
  EXPECT_TRUE(support::readText((directory.path / "protomod.qnt").string()) ==
              reference("struct-time", LONG_RUN, steps));
}

// A run that left its journal is named once by the next run, which then runs as ever and
// leaves the journal alone; a live run's journal is never named.
TEST(JournalLeftover, TheNextRunNamesALeftoverJournalButNotALiveOne) {
  Directory directory;
  const support::ChildResult crashed =
      run(directory.path, JOURNAL_MODEL, {},
          model("matrix", "100", {{"JOURNAL_CRASH_AT", "50"}, PLAIN_CRASH}));
  ASSERT_FALSE(crashed.exited);
  const std::vector<fs::path> left = journalsIn(directory.path);
  ASSERT_EQ(left.size(), 1U);
  const std::string name = left[0].filename().string();

  support::ChildProcess live =
      start(directory.path, JOURNAL_MODEL, {}, model("matrix", LONG_RUN, {SLOW_STEPS}));
  waitForJournal(directory.path);
  const support::ChildResult next = run(directory.path, JOURNAL_MODEL, {}, model("matrix", "10"));
  ::kill(live.pid, SIGKILL);
  support::finishChild(live, DEADLINE);
  EXPECT_TRUE(next.exited && next.status == 0) << next.describe();
  EXPECT_EQ(next.err, "*** An earlier run left its log in " + name + "; qntdump --recover " + name +
                          " writes its file\n");
  EXPECT_TRUE(fs::exists(left[0]));
}

// A journal that its run still holds is refused by qntdump and left as it is.
TEST(JournalLeftover, RecoveryRefusesALiveRunsJournal) {
  Directory directory;
  support::ChildProcess live =
      start(directory.path, JOURNAL_MODEL, {}, model("matrix", LONG_RUN, {SLOW_STEPS}));
  waitForJournal(directory.path);
  const std::vector<fs::path> journals = journalsIn(directory.path);
  ASSERT_EQ(journals.size(), 1U);
  const support::ChildResult refused =
      run(directory.path, QNTDUMP_BINARY, {"--recover", journals[0].filename().string()});
  ::kill(live.pid, SIGKILL);
  support::finishChild(live, DEADLINE);
  EXPECT_TRUE(refused.exited && refused.status == 1) << refused.describe();
  EXPECT_EQ(refused.err, "qntdump: " + journals[0].filename().string() +
                             ": the journal is in use by a run that is still going\n");
  EXPECT_TRUE(fs::exists(journals[0]));
  EXPECT_FALSE(fs::exists(directory.path / "protomod.qnt"));
}

// Where the journal cannot be made (here a file-size limit below its first page, which the
// 2200 bytes of the program's file stay under), the run logs in memory, says so once, and its
// file and status are as ever.
TEST(JournalFallback, ARunWithoutRoomForItsJournalLogsInMemory) {
  Directory directory;
  support::ChildProcess child = start(directory.path, PROTOMOD_BINARY, {}, {}, 3000);
  const support::ChildResult limited = support::finishChild(child, DEADLINE);
  ASSERT_TRUE(limited.exited) << limited.describe();
  EXPECT_EQ(limited.status, 0);
  EXPECT_EQ(limited.out, "\n** starting the model **\n** created protomod.qnt **\n\n");
  EXPECT_EQ(limited.err, "*** No journal can be made for protomod.qnt (File too large); the log "
                         "is kept in memory only from here on\n");
  EXPECT_EQ(fs::file_size(directory.path / "protomod.qnt"), 2200U);
  EXPECT_TRUE(journalsIn(directory.path).empty());
}

} // namespace
