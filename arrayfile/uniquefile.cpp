// Exclusive creation under a fresh name: a tag mixed from the process id, a counter and the
// clock, tried again with a new tag while the name is taken; and temporaries held by an
// advisory lock, so that one left by a killed run can be told from one in use and removed.
#include "arrayfile/private/uniquefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace {
// Goes up with each tag, so two tags taken at the same clock reading still start from different
// inputs.
uint64_t counter = 0;

// Each step can be undone (the multipliers are odd), so different inputs give different results;
// tags can coincide only once freshTag cuts them to 32 bits.
uint64_t mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15u;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9u;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBu;
  return value ^ (value >> 31);
}

uint32_t freshTag() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t pid = static_cast<uint64_t>(getpid());
  const uint64_t clock =
      static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
  return static_cast<uint32_t>(mix(mix(pid << 32 ^ ++counter) ^ clock));
}
} // namespace

bool sxi_FreshName(const char *prefix, const char *suffix, char *name, size_t nameSize) {
  const int length =
      std::snprintf(name, nameSize, "%s%08x%s", prefix, unsigned(freshTag()), suffix);
  if (length >= 0 && size_t(length) < nameSize) return true;
  errno = ENAMETOOLONG;
  return false;
}

int sxi_AboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

int sxi_CreateUniqueFileAt(int directory, const char *prefix, const char *suffix, unsigned mode,
                           char *name, size_t nameSize) {
  for (int attempt = 0; attempt < FRESH_NAME_ATTEMPTS; ++attempt) {
    if (!sxi_FreshName(prefix, suffix, name, nameSize)) return -1;
    const int fd =
        openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      const int moved = sxi_AboveStandardStreams(fd);
      if (moved < 0) {
        const int saved = errno;
        unlinkat(directory, name, 0);
        errno = saved;
      }
      return moved;
    }
    if (errno != EEXIST) return -1;
  }
  return -1; // errno is EEXIST
}

bool sxi_KeyedName(const char *prefix, const char *key, char *name, size_t nameSize) {
  uint32_t hash = 2166136261u; // FNV-1a
  for (const char *at = key; *at != '\0'; ++at)
    hash = (hash ^ static_cast<unsigned char>(*at)) * 16777619u;
  const int length = std::snprintf(name, nameSize, "%s%08x", prefix, unsigned(hash));
  if (length >= 0 && size_t(length) < nameSize) return true;
  errno = ENAMETOOLONG;
  return false;
}

int sxi_HoldFile(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB);
}

namespace {
bool sameFile(const struct stat &one, const struct stat &other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// A file at `name` that nothing but its holder's lock can vouch for: regular and `user`'s own.
bool mayBeLeftover(const struct stat &status, uid_t user) {
  return S_ISREG(status.st_mode) && status.st_uid == user;
}
} // namespace

// The lock is taken before the name is checked again: a run holds its temporary from before it
// has the name until it is closed, and a clean-up removes a name only while holding its file, so
// a file held here and still at the name is no live run's and no other clean-up's.
bool sxi_RemoveUnheldFile(int directory, const char *name) {
  struct stat seen {};
  if (fstatat(directory, name, &seen, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const uid_t user = geteuid();
  if (!mayBeLeftover(seen, user)) return false;
  const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat held {
  }, still{};
  const bool removed = sxi_HoldFile(fd) == 0 && fstat(fd, &held) == 0 &&
                       mayBeLeftover(held, user) &&
                       fstatat(directory, name, &still, AT_SYMLINK_NOFOLLOW) == 0 &&
                       sameFile(held, still) && unlinkat(directory, name, 0) == 0;
  const int saved = errno;
  close(fd);
  errno = saved;
  return removed;
}

namespace {
// -1 with errno EEXIST when the name is taken or the file was lost to a clean-up before it was
// held (the caller tries another name). The status taken to see that is left in `status`.
int createHeld(int directory, const char *name, unsigned mode, struct stat *status) {
  const int created =
      openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (created < 0) return -1;
  const int fd = sxi_AboveStandardStreams(created);
  if (fd < 0) {
    const int saved = errno;
    unlinkat(directory, name, 0);
    errno = saved;
    return -1;
  }
  // Where the file system keeps no locks no clean-up can hold the file either: it stays unheld.
  *status = {};
  bool lost = false;
  if (sxi_HoldFile(fd) != 0)
    lost = errno == EWOULDBLOCK;
  else if (fstat(fd, status) != 0)
    *status = {}; // none to tell by: kept
  else
    lost = status->st_nlink == 0;
  if (!lost) return fd;
  *status = {};
  close(fd); // a clean-up holding it removes it; one that held it first has removed it
  errno = EEXIST;
  return -1;
}
} // namespace

int sxi_CreateHeldFileAt(int directory, const char *first, const char *prefix, unsigned mode,
                         char *name, size_t nameSize, struct stat *status) {
  struct stat taken {};
  if (status == nullptr) status = &taken;
  *status = {};
  const int length = std::snprintf(name, nameSize, "%s", first);
  if (length < 0 || size_t(length) >= nameSize) {
    errno = ENAMETOOLONG;
    return -1;
  }
  int fd = createHeld(directory, name, mode, status);
  if (fd < 0 && errno == EEXIST) {
    if (sxi_RemoveUnheldFile(directory, name))
      fd = createHeld(directory, name, mode, status);
    else
      errno = EEXIST; // in use, or not a run's: a fresh name
  }
  for (int attempt = 0; fd < 0 && errno == EEXIST && attempt < FRESH_NAME_ATTEMPTS; ++attempt) {
    if (!sxi_FreshName(prefix, "", name, nameSize)) return -1;
    fd = createHeld(directory, name, mode, status);
  }
  if (fd < 0) *status = {};
  return fd;
}

int sxi_CreateUniqueFile(const char *prefix, const char *suffix, unsigned mode, char *name,
                         size_t nameSize) {
  return sxi_CreateUniqueFileAt(AT_FDCWD, prefix, suffix, mode, name, nameSize);
}
