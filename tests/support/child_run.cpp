// Forked child runs with their output on pipes and a report sent back to the parent.
#include "support/child_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/messages.h"

#ifdef PROTOMOD_COVERAGE
extern "C" void __gcov_dump(void);
#endif

namespace support {

namespace {
#ifdef PROTOMOD_COVERAGE
// A coverage build writes the child's counts into the build folder's count files, which the
// child's own file-size limit must not cut: the limit is a soft one there, lifted before the
// counts are written (at _exit below, or by exit from within the body).
constexpr bool HARD_FILE_LIMIT = false;
// Raising the soft limit back works without privilege only because a coverage build leaves the
// hard limit unlimited. The result of setrlimit is not looked at.
void liftFileLimit() {
  const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &unlimited);
}
#else
constexpr bool HARD_FILE_LIMIT = true;
#endif
constexpr char NUMBER_MARK = 'N';
constexpr char TEXT_MARK = 'T';
// Loops because write may take only part of the bytes. An interrupted write is tried again, while
// another error ends the loop quietly, so the parent receives a shortened report whose reads then
// mark it broken.
void writeAll(int fd, const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Forks the child and returns the parent's read ends of three pipes: output, errors and report. If
// a pipe or the fork fails, the descriptors opened so far are closed and the default ChildProcess
// goes back, whose pid of -1 finishChild recognises.
ChildProcess startChild(const std::string &directory, bool limitFiles, size_t limit,
                        const std::function<void(Report &)> &body) {
  ChildProcess child;
  int out[2], err[2], report[2];
  if (pipe(out) != 0) return child;
  if (pipe(err) != 0) {
    close(out[0]), close(out[1]);
    return child;
  }
  if (pipe(report) != 0) {
    close(out[0]), close(out[1]), close(err[0]), close(err[1]);
    return child;
  }
  std::fflush(nullptr); // nothing buffered may be written twice
  const pid_t pid = fork();
  if (pid == 0) {
    // The pipes take over descriptors 1 and 2 themselves, so output written below stdio is
    // captured too. The originals can then be closed; only report[1] stays open besides them.
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]), close(out[1]), close(err[0]), close(err[1]), close(report[0]);
    // Statuses 125 and 124 tell a failed setup apart from the 0 of a body that returned. _exit
    // also leaves out the exit handlers inherited from the parent.
    if (chdir(directory.c_str()) != 0) _exit(125);
    if (limitFiles) {
      signal(SIGXFSZ, SIG_IGN);
      // With the hard limit equal to the soft one, an unprivileged body cannot raise it again.
      const rlimit fileSize{rlim_t(limit), HARD_FILE_LIMIT ? rlim_t(limit) : RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(124);
    }
#ifdef PROTOMOD_COVERAGE
    std::atexit(liftFileLimit);
#endif
    Report sent;
    body(sent);
    // _exit does not flush stdio, so text still buffered by the body would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    writeAll(report[1], sent.raw());
#ifdef PROTOMOD_COVERAGE
    liftFileLimit();
    __gcov_dump();
#endif
    _exit(0);
  }
  // The parent must drop its copies of the write ends, or read would never see end of file after
  // the child is gone. It also keeps children started later from inheriting them.
  close(out[1]), close(err[1]), close(report[1]);
  if (pid < 0) {
    close(out[0]), close(err[0]), close(report[0]);
    return child;
  }
  child.pid = pid;
  child.out = out[0];
  child.err = err[0];
  child.report = report[0];
  return child;
}

// Copies the value in the machine's own byte order, which suits a report whose two ends run on the
// same machine.
void appendNumber(std::string &data, int64_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  data.append(bytes, sizeof bytes);
}
} // namespace

void Report::putNumber(int64_t value) {
  data.push_back(NUMBER_MARK);
  appendNumber(data, value);
}

// Stored as a mark, an eight-byte length and the bytes, so a text may hold zeros or mark letters.
// "abc" takes 1 + 8 + 3 = 12 bytes.
void Report::putText(const std::string &text) {
  data.push_back(TEXT_MARK);
  appendNumber(data, int64_t(text.size()));
  data.append(text);
}

void Report::putBytes(const std::vector<uint8_t> &bytes) {
  putText(std::string(bytes.begin(), bytes.end()));
}

// A number takes nine bytes, mark included. A wrong mark or too few bytes sets broken, which stays
// set: later reads return 0 or an empty text, so a caller can read everything and ask failed()
// once.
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
  // readAt now stands just behind the length, so the subtraction gives the bytes left. Negative
  // lengths are turned away before the cast to size_t would make them huge.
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

void Report::putTexts(const std::vector<std::string> &texts) {
  putList(texts, [](Report &report, const std::string &text) { report.putText(text); });
}

// The count goes first as an ordinary number, so {7, 9} becomes the three numbers 2, 7, 9 in 27
// bytes.
void Report::putNumbers(const std::vector<int64_t> &numbers) {
  putList(numbers, [](Report &report, int64_t value) { report.putNumber(value); });
}

std::vector<std::string> Report::texts() {
  return list<std::string>([](Report &report, std::string &text) { text = report.text(); });
}

std::vector<int64_t> Report::numbers() {
  return list<int64_t>([](Report &report, int64_t &value) { value = report.number(); });
}

std::string ChildResult::describe() const {
  // The timeout is asked first, since a child killed for it would otherwise read as "signal 9".
  std::string text = timedOut ? "timed out"
                     : exited ? format("exit %d", status)
                              : format("signal %d", status);
  return text + ", stdout \"" + show(out) + "\", stderr \"" + show(err) + "\"";
}

ChildProcess startInChild(const std::string &directory, const std::function<void(Report &)> &body) {
  return startChild(directory, false, 0, body);
}

ChildResult finishChild(ChildProcess &child, std::chrono::seconds timeout) {
  ChildResult result;
  if (child.pid < 0) {
    // Also reached when a pipe could not be made. The result keeps exited false and status -1.
    result.err = "fork failed";
    return result;
  }
  // All three pipes are drained together, so a child that fills one of them is not left blocked
  // while the parent waits on another.
  pollfd fds[3] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}, {child.report, POLLIN, 0}};
  std::string *sinks[3] = {&result.out, &result.err, &result.report.raw()};
  int open = 3;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char chunk[16384];
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child.pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    // The wait is cut at one second so that the deadline is looked at again even when a child
    // stays silent; a timeout may thus be noticed about a second late.
    const int ready = poll(fds, 3, 1000);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, size_t(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so a finished pipe can keep its place in
        // the array and its sink.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd &fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Resetting the handle makes a second finishChild report "fork failed" instead of using closed
  // descriptors and a pid that was already reaped.
  child = ChildProcess{};
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

ChildResult runInChild(const std::string &directory, const std::function<void(Report &)> &body,
                       std::chrono::seconds deadline) {
  ChildProcess child = startChild(directory, false, 0, body);
  return finishChild(child, deadline);
}

ChildResult runWithFileSizeLimit(const std::string &directory, size_t limit,
                                 const std::function<void(Report &)> &body,
                                 std::chrono::seconds deadline) {
  ChildProcess child = startChild(directory, true, limit, body);
  return finishChild(child, deadline);
}

} // namespace support
