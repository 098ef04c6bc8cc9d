// The program's own run swept: each heap request of initialize, the 251 steps and the stop
// refused in turn, once and from then on, and the output file cut after every byte count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "arrayfile/stoplogging.h"
#include "driver/driver.h"
#include "logging/heap.h"
#include "model/model.h"
#include "sweep/flush_seam.h"
#include "sweep/harness.h"
#include "sweep/plans.h"

namespace {

using namespace sweep;

// The stop gets this bare name, while the test process puts the scratch directory in front of it
// to read the file back.
const std::string OUTPUT = "protomod.qnt";
const std::string BANNER = "\n** starting the model **\n";

// The start's requests from the program's configuration: the data logger, then the time
// vector "tout" from 0.0 to 0.025 at steps of 0.0001, no row limit, decimation 1.
StartPlanner programStartPlan() {
  StartPlanner planner;
  planner.plain("");
  // plannedRows divides the span of 0.025 by 0.0001 into 250 whole steps and adds the starting
  // point, which gives 251 rows; the row limit of 0 leaves that count alone. beginOutputs is not
  // called, so each planned failure expects the start-failure line once.
  planner.variable({"tout", plannedRows(0.0, 0.025, 0.0001, 0.0001, 1, 0, 1), 1, 8, false, 1, 0, 0},
                   "");
  return planner;
}

// The run's pieces as the program makes them, with the request count after each phase.
struct Baseline {
  int64_t startRequests = 0;
  int64_t stepRequests = 0;
  int64_t stopRequests = 0;
  StopPlan stopPlan;
  // When runBaseline returns, the report still holds two unread numbers, the finish result and the
  // live block count.
  ChildResult run;
  std::vector<uint8_t> file;
};

// Runs the phases one by one in a child and reads the request counter between them, so that each
// phase's requests are a difference of two readings. The numbers must be read in the order in
// which the child put them.
Baseline runBaseline(const ScratchDirectory &directory) {
  Baseline baseline;
  baseline.run = runInChild(directory.path(), [](Report &report) {
    sx_HeapResetControl();
    DriverInitialize();
    const int64_t afterStart = int64_t(sx_HeapRequestCount());
    // DriverRun prints this banner itself; the separate phase calls do not, so it is printed here
    // to keep the two outputs comparable.
    std::printf("%s", BANNER.c_str());
    DriverLoop();
    const int64_t afterSteps = int64_t(sx_HeapRequestCount());
    // The plan is built from the logger's row and wrap counts, so it has to come after the loop
    // has filled them and before the stop works on the configuration.
    const StopPlan plan = stopPlanOf(*modelInstance->loggingConfig);
    sx_StopDataLogging(OUTPUT.c_str(), modelInstance->loggingConfig);
    const int64_t afterStop = int64_t(sx_HeapRequestCount());
    report.putNumber(afterStart);
    report.putNumber(afterSteps - afterStart);
    report.putNumber(afterStop - afterSteps);
    plan.put(report);
    report.putNumber(DriverFinish());
    report.putNumber(sx_HeapLiveBlocks());
  });
  Report &report = baseline.run.report;
  baseline.startRequests = report.number();
  baseline.stepRequests = report.number();
  baseline.stopRequests = report.number();
  baseline.stopPlan.get(report);
  baseline.file = readFile(directory.path() + "/" + OUTPUT);
  return baseline;
}

TEST(ProgramSweep, EveryRequestAndEveryWriteOfTheRun) {
  ScratchDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  // The children are forked and begin with this process's live blocks, so a run without a leak
  // ends at this number, not necessarily at zero.
  const int64_t liveBefore = sx_HeapLiveBlocks();

  Baseline baseline = runBaseline(directory);
  ASSERT_TRUE(baseline.run.exited && baseline.run.status == 0) << baseline.run.describe();
  // These are the two numbers runBaseline left unread, finish result first. failed() is asked only
  // after both reads, so that it covers them too.
  const int64_t finishResult = baseline.run.report.number();
  ASSERT_EQ(baseline.run.report.number(), liveBefore);
  ASSERT_FALSE(baseline.run.report.failed());
  EXPECT_EQ(finishResult, 0);
  EXPECT_EQ(baseline.run.out, BANNER + "** created protomod.qnt **\n\n");
  EXPECT_EQ(baseline.run.err, "");
  ASSERT_EQ(baseline.file.size(), 2200U);
  clearDirectory(directory.path());

  // DriverRun itself does the same.
  ChildResult whole =
      runInChild(directory.path(), [](Report &report) { report.putNumber(DriverRun()); });
  // The phase-by-phase baseline has to match DriverRun here, because the refusal runs below call
  // DriverRun and are judged by the baseline's counts and file.
  EXPECT_EQ(whole.out, baseline.run.out);
  EXPECT_EQ(whole.err, "");
  EXPECT_EQ(whole.report.number(), 0);
  EXPECT_EQ(readFile(directory.path() + "/" + OUTPUT), baseline.file);
  clearDirectory(directory.path());

  const StartPlanner start = programStartPlan();
  // The sweep indexes the planned requests by request number, so a plan of another length would
  // pair failures with the wrong texts.
  ASSERT_EQ(int64_t(start.requests().size()), baseline.startRequests);
  ASSERT_EQ(start.notices(), "");
  // The 251 rows were reserved at the start; the stop plan names every request it makes.
  ASSERT_EQ(baseline.stepRequests, 0);
  // expectedStop finds the failing item by counting through the plan, which works only if the plan
  // has as many requests as the stop really made.
  ASSERT_EQ(baseline.stopPlan.requestCount(), baseline.stopRequests);
  ASSERT_EQ(expectedStop(baseline.stopPlan, OUTPUT, -1, false).out,
            "** created protomod.qnt **\n\n");

  // Mismatches are collected instead of asserted, so one bad request does not hide the results of
  // the others.
  std::vector<std::string> problems;
  const int64_t requests = baseline.startRequests + baseline.stepRequests + baseline.stopRequests;
  for (int64_t k = 1; k <= requests; ++k) {
    for (int32_t persistent = 0; persistent <= 1; ++persistent) {
      const std::string what =
          format("request %lld %s: ", (long long)k, persistent ? "from then on" : "once");
      ChildResult run = runInChild(directory.path(), [&](Report &report) {
        sx_HeapResetControl();
        sx_HeapFailRequest(uint64_t(k), persistent);
        report.putNumber(DriverRun());
        report.putNumber(sx_HeapLiveBlocks());
      });
      std::string expectedOut, expectedErr;
      int64_t expectedResult = 0;
      bool fileKept = false;
      if (k <= baseline.startRequests) {
        // Both modes expect the same result for a refused start request. The banner still appears,
        // followed by the memory error, and no output file may be left.
        const StartRequest &planned = start.requests()[size_t(k - 1)];
        expectedOut = planned.out + BANNER + MEMORY_ERROR + "\n";
        expectedErr =
            planned.err + START_FAILURE_LINE + (planned.inOutputs ? START_FAILURE_LINE : "");
        expectedResult = 1;
      } else {
        // Requests are numbered from 1 here and from 0 within the stop. If the start made 5
        // requests and the steps none, k = 6 becomes 0, the stop's first. A request among the
        // steps would give a negative number, which expectedStop takes as no failure; the check
        // for zero step requests rules that out.
        const StopOutcome stop =
            expectedStop(baseline.stopPlan, OUTPUT,
                         k - baseline.startRequests - baseline.stepRequests - 1, persistent != 0);
        expectedOut = BANNER + stop.out;
        expectedErr = stop.err;
        fileKept = stop.fileKept;
        if (stop.failed) { // the program names the file and the reason after the messages
          expectedErr += "\nprotomod: protomod.qnt was not written: Cannot allocate memory\n";
          expectedResult = 1;
        }
      }
      const int64_t result = run.report.number();
      const int64_t live = run.report.number();
      if (!run.exited || run.status != 0 || run.report.failed())
        problems.push_back(what + "the run did not end by returning: " + run.describe());
      else if (result != expectedResult || live != liveBefore)
        problems.push_back(what + format("exit status %lld, %lld blocks live", (long long)result,
                                         (long long)(live - liveBefore)));
      if (run.out != expectedOut || run.err != expectedErr)
        problems.push_back(what + run.describe() + "; expected stdout \"" + show(expectedOut) +
                           "\", stderr \"" + show(expectedErr) + "\"");
      const std::vector<std::string> entries = directoryEntries(directory.path());
      std::vector<uint8_t> found;
      // The bytes are read only when there is exactly one entry; checkFilesLeft reports a missing
      // or stray file from the names alone.
      if (fileKept && entries.size() == 1) found = readFile(directory.path() + "/" + OUTPUT);
      checkFilesLeft(problems, what, entries, OUTPUT, fileKept ? &baseline.file : nullptr, found);
      clearDirectory(directory.path());
    }
  }

  // The write sweep: initialize and step once, then stop once per byte count in a child whose
  // files may not grow beyond it.
  const bool sampled = sampledBuild();
  // A full-sweep limit of 0 makes slowed builds sample. Otherwise the 2200-byte file is well under
  // 65536 and is tried at every count from 0 to 2200.
  const std::vector<size_t> limits =
      writeLimits(baseline.file, sampled ? 0 : 65536, sampled ? 512 : 4096);
  const size_t slack = streamSlack(directory.path());
  const std::vector<uint8_t> earlier = earlierFile();
  // One child initializes and steps once, and each limit then forks its own child from that
  // stepped state. What a stop changes in memory is lost with its child, so every limit starts
  // alike.
  ChildResult sweep = runSweepInChild(directory.path(), [&](Report &report) {
    std::vector<std::string> found;
    sx_HeapResetControl();
    DriverInitialize();
    std::printf("%s", BANNER.c_str());
    DriverLoop();
    for (size_t limit : limits) {
      // Written outside the limited child, because the limit would cut this file as well. It is
      // put back for each limit since the directory is cleared after every check.
      putEarlierFile(directory.path() + "/" + OUTPUT);
      ChildResult stop = runWithFileSizeLimit(directory.path(), limit, [](Report &result) {
        sx_StopDataLogging(OUTPUT.c_str(), modelInstance->loggingConfig);
        result.putNumber(DriverFinish());
        result.putNumber(sx_HeapLiveBlocks());
      });
      const std::string what = format("write limit %zu: ", limit);
      const int64_t result = stop.report.number();
      const int64_t live = stop.report.number();
      if (!stop.exited || stop.status != 0 || stop.report.failed())
        found.push_back(what + "the stop did not end by returning: " + stop.describe());
      else if (result != 0 || live != liveBefore)
        found.push_back(what + format("exit status %lld, %lld blocks live", (long long)result,
                                      (long long)(live - liveBefore)));
      // checkWriteLimit opens the output by its bare name, so it has to run here, in a process
      // working in the scratch directory.
      for (const std::string &problem :
           checkWriteLimit(stop, limit, baseline.stopPlan, OUTPUT, baseline.file, slack,
                           directoryEntries(directory.path()), earlier))
        found.push_back(problem);
      clearDirectory(directory.path());
    }
    // Problems found in the child reach the test only through the report, where the parent reads
    // them back as texts.
    report.putTexts(found);
  });
  ASSERT_TRUE(sweep.exited && sweep.status == 0) << sweep.describe();
  // Each stop's output is captured in its own result, so only the banner remains for the sweep
  // child.
  EXPECT_EQ(sweep.out, BANNER);
  EXPECT_EQ(sweep.err, "");
  for (const std::string &problem : sweep.report.texts())
    problems.push_back(problem);
  EXPECT_FALSE(sweep.report.failed());
  EXPECT_TRUE(problems.empty()) << listProblems(problems);
  std::printf("sweep program: %lld allocation points x 2 modes, %zu write points\n",
              (long long)requests, limits.size());
}

// The flushes to the device that the stop adds: the file's before its name changes, the
// folder's after. A refused file flush keeps the earlier file (or leaves none); a refused
// folder flush fails the run with the new file at the name.
TEST(ProgramSweep, EveryFlushOfTheRun) {
  ScratchDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const std::vector<uint8_t> earlier = earlierFile();
  // Filled by the very first run, with no earlier file and no flush refused; all later runs
  // compare against it, so that case must stay first.
  std::vector<uint8_t> complete;
  const std::string failed = "*** Error writing to protomod.qnt\n"
                             "protomod: protomod.qnt was not written: Input/output error\n";
  for (const bool withEarlier : {false, true}) {
    // 0: none refused, 1: the file's flush, 2: the folder's.
    for (int64_t refused = 0; refused <= 2; ++refused) {
      const std::string what =
          format("%s, flush %lld refused: ", withEarlier ? "earlier file" : "new file",
                 (long long)refused);
      if (withEarlier) putEarlierFile(directory.path() + "/" + OUTPUT);
      ChildResult run = runInChild(directory.path(), [&](Report &report) {
        failFlush(refused);
        report.putNumber(DriverRun());
        report.putNumber(flushCount());
      });
      ASSERT_TRUE(run.exited && run.status == 0) << what << run.describe();
      EXPECT_EQ(run.report.number(), refused == 0 ? 0 : 1) << what;
      // A refused file flush ends the stop before the folder's flush, so only one is counted; the
      // other two cases reach both.
      EXPECT_EQ(run.report.number(), refused == 1 ? 1 : 2) << what << "flushes";
      EXPECT_EQ(run.out, BANNER + (refused == 0 ? "** created protomod.qnt **\n\n" : "")) << what;
      EXPECT_EQ(run.err, refused == 0 ? "" : failed) << what;
      const std::vector<std::string> entries = directoryEntries(directory.path());
      const std::vector<uint8_t> found = readFile(directory.path() + "/" + OUTPUT);
      if (refused == 0 && !withEarlier) complete = found;
      ASSERT_EQ(complete.size(), 2200U) << what;
      std::vector<std::string> problems;
      // Only a refused file flush keeps the new file from its name. With the folder's flush
      // refused the run fails, yet the complete new file must be there, so that case shares the
      // branch of the successful run.
      if (refused == 1)
        checkFilesLeft(problems, what, entries, OUTPUT, nullptr, found,
                       withEarlier ? &earlier : nullptr);
      else
        checkFilesLeft(problems, what, entries, OUTPUT, &complete, found);
      EXPECT_TRUE(problems.empty()) << listProblems(problems);
      clearDirectory(directory.path());
    }
  }
}

} // namespace
