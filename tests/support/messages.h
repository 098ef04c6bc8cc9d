// The texts the library prints when something fails, assembled once for every test: the unit
// tests and the fault sweep compare standard error and output with these plans.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace support {

constexpr const char *MEMORY_ERROR = "Memory allocation error";
constexpr const char *START_FAILURE_LINE = "*** Errors occurred when starting data logging.\n";

[[gnu::format(printf, 1, 2)]] std::string format(const char *pattern, ...);

// The details block of a refused log-variable buffer; label is "Bytes Requested" (the heap
// refused it) or "Bytes Required " (the size is over the limit).
std::string creationDetails(const std::string &name, int64_t nRows, int64_t nCols,
                            int64_t elementSize, const char *label = "Bytes Requested");
// The advice printed before the details of a buffer too large to request.
std::string tooBigAdvice(const std::string &name);
// The notice of an open run's default buffer.
std::string defaultBufferNotice(const std::string &name, int64_t nRows);
// The report of a failed growth resize: namePart is "", " (real part)" or " (complex part)".
std::string growthReport(const std::string &name, const char *namePart, int64_t nRows,
                         int64_t nCols, int64_t elementSize, int64_t newRows);
// The report of a wrapped buffer at the stop, with the advice when a default buffer was used.
std::string wrapReport(const std::string &name, int64_t wrapCount, int64_t nRows,
                       bool defaultBufferUsed = false, int64_t rowsLogged = 0);

// A log variable as creation makes it, for the plan of its failures.
struct CreatedVariable {
  std::string name; // the name passed in, before any modifier
  int64_t nRows = 0;
  int64_t nCols = 1;
  int64_t elementSize = 8;
  bool complex = false;
  int32_t nDims = 1;     // after the frame rule: 1 for frame data
  int32_t companion = 0; // 0 none, 1 bare, 2 full
  int64_t companionCols = 0;
};

// What the creation of such a variable prints when each of its heap requests fails in turn:
// the record, the buffer, the imaginary buffer, the dimension list, the companion record, its
// buffer and its three scratch arrays ("" where the creation prints nothing of its own).
std::vector<std::string> creationFailures(const CreatedVariable &variable);

// Each message with `suffix` after it, appended to `out`: what the callers add on failure.
void appendWithSuffix(std::vector<std::string> &out, const std::vector<std::string> &messages,
                      const std::string &suffix);

// Control characters made visible, for messages that show a captured text.
std::string show(const std::string &text);

// What reached standard error since testing::internal::CaptureStderr().
std::string capturedStderr();

} // namespace support
