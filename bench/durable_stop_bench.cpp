// The fixed cost of a short run's stop: the library's stop of a time vector beside a durable
// logger written by hand that does the least such a writer can, in one folder opened once: the
// bytes written with one write, flushed to the device, linked in from an unnamed file (a new
// name) or renamed over the earlier file from a temporary name (a replacement), and the folder
// flushed. On tmpfs (/dev/shm) the system calls decide; on the working folder (a disk) the
// flushes do. For comparison, a writer by hand that keeps the stop's rules for a replacement and
// does nothing else: the calls those rules need, and no more.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "bench/logged_time.h"
#include "bench/twin.h"
#include "logging/append.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/logvar.h"

namespace {
const char *const FILE_NAME = "protomod_bench_durable.qnt";
const char *const TWIN_FILE_NAME = "protomod_bench_durable_twin.qnt";
const char *const TWIN_TEMPORARY = "protomod_bench_durable_twin.qnt.new";

std::string folderOf(int64_t which) {
  return which == 0 ? "/dev/shm" : ".";
}

// Whether the kernel lets this process link an unnamed file by its descriptor, which takes no
// walk through /proc (the stop links so where it may).
bool linksByDescriptor(const std::string &folder) {
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int fd = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool linked = linkat(fd, "", directory, TWIN_FILE_NAME, AT_EMPTY_PATH) == 0;
  if (linked) unlinkat(directory, TWIN_FILE_NAME, 0);
  close(fd);
  close(directory);
  return linked;
}

void linkUnnamed(int directory, int fd, const char *name, bool byDescriptor) {
  if (byDescriptor) {
    if (linkat(fd, "", directory, name, AT_EMPTY_PATH) != 0) std::abort();
    return;
  }
  char procPath[40];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, procPath, directory, name, AT_SYMLINK_FOLLOW) != 0) std::abort();
}

// How the hand-written logger names its file.
enum TwinWay {
  LINKED,             // a new name: an unnamed file linked in
  RENAMED,            // a replacement: a file made under a temporary name, renamed over the old
  LINKED_AND_RENAMED, // a replacement: an unnamed file linked under a temporary name, renamed
  KEEPING_THE_RULES,  // as LINKED_AND_RENAMED, with what the stop's rules for a replacement add:
                      // the status at the name (what stands there, its links, owner and mode),
                      // the unnamed file made with that mode and its own status compared, and the
                      // lock that holds it while it has the temporary name
};

// The hand-written logger's stop: the least work that leaves either the earlier file or the
// complete new one whatever happens (and with LINKED_AND_RENAMED, as the stop does, nothing
// but between the link and the rename).
void durableWrite(const std::string &folder, const std::vector<char> &bytes, TwinWay way,
                  bool byDescriptor) {
  const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) std::abort();
  const bool keeping = way == KEEPING_THE_RULES;
  struct stat earlier {};
  if (keeping && (fstatat(directory, TWIN_FILE_NAME, &earlier, AT_SYMLINK_NOFOLLOW) != 0 ||
                  !S_ISREG(earlier.st_mode) || earlier.st_nlink != 1))
    std::abort();
  const mode_t mode = keeping ? (earlier.st_mode & 0777) | 0600 : 0666;
  const int fd = way == RENAMED ? openat(directory, TWIN_TEMPORARY,
                                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)
                                : openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  struct stat made {};
  if (keeping &&
      (fstat(fd, &made) != 0 || made.st_uid != earlier.st_uid || made.st_gid != earlier.st_gid ||
       (made.st_mode & 07777) != (earlier.st_mode & 07777)))
    std::abort(); // the earlier file is this process's own, made as the stop makes its file
  if (fsync(fd) != 0) std::abort();
  if (keeping && flock(fd, LOCK_EX | LOCK_NB) != 0) std::abort();
  if (way == LINKED) linkUnnamed(directory, fd, TWIN_FILE_NAME, byDescriptor);
  if (way == LINKED_AND_RENAMED || keeping)
    linkUnnamed(directory, fd, TWIN_TEMPORARY, byDescriptor);
  if (way != LINKED && renameat(directory, TWIN_TEMPORARY, directory, TWIN_FILE_NAME) != 0)
    std::abort();
  if (fsync(directory) != 0 || close(fd) != 0 || close(directory) != 0) std::abort();
}

size_t sizeOf(const std::string &path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) std::abort();
  return size_t(status.st_size);
}

// disk 0: /dev/shm, 1: the working folder; twin: its TwinWay, with an earlier file at both names
// for the replacements.
void BM_DurableStopBesideHandWritten(benchmark::State &state) {
  const std::string folder = folderOf(state.range(0));
  const TwinWay way = TwinWay(state.range(1));
  const bool replacing = way != LINKED;
  const int64_t rows = state.range(2);
  const std::string path = folder + "/" + FILE_NAME, twinPath = folder + "/" + TWIN_FILE_NAME;
  std::vector<char> bytes;
  {
    LoggedTime first(rows, path);
    sx_StopDataLoggingExt(path.c_str(), &first.config, 1);
    bytes.assign(sizeOf(path), 'x');
  }
  LoggedTime *run = nullptr;
  auto setup = [&] {
    delete run;
    run = new LoggedTime(rows, path);
    std::remove(path.c_str());
    std::remove(twinPath.c_str());
    if (replacing) {
      putEarlierFile(path);
      putEarlierFile(twinPath);
    }
    // Neither side meets the other's disk work.
    const int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (directory < 0 || syncfs(directory) != 0) std::abort();
    close(directory);
  };
  auto stop = [&] { sx_StopDataLoggingExt(path.c_str(), &run->config, 1); };
  const bool byDescriptor = linksByDescriptor(folder);
  auto twin = [&] { durableWrite(folder, bytes, way, byDescriptor); };
  const TwinTimes times =
      runBesideTwin(state, setup, stop, twin, double(bytes.size()), SetupRuns::beforeEachSide);
  // Untimed, both sides once more, to see that they wrote the same number of bytes.
  setup();
  stop();
  twin();
  delete run;
  if (sizeOf(path) != bytes.size() || sizeOf(twinPath) != bytes.size())
    state.SkipWithError("a file of another size");
  const double iterations = double(state.iterations());
  state.counters["subject_us"] = times.subjectSeconds * 1e6 / iterations;
  state.counters["twin_us"] = times.twinSeconds * 1e6 / iterations;
  std::remove(path.c_str());
  std::remove(twinPath.c_str());
}
BENCHMARK(BM_DurableStopBesideHandWritten)
    ->ArgNames({"disk", "twin", "rows"})
    ->ArgsProduct({{0, 1}, {LINKED, RENAMED, LINKED_AND_RENAMED, KEEPING_THE_RULES}, {251, 1000}})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
} // namespace
