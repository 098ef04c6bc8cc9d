// The built program, started in a fresh directory: its exit status, standard output, standard
// error and everything it leaves in the directory, in a normal run and in the ordinary hostile
// conditions of a command-line program (a directory it cannot write, a full or closed standard
// output, a file-size limit, odd things at the file's name, many runs at once).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <utility>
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
  std::vector<std::pair<std::string, std::string>> environment; // set before the program starts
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

// The lines about the log's journal, which the tests of the journal check (journal_test.cpp):
// a folder or a limit that refuses the journal, and a journal kept by a failed stop.
std::string withoutJournalLines(const std::string &text) {
  static const std::regex lines("\\*\\*\\* No journal can be made for [^\n]*\n|"
                                "protomod: the log stays in [^\n]*\n");
  return std::regex_replace(text, lines, "");
}

// The run's outcome, from the child that ran the program.
ProgramRun programRun(const support::ChildResult &child) {
  ProgramRun run;
  run.timedOut = child.timedOut;
  run.exited = child.exited && !child.timedOut;
  run.exitStatus = child.exited ? child.status : -child.status;
  run.setupFailed = run.exited && run.exitStatus == SETUP_FAILED;
  run.standardOutput = child.out;
  run.standardError = withoutJournalLines(child.err);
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
    for (const auto &[name, value] : conditions.environment)
      if (setenv(name.c_str(), value.c_str(), 1) != 0) _exit(SETUP_FAILED);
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
    if (entry.path().filename().string().starts_with(".qntjournal.")) continue; // see above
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

// A run that ended with exitStatus and said err: a run that succeeds prints the model's usual
// output, a failed one only the banner.
void expectEnded(const ProgramRun &run, int exitStatus, const std::string &err) {
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.exitStatus, exitStatus);
  EXPECT_EQ(run.standardOutput, exitStatus == 0 ? support::normalRunOutput : BANNER);
  EXPECT_EQ(run.standardError, err);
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
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, c.exitStatus, c.err));
    EXPECT_EQ(entriesOf(directory.path), wanted);
    if (c.standing == DIRECTORY) {
      EXPECT_TRUE(fs::is_empty(name));
    }
  }
}

const std::string EARLIER = "an earlier run's file";

// Makes the run an unprivileged user's when the tests run as root, who may write anywhere;
// false when there is no such user to run as.
bool runUnprivileged(RunConditions &conditions) {
  if (geteuid() != 0) return true;
  const passwd *nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return false;
  conditions.user = nobody->pw_uid;
  conditions.group = nobody->pw_gid;
  return true;
}

struct Identity {
  uid_t user;
  gid_t group;
};

Identity runnerOf(const RunConditions &conditions) {
  if (conditions.user != 0) return {conditions.user, conditions.group};
  return {geteuid(), getegid()};
}

struct stat statusOf(const fs::path &path) {
  struct stat status {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return status;
}

// A run that ended as a normal one does, leaving the complete file and nothing else.
void expectNormalRun(const ProgramRun &run, const fs::path &directory) {
  ASSERT_TRUE(run.exited) << describe(run);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.standardOutput, support::normalRunOutput);
  EXPECT_EQ(run.standardError, "");
  const std::map<std::string, std::string> wanted{{OUTPUT, support::runFile()}};
  EXPECT_EQ(entriesOf(directory), wanted);
}

// A folder the program may not write: the user's own file there is written in place (same
// file, same owner and mode, other names seeing the new bytes) where no one else may write the
// folder either; any other run fails with the reason and leaves the folder as it was.
TEST(ProgramTest, UnwritableDirectoryWritesInPlaceOrKeepsTheEarlierFile) {
  RunConditions conditions;
  if (!runUnprivileged(conditions))
    GTEST_SKIP() << "running as root and no unprivileged user \"nobody\" to run as";
  const Identity runner = runnerOf(conditions);
  const std::string refused = "*** Error opening protomod.qnt\n"
                              "protomod: protomod.qnt was not written: Permission denied\n";
  const struct {
    const char *what;
    bool earlier;
    mode_t mode; // of the earlier file, the user's own (or, as root, root's for 0444)
    mode_t folderMode;
    bool linked; // the file has a second name in the folder
    int exitStatus;
    std::string err;
  } cases[] = {
      {"file the user may write", true, 0640, 0555, false, 0, ""},
      {"hard-linked file the user may write", true, 0640, 0555, true, 0, ""},
      {"file the user may not write", true, 0444, 0555, false, 1, refused},
      {"no file", false, 0, 0555, false, 1, refused},
      // the user is not in the folder's group, which may write it
      {"file the user may write, a folder its group may write", true, 0640, 0575, false, 1,
       refused},
      {"hard-linked file, a folder its group may write", true, 0640, 0575, true, 1, refused},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory;
    const fs::path name = directory.path / OUTPUT;
    struct stat before {};
    if (c.earlier) {
      writeText(name, EARLIER);
      if (c.mode != 0444) {
        ASSERT_EQ(chown(name.c_str(), runner.user, runner.group), 0);
      }
      ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
      if (c.linked) {
        ASSERT_EQ(link(name.c_str(), (directory.path / "other.qnt").c_str()), 0);
      }
      before = statusOf(name);
    }
    ASSERT_EQ(chmod(directory.path.c_str(), c.folderMode), 0);
    const ProgramRun run = runProgram(directory.path, conditions);
    if (run.setupFailed)
      GTEST_SKIP() << "could not start the program as an unprivileged user in the directory";
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, c.exitStatus, c.err));
    std::map<std::string, std::string> wanted;
    if (c.earlier) wanted[OUTPUT] = c.exitStatus == 0 ? support::runFile() : EARLIER;
    if (c.linked) wanted["other.qnt"] = wanted[OUTPUT];
    EXPECT_EQ(entriesOf(directory.path), wanted);
    if (c.earlier) {
      const struct stat after = statusOf(name);
      EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
    }
  }
}

// A folder the user may write but not read: the file is still replaced through it (the folder
// cannot be opened for its flush then, which is no failure).
TEST(ProgramTest, UnreadableDirectoryStillReplacesTheFile) {
  RunConditions conditions;
  if (!runUnprivileged(conditions))
    GTEST_SKIP() << "running as root and no unprivileged user \"nobody\" to run as";
  const Identity runner = runnerOf(conditions);
  TemporaryDirectory directory;
  const fs::path name = directory.path / OUTPUT;
  writeText(name, EARLIER);
  ASSERT_EQ(chown(name.c_str(), runner.user, runner.group), 0);
  ASSERT_EQ(chown(directory.path.c_str(), runner.user, runner.group), 0);
  ASSERT_EQ(chmod(directory.path.c_str(), 0333), 0);
  const struct stat before = statusOf(name);
  const ProgramRun run = runProgram(directory.path, conditions);
  ASSERT_EQ(chmod(directory.path.c_str(), 0700), 0); // so that this user may list it
  ASSERT_FALSE(run.setupFailed);
  ASSERT_NO_FATAL_FAILURE(expectNormalRun(run, directory.path));
  EXPECT_NE(statusOf(name).st_ino, before.st_ino) << "written in place, not replaced";
}

// A replaced file keeps its mode but for the set-ID bits, and its owner and group when the
// program may set them (as root it may set any); a new file takes 0666 less the umask (the
// normal run's test).
TEST(ProgramTest, ReplacedFileKeepsModeAndOwner) {
  const passwd *nobody = getpwnam("nobody");
  const bool mayChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  const struct {
    const char *what;
    mode_t mode;
    mode_t wantedMode;
    bool otherUser;  // the file is nobody's
    bool otherGroup; // the file's group is nobody's
  } cases[] = {
      {"own file 0600", 0600, 0600, false, false},
      {"own file 0751", 0751, 0751, false, false},
      {"own file 0604", 0604, 0604, false, false},
      {"own file 0666, more open than a new file", 0666, 0666, false, false},
      {"own file 0240, which its user may not read", 0240, 0240, false, false},
      {"own file 01640, sticky", 01640, 01640, false, false},
      // a write by its user clears the set-ID bits of a file; new bytes do not keep them
      {"own file 06750, set-user-ID and set-group-ID", 06750, 0750, false, false},
      {"another user's file 0600", 0600, 0600, true, true},
      {"own file of another group 0640", 0640, 0640, false, true},
  };
  int skipped = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.otherUser || c.otherGroup) && !mayChown) {
      ++skipped;
      continue;
    }
    TemporaryDirectory directory;
    const fs::path name = directory.path / OUTPUT;
    writeText(name, EARLIER);
    const uid_t user = c.otherUser ? nobody->pw_uid : geteuid();
    const gid_t group = c.otherGroup ? nobody->pw_gid : getegid();
    ASSERT_EQ(chown(name.c_str(), user, group), 0);
    ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
    const ProgramRun run = runProgram(directory.path);
    ASSERT_NO_FATAL_FAILURE(expectNormalRun(run, directory.path));
    const struct stat after = statusOf(name);
    EXPECT_EQ(after.st_mode & 07777, c.wantedMode);
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_gid, group);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root and the user \"nobody\"";
}

// A hard-linked file is written in place, its other names seeing the new bytes, only when it
// is the user's own in a folder no one else may write; anywhere else another user may have
// linked the name to any file (one outside the folder, say), so it is replaced as a file of one
// link is, its mode and owner kept, and the other names keep the earlier bytes. Root's run is
// held to the same rule.
TEST(ProgramTest, HardLinkedFileIsWrittenInPlaceOnlyWhereNoOneElseCouldHaveLinkedIt) {
  const passwd *nobody = getpwnam("nobody");
  const bool mayChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  const struct {
    const char *what;
    mode_t folderMode;
    bool othersFolder; // the folder is nobody's
    bool othersFile;   // the file is nobody's
    bool inPlace;
  } cases[] = {
      {"own file, own folder", 0700, false, false, true},
      {"own file, own folder others may read", 0755, false, false, true},
      {"a folder its group may write", 0770, false, false, false},
      {"a folder everyone may write", 0777, false, false, false},
      {"a sticky folder everyone may write", 01777, false, false, false},
      {"another user's folder", 0755, true, false, false},
      {"another user's file", 0700, false, true, false},
  };
  int skipped = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.othersFolder || c.othersFile) && !mayChown) {
      ++skipped;
      continue;
    }
    TemporaryDirectory top; // the folder of the run, and beside it a folder of other names
    const fs::path folder = top.path / "run", elsewhere = top.path / "elsewhere";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const fs::path name = folder / OUTPUT;
    ASSERT_NO_FATAL_FAILURE(writeText(elsewhere / "outside", EARLIER));
    ASSERT_EQ(chmod((elsewhere / "outside").c_str(), 0640), 0);
    if (c.othersFile) {
      ASSERT_EQ(chown((elsewhere / "outside").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(link((elsewhere / "outside").c_str(), name.c_str()), 0);
    ASSERT_EQ(link(name.c_str(), (folder / "other.qnt").c_str()), 0);
    if (c.othersFolder) {
      ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    const struct stat before = statusOf(name);
    const ProgramRun run = runProgram(folder);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, support::normalRunOutput);
    EXPECT_EQ(run.standardError, "");
    const std::string complete = support::runFile();
    const std::string &linked = c.inPlace ? complete : EARLIER;
    const std::map<std::string, std::string> entries{{OUTPUT, complete}, {"other.qnt", linked}};
    EXPECT_EQ(entriesOf(folder), entries);
    EXPECT_EQ(support::readText((elsewhere / "outside").string()), linked);
    const struct stat after = statusOf(name);
    EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
    EXPECT_EQ(after.st_nlink, c.inPlace ? 3U : 1U);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root and the user \"nobody\"";
}

// A sticky folder that everyone may write: another user's file cannot be renamed over by an
// unprivileged user, and is not written in place either, even where the user may write it
// (another user may have linked any file to the name), so the run fails and keeps it; the
// user's own file is replaced as anywhere else, and so is any file in a run by root, who may
// rename it, its owner kept.
TEST(ProgramTest, StickyDirectory) {
  RunConditions unprivileged;
  if (geteuid() != 0 || !runUnprivileged(unprivileged))
    GTEST_SKIP() << "needs root, to own the folder and the other user's file, and \"nobody\"";
  const std::string refused = "*** Error writing to protomod.qnt\n"
                              "protomod: protomod.qnt was not written: Operation not permitted\n";
  const struct {
    const char *what;
    bool asRoot;
    bool runnersFile; // else root's file, or as root nobody's
    mode_t mode;
    int exitStatus;
    std::string err;
  } cases[] = {
      {"another user's file the user may write", false, false, 0666, 1, refused},
      {"another user's file the user may not write", false, false, 0644, 1, refused},
      {"the user's own file", false, true, 0640, 0, ""},
      {"root's run, another user's file", true, false, 0640, 0, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const RunConditions conditions = c.asRoot ? RunConditions{} : unprivileged;
    const Identity runner = runnerOf(conditions);
    TemporaryDirectory directory;
    const fs::path name = directory.path / OUTPUT;
    writeText(name, EARLIER);
    if (c.runnersFile) {
      ASSERT_EQ(chown(name.c_str(), runner.user, runner.group), 0);
    } else if (c.asRoot) {
      ASSERT_EQ(chown(name.c_str(), unprivileged.user, unprivileged.group), 0);
    }
    ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
    ASSERT_EQ(chmod(directory.path.c_str(), 01777), 0);
    const struct stat before = statusOf(name);
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_FALSE(run.setupFailed);
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, c.exitStatus, c.err));
    const std::map<std::string, std::string> wanted{
        {OUTPUT, c.exitStatus == 0 ? support::runFile() : EARLIER}};
    EXPECT_EQ(entriesOf(directory.path), wanted);
    const struct stat after = statusOf(name);
    EXPECT_EQ(after.st_ino == before.st_ino, c.exitStatus != 0) << "written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
}

// The run with the output probe preloaded, noting its calls in `log`, waiting `slowMs` before
// each and refusing those in `refuse`.
void useProbe(RunConditions &conditions, const fs::path &log, int slowMs = 0,
              const std::string &refuse = "") {
  const char *asan = std::getenv("ASAN_OPTIONS");
  conditions.environment = {
      {"LD_PRELOAD", OUTPUT_PROBE},
      // the sanitized program's runtime then comes after the probe
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"},
      {"PROTOMOD_PROBE_LOG", log.string()},
      {"PROTOMOD_PROBE_SLOW_MS", std::to_string(slowMs)},
      {"PROTOMOD_PROBE_REFUSE", refuse}};
}

// A temporary's fresh tag as "########", so that names compare as text.
std::string maskTemporaryTags(const std::string &text) {
  static const std::regex tag("\\.protomod\\.[0-9a-f]{8}");
  return std::regex_replace(text, tag, ".protomod.########");
}

std::vector<std::string> linesOf(const fs::path &path) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : support::readText(path.string())) {
    if (c != '\n') {
      line += c;
      continue;
    }
    lines.push_back(maskTemporaryTags(line));
    line.clear();
  }
  return lines;
}

// The probe's calls with each run of writes shown once.
std::vector<std::string> callsOf(const fs::path &log) {
  std::vector<std::string> calls;
  for (const std::string &line : linesOf(log))
    if (calls.empty() || line != "write" || calls.back() != "write") calls.push_back(line);
  return calls;
}

std::map<std::string, std::string> maskedEntriesOf(const fs::path &directory) {
  std::map<std::string, std::string> masked;
  for (const auto &entry : entriesOf(directory))
    masked[maskTemporaryTags(entry.first)] = entry.second;
  return masked;
}

enum Standing { NO_FILE, EARLIER_FILE, HARD_LINK };

void putStanding(const fs::path &directory, Standing standing) {
  if (standing == NO_FILE) return;
  writeText(directory / OUTPUT, EARLIER);
  if (standing == HARD_LINK) {
    ASSERT_EQ(link((directory / OUTPUT).c_str(), (directory / "other.qnt").c_str()), 0);
  }
}

std::map<std::string, std::string> standingEntries(Standing standing, const std::string &bytes) {
  if (standing == NO_FILE) return {};
  if (standing == EARLIER_FILE) return {{OUTPUT, bytes}};
  return {{OUTPUT, bytes}, {"other.qnt", bytes}};
}

// The calls that make the file durable, seen through the probe: the file reaches the device
// before its name changes, the folder after; each refused call fails the run as described.
TEST(ProgramTest, FlushesBeforeAndAfterTheNameChanges) {
  const std::string complete = support::runFile();
  const std::string writeFailed = "*** Error writing to protomod.qnt\n"
                                  "protomod: protomod.qnt was not written: Input/output error\n";
  const std::vector<std::string> written{"tmpfile", "write", "flush", "fsync file"};
  auto after = [&](std::vector<std::string> more) {
    std::vector<std::string> calls = written;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const std::string temporary = ".protomod.########";
  const struct {
    const char *what;
    Standing standing;
    std::string refuse;
    std::vector<std::string> calls;
    int exitStatus;
    std::string err;
    bool complete; // the new file stands at the name, else the earlier state
  } cases[] = {
      {"new file", NO_FILE, "", after({"link protomod.qnt", "fsync directory"}), 0, "", true},
      {"replacing", EARLIER_FILE, "",
       after({"link " + temporary, "rename " + temporary + " protomod.qnt", "fsync directory"}), 0,
       "", true},
      {"in place", HARD_LINK, "", {"write", "flush", "fsync file"}, 0, "", true},
      {"no unnamed files", EARLIER_FILE, "tmpfile",
       after({"rename " + temporary + " protomod.qnt", "fsync directory"}), 0, "", true},
      {"rename refused", EARLIER_FILE, "rename",
       after({"link " + temporary, "rename " + temporary + " protomod.qnt", "fsync file",
              "fsync directory"}),
       0, "", true},
      {"link refused, new file", NO_FILE, "link",
       after({"link protomod.qnt", "link protomod.qnt", "link " + temporary, "link " + temporary,
              "fsync file", "fsync directory"}),
       0, "", true},
      // a kernel that links descriptors only for a process that may read any file: the /proc
      // entry instead, and a folder's refusal through it still sends the file in place
      {"no links by descriptor, new file", NO_FILE, "link-descriptor",
       after({"link protomod.qnt", "link protomod.qnt", "fsync directory"}), 0, "", true},
      {"no links by descriptor, replacing", EARLIER_FILE, "link-descriptor",
       after({"link " + temporary, "link " + temporary, "rename " + temporary + " protomod.qnt",
              "fsync directory"}),
       0, "", true},
      {"no links by descriptor, link refused, new file", NO_FILE, "link-descriptor,link",
       after({"link protomod.qnt", "link protomod.qnt", "link " + temporary, "link " + temporary,
              "fsync file", "fsync directory"}),
       0, "", true},
      {"no room for a temporary",
       EARLIER_FILE,
       "tmpfile-nospace",
       {"tmpfile"},
       1,
       "*** Error opening protomod.qnt\n"
       "protomod: protomod.qnt was not written: No space left on device\n",
       false},
      {"file's flush refused", EARLIER_FILE, "fsync-file", written, 1, writeFailed, false},
      {"file's flush refused, new file", NO_FILE, "fsync-file", written, 1, writeFailed, false},
      {"file's flush refused, no unnamed files", EARLIER_FILE, "tmpfile,fsync-file", written, 1,
       writeFailed, false},
      {"folder's flush refused", EARLIER_FILE, "fsync-directory",
       after({"link " + temporary, "rename " + temporary + " protomod.qnt", "fsync directory"}), 1,
       writeFailed, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, c.standing));
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, c.refuse);
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, c.exitStatus, c.err));
    EXPECT_EQ(callsOf(logs.path / "calls"), c.calls);
    std::map<std::string, std::string> wanted = standingEntries(c.standing, EARLIER);
    if (c.complete)
      wanted = standingEntries(c.standing == NO_FILE ? EARLIER_FILE : c.standing, complete);
    EXPECT_EQ(entriesOf(directory.path), wanted);
  }
}

// Link and rename refused: the complete temporary is copied in place, by writes that may each
// put only part of what they are given, so the copy goes on from where each stopped; a copy
// whose flush to the device fails is removed from the name, the run failed.
TEST(ProgramTest, ACopyInPlaceIsWholeOrGone) {
  const std::string complete = support::runFile();
  const struct {
    const char *what;
    Standing standing;
    std::string refuse;
    int exitStatus;
    std::string err;
  } cases[] = {
      {"new file, short writes", NO_FILE, "link,rename,write-short", 0, ""},
      {"replacing, short writes", EARLIER_FILE, "link,rename,write-short", 0, ""},
      {"new file, the copy's flush refused", NO_FILE, "link,rename,fsync-copy", 1,
       "*** Error writing to protomod.qnt\n"
       "protomod: protomod.qnt was not written: Input/output error\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, c.standing));
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, c.refuse);
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, c.exitStatus, c.err));
    const std::map<std::string, std::string> wanted = c.exitStatus == 0
                                                          ? standingEntries(EARLIER_FILE, complete)
                                                          : std::map<std::string, std::string>{};
    EXPECT_EQ(entriesOf(directory.path), wanted);
  }
}

// Where the file system makes no unnamed files the temporary is made under a name, with the
// earlier file's permissions less the umask: it still ends with the earlier file's mode (less
// the set-ID bits), owner and group, as the unnamed file does.
TEST(ProgramTest, ANamedTemporaryKeepsTheModeAndOwnerOfTheFileItReplaces) {
  const passwd *nobody = getpwnam("nobody");
  const bool mayChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  const mode_t mask = umask(0);
  umask(mask);
  const struct {
    const char *what;
    mode_t mode;
    mode_t wantedMode;
    bool others; // the file is nobody's, user and group
  } cases[] = {
      {"own file 0640", 0640, 0640, false},
      {"own file 0666, more open than the umask lets a new file be", 0666, 0666, false},
      {"own file 0240, which its user may not read", 0240, 0240, false},
      {"own file 01640, sticky", 01640, 01640, false},
      {"own file 06750, set-user-ID and set-group-ID", 06750, 0750, false},
      {"another user's file 0604", 0604, 0604, true},
  };
  int skipped = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.others && !mayChown) {
      ++skipped;
      continue;
    }
    TemporaryDirectory directory, logs;
    const fs::path name = directory.path / OUTPUT;
    writeText(name, EARLIER);
    const uid_t user = c.others ? nobody->pw_uid : geteuid();
    const gid_t group = c.others ? nobody->pw_gid : getegid();
    ASSERT_EQ(chown(name.c_str(), user, group), 0);
    ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, "tmpfile");
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_NO_FATAL_FAILURE(expectNormalRun(run, directory.path));
    const std::vector<std::string> calls = callsOf(logs.path / "calls");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "rename .protomod.######## protomod.qnt"),
              calls.end())
        << "made under a name";
    const struct stat after = statusOf(name);
    EXPECT_EQ(after.st_mode & 07777, c.wantedMode) << "umask " << std::oct << mask;
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_gid, group);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root and the user \"nobody\"";
}

// A folder others may write: no file there is written in place, so a refused link or rename
// fails the run with the system's own words for the refusal, the earlier file kept.
TEST(ProgramTest, ARefusalInAFolderOthersMayWriteFailsWithItsReason) {
  for (const char *refuse : {"link", "rename"}) {
    SCOPED_TRACE(refuse);
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, EARLIER_FILE));
    ASSERT_EQ(chmod(directory.path.c_str(), 0777), 0);
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, refuse);
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_NO_FATAL_FAILURE(
        expectEnded(run, 1,
                    "*** Error writing to protomod.qnt\n"
                    "protomod: protomod.qnt was not written: Operation not permitted\n"));
    EXPECT_EQ(entriesOf(directory.path), standingEntries(EARLIER_FILE, EARLIER));
  }
}

// Where no file can be made without a name, the replacement is written under a temporary name
// from the start; it is no more open to others than the file it replaces while it is written, so
// that a private file's new bytes are never readable by anyone the earlier file kept out.
TEST(ProgramTest, TemporaryIsNoMoreOpenThanTheFileItReplaces) {
  TemporaryDirectory directory, logs;
  const fs::path name = directory.path / OUTPUT;
  writeText(name, EARLIER);
  ASSERT_EQ(chmod(name.c_str(), 0600), 0);
  RunConditions conditions;
  useProbe(conditions, logs.path / "calls", 500, "tmpfile");
  conditions.environment.emplace_back("PROTOMOD_PROBE_SLOW_AT", "flush"); // the bytes written
  support::ChildProcess child = startProgram(directory.path, conditions);
  ASSERT_GT(child.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
  auto flushing = [&] {
    const std::vector<std::string> calls = linesOf(logs.path / "calls");
    return !calls.empty() && calls.back() == "flush";
  };
  while (!flushing() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<mode_t> temporaryModes;
  for (const auto &entry : fs::directory_iterator(directory.path))
    if (entry.path().filename().string().rfind(".protomod.", 0) == 0)
      temporaryModes.push_back(statusOf(entry.path()).st_mode & 07777);
  const ProgramRun run = programRun(support::finishChild(child, RUN_TIMEOUT));
  ASSERT_NO_FATAL_FAILURE(expectNormalRun(run, directory.path));
  EXPECT_EQ(temporaryModes, std::vector<mode_t>{0600});
  EXPECT_EQ(statusOf(name).st_mode & 07777, 0600);
}

// A neighbour puts a FIFO, or a hard link to a file elsewhere, at the name between the check of
// what stands there and the open that writes it in place: the run neither waits on the FIFO nor
// writes through the link, but fails with the reason and leaves what was put there alone.
TEST(ProgramTest, WhatAppearsAtTheNameBeforeTheInPlaceOpenIsLeftAlone) {
  const std::string opening = "*** Error opening protomod.qnt\n"
                              "protomod: protomod.qnt was not written: ";
  const std::string writing = "*** Error writing to protomod.qnt\n"
                              "protomod: protomod.qnt was not written: ";
  const std::string replaced = "Replaced by another file while being opened\n";
  const struct {
    const char *what;
    Standing standing;
    std::string refuse;
    bool link; // else a FIFO
    std::string err;
  } cases[] = {
      {"FIFO, hard-linked file", HARD_LINK, "", false, opening + "Is a FIFO\n"},
      {"FIFO, rename refused", EARLIER_FILE, "rename", false, writing + "Is a FIFO\n"},
      {"FIFO, link refused, new file", NO_FILE, "link", false, writing + "File exists\n"},
      {"link, hard-linked file", HARD_LINK, "", true, opening + replaced},
      {"link, rename refused", EARLIER_FILE, "rename", true, writing + replaced},
  };
  const std::string another = "another file";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, c.standing));
    const fs::path outside = logs.path / "outside";
    ASSERT_NO_FATAL_FAILURE(writeText(outside, another));
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, c.refuse);
    conditions.environment.emplace_back("PROTOMOD_PROBE_SWAP", OUTPUT);
    if (c.link) conditions.environment.emplace_back("PROTOMOD_PROBE_SWAP_LINK", outside.string());
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_FALSE(run.timedOut) << "waited at the name";
    ASSERT_NO_FATAL_FAILURE(expectEnded(run, 1, c.err));
    std::map<std::string, std::string> wanted = standingEntries(c.standing, EARLIER);
    wanted[OUTPUT] = c.link ? another : "<fifo>";
    EXPECT_EQ(entriesOf(directory.path), wanted);
    EXPECT_EQ(support::readText(outside.string()), another);
  }
}

// A failed in-place write removes the partial file from the name, its other names keeping what
// was written; where the name cannot be removed, the file is cut to no bytes through the
// descriptor written, none of the buffered bytes written back.
TEST(ProgramTest, FailedInPlaceWriteLeavesNoFileThatLooksWhole) {
  const struct {
    const char *what;
    std::string refuse;
    bool removed;
  } cases[] = {
      {"name removed", "fsync-file", true},
      {"removal refused", "fsync-file,unlink", false},
  };
  const std::string complete = support::runFile();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, HARD_LINK));
    RunConditions conditions;
    useProbe(conditions, logs.path / "calls", 0, c.refuse);
    const ProgramRun run = runProgram(directory.path, conditions);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, "*** Error writing to protomod.qnt\n"
                                 "protomod: protomod.qnt was not written: Input/output error\n");
    const std::map<std::string, std::string> left = entriesOf(directory.path);
    if (c.removed) {
      ASSERT_EQ(left.size(), 1U) << namesOf(left);
      EXPECT_EQ(complete.compare(0, left.at("other.qnt").size(), left.at("other.qnt")), 0)
          << "not a part of the new file";
    } else {
      const std::map<std::string, std::string> wanted{{OUTPUT, ""}, {"other.qnt", ""}};
      EXPECT_EQ(left, wanted);
    }
  }
}

size_t lineCount(const fs::path &path) {
  const std::string text = support::readText(path.string());
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

// What the folder holds after a kill once the first `performed` calls of a whole stop
// (`calls`, from an undisturbed run) were made: the file reaches the name with the call that
// names it; before that, a link under the temporary name leaves the complete file there.
std::map<std::string, std::string> leftAfter(Standing standing,
                                             const std::vector<std::string> &calls,
                                             size_t performed, const std::string &complete) {
  bool named = false, linkedUnderTemporary = false;
  for (size_t k = 0; k < performed && k < calls.size(); ++k) {
    const std::string &call = calls[k];
    if (call == "link protomod.qnt" || (call.rfind("rename ", 0) == 0 && call.size() > 13 &&
                                        call.compare(call.size() - 13, 13, " protomod.qnt") == 0))
      named = true;
    if (call == "link .protomod.########") linkedUnderTemporary = true;
  }
  std::map<std::string, std::string> left =
      named ? standingEntries(standing == NO_FILE ? EARLIER_FILE : standing, complete)
            : standingEntries(standing, EARLIER);
  if (linkedUnderTemporary && !named) left[".protomod.########"] = complete;
  return left;
}

// A kill landing at each call of the stop (the probe waits before each, so the kill finds the
// run there): nothing is left but the earlier state or the complete file, and no temporary,
// except for a kill between the link under the temporary name and the rename over an earlier
// file, which leaves the complete file under that name. Written in place, the earlier bytes
// are lost from the start: both names hold the same part of the new file. Where no file can
// be made without a name, the named temporary is left beside the earlier file.
TEST(ProgramTest, KillDuringTheStopLeavesNoPartialFileNorTemporary) {
  const std::string complete = support::runFile();
  constexpr int SLOW_MS = 5;
  const struct {
    const char *what;
    Standing standing;
    bool named; // no unnamed files: the temporary has its name from the start
  } scenarios[] = {
      {"new file", NO_FILE, false},
      {"replacing", EARLIER_FILE, false},
      {"in place", HARD_LINK, false},
      {"replacing, no unnamed files", EARLIER_FILE, true},
  };
  for (const auto &scenario : scenarios) {
    SCOPED_TRACE(scenario.what);
    const Standing standing = scenario.standing;
    const std::string refuse = scenario.named ? "tmpfile" : "";
    TemporaryDirectory calibration, logs;
    ASSERT_NO_FATAL_FAILURE(putStanding(calibration.path, standing));
    RunConditions undisturbed;
    useProbe(undisturbed, logs.path / "calibration", 0, refuse);
    const ProgramRun whole = runProgram(calibration.path, undisturbed);
    ASSERT_TRUE(whole.exited && whole.exitStatus == 0) << describe(whole);
    const std::vector<std::string> calls = linesOf(logs.path / "calibration");
    ASSERT_GT(calls.size(), 3U);
    for (size_t k = 1; k <= calls.size(); ++k) {
      SCOPED_TRACE("kill at call " + std::to_string(k) + " of " + std::to_string(calls.size()));
      TemporaryDirectory directory;
      ASSERT_NO_FATAL_FAILURE(putStanding(directory.path, standing));
      const fs::path log = logs.path / ("run" + std::to_string(k));
      RunConditions conditions;
      useProbe(conditions, log, SLOW_MS, refuse);
      support::ChildProcess child = startProgram(directory.path, conditions);
      ASSERT_GT(child.pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
      while (lineCount(log) < k && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      kill(child.pid, SIGKILL);
      const ProgramRun run = programRun(support::finishChild(child, RUN_TIMEOUT));
      if (run.exited) { // on a loaded machine the kill can come after the last call's run ended
        ASSERT_EQ(k, calls.size()) << describe(run);
        EXPECT_EQ(run.exitStatus, 0) << describe(run);
        const std::map<std::string, std::string> left = maskedEntriesOf(directory.path);
        EXPECT_EQ(left.count(".protomod.########"), 0U) << namesOf(left);
        ASSERT_EQ(left.count(OUTPUT), 1U) << namesOf(left);
        EXPECT_EQ(left.at(OUTPUT), complete);
        continue;
      }
      EXPECT_EQ(run.exitStatus, -SIGKILL);
      EXPECT_EQ(run.standardOutput, ""); // the banner was still in the stream's buffer
      EXPECT_EQ(run.standardError, "");
      // Killed while at call `seen`, which it may just have made.
      const size_t seen = lineCount(log);
      ASSERT_GE(seen, 1U);
      const std::map<std::string, std::string> left = maskedEntriesOf(directory.path);
      if (standing == HARD_LINK) {
        ASSERT_EQ(left.size(), 2U) << namesOf(left);
        EXPECT_EQ(left.at(OUTPUT), left.at("other.qnt"));
        EXPECT_EQ(complete.compare(0, left.at(OUTPUT).size(), left.at(OUTPUT)), 0)
            << "not a part of the new file";
        continue;
      }
      if (scenario.named) { // the earlier file, and the temporary with what it had, or the new
        ASSERT_EQ(left.count(OUTPUT), 1U) << namesOf(left);
        const bool replaced = left.at(OUTPUT) == complete;
        EXPECT_TRUE(replaced || left.at(OUTPUT) == EARLIER);
        for (const auto &[entry, bytes] : left)
          if (entry != OUTPUT) {
            EXPECT_FALSE(replaced) << "a temporary beside the new file";
            EXPECT_EQ(entry, ".protomod.########");
            EXPECT_EQ(complete.compare(0, bytes.size(), bytes), 0) << "not a part of the new file";
          }
        continue;
      }
      const auto before = leftAfter(standing, calls, seen - 1, complete);
      const auto made = leftAfter(standing, calls, seen, complete);
      EXPECT_TRUE(left == before || left == made)
          << "left" << namesOf(left) << "; wanted" << namesOf(before) << " or" << namesOf(made);
    }
  }
}

// Kills a run replacing the file at the moment between the link under the temporary name and
// the rename over the earlier file (the probe waits before each call), and returns the name of
// the temporary it left, or "" when it left none.
std::string leftByAKill(const fs::path &directory, const fs::path &log, const std::string &refuse) {
  RunConditions conditions;
  useProbe(conditions, log, 1000, refuse);
  conditions.environment.emplace_back("PROTOMOD_PROBE_SLOW_AT", "rename");
  support::ChildProcess child = startProgram(directory, conditions);
  if (child.pid <= 0) return "";
  const auto deadline = std::chrono::steady_clock::now() + RUN_TIMEOUT;
  auto renaming = [&] {
    const std::vector<std::string> calls = linesOf(log);
    return !calls.empty() && calls.back().rfind("rename ", 0) == 0;
  };
  while (!renaming() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  kill(child.pid, SIGKILL);
  support::finishChild(child, RUN_TIMEOUT);
  for (const auto &entry : entriesOf(directory))
    if (entry.first.rfind(".protomod.", 0) == 0) return entry.first;
  return "";
}

// The complete file a kill left under the temporary name is removed by the next run that
// replaces the file, with and without unnamed files; what is not a finished run's file of this
// user is left alone: one a live process holds, another user's, a FIFO or a symbolic link there.
TEST(ProgramTest, NextRunRemovesTheTemporaryAKillLeft) {
  enum Leftover { AS_LEFT, HELD, OTHER_USERS, FIFO_THERE, SYMLINK_THERE };
  const struct {
    const char *what;
    Leftover leftover;
    bool named; // no unnamed files, in the killed run and the next
  } cases[] = {
      {"left by a kill", AS_LEFT, false},
      {"left by a kill, no unnamed files", AS_LEFT, true},
      {"held by a live process", HELD, false},
      {"held by a live process, no unnamed files", HELD, true},
      {"another user's", OTHER_USERS, false},
      {"a FIFO", FIFO_THERE, false},
      {"a FIFO, no unnamed files", FIFO_THERE, true},
      {"a symbolic link", SYMLINK_THERE, false},
  };
  const passwd *nobody = getpwnam("nobody");
  const bool mayChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  const std::string complete = support::runFile();
  int skipped = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.leftover == OTHER_USERS && !mayChown) {
      ++skipped;
      continue;
    }
    TemporaryDirectory directory, logs;
    ASSERT_NO_FATAL_FAILURE(writeText(directory.path / OUTPUT, EARLIER));
    const std::string refuse = c.named ? "tmpfile" : "";
    const std::string leftover = leftByAKill(directory.path, logs.path / "killed", refuse);
    ASSERT_NE(leftover, "") << "the kill left no temporary";
    const fs::path at = directory.path / leftover;
    const std::map<std::string, std::string> killed{{OUTPUT, EARLIER}, {leftover, complete}};
    ASSERT_EQ(entriesOf(directory.path), killed);
    std::map<std::string, std::string> wanted{{OUTPUT, complete}};
    int holder = -1;
    switch (c.leftover) {
    case AS_LEFT:
      break;
    case HELD:
      holder = open(at.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(holder, 0);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
      wanted[leftover] = complete;
      break;
    case OTHER_USERS:
      ASSERT_EQ(chown(at.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      wanted[leftover] = complete;
      break;
    case FIFO_THERE:
      ASSERT_EQ(unlink(at.c_str()), 0);
      ASSERT_EQ(mkfifo(at.c_str(), 0600), 0);
      wanted[leftover] = "<fifo>";
      break;
    case SYMLINK_THERE:
      ASSERT_EQ(unlink(at.c_str()), 0);
      ASSERT_NO_FATAL_FAILURE(writeText(directory.path / "target", EARLIER));
      ASSERT_EQ(symlink("target", at.c_str()), 0);
      wanted[leftover] = "<symlink to target>";
      wanted["target"] = EARLIER;
      break;
    }
    RunConditions conditions;
    if (c.named) useProbe(conditions, logs.path / "next", 0, refuse);
    const ProgramRun run = runProgram(directory.path, conditions);
    if (holder >= 0) close(holder);
    ASSERT_TRUE(run.exited) << describe(run);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, support::normalRunOutput);
    // The kill left the run's journal too, which the next run names once and leaves.
    static const std::regex leftoverJournal(
        "\\*\\*\\* An earlier run left its log in (\\.qntjournal\\.protomod\\.qnt\\.[^;]+); "
        "qntdump --recover \\1 writes its file\n");
    EXPECT_TRUE(std::regex_match(run.standardError, leftoverJournal)) << run.standardError;
    EXPECT_EQ(entriesOf(directory.path), wanted);
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " cases need root and the user \"nobody\"";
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
