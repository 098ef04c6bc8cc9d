// The built program, started in a fresh directory with and without arguments: its exit
// status, standard output, standard error and what it leaves in the directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "expected_file.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  bool exited = false;
  int exitStatus = -1;
  std::string standardOutput;
  std::string standardError;
  std::map<std::string, std::string> filesLeft; // name -> contents
};

fs::path makeTemporaryDirectory(const char *pattern) {
  std::string path = (fs::temp_directory_path() / pattern).string();
  if (mkdtemp(path.data()) == nullptr) return {};
  return path;
}

// Output goes to files in a second directory, so the run directory holds only what the
// program itself leaves.
ProgramRun runProgram(const std::vector<std::string> &arguments) {
  ProgramRun run;
  const fs::path runDirectory = makeTemporaryDirectory("protomod_run_XXXXXX");
  const fs::path captureDirectory = makeTemporaryDirectory("protomod_capture_XXXXXX");
  if (runDirectory.empty() || captureDirectory.empty()) return run;
  const std::string outputPath = (captureDirectory / "stdout").string();
  const std::string errorPath = (captureDirectory / "stderr").string();

  std::string binary = PROTOMOD_BINARY;
  std::vector<std::string> argumentStore = arguments;
  std::vector<char *> argv{binary.data()};
  for (std::string &argument : argumentStore)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    const int outputFile = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errorFile = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outputFile < 0 || errorFile < 0 || chdir(runDirectory.c_str()) != 0 ||
        dup2(outputFile, STDOUT_FILENO) < 0 || dup2(errorFile, STDERR_FILENO) < 0) {
      _exit(126);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int waitStatus = 0;
  if (child > 0 && waitpid(child, &waitStatus, 0) == child && WIFEXITED(waitStatus)) {
    run.exited = true;
    run.exitStatus = WEXITSTATUS(waitStatus);
  }
  run.standardOutput = support::readText(outputPath);
  run.standardError = support::readText(errorPath);
  for (const fs::directory_entry &entry : fs::directory_iterator(runDirectory)) {
    run.filesLeft[entry.path().filename().string()] = support::readText(entry.path().string());
  }
  fs::remove_all(runDirectory);
  fs::remove_all(captureDirectory);
  return run;
}

const std::vector<std::string> argumentCases[] = {
    {},
    {"ignored"},
    {"--help", "-x", "", "protomod.qnt", "0.5"},
};

TEST(ProgramTest, RunsNormallyWithAndWithoutArguments) {
  const std::string wantedFile = expected::runFile();
  ASSERT_EQ(wantedFile.size(), 2200U); // 128 header + 8 tag + 2064 matrix contents
  for (const std::vector<std::string> &arguments : argumentCases) {
    const ProgramRun run = runProgram(arguments);
    const std::string what = std::to_string(arguments.size()) + " arguments";
    ASSERT_TRUE(run.exited) << what;
    EXPECT_EQ(run.exitStatus, 0) << what;
    EXPECT_EQ(run.standardOutput, expected::normalRunOutput) << what;
    EXPECT_EQ(run.standardError, "") << what;
    ASSERT_EQ(run.filesLeft.size(), 1U) << what;
    const auto file = run.filesLeft.find(expected::outputFileName);
    ASSERT_NE(file, run.filesLeft.end()) << what << ": " << run.filesLeft.begin()->first;
    EXPECT_EQ(expected::difference(file->second, wantedFile), "") << what;
  }
}

} // namespace
