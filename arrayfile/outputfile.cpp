// The output file of a stop: how it is made beside its final name, how it reaches that name
// once complete, and what a failure leaves.
//
// The ways, in the order they are tried:
//   1. unnamed: O_TMPFILE in the final name's folder. A kill at any moment before the file is
//      complete leaves nothing. A new name is made by one link; an existing file is replaced
//      by a link under a short temporary name and a rename over it, so only a kill between
//      those two calls leaves the complete file under the temporary name.
//   2. named: where the file system makes no unnamed files, an exclusive fresh name, renamed
//      into place.
//   3. in place: the final name opened and truncated, as the plain write does, when the file
//      there has other links (a replacement would leave them the old bytes), when the folder
//      refuses the user a temporary beside it (a folder the user may not write) or refuses the
//      rename (a sticky folder and another user's file); then the complete temporary is copied
//      in.
// Before a name changes the file is on the device, and the folder follows after, so that a
// power loss leaves either the earlier file or the new one.
#include "arrayfile/private/outputfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "arrayfile/private/uniquefile.h"

namespace {
constexpr const char *FIFO_REASON = "Is a FIFO";
constexpr const char *SPECIAL_REASON = "Not a regular file";
constexpr const char *TEMPORARY_PREFIX = ".protomod.";
constexpr size_t COPY_CHUNK = 16384; // on the stack

// errno, or EIO for a failure that left none.
int lastError() {
  return errno != 0 ? errno : EIO;
}

// The folder of `fileName`, open for flushing where it may be read, else only for naming.
int openDirectory(const char *fileName, const char **finalName) {
  const char *slash = std::strrchr(fileName, '/');
  *finalName = slash == nullptr ? fileName : slash + 1;
  char path[PATH_MAX];
  if (slash == nullptr) {
    std::strcpy(path, ".");
  } else {
    const size_t length = slash == fileName ? 1 : size_t(slash - fileName);
    if (length >= sizeof path) {
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(path, fileName, length);
    path[length] = '\0';
  }
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -1 : sx_AboveStandardStreams(fd);
}

bool attachStream(OutputFile *output, int fd) {
  output->stream = fdopen(fd, "w+b");
  if (output->stream != nullptr) return true;
  const int error = errno;
  close(fd);
  errno = error;
  return false;
}

// Unsupported means another way may work; any other failure means no temporary here.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

int createUnnamed(const OutputFile *output) {
  const int fd = openat(output->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  return fd < 0 ? -1 : sx_AboveStandardStreams(fd);
}

int openInPlace(OutputFile *output) {
  const int fd = openat(output->directory, output->finalName,
                        O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  return fd < 0 ? -1 : sx_AboveStandardStreams(fd);
}

// A temporary beside the name; false with errno at the cause when none can be made.
bool openTemporary(OutputFile *output) {
  int fd = createUnnamed(output);
  if (fd >= 0) {
    output->way = OUTPUT_UNNAMED;
    return attachStream(output, fd);
  }
  if (!unnamedUnsupported(errno)) return false;
  fd = sx_CreateUniqueFileAt(output->directory, TEMPORARY_PREFIX, "", 0666, output->temporary,
                             sizeof output->temporary);
  if (fd >= 0) {
    output->way = OUTPUT_NAMED;
    if (attachStream(output, fd)) return true;
    const int error = errno;
    unlinkat(output->directory, output->temporary, 0);
    errno = error;
  }
  output->temporary[0] = '\0';
  return false;
}

// Only a folder that refuses the user sends the file in place: a full disk or a want of
// descriptors would fail the in-place write too, after it had cut the earlier file.
bool refusedToTheUser(int error) {
  return error == EACCES || error == EPERM;
}

// Opens the stream the way the name allows; false with errno set when no way is open.
bool openStream(OutputFile *output) {
  // A file that a concurrent rename has just replaced may show no link at all: only other
  // links count.
  if (!output->replacing || output->earlier.st_nlink <= 1) {
    if (openTemporary(output)) return true;
    if (!refusedToTheUser(errno)) return false;
  }
  output->way = OUTPUT_IN_PLACE;
  output->createdInPlace = !output->replacing;
  const int fd = openInPlace(output);
  return fd >= 0 && attachStream(output, fd);
}

void closeDirectory(OutputFile *output) {
  if (output->directory >= 0) close(output->directory);
  output->directory = -1;
}

// Closes the stream; returns 0 or the error of a close that lost bytes.
int closeStream(OutputFile *output) {
  if (output->stream == nullptr) return 0;
  errno = 0;
  const int result = std::fclose(output->stream);
  output->stream = nullptr;
  return result == 0 ? 0 : lastError();
}

void dropTemporary(OutputFile *output) {
  if (output->temporary[0] != '\0') unlinkat(output->directory, output->temporary, 0);
  output->temporary[0] = '\0';
}

// A folder whose descriptor only names (it may not be read) or whose file system keeps no
// folder data to flush cannot be flushed; that is no failure of the file.
int flushDirectory(const OutputFile *output) {
  if (fsync(output->directory) == 0) return 0;
  return errno == EBADF || errno == EINVAL ? 0 : lastError();
}

// The earlier file's owner, group and mode on the new one; the owner first, because a change
// of owner clears the set-user-ID and set-group-ID bits. Those two bits are not carried over:
// new bytes under an old grant of privilege are what a write to the file clears them for.
// What the process may not set stays as made.
void keepOwnerAndMode(const OutputFile *output, int fd) {
  if (!output->replacing) return;
  const struct stat &earlier = output->earlier;
  if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0)
    (void)fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
  (void)fchmod(fd, earlier.st_mode & 01777);
}

// Gives the unnamed file `name` in the folder: through its /proc entry, or for a process that
// may, through its descriptor.
int linkUnnamed(const OutputFile *output, int fd, const char *name) {
  char procPath[40];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, procPath, output->directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return -1;
  const int error = errno;
  if (linkat(fd, "", output->directory, name, AT_EMPTY_PATH) == 0) return 0;
  errno = errno == EEXIST ? EEXIST : error; // a taken name, else why the first way failed
  return -1;
}

// The unnamed file under a fresh temporary name, from which it is renamed.
int linkUnderTemporary(OutputFile *output, int fd) {
  for (int attempt = 0; attempt < FRESH_NAME_ATTEMPTS; ++attempt) {
    if (!sx_FreshName(TEMPORARY_PREFIX, "", output->temporary, sizeof output->temporary)) break;
    if (linkUnnamed(output, fd, output->temporary) == 0) return 0;
    if (errno != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return -1;
}

// A failed in-place write cannot keep the earlier bytes: the partial file goes as the plain
// write's does, or, where the folder refuses that, keeps no bytes, so that no reader takes it
// for a whole one. Called once nothing more is written to it.
void removePartial(const OutputFile *output) {
  if (unlinkat(output->directory, output->finalName, 0) == 0) return;
  const int fd =
      openat(output->directory, output->finalName, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) close(fd);
}

// Copies the complete file on `fd` over the final name in place, and flushes it to the device.
// Returns 0 or the error number; a failed copy is abandoned as an in-place write is.
int copyInPlace(OutputFile *output, int fd) {
  const int target = openInPlace(output);
  if (target < 0) return lastError();
  char chunk[COPY_CHUNK];
  off_t at = 0;
  int error = 0;
  for (;;) {
    const ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got <= 0) {
      if (got < 0) error = lastError();
      break;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = write(target, chunk + done, size_t(got - done));
      if (put <= 0) error = put < 0 ? lastError() : EIO;
      done += put > 0 ? put : 0;
    }
    if (error != 0) break;
    at += got;
  }
  if (error == 0 && fsync(target) != 0) error = lastError();
  if (close(target) != 0 && error == 0) error = lastError();
  if (error != 0) removePartial(output);
  return error;
}

// The complete, flushed file at its final name by the way it was made; where the folder
// refuses the name to the user, the bytes are copied in place instead. Returns 0, or the
// error number with the name as it was before (a temporary removed).
int giveName(OutputFile *output, int fd) {
  if (output->way == OUTPUT_UNNAMED) {
    if (!output->replacing && linkUnnamed(output, fd, output->finalName) == 0) return 0;
    if (linkUnderTemporary(output, fd) != 0)
      return refusedToTheUser(errno) ? copyInPlace(output, fd) : lastError();
  }
  if (renameat(output->directory, output->temporary, output->directory, output->finalName) == 0) {
    output->temporary[0] = '\0';
    return 0;
  }
  int error = lastError();
  if (refusedToTheUser(error)) error = copyInPlace(output, fd);
  dropTemporary(output);
  return error;
}
} // namespace

const char *sx_OpenOutputFile(OutputFile *output, const char *fileName) {
  *output = OutputFile{};
  output->directory = -1;
  struct stat &earlier = output->earlier;
  if (lstat(fileName, &earlier) == 0) {
    if (S_ISDIR(earlier.st_mode)) {
      errno = EISDIR;
      return std::strerror(EISDIR);
    }
    if (!S_ISREG(earlier.st_mode) && !S_ISLNK(earlier.st_mode)) {
      errno = 0;
      return S_ISFIFO(earlier.st_mode) ? FIFO_REASON : SPECIAL_REASON;
    }
    output->replacing = S_ISREG(earlier.st_mode);
  } else if (errno != ENOENT) { // a name too long, a folder that may not be searched
    return std::strerror(lastError());
  }
  output->directory = openDirectory(fileName, &output->finalName);
  if (output->directory >= 0 && openStream(output)) return nullptr;
  const int error = lastError();
  closeDirectory(output);
  errno = error;
  return std::strerror(error);
}

int sx_CommitOutputFile(OutputFile *output) {
  errno = 0;
  if (std::fflush(output->stream) != 0) {
    const int error = lastError();
    sx_AbandonOutputFile(output);
    return error;
  }
  const int fd = fileno(output->stream);
  if (output->way != OUTPUT_IN_PLACE) keepOwnerAndMode(output, fd);
  int error = fsync(fd) == 0 ? 0 : lastError();
  if (error != 0) {
    sx_AbandonOutputFile(output);
    return error;
  }
  const bool nameChanged = output->way != OUTPUT_IN_PLACE || output->createdInPlace;
  if (output->way != OUTPUT_IN_PLACE) error = giveName(output, fd);
  if (error == 0 && nameChanged) error = flushDirectory(output);
  const int closeError = closeStream(output);
  if (error == 0 && closeError != 0 && output->way == OUTPUT_IN_PLACE) {
    error = closeError;
    removePartial(output);
  }
  closeDirectory(output);
  return error;
}

int sx_DiscardOutputFile(OutputFile *output) {
  int error = closeStream(output);
  dropTemporary(output);
  if (unlinkat(output->directory, output->finalName, 0) != 0 && errno != ENOENT && error == 0)
    error = lastError();
  closeDirectory(output);
  return error;
}

void sx_AbandonOutputFile(OutputFile *output) {
  const bool partialInPlace = output->way == OUTPUT_IN_PLACE && output->stream != nullptr;
  closeStream(output);
  if (partialInPlace) removePartial(output);
  dropTemporary(output);
  closeDirectory(output);
}
