// The reader's allocations failed one by one: every request of an open (each way of keeping),
// a streamed listing and a check of a rich file, in this process through the allocator in the
// options, and every request of qntdump's listing, print, CSV, plot and check through its test
// control. Each failure is a refusal ("out of memory", exit status 1) that leaves nothing
// allocated and prints nothing but the notes a check found before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compressed.h"
#include "counting_allocator.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"
#include "scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

// A structure log with a compressed ramp in it, a cell array holding text, a structure and a
// nested cell, a sparse matrix, a compressed signal before the time t after it, and a
// compressed cell: each kind of record and value the reader takes memory for.
Bytes richFile() {
  std::vector<double> ramp(3000);
  std::vector<double> time(3000);
  for (size_t i = 0; i < ramp.size(); ++i) {
    ramp[i] = static_cast<double>(i % 17);
    time[i] = static_cast<double>(i) * 0.5;
  }
  const Bytes signals =
      structure({1, 2}, "signals", {"values", "label"},
                {doubleMatrix({3000, 1}, "values", ramp), textMatrix("label", "ramp"),
                 doubleMatrix({3000, 1}, "values", time), encodedText("label", U"t\u00e9", UTF8)});
  const Bytes log = structure({1, 1}, "log", {"time", "signals"},
                              {doubleMatrix({3000, 1}, "time", time), signals});
  const Bytes cells =
      cell({2, 2}, "c",
           {textMatrix("", "text"), structure({1, 1}, "", {"f"}, {doubleMatrix({1, 1}, "f", {2})}),
            cell({1, 1}, "", {doubleMatrix({1, 2}, "", {3, 4})}), doubleMatrix({1, 1}, "", {5})});
  const Bytes sp = sparse(0, 4, 3, "sp", {0, 3, 1}, {0, 2, 2, 3}, DOUBLE, doubles({1, 2, 3}));
  std::vector<double> columns = ramp;
  columns.insert(columns.end(), time.begin(), time.end());
  const Bytes y = doubleMatrix("y", 3000, 2, columns);
  return header(false) + compressed(log, false) + cells + sp + compressed(y, false) +
         compressed(doubleMatrix({3000, 1}, "t", time), false) + compressed(cells, false);
}

// One open of the rich file through an allocator; returns its status with the message.
struct Scenario {
  const char *name;
  int32_t (*run)(const Bytes &bytes, QntAllocator allocator, QntFile &file);
};

int32_t openWith(const Bytes &bytes, QntAllocator allocator, QntFile &file, const char *values,
                 uint8_t keep, bool strict) {
  QntOptions options{};
  options.allocator = allocator;
  options.values = values;
  options.keep = keep;
  if (strict) options.note = [](void *, const char *) {};
  const int32_t status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
  if (status == 0) {
    // What a print, a CSV and a plot go through once the file is open.
    const QntMatrix *found = nullptr;
    uint64_t element = 0;
    char message[QNT_MESSAGE_SIZE];
    FILE *sink = std::fopen("/dev/null", "w");
    for (const char *path : {"log.signals(2).values", "c{3}{1}", "sp", "t"})
      if (sx_QntFindPath(&file, path, &found, &element, message, sizeof message) == 0) {
        sx_QntPrint(found, element, path, sink);
        sx_QntPrintCsv(found, sink);
      }
    std::fclose(sink);
    sx_QntClose(&file);
  }
  return status;
}

const Scenario SCENARIOS[] = {
    {"every record and value",
     [](const Bytes &b, QntAllocator a, QntFile &f) {
       return openWith(b, a, f, "*", QNT_KEEP_EVERY, false);
     }},
    {"outline of every variable",
     [](const Bytes &b, QntAllocator a, QntFile &f) {
       return openWith(b, a, f, nullptr, QNT_KEEP_EVERY, false);
     }},
    {"one structure's values",
     [](const Bytes &b, QntAllocator a, QntFile &f) {
       return openWith(b, a, f, "log", QNT_KEEP_NAMED, false);
     }},
    {"one cell array's values",
     [](const Bytes &b, QntAllocator a, QntFile &f) {
       return openWith(b, a, f, "c", QNT_KEEP_NAMED, false);
     }},
    {"a check", [](const Bytes &b, QntAllocator a,
                   QntFile &f) { return openWith(b, a, f, nullptr, QNT_KEEP_NONE, true); }},
    {"a streamed listing",
     [](const Bytes &b, QntAllocator a, QntFile &f) {
       QntOptions options{};
       options.allocator = a;
       FILE *sink = std::fopen("/dev/null", "w");
       const int32_t status = sx_QntListBytes(b.data(), b.size(), sink, &options, &f);
       std::fclose(sink);
       return status;
     }},
};

TEST(ReaderFaults, EveryAllocationThatFailsIsARefusalThatLeavesNothing) {
  const Bytes bytes = richFile();
  for (const Scenario &scenario : SCENARIOS) {
    SCOPED_TRACE(scenario.name);
    CountingAllocator clean;
    QntFile file{};
    ASSERT_EQ(scenario.run(bytes, clean.allocator(), file), 0) << file.message;
    EXPECT_EQ(clean.blocks, 0);
    const uint64_t requests = clean.requests;
    EXPECT_GT(requests, 5u);
    // Only a refused request sets the flag: a file cut short is refused for its bytes.
    QntFile cut{};
    EXPECT_EQ(scenario.run(Bytes(bytes.begin(), bytes.end() - 3), clean.allocator(), cut), 1);
    EXPECT_EQ(cut.outOfMemory, 0) << cut.message;
    for (bool persistent : {false, true})
      for (uint64_t failAt = 1; failAt <= requests; ++failAt) {
        SCOPED_TRACE((persistent ? "from request " : "request ") + std::to_string(failAt));
        CountingAllocator failing;
        failing.failAt = failAt;
        failing.failAfter = persistent;
        QntFile failed{};
        EXPECT_EQ(scenario.run(bytes, failing.allocator(), failed), 1);
        EXPECT_STREQ(failed.message, "out of memory");
        EXPECT_EQ(failed.outOfMemory, 1);
        EXPECT_EQ(failing.blocks, 0);
        EXPECT_EQ(failed.memory, nullptr);
        EXPECT_EQ(failed.matrices, nullptr);
      }
  }
}

// Malformed variables passed over (a structure with a member read, text whose surrogates pair,
// compressed ones): their records, kept or only visited, leave nothing when a request fails.
TEST(ReaderFaults, PassingMalformedVariablesLeavesNothingWhenAllocationsFail) {
  const Bytes bad = structure(
      {1, 1}, "s", {"f", "g"},
      {doubleMatrix({1, 1}, "f", {1}, false), doubleMatrix({-1, 1}, "g", {}, false)}, false);
  const Bytes text = numeric(CHAR_FLAGS, {2, 2}, "u", UINT16,
                             values<uint16_t>({0xD83D, 'a', 0xDE00, 0xDC00}, false), false);
  const Bytes cutShort = numeric(DOUBLE_FLAGS, {1, 3}, "d", DOUBLE, doubles({1, 2}, false), false);
  const Bytes bytes = header(false) + bad + text + compressed(bad, false) +
                      compressed(text, false) + compressed(cutShort, false) +
                      doubleMatrix({1, 1}, "last", {2}, false);
  for (uint8_t keep : {uint8_t{QNT_KEEP_EVERY}, uint8_t{QNT_KEEP_NONE}, uint8_t{3}}) {
    SCOPED_TRACE(keep);
    const auto open = [&](CountingAllocator &counting, QntFile &file) {
      QntOptions options{};
      options.allocator = counting.allocator();
      options.passMalformed = 1;
      options.note = [](void *, const char *) {};
      if (keep == 3) { // the streamed listing
        FILE *sink = std::fopen("/dev/null", "w");
        const int32_t status = sx_QntListBytes(bytes.data(), bytes.size(), sink, &options, &file);
        std::fclose(sink);
        return status;
      }
      options.keep = keep;
      options.values = keep == QNT_KEEP_EVERY ? "*" : nullptr;
      const int32_t status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
      if (status == 0) {
        EXPECT_EQ(file.numMalformed, 3u);
        sx_QntClose(&file);
      }
      return status;
    };
    CountingAllocator clean;
    QntFile file{};
    ASSERT_EQ(open(clean, file), 0) << file.message;
    EXPECT_EQ(clean.blocks, 0);
    for (uint64_t failAt = 1; failAt <= clean.requests; ++failAt) {
      SCOPED_TRACE(failAt);
      CountingAllocator failing;
      failing.failAt = failAt;
      QntFile failed{};
      EXPECT_EQ(open(failing, failed), 1);
      EXPECT_STREQ(failed.message, "out of memory");
      EXPECT_EQ(failed.outOfMemory, 1);
      EXPECT_EQ(failing.blocks, 0);
    }
  }
}

class QntdumpFaults : public QntdumpRun {};

// qntdump with its reader's n-th request failing, for every n the command makes: until a run
// makes fewer requests than n and so succeeds.
TEST_F(QntdumpFaults, EveryAllocationOfEveryCommandThatFailsExitsWithOne) {
  write("rich.qnt", richFile());
  const char *commands[] = {"rich.qnt", "rich.qnt log", "rich.qnt c", "--csv rich.qnt sp",
                            "--svg rich.qnt log", "--svg --time t rich.qnt 'log.signals(1).values'",
                            // The signal handed to the plot as it is read: before its time, and
                            // after it.
                            "--svg --time t rich.qnt y", "--svg --time log.time rich.qnt y",
                            "--check rich.qnt"};
  for (const char *command : commands) {
    SCOPED_TRACE(command);
    const QntdumpResult clean = run(command);
    // A check reports the cells, the sparse matrix and the compressed elements.
    ASSERT_EQ(clean.status, std::string(command).rfind("--check", 0) == 0 ? 1 : 0) << clean.err;
    ASSERT_EQ(clean.err, "");
    unsigned swept = 0;
    for (unsigned failAt = 1;; ++failAt) {
      const QntdumpResult r =
          run(command, "out", "QNTDUMP_FAIL_ALLOCATION=" + std::to_string(failAt));
      if (r.err.empty()) {
        // No request failed: the run is the clean one.
        EXPECT_EQ(r.status, clean.status);
        EXPECT_EQ(r.out, clean.out);
        break;
      }
      ++swept;
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "qntdump: rich.qnt: out of memory\n");
      // Notes go out as they are found; everything else only once the file is read.
      if (std::string(command).rfind("--check", 0) == 0)
        EXPECT_EQ(clean.out.rfind(r.out, 0), 0u) << r.out;
      else
        EXPECT_EQ(r.out, "");
      ASSERT_LT(failAt, 10000u);
    }
    EXPECT_GT(swept, 5u);
  }
}

} // namespace
