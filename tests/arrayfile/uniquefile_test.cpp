// Exclusive creation under a fresh name: the descriptor it gives stays clear of the standard
// streams, whichever of them are closed. Held temporaries: a clean-up removes only the user's
// regular file that no one holds, and a creation never takes a name from a file in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
      const int fd = sxi_CreateUniqueFile("u.", ".tmp", 0600, name, sizeof name);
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

// A name needs room for its terminating NUL: with it the name fits; one byte less and it is
// refused with ENAMETOOLONG, the fresh, the keyed and the created names alike, and the creation
// makes no file.
TEST(UniqueFile, ANameWithoutRoomForItsNulIsTooLong) {
  support::ScratchDirectory scratch;
  char name[16];
  const size_t fresh = 2 + 8 + 2 + 1; // "u." + the tag + ".s", then the NUL
  const size_t keyed = 2 + 8 + 1;     // "u." + eight characters of the key
  EXPECT_TRUE(sxi_FreshName("u.", ".s", name, fresh));
  EXPECT_EQ(std::strlen(name), fresh - 1);
  EXPECT_TRUE(sxi_KeyedName("u.", "key", name, keyed));
  EXPECT_EQ(std::strlen(name), keyed - 1);
  errno = 0;
  EXPECT_FALSE(sxi_FreshName("u.", ".s", name, fresh - 1));
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_FALSE(sxi_KeyedName("u.", "key", name, keyed - 1));
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(sxi_CreateUniqueFile("u.", ".s", 0600, name, fresh - 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  const int fd = sxi_CreateUniqueFile("u.", ".s", 0600, name, fresh);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_EQ(std::strlen(name), fresh - 1);
  EXPECT_EQ(unlink(name), 0);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the refused creation left a file";
}

bool exists(const char *name) {
  struct stat status {};
  return lstat(name, &status) == 0;
}

// Whether a process holds the file at `name`: a lock of its own cannot be taken.
bool heldByAnother(const char *name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

void writeFile(const char *name, const char *text) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text, std::strlen(text)), ssize_t(std::strlen(text)));
  close(fd);
}

// What stands at the name decides whether the clean-up removes it: only the user's own regular
// file that no one holds goes (a second link to it loses nothing); the rest stays as it was.
TEST(HeldFile, CleanUpRemovesOnlyTheUsersUnheldRegularFile) {
  enum Standing { PLAIN, HELD, OTHER_USERS, SECOND_LINK, FIFO, SYMLINK, DIRECTORY };
  const passwd *nobody = getpwnam("nobody");
  const bool mayChown = geteuid() == 0 && nobody != nullptr && nobody->pw_uid != 0;
  const struct {
    const char *what;
    Standing standing;
    bool removed;
  } cases[] = {
      {"the user's file", PLAIN, true},
      {"held by another", HELD, false},
      {"another user's file", OTHER_USERS, false},
      {"a file with another link", SECOND_LINK, true},
      {"a FIFO", FIFO, false},
      {"a symbolic link to the user's file", SYMLINK, false},
      {"a directory", DIRECTORY, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.standing == OTHER_USERS && !mayChown) continue;
    support::ScratchDirectory scratch;
    const char *name = ".protomod.left";
    int holder = -1;
    switch (c.standing) {
    case PLAIN:
    case HELD:
    case OTHER_USERS:
    case SECOND_LINK:
      ASSERT_NO_FATAL_FAILURE(writeFile(name, "left"));
      break;
    case FIFO:
      ASSERT_EQ(mkfifo(name, 0600), 0);
      break;
    case SYMLINK:
      ASSERT_NO_FATAL_FAILURE(writeFile("target", "kept"));
      ASSERT_EQ(symlink("target", name), 0);
      break;
    case DIRECTORY:
      ASSERT_EQ(mkdir(name, 0700), 0);
      break;
    }
    if (c.standing == HELD) {
      holder = open(name, O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    if (c.standing == OTHER_USERS) {
      ASSERT_EQ(chown(name, nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (c.standing == SECOND_LINK) {
      ASSERT_EQ(link(name, "kept"), 0);
    }
    EXPECT_EQ(sxi_RemoveUnheldFile(AT_FDCWD, name), c.removed);
    EXPECT_EQ(exists(name), !c.removed);
    if (holder >= 0) close(holder);
    if (c.standing == SYMLINK) {
      EXPECT_TRUE(exists("target"));
    }
    if (c.standing == SECOND_LINK) {
      EXPECT_TRUE(exists("kept"));
    }
    if (c.standing == DIRECTORY) rmdir(name);
  }
}

// A held creation takes the first name, or the same name once a leftover there is removed, or
// a fresh one beside a file in use; the file made is held while its descriptor is open.
TEST(HeldFile, CreationTakesTheFirstNameUnlessAFileInUseStandsThere) {
  enum Standing { FREE, LEFTOVER, HELD };
  const struct {
    const char *what;
    Standing standing;
    bool firstName;
  } cases[] = {
      {"a free name", FREE, true},
      {"a leftover at the name", LEFTOVER, true},
      {"a file in use at the name", HELD, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    support::ScratchDirectory scratch;
    const char *first = ".protomod.first";
    int holder = -1;
    if (c.standing != FREE) {
      ASSERT_NO_FATAL_FAILURE(writeFile(first, "left"));
    }
    if (c.standing == HELD) {
      holder = open(first, O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    char name[32];
    const int fd = sxi_CreateHeldFileAt(AT_FDCWD, first, ".protomod.", 0600, name, sizeof name);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(std::string(name) == first, c.firstName) << name;
    struct stat made {};
    ASSERT_EQ(fstat(fd, &made), 0);
    EXPECT_EQ(made.st_size, 0) << "not a new file";
    EXPECT_TRUE(heldByAnother(name));
    close(fd);
    EXPECT_FALSE(heldByAnother(name));
    if (holder >= 0) {
      EXPECT_TRUE(exists(first));
      close(holder);
    }
    unlink(name);
    unlink(first);
  }
}

} // namespace
