/* A library the tests preload into runs of the program (never part of the product build): it
 * notes the calls that write and name the output file, one line each, in the file named by
 * PROTOMOD_PROBE_LOG, waits PROTOMOD_PROBE_SLOW_MS milliseconds before each, or only before
 * those of the kind in PROTOMOD_PROBE_SLOW_AT (say "rename"), so that a test can kill the run
 * while it stands at a chosen call, and refuses those named in
 * PROTOMOD_PROBE_REFUSE, a comma-separated list of: tmpfile (EOPNOTSUPP), tmpfile-nospace
 * (ENOSPC), fsync-file (EIO), fsync-copy (EIO, each fsync of a file after the first, as the
 * copy in place makes), fsync-directory (EIO), link (EPERM), link-descriptor (ENOENT for a link
 * of a descriptor, as a kernel that allows those only to a process that may read any file gives
 * the others), rename (EPERM), unlink (EPERM, not noted), and write-short (not a refusal: a
 * write(2) of more than one byte puts only the first half, as a write may; not noted). Only
 * calls on
 * files other than the standard streams are noted. The first open of the name in
 * PROTOMOD_PROBE_SWAP (a name within its folder, not an unnamed file's) finds a FIFO put there
 * in place of what stood at the name, as a neighbour could between a check and the open, or,
 * when PROTOMOD_PROBE_SWAP_LINK names a file, a hard link to that file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int logFile = -2;

static void wait_a_moment(const char *what) {
  const char *only = getenv("PROTOMOD_PROBE_SLOW_AT");
  if (only != NULL && *only != '\0' && strcmp(only, what) != 0) return;
  const char *slow = getenv("PROTOMOD_PROBE_SLOW_MS");
  const long milliseconds = slow != NULL ? strtol(slow, NULL, 10) : 0;
  if (milliseconds <= 0) return;
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

/* Notes the call, then waits; errno is kept for the caller. */
static void note(const char *what, const char *first, const char *second) {
  const int saved = errno;
  if (logFile == -2) {
    const char *path = getenv("PROTOMOD_PROBE_LOG");
    logFile = path != NULL ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600) : -1;
  }
  if (logFile >= 0) {
    char line[1024];
    const int length = snprintf(line, sizeof line, "%s%s%s%s%s\n", what, first ? " " : "",
                                first ? first : "", second ? " " : "", second ? second : "");
    if (length > 0)
      (void)!write(logFile, line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
  }
  wait_a_moment(what);
  errno = saved;
}

static int refused(const char *event) {
  const char *list = getenv("PROTOMOD_PROBE_REFUSE");
  const size_t length = strlen(event);
  for (const char *at = list; at != NULL && *at != '\0';) {
    const char *end = strchr(at, ',');
    const size_t itemLength = end != NULL ? (size_t)(end - at) : strlen(at);
    if (itemLength == length && strncmp(at, event, length) == 0) return 1;
    at = end != NULL ? end + 1 : NULL;
  }
  return 0;
}

/* The next definition of `name`, the C library's, as a function pointer. */
#define NEXT(real, name)                                                                           \
  do {                                                                                             \
    void *found = dlsym(RTLD_NEXT, name);                                                          \
    memcpy(&real, &found, sizeof real);                                                            \
  } while (0)

static int is_output_stream(FILE *stream) {
  return stream != NULL && fileno(stream) > STDERR_FILENO;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *stream) {
  size_t (*real)(const void *, size_t, size_t, FILE *);
  NEXT(real, "fwrite");
  if (is_output_stream(stream)) note("write", NULL, NULL);
  return real(data, size, count, stream);
}

ssize_t write(int fd, const void *data, size_t count) {
  ssize_t (*real)(int, const void *, size_t);
  NEXT(real, "write");
  if (fd > STDERR_FILENO && fd != logFile && count > 1 && refused("write-short")) count /= 2;
  return real(fd, data, count);
}

int fflush(FILE *stream) {
  int (*real)(FILE *);
  NEXT(real, "fflush");
  if (is_output_stream(stream)) note("flush", NULL, NULL);
  return real(stream);
}

int fsync(int fd) {
  int (*real)(int);
  NEXT(real, "fsync");
  struct stat status;
  const int directory = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  note("fsync", directory ? "directory" : "file", NULL);
  static int fileSyncs = 0;
  const int again = !directory && fileSyncs++ > 0;
  if (refused(directory ? "fsync-directory" : "fsync-file") || (again && refused("fsync-copy"))) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int unlinkat(int directory, const char *path, int flags) {
  int (*real)(int, const char *, int);
  NEXT(real, "unlinkat");
  if (refused("unlink")) {
    errno = EPERM;
    return -1;
  }
  return real(directory, path, flags);
}

/* Puts a FIFO or the link at `path` when it is the name to swap, the first time only. */
static void swap(int directory, const char *path, int flags) {
  static int done = 0;
  const char *name = getenv("PROTOMOD_PROBE_SWAP");
  const char *linked = getenv("PROTOMOD_PROBE_SWAP_LINK");
  if (done || name == NULL || (flags & O_TMPFILE) == O_TMPFILE || (flags & O_DIRECTORY)) return;
  const char *slash = strrchr(path, '/');
  if (strcmp(slash != NULL ? slash + 1 : path, name) != 0) return;
  done = 1;
  int (*realUnlinkat)(int, const char *, int);
  NEXT(realUnlinkat, "unlinkat");
  const int saved = errno;
  (void)realUnlinkat(directory, path, 0);
  if (linked != NULL && *linked != '\0') {
    int (*realLinkat)(int, const char *, int, const char *, int);
    NEXT(realLinkat, "linkat");
    (void)realLinkat(AT_FDCWD, linked, directory, path, 0);
  } else {
    (void)mkfifoat(directory, path, 0600);
  }
  errno = saved;
}

int openat(int directory, const char *path, int flags, ...) {
  int (*real)(int, const char *, int, ...);
  NEXT(real, "openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
                          ? (mode_t)va_arg(arguments, unsigned)
                          : 0;
  va_end(arguments);
  swap(directory, path, flags);
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    note("tmpfile", NULL, NULL);
    if (refused("tmpfile") || refused("tmpfile-nospace")) {
      errno = refused("tmpfile") ? EOPNOTSUPP : ENOSPC;
      return -1;
    }
  }
  return real(directory, path, flags, mode);
}

int linkat(int fromDirectory, const char *from, int toDirectory, const char *to, int flags) {
  int (*real)(int, const char *, int, const char *, int);
  NEXT(real, "linkat");
  note("link", to, NULL);
  if ((flags & AT_EMPTY_PATH) && refused("link-descriptor")) {
    errno = ENOENT;
    return -1;
  }
  if (refused("link")) {
    errno = EPERM;
    return -1;
  }
  return real(fromDirectory, from, toDirectory, to, flags);
}

int renameat(int fromDirectory, const char *from, int toDirectory, const char *to) {
  int (*real)(int, const char *, int, const char *);
  NEXT(real, "renameat");
  note("rename", from, to);
  if (refused("rename")) {
    errno = EPERM;
    return -1;
  }
  return real(fromDirectory, from, toDirectory, to);
}
