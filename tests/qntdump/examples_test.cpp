// The README's examples: the files in docs/examples/ are what make_examples and qntdump write
// today, and every qntdump command the README shows prints exactly the output shown under it,
// run against those files and a fresh run's protomod.qnt. The outputs are the tools' own; the
// values in them are checked by the reader's and the plotter's tests, these only keep the
// README and the committed files from drifting apart from the tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "qntread/scratch_runs.h"
#include "support/files.h"

using namespace support;

namespace {

const std::string SOURCE = PROTOMOD_SOURCE_DIR;
const std::string EXAMPLES = "docs/examples";
// The files make_examples writes.
const char *const MADE[] = {"run.qnt", "damped.qnt", "other.qnt"};
// Every committed example file, the picture included.
const char *const COMMITTED[] = {"run.qnt", "damped.qnt", "other.qnt", "run.svg"};
// How the README calls qntdump.
const std::string QNTDUMP = "./build/default/qntdump";

// A command shown as "$ COMMAND" and the lines under it, up to the next command or the end of
// its block.
struct Shown {
  std::string command;
  std::string output;
};

std::vector<Shown> shownCommands(const std::string &readme) {
  std::vector<Shown> shown;
  std::istringstream lines(readme);
  std::string line;
  bool inBlock = false;
  bool inCommand = false;
  while (std::getline(lines, line)) {
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      inCommand = false;
    } else if (inBlock && line.rfind("$ ", 0) == 0) {
      shown.push_back({line.substr(2), ""});
      inCommand = true;
    } else if (inCommand) {
      shown.back().output += line + "\n";
    }
  }
  return shown;
}

class ReadmeExamples : public QntdumpRun {
protected:
  // Runs a shell command in the scratch directory; its standard output and error as text.
  QntdumpResult shell(const std::string &command) {
    std::ofstream(dir + "/command.sh") << command << "\n";
    const std::string line =
        "cd '" + dir + "' && timeout -s KILL 20 sh command.sh >stdout.txt 2>stderr.txt";
    const int raw = std::system(line.c_str());
    return QntdumpResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir + "/stdout.txt"),
                         readText(dir + "/stderr.txt")};
  }
  // The committed example files under docs/examples/ of the scratch directory.
  void copyExamples() {
    ASSERT_EQ(shell("mkdir -p " + EXAMPLES).status, 0);
    for (const char *name : COMMITTED) {
      const std::string relative = EXAMPLES + "/" + name;
      ASSERT_TRUE(pathExists(SOURCE + "/" + relative)) << relative;
      std::ofstream(dir + "/" + relative, std::ios::binary) << readText(SOURCE + "/" + relative);
    }
  }
};

TEST_F(ReadmeExamples, CommittedFilesAreWhatMakeExamplesWrites) {
  const QntdumpResult made = shell(std::string("mkdir made && '") + MAKE_EXAMPLES_BINARY "' made");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");
  for (const char *name : MADE) {
    SCOPED_TRACE(name);
    const std::string committed = readText(SOURCE + "/" + EXAMPLES + "/" + name);
    ASSERT_FALSE(committed.empty());
    // Regenerate with `cmake --build --preset default --target examples`.
    EXPECT_EQ(difference(readText(dir + "/made/" + name), committed), "");
  }
}

TEST_F(ReadmeExamples, EveryQntdumpCommandPrintsWhatTheReadmeShows) {
  const std::string readme = readText(SOURCE + "/README.md");
  ASSERT_FALSE(readme.empty());
  copyExamples();
  ASSERT_EQ(runProgram(), 0); // protomod.qnt, as after the README's first command

  const std::vector<Shown> shown = shownCommands(readme);
  const std::regex redirect(">\\s*(\\S+)\\s*$");
  std::string used;
  for (const Shown &s : shown) {
    SCOPED_TRACE(s.command);
    if (s.command.rfind(QNTDUMP + " ", 0) != 0) {
      ADD_FAILURE() << "a shown command that is not a call of " << QNTDUMP;
      continue;
    }
    used += s.command + "\n";
    const QntdumpResult r = shell("'" QNTDUMP_BINARY "'" + s.command.substr(QNTDUMP.size()));
    EXPECT_EQ(r.out, s.output);
    EXPECT_EQ(r.err, "");
    // Output sent to a file the repository holds must be that file.
    std::smatch target;
    if (std::regex_search(s.command, target, redirect) &&
        pathExists(SOURCE + "/" + target[1].str())) {
      const std::string written = readText(dir + "/" + target[1].str());
      EXPECT_FALSE(written.empty());
      // Regenerate with `cmake --build --preset default --target examples`.
      EXPECT_EQ(difference(written, readText(SOURCE + "/" + target[1].str())), "");
    }
  }
  // The README reads every committed example file.
  for (const char *name : COMMITTED)
    EXPECT_NE(used.find(EXAMPLES + "/" + name), std::string::npos) << name;
}

// Files of the repository that the README links to or names exist.
TEST_F(ReadmeExamples, FilesTheReadmeNamesUnderDocsExist) {
  const std::string readme = readText(SOURCE + "/README.md");
  const std::regex named("docs/[A-Za-z0-9_./-]*[A-Za-z0-9_]");
  int count = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), named);
       it != std::sregex_iterator(); ++it, ++count)
    EXPECT_TRUE(pathExists(SOURCE + "/" + it->str())) << it->str();
  EXPECT_GT(count, 0);
}

} // namespace
