// The one fork runner of the tests: a body run in a forked child, its standard output and
// error on pipes the parent reads, and a report of numbers and texts sent back.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

// Numbers and texts a child sends back to its parent, read in the order they were put.
class Report {
public:
  void putNumber(int64_t value);
  void putText(const std::string &text);
  void putBytes(const std::vector<uint8_t> &bytes);
  int64_t number();
  std::string text();
  std::vector<uint8_t> bytes();
  // A list: its length, then each item as putOne(report, item) puts it; read back with
  // getOne(report, item) into items made with T{}.
  template <typename T, typename PutOne> void putList(const std::vector<T> &items, PutOne putOne) {
    putNumber(int64_t(items.size()));
    for (const T &item : items)
      putOne(*this, item);
  }
  template <typename T, typename GetOne> std::vector<T> list(GetOne getOne) {
    const int64_t count = number();
    if (count < 0 || uint64_t(count) > data.size() - readAt) broken = true; // items take bytes
    std::vector<T> items(broken ? 0 : size_t(count));
    for (T &item : items)
      getOne(*this, item);
    return items;
  }
  void putTexts(const std::vector<std::string> &texts);
  void putNumbers(const std::vector<int64_t> &numbers);
  std::vector<std::string> texts();
  std::vector<int64_t> numbers();
  bool failed() const { return broken; } // read past the end or found the wrong kind
  std::string &raw() { return data; }

private:
  std::string data;
  size_t readAt = 0;
  bool broken = false;
};

struct ChildResult {
  bool exited = false; // ended by exit (also by the product's own exit), not by a signal
  int status = -1;     // the exit status, or the signal that ended the child
  bool timedOut = false;
  std::string out;
  std::string err;
  Report report; // empty when the child ended before sending it
  std::string describe() const;
};

// Runs body in a forked child whose working directory is `directory`, its standard output and
// error going to pipes the parent reads. When body returns, the child sends its report and
// ends with status 0; when the product ends the process, the report stays empty.
// A run that has not ended by the deadline is killed and reported as timed out.
ChildResult runInChild(const std::string &directory, const std::function<void(Report &)> &body,
                       std::chrono::seconds deadline = std::chrono::seconds(20));
// The same, started and finished in two steps, so that several children run at once. A child
// that could not be started has pid -1 and finishes as "fork failed".
struct ChildProcess {
  int pid = -1;
  int out = -1;
  int err = -1;
  int report = -1;
};
ChildProcess startInChild(const std::string &directory, const std::function<void(Report &)> &body);
ChildResult finishChild(ChildProcess &child,
                        std::chrono::seconds deadline = std::chrono::seconds(20));
// The same in a child that may write no file beyond `limit` bytes (SIGXFSZ ignored, so the
// writes fail with EFBIG).
ChildResult runWithFileSizeLimit(const std::string &directory, size_t limit,
                                 const std::function<void(Report &)> &body,
                                 std::chrono::seconds deadline = std::chrono::seconds(20));

} // namespace support
