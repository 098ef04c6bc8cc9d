// Files the reader's tests write into a scratch directory, and qntdump (or this program) run
// there as a program, each run ended after a few seconds should it hang, with a status no test
// expects.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "support/file_bytes.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace support {

class ScratchFiles : public testing::Test {
protected:
  const ScratchDirectory scratch;
  const std::string dir = scratch.path();

  // The bytes as the file name in the scratch directory; returns its path.
  std::string write(const std::string &name, const Bytes &bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir + "/" + name;
  }
  // What read(path) returns for a named pipe that a writer in the background feeds with
  // bytes, so that the reader sees no size up front; -1 when the pipe could not be fed.
  template <typename Read> int32_t readThroughPipe(const Bytes &bytes, Read read) {
    const std::string path = write("piped.qnt", bytes);
    const std::string fifo = dir + "/fifo";
    if (!pathExists(fifo) && mkfifo(fifo.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << fifo;
      return -1;
    }
    FILE *feeder = popen(("cat '" + path + "' > '" + fifo + "'").c_str(), "r");
    if (!feeder) {
      ADD_FAILURE() << "popen";
      return -1;
    }
    const int32_t status = read(fifo.c_str());
    pclose(feeder);
    return status;
  }
};

struct QntdumpResult {
  int status;
  std::string out;
  std::string err;
};

class QntdumpRun : public ScratchFiles {
protected:
  // Runs qntdump in the scratch directory; arguments are passed to the shell as written, and
  // standard output goes to the file stdoutTarget there; environment ("NAME=value") is set
  // for the run.
  QntdumpResult run(const std::string &arguments, const std::string &stdoutTarget = "out",
                    const std::string &environment = "") {
    const std::string command = "cd '" + dir + "' && " + environment + " " + TIMEOUT + " '" +
                                QNTDUMP_BINARY "' " + arguments + " >" + stdoutTarget + " 2>err";
    const int raw = std::system(command.c_str());
    return QntdumpResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir + "/out"),
                         readText(dir + "/err")};
  }
  // Runs that fail: each one's status, nothing on standard output, and its message.
  struct Refusal {
    const char *arguments;
    int status;
    std::string err;
  };
  void expectRefusals(const std::vector<Refusal> &refusals) {
    for (const Refusal &c : refusals) {
      SCOPED_TRACE(c.arguments);
      const QntdumpResult r = run(c.arguments);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Runs that succeed: each one's standard output, and nothing on standard error.
  struct Printed {
    const char *arguments;
    std::string out;
  };
  void expectPrints(const std::vector<Printed> &runs) {
    for (const Printed &c : runs) {
      SCOPED_TRACE(c.arguments);
      const QntdumpResult r = run(c.arguments);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }
  // The line that ends the message of a usage error.
  const std::string tryHelp = "Try 'qntdump --help'.\n";

  // Runs this program in the scratch directory, which leaves its protomod.qnt there.
  int runProgram() {
    const std::string command =
        "cd '" + dir + "' && " + TIMEOUT + " '" + PROTOMOD_BINARY "' >/dev/null";
    return std::system(command.c_str());
  }

private:
  static constexpr const char *TIMEOUT = "timeout -s KILL 10";
};

} // namespace support
