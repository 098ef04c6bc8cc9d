// The examples of the README and the pages under docs/: the files in docs/examples/ are what
// make_examples and qntdump write today, the C example the README shows is docs/log_signal.c,
// and every qntdump command shown prints exactly the output shown under it, run against those
// files, a fresh run's protomod.qnt and the C example's wave.qnt. The outputs are the tools'
// own; the values in them are checked by the reader's and the plotter's tests, these only keep
// the pages and the committed files from drifting apart from the tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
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
// How the pages call qntdump.
const std::string QNTDUMP = "./build/default/qntdump";

// The pages that show examples, as paths from the source tree's top: the README and every
// Markdown page directly under docs/.
std::vector<std::string> pages() {
  std::vector<std::string> found = {"README.md"};
  std::vector<std::string> docs;
  if (DIR *dir = opendir((SOURCE + "/docs").c_str())) {
    while (const dirent *entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
        docs.push_back("docs/" + name);
    }
    closedir(dir);
  }
  std::sort(docs.begin(), docs.end());
  found.insert(found.end(), docs.begin(), docs.end());
  return found;
}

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

TEST_F(ReadmeExamples, TheDocsPagesAreFound) {
  const std::vector<std::string> found = pages();
  for (const char *page : {"docs/qntdump.md", "docs/run.md", "docs/api.md"})
    EXPECT_NE(std::find(found.begin(), found.end(), page), found.end()) << page;
}

TEST_F(ReadmeExamples, EveryQntdumpCommandPrintsWhatThePagesShow) {
  copyExamples();
  ASSERT_EQ(runProgram(), 0); // protomod.qnt, as after the README's first command
  const QntdumpResult example = shell("'" LOG_SIGNAL_EXAMPLE_BINARY "'"); // wave.qnt
  ASSERT_EQ(example.status, 0) << example.err;
  EXPECT_EQ(example.out, "** created wave.qnt **\n\n");
  EXPECT_EQ(example.err, "");

  const std::regex redirect(">\\s*(\\S+)\\s*$");
  std::string used;
  int commands = 0;
  for (const std::string &page : pages()) {
    SCOPED_TRACE(page);
    const std::string text = readText(SOURCE + "/" + page);
    ASSERT_FALSE(text.empty());
    for (const Shown &s : shownCommands(text)) {
      SCOPED_TRACE(s.command);
      ++commands;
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
  }
  EXPECT_GT(commands, 10);
  // The pages read every committed example file and the C example's.
  for (const char *name : COMMITTED)
    EXPECT_NE(used.find(EXAMPLES + "/" + name), std::string::npos) << name;
  EXPECT_NE(used.find(" wave.qnt"), std::string::npos);
}

// The C code the README shows is the example the tests build and run, from its main on, and
// the README names every header it includes.
TEST_F(ReadmeExamples, TheReadmesCExampleIsTheBuiltOne) {
  const std::string readme = readText(SOURCE + "/README.md");
  const std::string source = readText(SOURCE + "/docs/log_signal.c");
  const size_t main = source.find("int main(");
  ASSERT_NE(main, std::string::npos);
  EXPECT_NE(readme.find("```c\n" + source.substr(main) + "```\n"), std::string::npos);
  const std::regex include("#include \"([^\"]+)\"");
  int count = 0;
  for (auto it = std::sregex_iterator(source.begin(), source.end(), include);
       it != std::sregex_iterator(); ++it, ++count)
    EXPECT_NE(readme.find("`" + (*it)[1].str() + "`"), std::string::npos) << (*it)[1].str();
  EXPECT_GT(count, 0);
}

// Files of the repository that the pages name under docs/, and the targets of their relative
// links, exist.
TEST_F(ReadmeExamples, FilesThePagesNameExist) {
  const std::regex named("docs/[A-Za-z0-9_./-]*[A-Za-z0-9_]");
  const std::regex link("\\]\\(([^):#]+)(#[^)]*)?\\)");
  int count = 0;
  for (const std::string &page : pages()) {
    SCOPED_TRACE(page);
    const std::string text = readText(SOURCE + "/" + page);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named);
         it != std::sregex_iterator(); ++it, ++count)
      EXPECT_TRUE(pathExists(SOURCE + "/" + it->str())) << it->str();
    const std::string folder = page.find('/') == std::string::npos ? "" : "docs/";
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it, ++count)
      EXPECT_TRUE(pathExists(SOURCE + "/" + folder + (*it)[1].str())) << (*it)[1].str();
  }
  EXPECT_GT(count, 0);
}

} // namespace
