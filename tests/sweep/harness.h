// The fault sweep's machinery: whole sweeps in a forked child, directory listings, the element
// layout of an array file, and the sampled write limits.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/files.h"
#include "support/messages.h"
#include "support/scratch_directory.h"

namespace sweep {

using support::readFile;
using support::ScratchDirectory;

using support::ChildResult;
using support::Report;
using support::runInChild;
using support::runWithFileSizeLimit;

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
// Builds whose runs cost many times a plain one (sanitized, coverage-instrumented) sample.
bool sampledBuild();

// The library's failure texts, planned once for the unit tests and the sweep.
using support::creationDetails;
using support::format;
using support::growthReport;
using support::show;
using support::wrapReport;
std::string listProblems(const std::vector<std::string> &problems); // the first ones, a line each

// The most bytes an output stream on this directory's file system may hold back before it
// writes: two blocks and a little.
size_t streamSlack(const std::string &directory);

} // namespace sweep
