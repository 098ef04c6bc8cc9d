// Exclusive creation under a fresh name: the descriptor it gives stays clear of the standard
// streams, whichever of them are closed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "arrayfile/private/uniquefile.h"
#include "support/child_run.h"
#include "support/scratch_directory.h"

namespace {

// A closed standard stream leaves its number free, and the next file opened would take it;
// the file made must not, or a later write to that stream would land in the file.
TEST(UniqueFile, DescriptorStaysAboveClosedStandardStreams) {
  const std::vector<std::vector<int>> closedSets = {{}, {0}, {1}, {0, 2}, {0, 1, 2}};
  support::ScratchDirectory scratch;
  for (const std::vector<int> &closed : closedSets) {
    std::string what = "closed:";
    for (const int fd : closed)
      what += " " + std::to_string(fd);
    SCOPED_TRACE(what);
    support::ChildResult run = support::runInChild(scratch.path(), [&](support::Report &report) {
      for (const int fd : closed)
        close(fd);
      char name[64];
      const int fd = sx_CreateUniqueFile("u.", ".tmp", 0600, name, sizeof name);
      struct stat status {};
      report.putNumber(fd);
      report.putNumber(fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0);
      report.putText(name);
      for (const int standard : closed) // still closed: nothing took their numbers
        report.putNumber(fcntl(standard, F_GETFD) == -1 ? 1 : 0);
      unlink(name);
    });
    ASSERT_TRUE(run.exited && run.status == 0) << run.describe();
    EXPECT_GT(run.report.number(), 2);
    EXPECT_EQ(run.report.number(), 1) << "not the created file";
    const std::string name = run.report.text();
    ASSERT_EQ(name.size(), 2 + 8 + 4U) << name; // "u." + the tag + ".tmp"
    EXPECT_EQ(name.compare(0, 2, "u."), 0);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 2), 10U) << name;
    for (size_t k = 0; k < closed.size(); ++k)
      EXPECT_EQ(run.report.number(), 1) << "descriptor " << closed[k] << " was reused";
    EXPECT_FALSE(run.report.failed());
  }
}

} // namespace
