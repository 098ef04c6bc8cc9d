// What the reader holds, measured: through its allocator (the peak of live bytes) and as the
// peak resident size of qntdump itself. Listing and checking hold no record per element, a
// compressed element's contents are bounded like its inflated bytes after conversion to the
// class, and nothing is taken on what a count claims before the bytes are there. The inputs
// are made at run time: gigabytes of inflated data from a few megabytes of deflate stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "counting_allocator.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"
#include "scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr uint64_t MIB = uint64_t{1} << 20;
// The bound does not depend on the count: the walks in this process take a few million cells
// (fewer under the sanitizers), qntdump's listing the full 22 million.
const uint64_t NUM_CELLS = SANITIZED ? 500000 : 2000000;
constexpr uint64_t NUM_LISTED_CELLS = 22000000;
const uint64_t NUM_VARIABLES = SANITIZED ? 100000 : 1000000;
// Lines held before the name column's width is known, at most twice the limit with growth.
constexpr uint64_t LISTING_BOUND = 2 * QNT_LISTING_HELD + MIB;

// Deflates in and returns the bytes; flush as deflate takes it.
std::vector<uint8_t> deflateRun(z_stream &z, const Bytes &in, int flush) {
  std::vector<uint8_t> out;
  z.next_in = const_cast<uint8_t *>(in.bytes.data());
  z.avail_in = static_cast<uInt>(in.size());
  uint8_t buffer[1 << 16];
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    deflate(&z, flush);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (z.avail_out == 0 || z.avail_in > 0);
  return out;
}

Bytes repeated(const Bytes &unit, uint64_t times) {
  Bytes out;
  for (uint64_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// A compressed element whose data inflate to prefix, then unit `repeats` times. The deflate
// data of a run of units is made once and repeated: each run ends in a full flush, so it
// refers to nothing before it. The checksum is combined from the runs' own.
Bytes repeatedCompressed(const Bytes &prefix, const Bytes &unit, uint64_t repeats, bool big) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY); // raw: header and sum are ours
  const uint64_t perRun =
      unit.size() == 0 ? 1 : std::max<uint64_t>(1, std::min<uint64_t>(repeats, MIB / unit.size()));
  const Bytes run = repeated(unit, perRun);
  const uint64_t runs = repeats / perRun;
  const Bytes rest = repeated(unit, repeats % perRun);
  Bytes stream{0x78, 0x01};
  const auto append = [&](const std::vector<uint8_t> &bytes) {
    stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
  };
  append(deflateRun(z, prefix, Z_FULL_FLUSH));
  const std::vector<uint8_t> runBytes = deflateRun(z, run, Z_FULL_FLUSH);
  for (uint64_t i = 0; i < runs; ++i)
    append(runBytes);
  append(deflateRun(z, rest, Z_FINISH));
  deflateEnd(&z);
  uLong sum = adler32(1, prefix.bytes.data(), static_cast<uInt>(prefix.size()));
  const uLong runSum = adler32(1, run.bytes.data(), static_cast<uInt>(run.size()));
  for (uint64_t i = 0; i < runs; ++i)
    sum = adler32_combine(sum, runSum, static_cast<z_off_t>(run.size()));
  sum = adler32_combine(sum, adler32(1, rest.bytes.data(), static_cast<uInt>(rest.size())),
                        static_cast<z_off_t>(rest.size()));
  for (int shift = 24; shift >= 0; shift -= 8)
    stream.bytes.push_back(static_cast<uint8_t>(sum >> shift));
  Bytes tag = Bytes::inOrder(big);
  tag.put(COMPRESSED, 4).put(stream.size(), 4);
  return tag + stream;
}

// The 8-byte tag of a matrix whose contents are `contents` bytes.
Bytes matrixTag(uint64_t contents, bool big) {
  return Bytes::inOrder(big).put(MATRIX, 4).put(contents, 4);
}

// A cell array of `count` empty cell arrays, compressed: 48 bytes each, inflated.
Bytes manyEmptyCells(uint64_t count) {
  const Bytes emptyCell = matrix(1, {0, 0}, "", Bytes{}, false);
  const Bytes start = matrixStart(1, {static_cast<int32_t>(count), 1}, "c", false);
  return header(false) +
         repeatedCompressed(matrixTag(start.size() + count * emptyCell.size(), false) + start,
                            emptyCell, count, false);
}

// count 1x1 doubles named v1, v2, ...
Bytes manyVariables(uint64_t count) {
  Bytes out = header(false);
  for (uint64_t i = 1; i <= count; ++i)
    out += doubleMatrix({1, 1}, "v" + std::to_string(i), {static_cast<double>(i)}, false);
  return out;
}

// A compressed double matrix of 2^28 values stored as bytes: 256 MiB inflated, 2 GiB as
// doubles.
Bytes narrowStorageBomb() {
  const uint64_t values = uint64_t{1} << 28;
  const Bytes start = matrixStart(6, {static_cast<int32_t>(values), 1}, "b", false);
  const Bytes realTag = Bytes::inOrder(false).put(UINT8, 4).put(values, 4);
  const std::vector<uint8_t> zeros(4096);
  return header(false) +
         repeatedCompressed(matrixTag(start.size() + 8 + values, false) + start + realTag,
                            Bytes(zeros.begin(), zeros.end()), values / 4096, false);
}

FILE *devNull() {
  static FILE *sink = std::fopen("/dev/null", "w");
  return sink;
}

struct Walked {
  int32_t status;
  std::string message;
  uint64_t peakBytes;
  uint64_t notes;
};

// The walk of sx_QntListBytes (listing) or of a strict open keeping nothing (--check).
Walked walk(const Bytes &bytes, bool check) {
  CountingAllocator counting;
  uint64_t notes = 0;
  QntOptions options{};
  options.allocator = counting.allocator();
  QntFile file{};
  int32_t status;
  if (check) {
    options.keep = QNT_KEEP_NONE;
    options.note = [](void *context, const char *) { ++*static_cast<uint64_t *>(context); };
    options.context = &notes;
    status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
    if (status == 0) sx_QntClose(&file);
  } else {
    status = sx_QntListBytes(bytes.data(), bytes.size(), devNull(), &options, &file);
  }
  EXPECT_EQ(counting.blocks, 0);
  return Walked{status, file.message, counting.peakBytes, notes};
}

// An open that reads the values of `values`, keeping only that variable.
Walked print(const Bytes &bytes, const char *values) {
  CountingAllocator counting;
  QntOptions options{};
  options.allocator = counting.allocator();
  options.values = values;
  options.keep = QNT_KEEP_NAMED;
  QntFile file{};
  const int32_t status = sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
  if (status == 0) sx_QntClose(&file);
  EXPECT_EQ(counting.blocks, 0);
  return Walked{status, file.message, counting.peakBytes, 0};
}

TEST(ReaderMemory, ListingAndCheckingHoldNoRecordPerElement) {
  const Bytes cells = manyEmptyCells(NUM_CELLS);
  const Bytes variables = manyVariables(NUM_VARIABLES);
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "check" : "listing");
    const Walked cellWalk = walk(cells, check);
    EXPECT_EQ(cellWalk.status, 0) << cellWalk.message;
    EXPECT_LE(cellWalk.peakBytes, LISTING_BOUND);
    // Each cell is a cell array, noted as one; and the compressed element.
    if (check) {
      EXPECT_EQ(cellWalk.notes, NUM_CELLS + 2);
    }
    const Walked variableWalk = walk(variables, check);
    EXPECT_EQ(variableWalk.status, 0) << variableWalk.message;
    // The check's table of names takes 32 bytes a name at most, while it grows.
    EXPECT_LE(variableWalk.peakBytes, check ? MIB + 32 * NUM_VARIABLES : LISTING_BOUND);
    if (check) {
      EXPECT_EQ(variableWalk.notes, 0u);
    }
  }
  // A print keeps the one variable it reads.
  const Walked one = print(variables, "v7");
  EXPECT_EQ(one.status, 0) << one.message;
  EXPECT_LE(one.peakBytes, 64 * 1024);
}

TEST(ReaderMemory, CompressedValuesAreBoundedAfterConversionToTheClass) {
  const Bytes bomb = narrowStorageBomb();
  const Walked printed = print(bomb, "b");
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.message, "offset 128: inflated byte 48: real part takes 2147483648 bytes as "
                             "double values, more than the limit of 1073741824");
  EXPECT_LE(printed.peakBytes, MIB);
  // Handed to a value sink instead of kept, the values are refused alike, before any is taken.
  QntOptions options{};
  options.values = "b";
  options.keep = QNT_KEEP_NAMED;
  uint64_t taken = 0;
  options.valueSink = {[](void *, const QntMatrix *) -> int32_t { return 1; },
                       [](void *context, const QntMatrix *, int32_t, uint64_t, const double *,
                          size_t count) -> int32_t {
                         *static_cast<uint64_t *>(context) += count;
                         return 0;
                       },
                       &taken};
  QntFile file{};
  EXPECT_EQ(sx_QntOpenBytes(bomb.data(), bomb.size(), &file, &options), 1);
  EXPECT_STREQ(file.message, printed.message.c_str());
  EXPECT_EQ(taken, 0u);
  // Its listing inflates it all, holding none of it.
  const Walked listed = walk(bomb, false);
  EXPECT_EQ(listed.status, 0) << listed.message;
  EXPECT_LE(listed.peakBytes, MIB);
}

// The limits themselves: what a walk without records may hold for names and shapes, what a
// compressed element's records may take, and how many names the check compares.
TEST(ReaderMemory, EachLimitIsARefusalOrANote) {
  // A name of 17 MiB: listed only by a walk that keeps it.
  const Bytes longName = header(false) + doubleMatrix({1, 1}, std::string(17 * MIB, 'n'), {1});
  const Walked listed = walk(longName, false);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.message, "offset 176: the names and shapes being read take more than 16777216 "
                            "bytes");
  QntFile file{};
  ASSERT_EQ(sx_QntOpenBytes(longName.data(), longName.size(), &file, nullptr), 0) << file.message;
  EXPECT_EQ(file.matrices[0].nameLength, 17 * MIB);
  sx_QntClose(&file);

  // 2000 empty cells inflate to 96 KB and take 2000 records of their own.
  QntOptions options{};
  options.values = "*";
  options.inflateLimit = 128 * 1024;
  const Bytes cells = manyEmptyCells(2000);
  ASSERT_LT(2000 * 48, 128 * 1024);
  ASSERT_GT(2000 * sizeof(QntMatrix), 128u * 1024);
  EXPECT_EQ(sx_QntOpenBytes(cells.data(), cells.size(), &file, &options), 1);
  EXPECT_EQ(std::string(file.message).rfind("offset 128: inflated byte ", 0), 0u) << file.message;
  EXPECT_NE(std::string(file.message)
                .find(": compressed element takes more than the limit of 131072 bytes in memory"),
            std::string::npos)
      << file.message;
  options.keep = QNT_KEEP_NONE;
  EXPECT_EQ(sx_QntOpenBytes(cells.data(), cells.size(), &file, &options), 0) << file.message;
  sx_QntClose(&file);

  // One name more than the check compares: each variable an empty cell array of 48 bytes with
  // a name of 4 characters from 64.
  if (SANITIZED) GTEST_SKIP() << "2 million variables take too long under the sanitizers";
  const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  Bytes many = header(false);
  const uint64_t count = QNT_CHECKED_NAMES + 1;
  many.bytes.reserve(128 + 48 * count);
  for (uint64_t i = 0; i < count; ++i) {
    const std::string name = {symbols[i & 63], symbols[(i >> 6) & 63], symbols[(i >> 12) & 63],
                              symbols[(i >> 18) & 63]};
    many += matrix(1, {0, 0}, name, Bytes{}, false);
  }
  const Walked checked = walk(many, true);
  EXPECT_EQ(checked.status, 0) << checked.message;
  EXPECT_EQ(checked.notes, count + 1); // a note per cell array, and the one about the names
}

// Counts that claim more than the data holds: in a compressed element, and through a pipe,
// where the size of what follows is not known. Each is refused when the data run out, having
// taken memory only for what arrived.
TEST(ReaderMemory, NothingIsTakenOnAClaimAlone) {
  const Bytes start = matrixStart(6, {1 << 26, 1}, "d", false);
  const Bytes claim = Bytes::inOrder(false).put(DOUBLE, 4).put(uint64_t{1} << 29, 4);
  // The inflated data end after the tag of half a gigabyte of doubles.
  const Bytes emptyClaim =
      header(false) +
      repeatedCompressed(matrixTag(start.size() + 8 + (uint64_t{1} << 29), false) + start + claim,
                         Bytes{}, 0, false);
  const Walked printed = print(emptyClaim, "d");
  EXPECT_EQ(printed.status, 1);
  EXPECT_EQ(printed.message, "offset 128: inflated byte 56: the file ends inside an element");
  EXPECT_LE(printed.peakBytes, MIB);

  // Through a pipe: a structure of 2 x 10^7 elements with two fields, a name of 4 GB, and a
  // cell array of 8 x 10^7 cells, each with one member's bytes behind it.
  const Bytes field = doubleMatrix({1, 1}, "a", {1}, false);
  const std::vector<Bytes> piped = {
      header(false) + matrixTag(0xFFFFFFF0u, false) + matrixStart(2, {20000000, 1}, "s", false) +
          fieldNames({"a", "b"}, false) + field,
      header(false) + matrixTag(0xFFFFFFF0u, false) +
          element(UINT32, values<uint32_t>({6, 0}, false), false) +
          element(INT32, values<int32_t>({1, 1}, false), false) +
          Bytes::inOrder(false).put(INT8, 4).put(0xFFFFFF00u, 4) + Bytes().text("name"),
      header(false) + matrixTag(0xFFFFFFF0u, false) + matrixStart(1, {80000000, 1}, "c", false) +
          field + field};
  for (const Bytes &bytes : piped) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(ends[1]);
    FILE *stream = fdopen(ends[0], "rb");
    CountingAllocator counting;
    QntOptions options{};
    options.allocator = counting.allocator();
    options.values = "*";
    QntFile file{};
    EXPECT_EQ(sx_QntOpenStream(stream, &file, &options), 1);
    EXPECT_EQ(std::string(file.message).rfind("offset ", 0), 0u) << file.message;
    std::fclose(stream);
    EXPECT_LE(counting.peakBytes, MIB);
    EXPECT_EQ(counting.blocks, 0);
  }
}

// qntdump's own peak resident size, beyond that of a run on a file of one variable; with
// piped, its standard input is a pipe that the file of that name is fed through.
class QntdumpMemory : public QntdumpRun {
protected:
  uint64_t peakResidentBytes(const std::string &arguments, const std::string &piped = "") {
    const pid_t child = fork();
    if (child == 0) {
      const std::string command = "cd '" + dir + "' && " +
                                  (piped.empty() ? "exec" : "cat '" + piped + "' |") + " '" +
                                  QNTDUMP_BINARY "' " + arguments + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << arguments;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
  }
};

TEST_F(QntdumpMemory, ListingAndCheckStayWithin64MiBOfTheStart) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides the reader's";
  write("one.qnt", header(false) + doubleMatrix({1, 1}, "x", {1}, false));
  write("cells.qnt", manyEmptyCells(NUM_LISTED_CELLS));
  write("fewer-cells.qnt", manyEmptyCells(NUM_CELLS));
  write("variables.qnt", manyVariables(NUM_VARIABLES));
  write("bomb.qnt", narrowStorageBomb());
  const uint64_t start =
      std::max(peakResidentBytes("one.qnt"), peakResidentBytes("--check one.qnt"));
  // --check prints a line for every cell, so it takes fewer.
  for (const char *arguments : {"cells.qnt", "--check fewer-cells.qnt", "variables.qnt",
                                "--check variables.qnt", "bomb.qnt", "bomb.qnt b"}) {
    SCOPED_TRACE(arguments);
    const uint64_t peak = peakResidentBytes(arguments);
    EXPECT_LE(peak, start + 64 * MIB) << "peak " << peak / MIB << " MiB, start " << start / MIB;
  }
}

// A double matrix of rows x 1 named name, made straight into its bytes: value(i) at row i.
template <typename Value> Bytes tallColumn(const std::string &name, uint32_t rows, Value value) {
  Bytes out = matrixStart(6, {static_cast<int32_t>(rows), 1}, name, false);
  out.put(DOUBLE, 4).put(uint64_t{rows} * 8, 4);
  const size_t at = out.size();
  out.resize(at + size_t{rows} * 8);
  for (uint32_t i = 0; i < rows; ++i) {
    const double v = value(i);
    std::memcpy(out.data() + at + size_t{i} * 8, &v, 8);
  }
  return matrixTag(out.size(), false) + out;
}

// A plot of 10^7 rows against a time in the same file, in either order and through a pipe
// too, holds one variable and the lines' reduction, not both variables: each variable is 80 MB.
TEST_F(QntdumpMemory, APlotAgainstItsTimeHoldsOneVariable) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides the reader's";
  constexpr uint32_t ROWS = 10000000;
  { // freed before the runs, whose peak counts what a child shares of this process
    const Bytes time = tallColumn("t", ROWS, [](uint32_t i) { return 0.001 * i; });
    const Bytes signal = tallColumn("y", ROWS, [](uint32_t i) { return std::sin(1e-5 * i); });
    write("time-first.qnt", header(false) + time + signal);
    write("signal-first.qnt", header(false) + signal + time);
  }
  const uint64_t variable = uint64_t{ROWS} * 8;
  for (const char *file : {"time-first.qnt", "signal-first.qnt"}) {
    SCOPED_TRACE(file);
    const uint64_t fromFile = peakResidentBytes(std::string("--svg --time t ") + file + " y");
    const uint64_t piped = peakResidentBytes("--svg --time t /dev/stdin y", file);
    for (const uint64_t peak : {fromFile, piped})
      EXPECT_LT(peak, variable * 13 / 10) << "peak " << peak / MIB << " MiB";
  }
}

// --diff of two files of 10^7 rows that differ in every value, from files and through pipes
// (the first a named pipe, the second standard input): each file's values are 80 MB and
// neither is held, so the peak stays within 64 MiB of a run on two small files.
TEST_F(QntdumpMemory, ADiffOfTwoLargeFilesHoldsNeither) {
  if (SANITIZED) GTEST_SKIP() << "the sanitizers' own memory hides the reader's";
  constexpr uint32_t ROWS = 10000000;
  {
    write("a.qnt", header(false) + tallColumn("y", ROWS, [](uint32_t i) { return 0.5 * i; }));
    write("b.qnt", header(false) + tallColumn("y", ROWS, [](uint32_t i) { return 0.5 * i + 1; }));
  }
  write("one.qnt", header(false) + doubleMatrix({1, 1}, "y", {1}, false));
  write("two.qnt", header(false) + doubleMatrix({1, 1}, "y", {2}, false));
  const uint64_t start = peakResidentBytes("--diff one.qnt two.qnt");
  const std::string fifo = dir + "/fifo-a";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE *feeder = popen(("cat '" + dir + "/a.qnt' > '" + fifo + "'").c_str(), "r");
  ASSERT_NE(feeder, nullptr);
  const uint64_t piped = peakResidentBytes("--diff fifo-a /dev/stdin", "b.qnt");
  pclose(feeder);
  const uint64_t fromFiles = peakResidentBytes("--diff a.qnt b.qnt");
  for (const uint64_t peak : {fromFiles, piped})
    EXPECT_LE(peak, start + 64 * MIB) << "peak " << peak / MIB << " MiB, start " << start / MIB;
  const QntdumpResult r = run("--diff --count 1 a.qnt b.qnt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "y\n  10000000 of 10000000 values differ; largest absolute difference 1 at "
                   "(1,1), relative 1 at (1,1)\n  (1,1): 0 | 1\n");
}

} // namespace
