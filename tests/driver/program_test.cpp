// The built program, started in a fresh directory: its exit status, standard output, standard
// error and everything it leaves in the directory, in a normal run and in the ordinary hostile
// conditions of a command-line program (a directory it cannot write, a full or closed standard
// output, a file-size limit, odd things at the file's name, many runs at once).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/child_run.h"
#include "support/file_bytes.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// A run of the program that has not ended by then has hung: it is killed and the test fails
// at once instead of at the test runner's limit.
constexpr std::chrono::seconds RUN_TIMEOUT{10};
constexpr int SETUP_FAILED = 125; // the child could not prepare the run (exec not reached)

const std::string BANNER = "\n** starting the model **\n";
const std::string OUTPUT = support::outputFileName;

struct ProgramRun {
  bool exited = false;
  bool timedOut = false;
  bool setupFailed = false;
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
};

// How the child is set up between fork and exec.
struct RunConditions {
  enum Output { CAPTURED, DEV_FULL, CLOSED } output = CAPTURED;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ignoreFileSizeSignal = false;
  uid_t user = 0; // switched to when not 0
  gid_t group = 0;
  std::vector<std::string> arguments;
};

fs::path makeTemporaryDirectory(const char *pattern) {
  std::string path = (fs::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) return {};
  return path;
}

// A directory removed with everything in it when the object goes.
struct TemporaryDirectory {
  fs::path path = makeTemporaryDirectory("protomod_run_XXXXXX");
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
  }
};

// The run's outcome, from the child that ran the program.
ProgramRun programRun(const support::ChildResult &child) {
  ProgramRun run;
  run.timedOut = child.timedOut;
  run.exited = child.exited && !child.timedOut;
  run.exitStatus = child.exited ? child.status : -child.status;
  run.setupFailed = run.exited && run.exitStatus == SETUP_FAILED;
  run.standardOutput = child.out;
  run.standardError = child.err;
  return run;
}

// Starts the program in `runDirectory`, its standard output and error on pipes (standard
// output replaced or closed as the conditions say), so the run directory holds only what the
// program itself leaves.
support::ChildProcess startProgram(const fs::path &runDirectory,
                                   const RunConditions &conditions = {}) {
  std::string binary = PROTOMOD_BINARY;
  std::vector<std::string> argumentStore = conditions.arguments;
  std::vector<char *> argv{binary.data()};
  for (std::string &argument : argumentStore)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  return support::startInChild(runDirectory.string(), [&](support::Report &) {
    if (conditions.output == RunConditions::DEV_FULL) {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(SETUP_FAILED);
      close(full);
    }
    if (conditions.output == RunConditions::CLOSED) close(STDOUT_FILENO);
    if (conditions.user != 0 && (setgroups(0, nullptr) != 0 || setgid(conditions.group) != 0 ||
                                 setuid(conditions.user) != 0))
      _exit(SETUP_FAILED);
    if (chdir(runDirectory.c_str()) != 0) _exit(SETUP_FAILED); // again, as the user
    signal(SIGXFSZ, conditions.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    const rlimit fileSize{conditions.fileSizeLimit, conditions.fileSizeLimit};
    if (conditions.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
      _exit(SETUP_FAILED);
    close_range(3, ~0U, 0); // the program inherits none of the pipes of the tests
    execv(binary.c_str(), argv.data());
    _exit(SETUP_FAILED);
  });
}

ProgramRun runProgram(const fs::path &runDirectory, const RunConditions &conditions = {}) {
  support::ChildProcess child = startProgram(runDirectory, conditions);
  return programRun(support::finishChild(child, RUN_TIMEOUT));
}

// Every entry of the directory: a regular file by its contents, anything else by its kind.
std::map<std::string, std::string> entriesOf(const fs::path &directory) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry &entry : fs::directory_iterator(directory)) {
    const fs::file_status status = fs::symlink_status(entry.path());
    std::string &shown = entries[entry.path().filename().string()];
    if (fs::is_symlink(status))
      shown = "<symlink to " + fs::read_symlink(entry.path()).string() + ">";
    else if (fs::is_regular_file(status))
      shown = support::readText(entry.path().string());
    else if (fs::is_directory(status))
      shown = "<directory>";
    else if (fs::is_fifo(status))
      shown = "<fifo>";
    else
      shown = "<other>";
  }
  return entries;
}

void writeText(const fs::path &path, const std::string &text) {
  FILE *file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fclose(file), 0);
}

std::string namesOf(const std::map<std::string, std::string> &entries) {
  std::string names;
  for (const auto &entry : entries)
    names += " " + entry.first;
  return names.empty() ? " (none)" : names;
}

std::string describe(const ProgramRun &run) {
  return run.timedOut ? "timed out" : "exit " + std::to_string(run.exitStatus);
}

const std::vector<std::string> argumentCases[] = {
    {},
    {"ignored"},
    {"--help", "-x", "", "protomod.qnt", "0.5"},
};

TEST(ProgramTest, RunsNormallyWithAndWithoutArguments) {
  const std::string wantedFile = support::runFile();
  ASSERT_EQ(wantedFile.size(), 2200U); // 128 header + 8 tag + 2064 matrix contents
  for (const std::vector<std::string> &arguments : argumentCases) {
    const std::string what = std::to_string(arguments.size()) + " arguments";
    TemporaryDirectory directory;
    ASSERT_FALSE(directory.path.empty());
    RunConditions conditions;
    conditions.arguments = arguments;
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_TRUE(run.exited) << what << ": " << describe(run);
    EXPECT_EQ(run.exitStatus, 0) << what;
    EXPECT_EQ(run.standardOutput, support::normalRunOutput) << what;
    EXPECT_EQ(run.standardError, "") << what;
    const std::map<std::string, std::string> left = entriesOf(directory.path);
    ASSERT_EQ(left.size(), 1U) << what << ":" << namesOf(left);
    const auto file = left.find(OUTPUT);
    ASSERT_NE(file, left.end()) << what << ":" << namesOf(left);
    EXPECT_EQ(support::difference(file->second, wantedFile), "") << what;
    struct stat info {};
    ASSERT_EQ(stat((directory.path / OUTPUT).c_str(), &info), 0);
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << what << ": an ordinary new file's mode";
  }
}

// A standard output that cannot take the program's lines fails the run, after a complete
// file; the reason is a line on standard error.
TEST(ProgramTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  const struct {
    RunConditions::Output output;
    const char *reason;
  } cases[] = {
      {RunConditions::DEV_FULL, "No space left on device"},
      {RunConditions::CLOSED, "Bad file descriptor"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    TemporaryDirectory directory;
    RunConditions conditions;
    conditions.output = c.output;
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_EQ(run.standardError,
              std::string("protomod: standard output was not written: ") + c.reason + "\n");
    const std::map<std::string, std::string> left = entriesOf(directory.path);
    ASSERT_EQ(left.size(), 1U) << namesOf(left);
    ASSERT_EQ(left.begin()->first, OUTPUT);
    EXPECT_EQ(support::difference(left.begin()->second, support::runFile()), "");
  }
}

// A file-size limit of 1024 bytes cuts the 2200-byte file, whether the limit's signal is
// ignored or not: the run fails with the reason, and the earlier file is still there, byte for
// byte, with nothing beside it.
TEST(ProgramTest, FileSizeLimitKeepsTheEarlierFile) {
  std::string earlier(3000, '\0');
  for (size_t k = 0; k < earlier.size(); ++k)
    earlier[k] = char('a' + k % 26);
  for (const bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "signal ignored" : "signal at its default");
    TemporaryDirectory directory;
    writeText(directory.path / OUTPUT, earlier);
    RunConditions conditions;
    conditions.fileSizeLimit = 1024;
    conditions.ignoreFileSizeSignal = ignored;
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardOutput, BANNER);
    // The stream holds the whole file back until it is closed, unless its buffer is smaller.
    const std::string reason = "\nprotomod: protomod.qnt was not written: File too large\n";
    const std::string atClose = "*** Error writing to protomod.qnt" + reason;
    const std::string inWrite =
        "*** Error writing log variable sx_tout to file protomod.qnt" + reason;
    EXPECT_TRUE(run.standardError == atClose || run.standardError == inWrite) << run.standardError;
    const std::map<std::string, std::string> left = entriesOf(directory.path);
    ASSERT_EQ(left.size(), 1U) << namesOf(left);
    ASSERT_EQ(left.begin()->first, OUTPUT);
    EXPECT_EQ(left.begin()->second, earlier);
  }
}

// What stands at the file's name: a symbolic link is replaced (its target untouched), a
// directory or a FIFO fails the run with its reason and stays as it was.
TEST(ProgramTest, WhatStandsAtTheName) {
  enum Standing { SYMLINK, DANGLING_SYMLINK, DIRECTORY, FIFO };
  const struct {
    const char *what;
    Standing standing;
    int exitStatus;
    std::string err;
  } cases[] = {
      {"symlink", SYMLINK, 0, ""},
      {"dangling symlink", DANGLING_SYMLINK, 0, ""},
      {"directory", DIRECTORY, 1,
       "*** Error opening protomod.qnt\nprotomod: protomod.qnt was not written: Is a directory\n"},
      {"fifo", FIFO, 1,
       "*** Error opening protomod.qnt\nprotomod: protomod.qnt was not written: Is a FIFO\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory;
    const fs::path name = directory.path / OUTPUT;
    std::map<std::string, std::string> wanted;
    switch (c.standing) {
    case SYMLINK:
      writeText(directory.path / "target", "the link's target");
      ASSERT_EQ(symlink("target", name.c_str()), 0);
      wanted = {{OUTPUT, support::runFile()}, {"target", "the link's target"}};
      break;
    case DANGLING_SYMLINK:
      ASSERT_EQ(symlink("missing", name.c_str()), 0);
      wanted = {{OUTPUT, support::runFile()}};
      break;
    case DIRECTORY:
      ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
      wanted = {{OUTPUT, "<directory>"}};
      break;
    case FIFO:
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      wanted = {{OUTPUT, "<fifo>"}};
      break;
    }
    const ProgramRun run = runProgram(directory.path);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.standardOutput, c.exitStatus == 0 ? support::normalRunOutput : BANNER);
    EXPECT_EQ(run.standardError, c.err);
    EXPECT_EQ(entriesOf(directory.path), wanted);
    if (c.standing == DIRECTORY) {
      EXPECT_TRUE(fs::is_empty(name));
    }
  }
}

// A directory the program may not write: the run fails with the reason and the earlier file
// stays. Run as an unprivileged user when the tests run as root, who may write anywhere.
TEST(ProgramTest, UnwritableDirectoryKeepsTheEarlierFile) {
  RunConditions conditions;
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0)
      GTEST_SKIP() << "running as root and no unprivileged user \"nobody\" to run as";
    conditions.user = nobody->pw_uid;
    conditions.group = nobody->pw_gid;
  }
  TemporaryDirectory directory;
  writeText(directory.path / OUTPUT, "an earlier run's file");
  ASSERT_EQ(chmod(directory.path.c_str(), 0555), 0);
  const ProgramRun run = runProgram(directory.path, conditions);
  if (run.setupFailed)
    GTEST_SKIP() << "could not start the program as an unprivileged user in the directory";
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, BANNER);
  EXPECT_EQ(run.standardError, "*** Error opening protomod.qnt\n"
                               "protomod: protomod.qnt was not written: Permission denied\n");
  const std::map<std::string, std::string> wanted{{OUTPUT, "an earlier run's file"}};
  EXPECT_EQ(entriesOf(directory.path), wanted);
}

// Many runs in one directory, every third one cut by a file-size limit, while a reader opens
// the file again and again: the reader only ever finds a complete file (an earlier good one
// is there from the start), and afterwards the directory holds that one file.
TEST(ProgramTest, ConcurrentRunsNeverShowAPartialFile) {
  const std::string wanted = support::runFile();
  TemporaryDirectory directory;
  writeText(directory.path / OUTPUT, wanted);
  const fs::path name = directory.path / OUTPUT;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::string seen; // the first bad read, described
  std::thread reader([&] {
    while (!done.load()) {
      const int fd = open(name.c_str(), O_RDONLY);
      if (fd < 0) {
        if (seen.empty()) seen = "open failed: " + std::string(std::strerror(errno));
        continue;
      }
      std::string bytes;
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, size_t(n));
      close(fd);
      if (bytes != wanted && seen.empty())
        seen = "read " + std::to_string(bytes.size()) +
               " bytes: " + support::difference(bytes, wanted);
      ++reads;
    }
  });
  constexpr int RUNS = 24;
  std::vector<support::ChildProcess> children;
  for (int k = 0; k < RUNS; ++k) {
    RunConditions conditions;
    if (k % 3 == 2) {
      conditions.fileSizeLimit = 1024;
      conditions.ignoreFileSizeSignal = k % 2 == 0;
    }
    children.push_back(startProgram(directory.path, conditions));
  }
  std::vector<ProgramRun> runs(children.size());
  std::vector<bool> started(children.size());
  for (size_t k = 0; k < children.size(); ++k) {
    started[k] = children[k].pid > 0;
    runs[k] = programRun(support::finishChild(children[k], RUN_TIMEOUT));
  }
  done = true;
  reader.join();
  for (size_t k = 0; k < runs.size(); ++k) {
    ASSERT_TRUE(started[k]);
    EXPECT_TRUE(runs[k].exited) << "run " << k << ": " << describe(runs[k]);
    EXPECT_EQ(runs[k].exitStatus, k % 3 == 2 ? 1 : 0) << "run " << k;
  }
  EXPECT_EQ(seen, "") << "after " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  const std::map<std::string, std::string> left = entriesOf(directory.path);
  ASSERT_EQ(left.size(), 1U) << namesOf(left);
  EXPECT_EQ(left.begin()->first, OUTPUT);
  EXPECT_EQ(support::difference(left.begin()->second, wanted), "");
}

} // namespace
