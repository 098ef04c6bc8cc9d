// Exclusive creation under a fresh name: a tag mixed from the process id, a counter and the
// clock, tried again with a new tag while the name is taken.
#include "arrayfile/private/uniquefile.h"

#include <fcntl.h>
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

bool sx_FreshName(const char *prefix, const char *suffix, char *name, size_t nameSize) {
  const int length =
      std::snprintf(name, nameSize, "%s%08x%s", prefix, unsigned(freshTag()), suffix);
  // snprintf returns the full length without the terminator, so a length equal to nameSize already
  // means a cut name.
  if (length >= 0 && size_t(length) < nameSize) return true;
  errno = ENAMETOOLONG;
  return false;
}

// Takes over fd: a descriptor of 0 to 2 is duplicated to 3 or higher and closed, even when the
// duplication fails and -1 is returned. Otherwise output meant for a standard stream could land in
// the file.
int sx_AboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int saved = errno;
  close(fd);
  errno = saved;
  return moved;
}

int sx_CreateUniqueFileAt(int directory, const char *prefix, const char *suffix, unsigned mode,
                          char *name, size_t nameSize) {
  for (int attempt = 0; attempt < FRESH_NAME_ATTEMPTS; ++attempt) {
    if (!sx_FreshName(prefix, suffix, name, nameSize)) return -1;
    const int fd =
        openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) {
      const int moved = sx_AboveStandardStreams(fd);
      if (moved < 0) {
        const int saved = errno;
        // The file already exists here but no descriptor is left for the caller, so its name is
        // removed.
        unlinkat(directory, name, 0);
        errno = saved;
      }
      return moved;
    }
    // Only a taken name is worth another tag.
    if (errno != EEXIST) return -1;
  }
  return -1; // errno is EEXIST
}

int sx_CreateUniqueFile(const char *prefix, const char *suffix, unsigned mode, char *name,
                        size_t nameSize) {
  return sx_CreateUniqueFileAt(AT_FDCWD, prefix, suffix, mode, name, nameSize);
}
