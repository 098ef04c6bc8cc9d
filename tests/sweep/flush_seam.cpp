// The sweep's seam for flushes to the device: fsync defined here, so that the library linked
// into the sweep's binary calls it instead of the C library's.
#include "sweep/flush_seam.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {
int64_t calls = 0;
int64_t failing = 0;
} // namespace

namespace sweep {
void failFlush(int64_t n) {
  calls = 0;
  failing = n;
}
int64_t flushCount() {
  return calls;
}
} // namespace sweep

extern "C" int fsync(int fd) {
  if (++calls == failing) {
    errno = EIO;
    return -1;
  }
  return int(syscall(SYS_fsync, fd));
}
