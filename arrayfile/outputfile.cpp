// The output file of a stop: how it is made beside its final name, how it reaches that name
// once complete, and what a failure leaves.
//
// The ways, in the order they are tried:
//   1. unnamed: O_TMPFILE in the final name's folder. A kill at any moment before the file is
//      complete leaves nothing. A new name is made by one link; an existing file is replaced
//      by a link under a short temporary name and a rename over it, so only a kill between
//      those two calls leaves the complete file under the temporary name.
//   2. named: where the file system makes no unnamed files, an exclusive temporary name,
//      renamed into place.
//   3. in place: the final name opened and truncated, as the plain write does, when the file
//      there has other links (a replacement would leave them the old bytes), when the folder
//      refuses the user a temporary beside it (a folder the user may not write) or refuses the
//      rename; then the complete temporary is copied in. Only the user's own file in a folder
//      no one else may write is written so: anywhere else another user may have linked any
//      file to the name, so a file of several links is replaced as one of a single link is,
//      and a refused temporary or rename fails the run.
// A temporary is held by an advisory lock from before it has a name until the run closes it.
// Its name comes from the final name, so a later run replacing the same file finds one a kill
// left there and removes it when no one holds it.
// The folder is opened once, and every call on a name in it goes through that descriptor.
// Before a name changes the file is on the device, and the folder follows after, so that a
// power loss leaves either the earlier file or the new one. No open of a name waits: each is
// non-blocking and what it opened is checked to be a regular file before anything is written.
#include "arrayfile/private/outputfile.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "arrayfile/private/uniquefile.h"

namespace {
constexpr const char *FIFO_REASON = "Is a FIFO";
constexpr const char *SPECIAL_REASON = "Not a regular file";
constexpr const char *REPLACED_REASON = "Replaced by another file while being opened";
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
  return fd < 0 ? -1 : sxi_AboveStandardStreams(fd);
}

// The stream writes through the output's own buffer, so that the C library asks the file for no
// status to size one.
bool attachStream(OutputFile *output, int fd) {
  output->stream = fdopen(fd, "w+b");
  if (output->stream == nullptr) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  (void)setvbuf(output->stream, output->buffer, _IOFBF, sizeof output->buffer);
  return true;
}

// Unsupported means another way may work; any other failure means no temporary here.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A temporary that replaces a file is made with that file's permissions (as the process's mask
// leaves them), so that it is no more open to others than the earlier file while it is written,
// and usually needs no change of mode once complete; its user may always read and write it, so
// that a clean-up can open one a kill left.
mode_t temporaryMode(const OutputFile *output) {
  return output->replacing ? (output->earlier.st_mode & 0777) | 0600 : 0666;
}

int createUnnamed(const OutputFile *output) {
  const int fd =
      openat(output->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, temporaryMode(output));
  return fd < 0 ? -1 : sxi_AboveStandardStreams(fd);
}

// The effective user, asked once an output.
uid_t effectiveUser(OutputFile *output) {
  if (output->user == static_cast<uid_t>(-1)) output->user = geteuid();
  return output->user;
}

void closeKeepingError(int fd) {
  const int error = errno;
  close(fd);
  errno = error;
}

// Whether the file at the name is the user's own, in a folder no one else may write (owned by
// the user or by root, and neither its group nor others allowed to write it): only there can
// no other user have linked some other file to the name. Root is held to it as anyone: its own
// files are what such a link would lead it to.
// Decided once an output: the open and a commit that falls back to the name itself ask again.
bool ownFileInOwnFolder(OutputFile *output) {
  if (output->ownFolder < 0) {
    const uid_t user = effectiveUser(output);
    struct stat folder {};
    output->ownFolder = output->earlier.st_uid == user && fstat(output->directory, &folder) == 0 &&
                        (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
                        (folder.st_uid == user || folder.st_uid == 0);
  }
  return output->ownFolder != 0;
}

// A new file at a free name may always be made in place (exclusively, so nothing is written
// through); a symbolic link is replaced or left, never followed.
bool mayWriteInPlace(OutputFile *output) {
  if (S_ISLNK(output->earlier.st_mode)) return false;
  return !output->replacing || ownFileInOwnFolder(output);
}

// Opens the final name to write in place, without waiting: a new file exclusively, else the
// file that was checked, cut only once the descriptor shows it is that regular file and still
// the user's. Returns the descriptor, or -1 with errno set, or with errno 0 and the refusal in
// output->reason for something else found at the name (which is left alone).
int openInPlace(OutputFile *output) {
  const bool creating = !output->replacing;
  const int flags =
      O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (creating ? O_CREAT | O_EXCL : 0);
  const int opened = openat(output->directory, output->finalName, flags, 0666);
  const int fd = opened < 0 ? -1 : sxi_AboveStandardStreams(opened);
  if (fd < 0) return -1;
  struct stat now {};
  if (fstat(fd, &now) != 0) {
    closeKeepingError(fd);
    return -1;
  }
  const struct stat &earlier = output->earlier;
  const char *refusal = nullptr;
  if (!S_ISREG(now.st_mode))
    refusal = S_ISFIFO(now.st_mode) ? FIFO_REASON : SPECIAL_REASON;
  else if (!creating && (now.st_dev != earlier.st_dev || now.st_ino != earlier.st_ino ||
                         now.st_uid != effectiveUser(output)))
    refusal = REPLACED_REASON;
  if (refusal != nullptr) {
    close(fd);
    output->reason = refusal;
    errno = 0;
    return -1;
  }
  if (!creating && ftruncate(fd, 0) != 0) {
    closeKeepingError(fd);
    return -1;
  }
  output->inPlaceDevice = now.st_dev;
  output->inPlaceInode = now.st_ino;
  return fd;
}

// A temporary beside the name; false with errno at the cause when none can be made.
bool openTemporary(OutputFile *output) {
  int fd = createUnnamed(output);
  if (fd >= 0) {
    output->way = OUTPUT_UNNAMED;
    return attachStream(output, fd);
  }
  if (!unnamedUnsupported(errno)) return false;
  char first[OUTPUT_TEMPORARY_SIZE];
  if (!sxi_KeyedName(TEMPORARY_PREFIX, output->finalName, first, sizeof first)) return false;
  fd = sxi_CreateHeldFileAt(output->directory, first, TEMPORARY_PREFIX, temporaryMode(output),
                            output->temporary, sizeof output->temporary, &output->made);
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

bool openStreamInPlace(OutputFile *output) {
  output->way = OUTPUT_IN_PLACE;
  output->createdInPlace = !output->replacing;
  const int fd = openInPlace(output);
  return fd >= 0 && attachStream(output, fd);
}

// Opens the stream the way the name allows; false with errno set (or 0 and output->reason)
// when no way is open. A file of other links that may not be written in place is replaced,
// and they keep the earlier bytes.
bool openStream(OutputFile *output) {
  // A file that a concurrent rename has just replaced may show no link at all: only other
  // links count.
  const bool linked = output->replacing && output->earlier.st_nlink > 1;
  if (linked && mayWriteInPlace(output)) return openStreamInPlace(output);
  if (openTemporary(output)) return true;
  const int refusal = errno;
  if (!refusedToTheUser(refusal) || linked || !mayWriteInPlace(output)) {
    errno = refusal;
    return false;
  }
  return openStreamInPlace(output);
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
// What the process may not set stays as made, and what the new file already has is not set again:
// the status its creation took, else one taken now, which also tells the complete file's size.
void keepOwnerAndMode(OutputFile *output, int fd) {
  if (!output->replacing) return;
  const struct stat &earlier = output->earlier;
  const mode_t mode = earlier.st_mode & 01777;
  struct stat &made = output->made;
  bool known = made.st_nlink != 0;
  if (!known) {
    known = fstat(fd, &made) == 0;
    if (known) output->size = made.st_size;
  }
  if (!known || made.st_uid != earlier.st_uid || made.st_gid != earlier.st_gid) {
    if (fchown(fd, earlier.st_uid, earlier.st_gid) != 0)
      (void)fchown(fd, static_cast<uid_t>(-1), earlier.st_gid);
  }
  if (!known || (made.st_mode & 07777) != mode) (void)fchmod(fd, mode);
}

// Gives the unnamed file `name` in the folder: through its descriptor, which the kernel allows a
// process that may read any file and, in newer kernels, the process that opened the file; else
// through its /proc entry.
int linkUnnamed(const OutputFile *output, int fd, const char *name) {
  if (linkat(fd, "", output->directory, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return -1;
  const int error = errno;
  char procPath[40];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, procPath, output->directory, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == ENOENT) errno = error; // no /proc: why the descriptor's way failed
  return -1;
}

// The unnamed file, held, under the temporary name the final one gives (a leftover of a killed
// run there removed first) or, while that is taken, under a fresh one; renamed from there.
int linkUnderTemporary(OutputFile *output, int fd) {
  // Where the file system keeps no locks, no clean-up can hold the file either: it goes unheld.
  (void)sxi_HoldFile(fd);
  char *name = output->temporary;
  if (sxi_KeyedName(TEMPORARY_PREFIX, output->finalName, name, sizeof output->temporary)) {
    if (linkUnnamed(output, fd, name) == 0) return 0;
    if (errno == EEXIST) {
      if (!sxi_RemoveUnheldFile(output->directory, name))
        errno = EEXIST; // in use, or not a run's: a fresh name
      else if (linkUnnamed(output, fd, name) == 0)
        return 0;
    }
    for (int attempt = 0; errno == EEXIST && attempt < FRESH_NAME_ATTEMPTS; ++attempt) {
      if (!sxi_FreshName(TEMPORARY_PREFIX, "", name, sizeof output->temporary)) break;
      if (linkUnnamed(output, fd, name) == 0) return 0;
    }
  }
  output->temporary[0] = '\0';
  return -1;
}

// A failed in-place write cannot keep the earlier bytes: the partial file goes as the plain
// write's does, or, where the folder refuses that, keeps no bytes, so that no reader takes it
// for a whole one. Called once nothing more is written to it, with the descriptor written
// through, or -1 once that is closed: then the name is opened again, without waiting, and cut
// only when it is still that file.
void removePartial(const OutputFile *output, int fd) {
  if (unlinkat(output->directory, output->finalName, 0) == 0) return;
  if (fd >= 0) {
    (void)ftruncate(fd, 0);
    return;
  }
  const int reopened = openat(output->directory, output->finalName,
                              O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reopened < 0) return;
  struct stat now {};
  if (fstat(reopened, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == output->inPlaceDevice &&
      now.st_ino == output->inPlaceInode)
    (void)ftruncate(reopened, 0);
  close(reopened);
}

// Copies the complete file on `fd` over the final name in place, and flushes it to the device,
// where the name may be written in place; else the folder's `refusal` stands. Returns 0 or the
// error number (-1 for a refusal in output->reason); a failed copy is abandoned as an in-place
// write is.
int copyInPlace(OutputFile *output, int fd, int refusal) {
  if (!mayWriteInPlace(output)) return refusal;
  const int target = openInPlace(output);
  if (target < 0) return output->reason != nullptr ? -1 : lastError();
  char chunk[COPY_CHUNK];
  off_t at = 0;
  int error = 0;
  // Up to the size where a status showed it, so that no read is spent on finding the end.
  while (output->size < 0 || at < output->size) {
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
  if (error != 0) removePartial(output, target);
  if (close(target) != 0 && error == 0) {
    error = lastError();
    removePartial(output, -1);
  }
  return error;
}

// The complete, flushed file at its final name by the way it was made; where the folder
// refuses the name to the user, the bytes are copied in place instead. Returns 0, or the
// error number with the name as it was before (a temporary removed).
int giveName(OutputFile *output, int fd) {
  if (output->way == OUTPUT_UNNAMED) {
    if (!output->replacing && linkUnnamed(output, fd, output->finalName) == 0) return 0;
    if (linkUnderTemporary(output, fd) != 0) {
      const int error = lastError();
      return refusedToTheUser(error) ? copyInPlace(output, fd, error) : error;
    }
  }
  if (renameat(output->directory, output->temporary, output->directory, output->finalName) == 0) {
    output->temporary[0] = '\0';
    return 0;
  }
  int error = lastError();
  if (refusedToTheUser(error)) error = copyInPlace(output, fd, error);
  dropTemporary(output);
  return error;
}

// What stands at the final name, seen through the folder; a name that ends in a slash has no
// name within a folder, and is looked up whole.
int statusAtName(const OutputFile *output, const char *fileName, struct stat *status) {
  if (*output->finalName == '\0') return lstat(fileName, status);
  return fstatat(output->directory, output->finalName, status, AT_SYMLINK_NOFOLLOW);
}

// Closes the folder of an output that did not open: errno is `error`, and the text its
// message, or for 0 the `reason` of a refusal that has no error number.
const char *refuseOpen(OutputFile *output, int error, const char *reason) {
  closeDirectory(output);
  errno = error;
  return error == 0 ? reason : std::strerror(error);
}
} // namespace

const char *sxi_OpenOutputFile(OutputFile *output, const char *fileName) {
  output->stream = nullptr;
  output->way = OUTPUT_UNNAMED;
  output->replacing = false;
  output->createdInPlace = false;
  output->inPlaceDevice = 0;
  output->inPlaceInode = 0;
  output->ownFolder = -1;
  output->user = static_cast<uid_t>(-1);
  output->reason = nullptr;
  output->temporary[0] = '\0';
  output->earlier = {};
  output->made = {};
  output->size = -1;
  output->directory = openDirectory(fileName, &output->finalName);
  if (output->directory < 0) return std::strerror(lastError());
  const struct stat &earlier = output->earlier;
  if (statusAtName(output, fileName, &output->earlier) == 0) {
    if (S_ISDIR(earlier.st_mode)) return refuseOpen(output, EISDIR, nullptr);
    if (!S_ISREG(earlier.st_mode) && !S_ISLNK(earlier.st_mode))
      return refuseOpen(output, 0, S_ISFIFO(earlier.st_mode) ? FIFO_REASON : SPECIAL_REASON);
    output->replacing = S_ISREG(earlier.st_mode);
  } else if (errno != ENOENT) { // a name too long, a folder that may not be searched
    return refuseOpen(output, lastError(), nullptr);
  }
  if (openStream(output)) return nullptr;
  return refuseOpen(output, output->reason != nullptr ? 0 : lastError(), output->reason);
}

int sxi_CommitOutputFile(OutputFile *output) {
  errno = 0;
  if (std::fflush(output->stream) != 0) {
    const int error = lastError();
    sxi_AbandonOutputFile(output);
    return error;
  }
  const int fd = fileno(output->stream);
  if (output->way != OUTPUT_IN_PLACE) keepOwnerAndMode(output, fd);
  int error = fsync(fd) == 0 ? 0 : lastError();
  if (error != 0) {
    sxi_AbandonOutputFile(output);
    return error;
  }
  const bool nameChanged = output->way != OUTPUT_IN_PLACE || output->createdInPlace;
  if (output->way != OUTPUT_IN_PLACE) error = giveName(output, fd);
  if (error == 0 && nameChanged) error = flushDirectory(output);
  const int closeError = closeStream(output);
  if (error == 0 && closeError != 0 && output->way == OUTPUT_IN_PLACE) {
    error = closeError;
    removePartial(output, -1);
  }
  closeDirectory(output);
  return error;
}

int sxi_DiscardOutputFile(OutputFile *output) {
  int error = closeStream(output);
  dropTemporary(output);
  if (unlinkat(output->directory, output->finalName, 0) != 0 && errno != ENOENT && error == 0)
    error = lastError();
  closeDirectory(output);
  return error;
}

void sxi_AbandonOutputFile(OutputFile *output) {
  if (output->way == OUTPUT_IN_PLACE && output->stream != nullptr) {
    // Cut through the stream's own descriptor where the name stays, with the buffered bytes
    // dropped, so that closing writes none of them back.
    __fpurge(output->stream);
    removePartial(output, fileno(output->stream));
  }
  closeStream(output);
  dropTemporary(output);
  closeDirectory(output);
}
