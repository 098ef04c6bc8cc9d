// qntdump --diff, run as a program: pairs of files assembled here, each with the differences
// it must report (and nothing for equal ones), the shared corpus against itself and against
// its compressed twins, the refusals with status 2, and a pair of pipes.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qntread/compressed.h"
#include "qntread/scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The shortest text that reads back as value, as the differences are written.
std::string shortest(double value) {
  // The shortest form of a double takes at most 24 characters, as in -1.7976931348623157e+308, so
  // 64 leaves room. std::to_chars writes no terminating zero, which is why the string is built up
  // to the returned end pointer.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// The matrix is a column, so the value at zero-based position i is reported at (i+1,1); an empty
// list gives 0x1.
Bytes column(const std::string &name, const std::vector<double> &values) {
  return doubleMatrix({static_cast<int32_t>(values.size()), 1}, name, values);
}

// A structure log: a time vector and signals with values and labels.
Bytes structureLog(const std::string &name, const std::vector<double> &time,
                   const std::vector<std::pair<std::string, std::vector<double>>> &signals) {
  // The fields run element by element, each in the order of the names given to structure: values
  // then label of the first signal, values then label of the second. Changing the order of the two
  // pushes means changing the name list below as well.
  std::vector<Bytes> fields;
  for (const auto &[label, values] : signals) {
    fields.push_back(column("values", values));
    fields.push_back(textMatrix("label", label));
  }
  return structure({1, 1}, name, {"time", "signals"},
                   {column("time", time), structure({1, static_cast<int32_t>(signals.size())},
                                                    "signals", {"values", "label"}, fields)});
}

// A line of a value difference: count, total, and the largest differences at their indices.
std::string summary(int differing, uint64_t total, double a, double b, const std::string &at,
                    const std::string &what = "values") {
  // Only one index is taken, for both the absolute and the relative maximum, so a pair using this
  // text must have them at the same place; the pairs here change a single value. For 2 against 2.5
  // the absolute difference is 0.5 and the relative one 0.5 / 2.5 = 0.2, measured against the
  // larger magnitude. It does not serve NaN or differences that overflow: the report then has no
  // largest difference, and those pairs spell out their line.
  const double absolute = std::fabs(a - b);
  return "  " + std::to_string(differing) + " of " + std::to_string(total) + " " + what +
         " differ; largest absolute difference " + shortest(absolute) + " at " + at +
         ", relative " + shortest(absolute / std::max(std::fabs(a), std::fabs(b))) + " at " + at +
         "\n";
}

// One comparison and everything the program must give for it: status 0 with no output when the
// files count as equal, 1 with the exact report when they differ. Trouble, status 2, has no place
// here, since expectPairs also requires an empty standard error.
struct Pair {
  const char *what;
  Bytes a;
  Bytes b;
  std::string options; // before the files
  int status;
  std::string out;
};

// The test control's allocator set, failing nothing: the files are then read one after the
// other, the first whole into its temporary file, instead of side by side on two threads.
const std::string ONE_AFTER_THE_OTHER = "QNTDUMP_FAIL_ALLOCATION=4000000000";

// Writes both sides under the fixed names a.qnt and b.qnt, which is why reports such as "only in
// a.qnt" can be expected word for word.
class Diff : public QntdumpRun {
protected:
  // Each pair both ways of reading the files.
  void expectPairs(const std::vector<Pair> &pairs) {
    // The report may not depend on how the files are read, so the same text is expected from both
    // runs. Both files are written anew for each run, replacing those of the pair before.
    for (const Pair &p : pairs)
      for (const std::string &environment : {std::string(), ONE_AFTER_THE_OTHER}) {
        // The checks below do not stop the loop, so one run shows each failing pair, and this
        // trace tells which pair and which way of reading it was.
        SCOPED_TRACE(std::string(p.what) + " " + environment);
        write("a.qnt", p.a);
        write("b.qnt", p.b);
        const QntdumpResult r = run("--diff " + p.options + " a.qnt b.qnt", "out", environment);
        EXPECT_EQ(r.status, p.status);
        EXPECT_EQ(r.out, p.out);
        EXPECT_EQ(r.err, "");
      }
  }
};

TEST_F(Diff, NumbersReportOnlyTheValuesThatDiffer) {
  const Bytes h = header();
  // The next double after 1.5 is 1.5 + 2^-52. Its distance from 1 is exactly 0.5 + 2^-52, just
  // over --abs 0.5, while 1.5 itself lies on the bound and passes.
  const double beyondHalf = std::nextafter(1.5, 2.0);
  // Against 1 this gives a difference of 1 + 2^-51 over a larger value of 2 + 2^-51, which rounds
  // to the first double above 0.5, so --rel 0.5 must refuse it. Plain 2 gives exactly 0.5 and
  // passes.
  const double beyondTwo = std::nextafter(2.0, 3.0);
  // NaN equals NaN whatever its sign, and 0 equals -0, but infinities of opposite sign exceed even
  // --abs 1e300. For 1e308 against -1e308 the plain difference overflows to infinity although the
  // relative one is 2: --rel 2 must accept it and --rel 1.5 refuse it. The last of the eight
  // matrix values stands at (2,2,2) because values are stored column by column. --count 0 drops
  // the lines of single values but keeps the summary; --brief leaves only the name.
  expectPairs({
      {"equal", h + column("x", {1, 2, 3}), h + column("x", {1, 2, 3}), "", 0, ""},
      {"first", h + column("x", {1, 2, 3}), h + column("x", {9, 2, 3}), "", 1,
       "x\n" + summary(1, 3, 1, 9, "(1,1)") + "  (1,1): 1 | 9\n"},
      {"middle", h + column("x", {1, 2, 3}), h + column("x", {1, 2.5, 3}), "", 1,
       "x\n" + summary(1, 3, 2, 2.5, "(2,1)") + "  (2,1): 2 | 2.5\n"},
      {"last", h + column("x", {1, 2, 3}), h + column("x", {1, 2, -3}), "", 1,
       "x\n" + summary(1, 3, 3, -3, "(3,1)") + "  (3,1): 3 | -3\n"},
      {"NaN against a number", h + column("x", {NaN, 1}), h + column("x", {1, 1}), "", 1,
       "x\n  1 of 2 values differ\n  (1,1): NaN | 1\n"},
      {"NaN, signed zeros and infinities against themselves",
       h + column("x", {NaN, 0.0, INF, -INF}), h + column("x", {-NaN, -0.0, INF, -INF}), "", 0, ""},
      {"infinities of either sign", h + column("x", {INF}), h + column("x", {-INF}), "--abs 1e300",
       1, "x\n  1 of 1 values differ\n  (1,1): Inf | -Inf\n"},
      {"absolute tolerance at its bound", h + column("x", {1}), h + column("x", {1.5}), "--abs 0.5",
       0, ""},
      {"absolute tolerance one ulp beyond", h + column("x", {1}), h + column("x", {beyondHalf}),
       "--abs 0.5", 1,
       "x\n" + summary(1, 1, 1, beyondHalf, "(1,1)") + "  (1,1): 1 | " + shortest(beyondHalf) +
           "\n"},
      {"relative tolerance at its bound", h + column("x", {1}), h + column("x", {2}), "--rel 0.5",
       0, ""},
      {"relative tolerance one ulp beyond", h + column("x", {1}), h + column("x", {beyondTwo}),
       "--rel 0.5", 1,
       "x\n" + summary(1, 1, 1, beyondTwo, "(1,1)") + "  (1,1): 1 | " + shortest(beyondTwo) + "\n"},
      {"a difference beyond the range of doubles, within the tolerance", h + column("x", {1e308}),
       h + column("x", {-1e308}), "--rel 2", 0, ""},
      {"a difference beyond the range of doubles, beyond the tolerance", h + column("x", {1e308}),
       h + column("x", {-1e308}), "--rel 1.5", 1,
       "x\n  1 of 1 values differ\n  (1,1): 1e+308 | -1e+308\n"},
      {"a matrix's indices and the count shown",
       h + doubleMatrix({2, 2, 2}, "m", {1, 2, 3, 4, 5, 6, 7, 8}),
       h + doubleMatrix({2, 2, 2}, "m", {1, 2, 3, 4, 5, 6, 7, 10}), "--count 0", 1,
       "m\n" + summary(1, 8, 8, 10, "(2,2,2)")},
      {"brief", h + column("x", {1}) + column("y", {1}), h + column("x", {2}) + column("y", {1}),
       "--brief", 1, "x\n"},
  });
}

TEST_F(Diff, StorageDifferencesAreToldOnceBeforeTheValues) {
  const Bytes h = header();
  const Bytes singles = numeric(7, {2, 1}, "x", SINGLE, values<float>({1, 2}));
  const Bytes int32s = numeric(12, {2, 1}, "x", INT32, values<int32_t>({1, 3}));
  // Stored column by column, the 5 is at row 2, column 1. The sparse twin says the same: column
  // starts 0, 1, 1 give the first column entry 0 and the second none, and the zero-based row index
  // 1 is row 2.
  const Bytes dense = doubleMatrix({2, 2}, "s", {0, 5, 0, 0});
  const Bytes sparse5 = sparse(5, 2, 2, "s", {1}, {0, 1, 1}, DOUBLE, doubles({5}));
  const Bytes logical = numeric(9 | LOGICAL, {2, 1}, "f", UINT8, values<uint8_t>({1, 0}));
  // A 100000 x 100000 sparse matrix of one nonzero, in its last row and first column.
  const auto bottomLeft = [](double value) {
    // There is one start per column and one more for the end, hence 100001. With the first 0 and
    // the others 1, column 1 holds entry 0 and each later column is empty; the zero-based row
    // 99999 is reported as (100000,1).
    std::vector<int32_t> starts(100001, 1);
    starts[0] = 0;
    return sparse(5, 100000, 100000, "s", {99999}, starts, DOUBLE, doubles({value}));
  };
  // The same class, storage and values as logical, without the LOGICAL flag, so the flag is the
  // only thing left to report.
  const Bytes bytes = numeric(9, {2, 1}, "f", UINT8, values<uint8_t>({1, 0}));
  // A storage difference alone gives status 1 even if the numbers agree. Unequal dimensions end
  // the comparison of that variable: 2x1 against 1x2 lists no values. Totals count positions, not
  // stored entries, so a 2x2 sparse matrix reports "of 4" and the large one "of 10000000000". A
  // side without imaginary parts counts as having zeros there, hence 2 | 0. Characters are
  // compared exactly: 'c' and 'd' are one code apart, yet --abs 5 does not excuse them.
  expectPairs({
      {"single against double, equal as numbers", h + column("x", {1, 2}), h + singles, "", 1,
       "x\n  class: double | single\n"},
      {"int32 against double", h + column("x", {1, 2}), h + int32s, "", 1,
       "x\n  class: double | int32\n" + summary(1, 2, 2, 3, "(2,1)") + "  (2,1): 2 | 3\n"},
      {"dimensions", h + column("x", {1, 2}), h + doubleMatrix({1, 2}, "x", {1, 2}), "", 1,
       "x\n  dimensions: 2x1 | 1x2\n"},
      {"sparse against dense, equal in value", h + sparse5, h + dense, "", 1,
       "s\n  storage: sparse | dense\n"},
      {"sparse against dense, one value apart", h + sparse5,
       h + doubleMatrix({2, 2}, "s", {0, 5, 1, 0}), "", 1,
       "s\n  storage: sparse | dense\n" + summary(1, 4, 0, 1, "(1,2)") + "  (1,2): 0 | 1\n"},
      {"sparse against sparse, one value apart", h + sparse5,
       h + sparse(5, 2, 2, "s", {1, 0}, {0, 1, 2}, DOUBLE, doubles({5, 1})), "", 1,
       "s\n" + summary(1, 4, 0, 1, "(1,2)") + "  (1,2): 0 | 1\n"},
      {"sparse rows stored in another order, equal",
       h + sparse(5, 3, 1, "s", {2, 0}, {0, 2}, DOUBLE, doubles({7, 8})),
       h + sparse(5, 3, 1, "s", {0, 2}, {0, 2}, DOUBLE, doubles({8, 7})), "", 0, ""},
      {"a sparse matrix of 10^10 positions compared where values are stored", h + bottomLeft(2),
       h + bottomLeft(3), "", 1,
       "s\n" + summary(1, 10000000000, 2, 3, "(100000,1)") + "  (100000,1): 2 | 3\n"},
      {"logical flag", h + logical, h + bytes, "", 1, "f\n  logical: yes | no\n"},
      {"complex: an imaginary part differs",
       h + numeric(6 | COMPLEX, {2, 1}, "z", DOUBLE, doubles({1, 2}), false, doubles({3, 4})),
       h + numeric(6 | COMPLEX, {2, 1}, "z", DOUBLE, doubles({1, 2}), false, doubles({3, 5})), "",
       1, "z\n" + summary(1, 2, 4, 5, "(2,1)", "imaginary parts") + "  (2,1): 4 | 5\n"},
      {"complex against real",
       h + numeric(6 | COMPLEX, {1, 1}, "z", DOUBLE, doubles({1}), false, doubles({2})),
       h + column("z", {1}), "", 1,
       "z\n  complexity: complex | real\n" + summary(1, 1, 2, 0, "(1,1)", "imaginary parts") +
           "  (1,1): 2 | 0\n"},
      {"text by its characters", h + textMatrix("t", "abc"), h + textMatrix("t", "abd"), "--abs 5",
       1, "t\n  1 of 3 characters differ\n  (1,3): 'c' | 'd'\n"},
      {"a struct against a matrix", h + structure({1, 1}, "s", {"a"}, {column("a", {1})}),
       h + column("s", {1}), "", 1, "s\n  class: struct | double\n"},
  });
}

TEST_F(Diff, MembersAreMatchedByNameIndexAndLabel) {
  const Bytes h = header();
  const std::vector<double> time{0, 0.5, 1};
  const Bytes log = structureLog("sx_yout", time, {{"drive", {1, 1, -1}}, {"pos", {10, 20, 30}}});
  // Only the second sample of pos changes, 20 to 21, so the report must name signals(2) alone and
  // give the time of that sample, 0.5.
  const Bytes oneChannel =
      structureLog("sx_yout", time, {{"drive", {1, 1, -1}}, {"pos", {10, 21, 30}}});
  const Bytes swapped =
      structureLog("sx_yout", time, {{"pos", {10, 20, 30}}, {"drive", {1, 1, -1}}});
  // The four columns fill a and b of the first element, then a and b of the second. The changed
  // copy replaces the fourth, which is s(2).b.
  const Bytes array =
      structure({1, 2}, "s", {"a", "b"},
                {column("a", {1}), column("b", {2}), column("a", {3}), column("b", {4})});
  const Bytes arrayChanged =
      structure({1, 2}, "s", {"a", "b"},
                {column("a", {1}), column("b", {2}), column("a", {3}), column("b", {5})});
  // The members of a cell have empty names, so only their index can name them: the second is
  // reported as c{2}.
  const Bytes cells = cell({1, 2}, "c", {column("", {1, 2}), textMatrix("", "x")});
  const Bytes cellsChanged = cell({1, 2}, "c", {column("", {1, 2}), textMatrix("", "y")});
  // The structure log shows the time beside a value without being asked, from its own time member;
  // a plain matrix such as y does so only when --time names the variable to use. Of the two fields
  // called v, the first pair is equal and the second differs, which shows that the second
  // occurrence is not compared with the first. The compressed pair also has its variables in
  // different forms on the two sides, so neither file is compressed throughout.
  expectPairs({
      {"a structure log whose signal differs in one channel, with the time", h + log,
       h + oneChannel, "", 1,
       "sx_yout.signals(2).values\n" + summary(1, 3, 20, 21, "(2,1)") +
           "  (2,1) time 0.5: 20 | 21\n"},
      {"signals in another order pair by label", h + log, h + swapped, "", 0, ""},
      {"a structure array differing in one element's field", h + array, h + arrayChanged, "", 1,
       "s(2).b\n" + summary(1, 1, 4, 5, "(1,1)") + "  (1,1): 4 | 5\n"},
      {"a field in one file only",
       h + structure({1, 1}, "s", {"a", "b"}, {column("a", {1}), column("b", {2})}),
       h + structure({1, 1}, "s", {"a"}, {column("a", {1})}), "", 1, "s.b\n  only in a.qnt\n"},
      {"a repeated field name pairs its occurrences in order",
       h + structure({1, 1}, "s", {"v", "v"}, {column("v", {1}), textMatrix("v", "x")}),
       h + structure({1, 1}, "s", {"v", "v"}, {column("v", {1}), textMatrix("v", "y")}), "", 1,
       "s.v\n  1 of 1 characters differ\n  (1,1): 'x' | 'y'\n"},
      {"cells by index", h + cells, h + cellsChanged, "", 1,
       "c{2}\n  1 of 1 characters differ\n  (1,1): 'x' | 'y'\n"},
      {"a variable in one file only", h + column("x", {1}), h + column("x", {1}) + column("y", {2}),
       "", 1, "y\n  only in b.qnt\n"},
      {"the same variables in another order", h + column("x", {1}) + log + column("y", {2}),
       h + column("y", {2}) + column("x", {1}) + log, "", 0, ""},
      {"a compressed side against a plain one", h + compressed(log, false) + column("x", {1}),
       h + log + compressed(column("x", {1}), false), "", 0, ""},
      {"--time names the axis of a matrix", h + column("t", {0, 0.25}) + column("y", {1, 2}),
       h + column("t", {0, 0.25}) + column("y", {1, 3}), "--time t", 1,
       "y\n" + summary(1, 2, 2, 3, "(2,1)") + "  (2,1) time 0.25: 2 | 3\n"},
  });
}

TEST_F(Diff, APathComparesOneMember) {
  const Bytes h = header();
  const std::vector<double> time{0, 0.5, 1};
  write("a.qnt", h + column("x", {1}) +
                     structureLog("sx_yout", time, {{"drive", {1, 1, -1}}, {"pos", {10, 20, 30}}}));
  write("b.qnt", h + column("x", {2}) +
                     structureLog("sx_yout", time, {{"drive", {1, 2, -1}}, {"pos", {10, 20, 30}}}));
  // x and signals(1) both differ between the files, so status 0 here shows that members outside
  // the path do not count.
  QntdumpResult r = run("--diff a.qnt b.qnt 'sx_yout.signals(2)'");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  // With --brief the line is the full path of the differing member, not just its last name.
  r = run("--diff --brief a.qnt b.qnt 'sx_yout.signals(1).values'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "sx_yout.signals(1).values\n");
  r = run("--diff a.qnt b.qnt x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "x\n" + summary(1, 1, 1, 2, "(1,1)") + "  (1,1): 1 | 2\n");
}

TEST_F(Diff, TroubleIsStatus2WithNothingOnStandardOutput) {
  write("a.qnt", header() + column("x", {1}));
  // The contents of a.qnt cut at 140: the malformed file of the runs at the end, whose message
  // must give an offset.
  write("bad.qnt", cut(header() + column("x", {1}), 140));
  // Nothing writes to this FIFO, so a plain open for reading would wait for ever. The refusal for
  // pipe and ./pipe therefore has to come first, and since the spellings differ, it cannot rest on
  // comparing the names.
  ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0600), 0);
  // Mistakes in the arguments end with the help hint, trouble with the files does not. nan is
  // refused because a tolerance must be finite, and -1 is taken as the value of --rel, not as
  // another option.
  expectRefusals({
      {"--diff a.qnt missing.qnt", 2,
       "qntdump: missing.qnt: cannot open: No such file or directory\n"},
      {"--diff missing.qnt a.qnt", 2,
       "qntdump: missing.qnt: cannot open: No such file or directory\n"},
      {"--diff a.qnt a.qnt nothing", 2, "qntdump: a.qnt: no variable nothing in the file\n"},
      {"--diff --abs x a.qnt a.qnt", 2,
       "qntdump: a tolerance needs a finite number, 0 or more, not x\n" + tryHelp},
      {"--diff --rel -1 a.qnt a.qnt", 2,
       "qntdump: a tolerance needs a finite number, 0 or more, not -1\n" + tryHelp},
      {"--diff --abs nan a.qnt a.qnt", 2,
       "qntdump: a tolerance needs a finite number, 0 or more, not nan\n" + tryHelp},
      {"--diff --count many a.qnt a.qnt", 2,
       "qntdump: --count needs a number from 0 to 1000000, not many\n" + tryHelp},
      {"--diff a.qnt", 2, "qntdump: --diff needs two files A and B\n" + tryHelp},
      {"--diff pipe ./pipe", 2, "qntdump: pipe and ./pipe are one pipe, which is read only once\n"},
      {"--brief a.qnt", 2, "qntdump: --abs, --rel, --count and --brief go with --diff\n" + tryHelp},
  });
  // A malformed file is trouble, not a difference, on either side; the first file's reader
  // ended while it waits with more than the hand-over holds.
  write("big.qnt", header() + column("x", std::vector<double>(2000000, 1.5)));
  // The big file holds 2000000 doubles, 16 MB of values. Had the failure on the other side not
  // released its waiting reader, this run would hang instead of failing a check.
  for (const char *arguments :
       {"--diff a.qnt bad.qnt", "--diff bad.qnt a.qnt", "--diff big.qnt bad.qnt"}) {
    SCOPED_TRACE(arguments);
    const QntdumpResult r = run(arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // rfind with position 0 can match only at the start, so this asks that the message begin with
    // the name of the bad file, whichever side it was on.
    EXPECT_EQ(r.err.rfind("qntdump: bad.qnt: offset ", 0), 0u) << r.err;
  }
}

// Every allocation of the reader failing in turn (the files read one after the other): each run
// is trouble with the reason, leaves nothing allocated, and prints nothing, until the run
// succeeds with the whole report.
TEST_F(Diff, EveryFailedAllocationIsTrouble) {
  const std::vector<double> time{0, 0.5};
  // The variables and the signals stand in opposite order in the two files, so the runs also pass
  // through the matching by name and by label. The one difference is the second value of q, 4
  // against 5.
  write("a.qnt",
        header() + column("x", {1, 2}) + structureLog("s", time, {{"p", {1, 2}}, {"q", {3, 4}}}));
  write("b.qnt",
        header() + structureLog("s", time, {{"q", {3, 5}}, {"p", {1, 2}}}) + column("x", {1, 2}));
  const std::string report = "s.signals(1).values\n";
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Run n fails allocation n. Once n exceeds the number of allocations made, nothing fails and
    // the run ends with status 1, which ends the loop.
    const QntdumpResult r =
        run("--diff --brief a.qnt b.qnt", "out", "QNTDUMP_FAIL_ALLOCATION=" + std::to_string(n));
    if (r.status == 1) {
      // q is the second signal in a.qnt and the first in b.qnt; the path follows the numbering of
      // the first file.
      EXPECT_EQ(r.out, "s.signals(2).values\n");
      EXPECT_EQ(r.err, "");
      // At least the runs for 1 and 2 must have failed. Without this the test would pass even if
      // the setting had no effect and the first run succeeded.
      EXPECT_GT(n, 2);
      break;
    }
    // An assertion, so that any other status, a crash included, ends the test at once instead of
    // going on to the next n.
    ASSERT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    // Bounds the loop in case the program reports failure for each n.
    ASSERT_LT(n, 1000);
  }
}

// A temporary file that cannot be made, and output that cannot be written, are trouble.
TEST_F(Diff, FailedTemporaryFilesAndOutputAreTrouble) {
  write("a.qnt", header() + column("x", {1}) + column("y", {2}));
  write("b.qnt", header() + column("y", {2}) + column("x", {3}));
  // Each write to /dev/full fails with ENOSPC. The link gives the device a name within the test's
  // folder, where the output of a run goes.
  ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  for (const std::string &environment : {std::string(), ONE_AFTER_THE_OTHER}) {
    SCOPED_TRACE(environment);
    // The space separates the two settings; when the first is empty it merely leads the string.
    QntdumpResult r = run("--diff a.qnt b.qnt", "out", environment + " TMPDIR=/nonexistent");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(": the values could not be held in a temporary file: No such file"),
              std::string::npos)
        << r.err;
    r = run("--diff a.qnt b.qnt", "full", environment);
    // The files do differ in x, but a report that could not be written must end as trouble, 2, and
    // not as a difference, 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "qntdump: writing the output: No space left on device\n");
  }
}

// Long work shows a progress line on standard error when it is a terminal (a pseudo-terminal
// here), and the result after it; the first file comes through a named pipe that stalls for
// more than a second halfway.
TEST_F(Diff, ProgressIsShownOnATerminalOnly) {
  // 100000 doubles are 800000 bytes, far more than a pipe holds by default, so feeding them goes
  // on only as fast as the program reads.
  const Bytes small = header() + column("x", std::vector<double>(100000, 0.5));
  const Bytes second = column("y", {1});
  write("a.qnt", small + second);
  write("b.qnt", small + column("y", {2}));
  const std::string fifo = dir + "/slow";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string binary = QNTDUMP_BINARY;
  for (const std::vector<std::string> &arguments :
       {std::vector<std::string>{"--diff", "--brief", "slow", "b.qnt"},
        std::vector<std::string>{"--check", "slow"}}) {
    SCOPED_TRACE(arguments[0]);
    int terminal = -1;
    // The child gets the pseudo-terminal as its standard input, output and error, so progress and
    // result both arrive through the one descriptor the parent holds.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves by _exit, so that after a failed chdir or execv it does not run the test
      // program's own exit handling. The statuses 126 and 127 differ from those the checks below
      // accept.
      if (chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char *> argv{const_cast<char *>(binary.c_str())};
      for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
      // execv needs the null pointer at the end. The other pointers lead into binary and
      // arguments, which outlive the call.
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    std::string shown;
    // The terminal is drained while the main thread feeds the pipe; otherwise a child with much to
    // print could block on a full terminal while the parent waits for it. The loop ends when read
    // gives 0 or, as Linux does once the child's side is closed, an error.
    std::thread reader([&] {
      char buffer[4096];
      for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, size_t(n));
    });
    // Opening a FIFO for writing waits until the child has opened it for reading, so no data is
    // sent before the program is ready.
    const int feed = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // For --diff the stall falls inside the values of x; for --check all of x has been sent and
    // the stall falls between two variables.
    const size_t half = arguments[0] == "--check" ? small.size() : small.size() / 2;
    ASSERT_EQ(::write(feed, small.data(), half), ssize_t(half));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // What remains of small, nothing for --check, followed by y, so that the pipe delivers exactly
    // the bytes of a.qnt.
    const Bytes rest = Bytes(small.begin() + long(half), small.end()) + second;
    ASSERT_EQ(::write(feed, rest.data(), rest.size()), ssize_t(rest.size()));
    // Closing gives the program its end of file, and must come before waitpid, or each process
    // could wait for the other.
    close(feed);
    int status = 0;
    waitpid(child, &status, 0);
    // shown is shared with the reader thread and may be looked at only after the join; the
    // terminal is closed after it, because the thread reads from that descriptor until then.
    reader.join();
    close(terminal);
    EXPECT_NE(shown.find("qntdump: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" MiB read"), std::string::npos) << shown;
    if (arguments[0] == "--diff") {
      EXPECT_EQ(WEXITSTATUS(status), 1);
      // The terminal turns each newline written into a carriage return and a newline.
      EXPECT_NE(shown.find("y\r\n"), std::string::npos) << shown;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << shown;
    }
  }
}

// Both files through named pipes, read once each, front to back.
TEST_F(Diff, APairOfPipes) {
  // The variables come in opposite order, and a pipe cannot be rewound, so values read before
  // their partner arrives have to be kept.
  write("a.qnt", header() + column("x", {1, 2}) + column("y", {3}));
  write("b.qnt", header() + column("y", {3}) + column("x", {1, 4}));
  ASSERT_EQ(mkfifo((dir + "/fa").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir + "/fb").c_str(), 0600), 0);
  // Each cat runs in the background and waits at its FIFO until the program opens the other end,
  // so both must be started before the run and collected after it.
  FILE *feedA = popen(("cat '" + dir + "/a.qnt' > '" + dir + "/fa'").c_str(), "r");
  FILE *feedB = popen(("cat '" + dir + "/b.qnt' > '" + dir + "/fb'").c_str(), "r");
  ASSERT_TRUE(feedA && feedB);
  const QntdumpResult r = run("--diff fa fb");
  pclose(feedA);
  pclose(feedB);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "x\n" + summary(1, 2, 2, 4, "(2,1)") + "  (2,1): 2 | 4\n");
  // Standard error is not a terminal here and stays empty.
  EXPECT_EQ(r.err, "");
}

} // namespace
