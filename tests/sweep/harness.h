// The fault sweep's machinery: forked child runs with their output on pipes and a report sent
// back, scratch directories, the element layout of an array file, and message texts.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/messages.h"
#include "support/scratch_directory.h"

namespace sweep {

using support::readFile;
using support::ScratchDirectory;

// Numbers and texts a child sends back to its parent, read in the order they were put.
class Report {
public:
  void putNumber(int64_t value);
  void putText(const std::string &text);
  void putBytes(const std::vector<uint8_t> &bytes);
  int64_t number();
  std::string text();
  std::vector<uint8_t> bytes();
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
// A run that has not ended after a few seconds is killed and reported as timed out.
ChildResult runInChild(const std::string &directory, const std::function<void(Report &)> &body);
// The same for a whole sweep, which starts its runs in turn: it may take many minutes.
ChildResult runSweepInChild(const std::string &directory,
                            const std::function<void(Report &)> &body);

std::vector<std::string> directoryEntries(const std::string &directory); // sorted names
void clearDirectory(const std::string &directory);                       // removes every entry

// One top-level element of an array file: its byte range, name and whether it is a structure.
struct TopElement {
  size_t start;
  size_t end;
  std::string name;
  bool isStruct;
};
// Walks the file's elements. Returns false when the layout does not parse.
bool topElements(const std::vector<uint8_t> &file, std::vector<TopElement> &elements);
// The offsets where an element, or the data of one, begins or ends, nested ones included.
std::vector<size_t> elementBoundaries(const std::vector<uint8_t> &file);

// The byte counts a write sweep tries for a file of `size` bytes: every one from 0 to size when
// the file is small and the build is not slowed by sanitizers, otherwise every element
// boundary with its neighbours and an even sample of about `sampleCount` counts.
std::vector<size_t> writeLimits(const std::vector<uint8_t> &file, size_t fullSweepLimit,
                                size_t sampleCount);
bool sanitizedBuild();

// Runs body in a child that may write no file beyond `limit` bytes (SIGXFSZ ignored, so the
// writes fail with EFBIG).
ChildResult runWithFileSizeLimit(const std::string &directory, size_t limit,
                                 const std::function<void(Report &)> &body);

// The library's failure texts, planned once for the unit tests and the sweep.
using support::creationDetails;
using support::format;
using support::growthReport;
using support::wrapReport;
std::string show(const std::string &text); // control characters made visible, for messages
std::string listProblems(const std::vector<std::string> &problems); // the first ones, a line each

// The most bytes an output stream on this directory's file system may hold back before it
// writes: two blocks and a little.
size_t streamSlack(const std::string &directory);

} // namespace sweep
