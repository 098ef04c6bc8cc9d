/* A library the tests preload into runs of the program (never part of the product build): it
 * notes the calls that write and name the output file, one line each, in the file named by
 * PROTOMOD_PROBE_LOG, waits PROTOMOD_PROBE_SLOW_MS milliseconds before each (so that a test can
 * kill the run while it stands at a chosen call), and refuses those named in
 * PROTOMOD_PROBE_REFUSE, a comma-separated list of: tmpfile (EOPNOTSUPP), tmpfile-nospace
 * (ENOSPC), fsync-file (EIO),
 * fsync-directory (EIO), link (EPERM), rename (EPERM). Only calls on files other than the
 * standard streams are noted. */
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

static void wait_a_moment(void) {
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
  wait_a_moment();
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
  if (refused(directory ? "fsync-directory" : "fsync-file")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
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
