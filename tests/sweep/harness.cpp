// The fault sweep's machinery: forked child runs with pipes and a report, scratch directories,
// and the element layout of an array file.
#include "sweep/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ADDRESS_SANITIZER
#define ADDRESS_SANITIZER 0
#endif

#if ADDRESS_SANITIZER
// The sweep forks thousands of runs: a small quarantine keeps the pages each fork copies few.
// Leaks are counted through the heap seam, which also sees the blocks still reachable; runs
// that end the process by design keep theirs, so the exit-time leak scan only costs time.
extern "C" const char *__asan_default_options() {
  return "detect_leaks=0:quarantine_size_mb=16";
}
#endif

namespace sweep {

namespace {
constexpr char NUMBER_MARK = 'N';
constexpr char TEXT_MARK = 'T';
// A whole sweep runs in one child; the runs it starts in turn each take a moment, so a run
// that hangs is ended within seconds rather than at the test runner's limit.
constexpr auto SWEEP_DEADLINE = std::chrono::minutes(20);
constexpr auto RUN_DEADLINE = std::chrono::seconds(20);

void writeAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

ChildResult runChild(const std::string &directory, bool limitFiles, size_t limit,
                     std::chrono::steady_clock::duration timeout,
                     const std::function<void(Report &)> &body) {
  ChildResult result;
  int out[2], err[2], report[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) {
    close(out[0]), close(out[1]);
    return result;
  }
  if (pipe(report) != 0) {
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    return result;
  }
  std::fflush(nullptr); // nothing buffered may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]), close(report[0]);
    if (chdir(directory.c_str()) != 0) _exit(125);
    if (limitFiles) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit fileSize{rlim_t(limit), rlim_t(limit)};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(124);
    }
    Report sent;
    body(sent);
    std::fflush(stdout);
    std::fflush(stderr);
    writeAll(report[1], sent.raw());
    _exit(0);
  }
  close(out[1]), close(err[1]), close(report[1]);
  if (pid < 0) {
    close(out[0]), close(err[0]), close(report[0]);
    result.err = "fork failed";
    return result;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {report[0], POLLIN, 0}};
  std::string *sinks[3] = {&result.out, &result.err, &result.report.raw()};
  int open = 3;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[16384];
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    const int ready = poll(fds, 3, 1000);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

void appendNumber(std::string &data, int64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  data.append(bytes, sizeof bytes);
}

uint32_t word(const std::vector<uint8_t> &file, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, file.data() + at, sizeof value);
  return value;
}

constexpr uint32_t MATRIX_TYPE = 14;
constexpr size_t HEADER_BYTES = 128;

// One element at `at` within [at, limit): its type, data range and end. False when it does not
// fit.
struct Element {
  uint32_t type;
  size_t dataStart;
  size_t dataEnd;
  size_t end;
};
bool readElement(const std::vector<uint8_t> &file, size_t at, size_t limit, Element &element) {
  if (at + 8 > limit) return false;
  const uint32_t first = word(file, at);
  if (first >> 16 != 0) { // small form: type and count in one word, data in the next four bytes
    element = {first & 0xFFFFu, at + 4, at + 4 + (first >> 16), at + 8};
    return element.dataEnd <= at + 8;
  }
  const size_t count = word(file, at + 4);
  const size_t padded = (count + 7) & ~size_t{7};
  element = {first, at + 8, at + 8 + count, at + 8 + padded};
  return element.end <= limit;
}

void collectBoundaries(const std::vector<uint8_t> &file, size_t at, size_t limit,
                       std::set<size_t> &boundaries) {
  Element element{};
  while (at < limit && readElement(file, at, limit, element)) {
    boundaries.insert({at, element.dataStart, element.dataEnd, element.end});
    if (element.type == MATRIX_TYPE)
      collectBoundaries(file, element.dataStart, element.dataEnd, boundaries);
    at = element.end;
  }
}
} // namespace

void Report::putNumber(int64_t value) {
  data.push_back(NUMBER_MARK);
  appendNumber(data, value);
}

void Report::putText(const std::string &text) {
  data.push_back(TEXT_MARK);
  appendNumber(data, int64_t(text.size()));
  data.append(text);
}

void Report::putBytes(const std::vector<uint8_t> &bytes) {
  putText(std::string(bytes.begin(), bytes.end()));
}

int64_t Report::number() {
  int64_t value = 0;
  if (broken || readAt + 1 + sizeof value > data.size() || data[readAt] != NUMBER_MARK) {
    broken = true;
    return 0;
  }
  std::memcpy(&value, data.data() + readAt + 1, sizeof value);
  readAt += 1 + sizeof value;
  return value;
}

std::string Report::text() {
  if (broken || readAt >= data.size() || data[readAt] != TEXT_MARK) {
    broken = true;
    return {};
  }
  data[readAt] = NUMBER_MARK; // the length reads as a number
  const int64_t length = number();
  if (broken || length < 0 || size_t(length) > data.size() - readAt) {
    broken = true;
    return {};
  }
  std::string text = data.substr(readAt, size_t(length));
  readAt += size_t(length);
  return text;
}

std::vector<uint8_t> Report::bytes() {
  const std::string text = this->text();
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string ChildResult::describe() const {
  std::string text = timedOut ? "timed out"
                     : exited ? format("exit %d", status)
                              : format("signal %d", status);
  return text + ", stdout \"" + show(out) + "\", stderr \"" + show(err) + "\"";
}

ChildResult runInChild(const std::string &directory, const std::function<void(Report &)> &body) {
  return runChild(directory, false, 0, RUN_DEADLINE, body);
}

ChildResult runSweepInChild(const std::string &directory,
                            const std::function<void(Report &)> &body) {
  return runChild(directory, false, 0, SWEEP_DEADLINE, body);
}

ChildResult runWithFileSizeLimit(const std::string &directory, size_t limit,
                                 const std::function<void(Report &)> &body) {
  return runChild(directory, true, limit, RUN_DEADLINE, body);
}

std::vector<std::string> directoryEntries(const std::string &directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(directory, ignored))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void clearDirectory(const std::string &directory) {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(directory, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

bool topElements(const std::vector<uint8_t> &file, std::vector<TopElement> &elements) {
  elements.clear();
  size_t at = HEADER_BYTES;
  while (at < file.size()) {
    Element matrix{}, flags{}, dims{}, name{};
    if (!readElement(file, at, file.size(), matrix) || matrix.type != MATRIX_TYPE) return false;
    if (!readElement(file, matrix.dataStart, matrix.dataEnd, flags) ||
        !readElement(file, flags.end, matrix.dataEnd, dims) ||
        !readElement(file, dims.end, matrix.dataEnd, name) || flags.dataEnd - flags.dataStart < 4)
      return false;
    const bool isStruct = (word(file, flags.dataStart) & 0xFFu) == 2;
    elements.push_back(
        {at, matrix.end,
         std::string(file.begin() + long(name.dataStart), file.begin() + long(name.dataEnd)),
         isStruct});
    at = matrix.end;
  }
  return at == file.size();
}

std::vector<size_t> elementBoundaries(const std::vector<uint8_t> &file) {
  std::set<size_t> boundaries{0, HEADER_BYTES};
  collectBoundaries(file, HEADER_BYTES, file.size(), boundaries);
  return std::vector<size_t>(boundaries.begin(), boundaries.end());
}

std::vector<size_t> writeLimits(const std::vector<uint8_t> &file, size_t fullSweepLimit,
                                size_t sampleCount) {
  const size_t size = file.size();
  std::vector<size_t> limits;
  if (size <= fullSweepLimit) {
    for (size_t n = 0; n <= size; ++n)
      limits.push_back(n);
    return limits;
  }
  std::set<size_t> chosen{0, size};
  for (size_t boundary : elementBoundaries(file))
    for (size_t n : {boundary - 1, boundary, boundary + 1})
      if (boundary > 0 || n == 0)
        if (n <= size) chosen.insert(n);
  for (size_t i = 0; sampleCount > 0 && i <= sampleCount; ++i)
    chosen.insert(size * i / sampleCount);
  return std::vector<size_t>(chosen.begin(), chosen.end());
}

bool sanitizedBuild() {
  return ADDRESS_SANITIZER != 0;
}

std::string show(const std::string &text) {
  std::string shown;
  for (char c : text) {
    if (c == '\n')
      shown += "\\n";
    else if (c == '"')
      shown += "\\\"";
    else if (static_cast<unsigned char>(c) < 0x20)
      shown += format("\\x%02x", static_cast<unsigned char>(c));
    else
      shown += c;
  }
  return shown;
}

std::string listProblems(const std::vector<std::string> &problems) {
  constexpr size_t shown = 25;
  std::string text;
  for (size_t i = 0; i < problems.size() && i < shown; ++i)
    text += problems[i] + "\n";
  if (problems.size() > shown) text += format("... and %zu more\n", problems.size() - shown);
  return text;
}

size_t streamSlack(const std::string &directory) {
  struct stat status {};
  size_t block = 4096;
  if (stat(directory.c_str(), &status) == 0 && size_t(status.st_blksize) > block)
    block = size_t(status.st_blksize);
  return 2 * block + 64;
}

} // namespace sweep
