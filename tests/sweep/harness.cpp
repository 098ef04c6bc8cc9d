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

ChildResult runSweepInChild(const std::string &directory,
                            const std::function<void(Report &)> &body) {
  // A whole sweep runs in one child; the runs it starts in turn each take a moment, so a run
  // that hangs is ended within seconds rather than at the test runner's limit.
  return runInChild(directory, body, std::chrono::minutes(20));
}

namespace {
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

bool sampledBuild() {
#ifdef PROTOMOD_COVERAGE
  return true; // every child writes its counts on the way out, many times a run's own cost
#else
  return ADDRESS_SANITIZER != 0;
#endif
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
