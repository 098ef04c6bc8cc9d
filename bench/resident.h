// Resident memory of work done once in a forked child, read from /proc/self/status: what the
// child holds before the work (inherited from the benchmark process) and at its peak, the peak
// reset just before the work, so that the benchmark's own history does not count.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

struct Resident {
  double beforeMiB = -1;
  double peakMiB = -1;
  double growthMiB() const { return beforeMiB < 0 || peakMiB < 0 ? -1 : peakMiB - beforeMiB; }
};

// A field of /proc/self/status in MiB (the kernel gives kibibytes), or -1.
inline double statusMiB(const char *field) {
  FILE *status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  double kib = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0) kib = std::atof(line + length);
  std::fclose(status);
  return kib < 0 ? -1 : kib / 1024.0;
}

// Runs setup, then work, in a child; -1 figures when the child fails (work may _exit(1)).
template <typename Setup, typename Work> Resident residentInChild(Setup setup, Work work) {
  Resident resident;
  int fds[2];
  if (pipe(fds) != 0) return resident;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    setup();
    FILE *clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear) {
      std::fputs("5", clear); // resets the peak to the current resident size
      std::fclose(clear);
    }
    Resident measured;
    measured.beforeMiB = statusMiB("VmRSS:");
    work();
    measured.peakMiB = statusMiB("VmHWM:");
    if (write(fds[1], &measured, sizeof measured) != sizeof measured) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0 || read(fds[0], &resident, sizeof resident) != sizeof resident) resident = Resident{};
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return resident;
}

} // namespace bench
