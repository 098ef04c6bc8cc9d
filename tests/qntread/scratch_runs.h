// Files the reader's tests write into a scratch directory, and qntdump (or this program) run
// there as a program, each run ended after a few seconds should it hang, with a status no test
// expects.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/wait.h>

#include "support/file_bytes.h"
#include "support/files.h"
#include "support/scratch_directory.h"

namespace support {

struct QntdumpResult {
  int status;
  std::string out;
  std::string err;
};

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
};

class QntdumpRun : public ScratchFiles {
protected:
  // Runs qntdump in the scratch directory; arguments are passed to the shell as written, and
  // standard output goes to the file stdoutTarget there.
  QntdumpResult run(const std::string &arguments, const std::string &stdoutTarget = "out") {
    const std::string command = "cd '" + dir + "' && " + TIMEOUT + " '" + QNTDUMP_BINARY "' " +
                                arguments + " >" + stdoutTarget + " 2>err";
    const int raw = std::system(command.c_str());
    return QntdumpResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir + "/out"),
                         readText(dir + "/err")};
  }
  // Runs this program in the scratch directory, which leaves its protomod.qnt there.
  int runProgram() {
    const std::string command =
        "cd '" + dir + "' && " + TIMEOUT + " '" + PROTOMOD_BINARY "' >/dev/null";
    return std::system(command.c_str());
  }

private:
  const std::string TIMEOUT = "timeout -s KILL 10";
};

} // namespace support
