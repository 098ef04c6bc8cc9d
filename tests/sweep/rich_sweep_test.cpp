// Rich runs swept in every format and run length: each heap request refused in turn, once and
// from then on, and the output file cut after every byte count (or a dense sample of them).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "logging/heap.h"
#include "sweep/harness.h"
#include "sweep/rich.h"

namespace {

using namespace sweep;

// Builds one parameterised test per combination of run length, format and sweep kind, and runs
// each sweep in a child process inside its own scratch directory. The child fills a report; the
// parent then reads back the problems and counters, checks them and prints how many points were
// covered. The flag here picks which of the two sweeps a case performs.
struct SweepCase {
  RichSetup setup;
  bool allocations; // else the writes
};

void PrintTo(const SweepCase &sweepCase, std::ostream *stream) {
  *stream << setupName(sweepCase.setup) << (sweepCase.allocations ? ", requests" : ", writes");
}

std::string caseName(const testing::TestParamInfo<SweepCase> &info) {
  const RichSetup &setup = info.param.setup;
  const char *run = setup.run == RunLength::Bounded ? "Bounded"
                    : setup.run == RunLength::Open  ? "Open"
                                                    : "Growing";
  return format("Format%d%s%s%s", setup.format, run, setup.journaled ? "Journaled" : "",
                info.param.allocations ? "Requests" : "Writes");
}

// Gives 3 run lengths x 3 formats x 2 sweep kinds = 18 cases.
std::vector<SweepCase> allCases() {
  std::vector<SweepCase> cases;
  for (RunLength run : {RunLength::Bounded, RunLength::Open, RunLength::Growing})
    for (int32_t format : {0, 2, 4})
      for (bool allocations : {true, false})
        cases.push_back({{format, run}, allocations});
  return cases;
}

// The same runs with the log in a journal: each start, step and stop request refused, and the
// file cut short at a sample of byte counts. What a run that ends at a step leaves, or a stop
// that fails, must recover to what was logged.
std::vector<SweepCase> journaledCases() {
  std::vector<SweepCase> cases;
  for (RunLength run : {RunLength::Bounded, RunLength::Open, RunLength::Growing})
    for (int32_t format : {0, 2, 4})
      cases.push_back({{format, run, true}, true});
  for (RunLength run : {RunLength::Bounded, RunLength::Growing})
    for (int32_t format : {0, 2, 4})
      cases.push_back({{format, run, true}, false});
  return cases;
}

class RichSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(RichSweep, EveryPointFailsAsDescribed) {
  const SweepCase &sweepCase = GetParam();
  ScratchDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  ChildResult sweep = runSweepInChild(directory.path(), [&](Report &report) {
    sweepRichRun(sweepCase.setup, sweepCase.allocations, directory.path(), report);
  });
  ASSERT_TRUE(sweep.exited && sweep.status == 0) << sweep.describe();
  const std::vector<std::string> problems = sweep.report.texts();
  const int64_t startRequests = sweep.report.number();
  const int64_t stepRequests = sweep.report.number();
  const int64_t stopRequests = sweep.report.number();
  const int64_t allocationPoints = sweep.report.number();
  const int64_t writePoints = sweep.report.number();
  const int64_t fileSize = sweep.report.number();
  const int64_t leftOut = sweep.report.number();    // step requests outside the sample
  const int64_t roomPoints = sweep.report.number(); // journals refused their room
  ASSERT_FALSE(sweep.report.failed()) << sweep.describe();
  EXPECT_TRUE(problems.empty()) << listProblems(problems);
  EXPECT_EQ(sweep.err, "");
  EXPECT_TRUE(directoryEntries(directory.path()).empty());
  if (sweepCase.allocations) {
    EXPECT_EQ(allocationPoints + leftOut, startRequests + stepRequests + stopRequests);
    std::printf(
        "sweep rich %s: %lld allocation points x 2 modes (start %lld, steps %lld, stop "
        "%lld%s)%s\n",
        setupName(sweepCase.setup).c_str(), (long long)allocationPoints, (long long)startRequests,
        (long long)stepRequests, (long long)stopRequests,
        leftOut > 0 ? format("; %lld step requests outside the sample", (long long)leftOut).c_str()
                    : "",
        roomPoints > 0
            ? format(", %lld runs with the journal's room refused", (long long)roomPoints).c_str()
            : "");
  } else
    std::printf("sweep rich %s: %lld write points (file of %lld bytes)\n",
                setupName(sweepCase.setup).c_str(), (long long)writePoints, (long long)fileSize);
}

INSTANTIATE_TEST_SUITE_P(Runs, RichSweep, testing::ValuesIn(allCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Journaled, RichSweep, testing::ValuesIn(journaledCases()), caseName);

} // namespace
