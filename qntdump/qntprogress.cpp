// The progress line of long work on a file: written only to a terminal, in place.
#include "qntdump/qntprogress.h"

#include <cstdio>
#include <sys/stat.h>
#include <time.h>

namespace {

double now() {
  // The monotonic clock keeps elapsed times right when the system's date is set during the work.
  timespec at{};
  clock_gettime(CLOCK_MONOTONIC, &at);
  return double(at.tv_sec) + double(at.tv_nsec) * 1e-9;
}

} // namespace

void sx_QntProgressStart(QntProgress *progress, uint64_t total, FILE *out, uint8_t on) noexcept {
  *progress = QntProgress{out, on, 0, total, now(), 0};
}

void sx_QntProgressAt(QntProgress *progress, uint64_t done) noexcept {
  if (!progress->on) return;
  const double elapsed = now() - progress->start;
  // lastShown starts at 0, so the first line is due at 1 s; one shown at 1.1 s holds back the next
  // until 1.35 s.
  if (elapsed < 1 || elapsed - progress->lastShown < 0.25) return;
  progress->lastShown = elapsed;
  progress->shown = 1;
  constexpr double MIB = 1 << 20;
  // A done past the total is shown as the total.
  if (progress->total)
    std::fprintf(progress->out, "\rqntdump: %.0f of %.0f MiB read",
                 double(done < progress->total ? done : progress->total) / MIB,
                 double(progress->total) / MIB);
  else
    std::fprintf(progress->out, "\rqntdump: %.0f MiB read", double(done) / MIB);
  // The text has no newline, so a line-buffered stream would hold it back.
  std::fflush(progress->out);
}

void sx_QntProgressEnd(QntProgress *progress) noexcept {
  // Returns to column one and erases to the line's end.
  if (progress->shown) std::fputs("\r\033[K", progress->out);
  progress->shown = 0;
}

uint64_t sx_QntFileSize(const char *path) noexcept {
  struct stat info {};
  // A failed stat also gives 0, as does an empty file.
  return stat(path, &info) == 0 && S_ISREG(info.st_mode) ? uint64_t(info.st_size) : 0;
}
