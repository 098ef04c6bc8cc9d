// The SVG chart when memory runs out: every allocation the chart makes is failed in turn, and
// each failure is the chart's refusal with its reason, no exception, nothing left allocated, and
// what was written by then the start of the full chart, which reads back well-formed. An executable
// of its own, since it replaces the global operator new, which then fails on demand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "plot/chart_reader.h"
#include "plot/svgplot.h"
#include "qntread/qntread.h"
#include "qntread/read_back.h"
#include "support/file_bytes.h"

namespace {

// The allocations counted while armed; the one numbered failAt (from 0) fails.
struct AllocationControl {
  bool armed = false;
  uint64_t attempts = 0;
  uint64_t failAt = UINT64_MAX;
  int64_t live = 0; // blocks from operator new not yet deleted
};
AllocationControl control;

} // namespace

void *operator new(std::size_t size) {
  if (control.armed && control.attempts++ == control.failAt) throw std::bad_alloc();
  void *block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  ++control.live;
  return block;
}
// The blocks come from malloc above, whatever the compiler takes a delete's block to be.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *block) noexcept {
  if (block == nullptr) return;
  --control.live;
  std::free(block);
}
void operator delete(void *block, std::size_t) noexcept {
  operator delete(block);
}

using namespace support;

namespace {

const double NaN = std::nan("");

struct Drawn {
  int32_t status;
  std::string svg, message;
  uint64_t attempts; // allocations tried while drawing
  int64_t leftLive;  // blocks the call left allocated
};

// What draw(out, message, messageSize) writes, and its status, with the allocation numbered
// failAt failing (UINT64_MAX: none).
template <typename Draw> Drawn failingWhile(uint64_t failAt, Draw draw) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  char message[256] = "";
  const int64_t liveBefore = control.live;
  control = AllocationControl{true, 0, failAt, control.live};
  const int32_t status = draw(out, message, sizeof message);
  const uint64_t attempts = control.attempts;
  control.armed = false;
  const int64_t leftLive = control.live - liveBefore;
  std::fclose(out);
  Drawn drawn{status, std::string(buffer, size), message, attempts, leftLive};
  std::free(buffer);
  return drawn;
}

Drawn drawFailing(const QntMatrix *variable, const QntSvgRequest &request, uint64_t failAt) {
  return failingWhile(failAt, [&](FILE *out, char *message, size_t size) {
    return sx_QntWriteSvg(variable, &request, out, message, size);
  });
}

// The chart drawn by draw(failAt) with no allocation failing, and then with each of its
// allocations failing in turn: each failure the chart's refusal with its reason, right away,
// nothing left allocated, and what was written by then the start of the whole chart.
template <typename Draw> Drawn expectEachFailureARefusal(Draw draw) {
  const Drawn whole = draw(UINT64_MAX);
  EXPECT_EQ(whole.status, 0) << whole.message;
  EXPECT_GT(whole.attempts, 0u);
  EXPECT_EQ(whole.leftLive, 0);
  // The whole chart reads back: well-formed, with its panels.
  XmlReader reader(whole.svg);
  EXPECT_FALSE(reader.read().all("panel").empty());
  EXPECT_EQ(reader.error, "");
  for (uint64_t failAt = 0; failAt < whole.attempts && whole.status == 0; ++failAt) {
    const Drawn failed = draw(failAt);
    EXPECT_EQ(failed.status, 1) << "allocation " << failAt << " of " << whole.attempts;
    EXPECT_EQ(failed.message, "out of memory while drawing the chart");
    EXPECT_EQ(failed.attempts, failAt + 1) << "the chart goes on after a failed allocation";
    EXPECT_EQ(failed.leftLive, 0) << "allocation " << failAt << " leaves blocks live";
    EXPECT_EQ(whole.svg.compare(0, failed.svg.size(), failed.svg), 0)
        << "allocation " << failAt << ": what was written is not the chart's start";
  }
  return whole;
}

// Rows of alternate samples and gaps, so that every sample is lone and a pixel column holds
// several of them; and a structure log of two signals against its time.
std::vector<double> alternating(size_t rows) {
  std::vector<double> v(rows, NaN);
  for (size_t k = 0; k < rows; k += 2)
    v[k] = std::sin(0.01 * double(k));
  return v;
}

Bytes structureLog() {
  const std::vector<std::string> names = {"values", "label"};
  const Bytes signals =
      structure({1, 2}, "signals", names,
                {doubleMatrix({4, 2}, "values", {1, 2, 3, 4, 5, NaN, 7, 8}, false),
                 textMatrix("label", "position", false),
                 doubleMatrix({4, 1}, "values", {0, -1, NaN, -3}, false),
                 textMatrix("label", "speed", false)},
                false);
  return structure({1, 1}, "log", {"time", "signals", "blockName"},
                   {doubleMatrix({4, 1}, "time", {0, 0.5, 1, 1.5}, false), signals,
                    textMatrix("blockName", "Model/Out", false)},
                   false);
}

TEST(SvgChartMemory, EveryFailedAllocationIsARefusalWithItsReason) {
  // A 5 x 3 sparse matrix: nonzeros (1,1) = 2, (4,1) = -1, (2,3) = 5.
  const Bytes sparseMatrix =
      sparse(0, 5, 3, "sparse", {0, 3, 1}, {0, 2, 2, 3}, DOUBLE, doubles({2, -1, 5}));
  // 12 lines over the 9896 pixel columns of a 10000-wide panel: their reductions pass the 16 MiB
  // a panel holds (176 bytes a column and line, with 64-bit rows), so each is reduced twice.
  std::vector<double> wide;
  for (int k = 0; k < 3 * 12; ++k)
    wide.push_back(k % 7);
  const Parsed parsed(header(false) + doubleMatrix("lone", 4000, 2, alternating(8000), false) +
                      structureLog() + sparseMatrix + doubleMatrix("wide", 3, 12, wide, false));
  ASSERT_EQ(parsed.status, 0) << parsed.file.message;
  struct Case {
    const char *path;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"lone", 800, 400}, {"log", 640, 300}, {"sparse", 800, 400}, {"wide", 10000, 120}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const QntMatrix *variable = parsed.find(c.path);
    ASSERT_NE(variable, nullptr);
    const QntSvgRequest request{c.path, QNT_WHOLE, nullptr, nullptr, c.width, c.height};
    const Drawn whole = expectEachFailureARefusal(
        [&](uint64_t failAt) { return drawFailing(variable, request, failAt); });
    // Nothing of a failed chart stays behind: the next one is drawn as before.
    EXPECT_EQ(drawFailing(variable, request, UINT64_MAX).svg, whole.svg);
  }
}

// The chart of y against t drawn in the pass that reads bytes (the values of y handed over as
// they are read), with the allocation numbered failAt failing.
Drawn passFailing(const Bytes &bytes, uint64_t failAt) {
  return failingWhile(failAt, [&](FILE *out, char *message, size_t size) {
    QntOptions options{};
    options.values = "y";
    options.moreValues = "t";
    options.keep = QNT_KEEP_NAMED;
    QntFile file{};
    QntSvgRequest request{"y", QNT_WHOLE, nullptr, "t", 800, 400};
    int32_t status = 1;
    QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
    if (!pass) {
      std::snprintf(message, size, "out of memory while drawing the chart");
    } else if (sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options) != 0) {
      const char *fault = sx_QntSvgPassFault(pass);
      std::snprintf(message, size, "%s", fault ? fault : file.message);
    } else {
      const QntMatrix *y = findPath(file, "y");
      EXPECT_TRUE(y->isStreamed);
      request.time = findPath(file, "t");
      status = sx_QntSvgPassWrite(pass, y, &request, out, message, size);
      sx_QntClose(&file);
    }
    sx_QntSvgPassEnd(pass);
    return status;
  });
}

TEST(SvgChartMemory, EveryFailedAllocationOfAChartDrawnInThePassIsARefusal) {
  // Pixel columns with many lone samples, which the pass keeps, and a line without gaps.
  std::vector<double> values = alternating(8000);
  for (int k = 0; k < 8000; ++k)
    values.push_back(std::cos(0.001 * k));
  std::vector<double> time(8000);
  for (size_t k = 0; k < time.size(); ++k)
    time[k] = 0.5 * double(k);
  const Bytes y = doubleMatrix("y", 8000, 2, values, false);
  const Bytes t = doubleMatrix({8000, 1}, "t", time, false);
  struct Order {
    const char *name;
    Bytes bytes;
  };
  for (const Order &order :
       {Order{"time first", header(false) + t + y}, Order{"signal first", header(false) + y + t}}) {
    SCOPED_TRACE(order.name);
    expectEachFailureARefusal([&](uint64_t failAt) { return passFailing(order.bytes, failAt); });
  }
}

TEST(SvgChartMemory, ParsingTheSizeAllocatesNothing) {
  // No allocation, so no failed one can reach out of it.
  const char *const texts[] = {"800x400", "200x120", "10000x10000", "199x400", "800x", "x", ""};
  for (const char *text : texts) {
    uint32_t width = 0, height = 0;
    control = AllocationControl{true, 0, UINT64_MAX, control.live};
    sx_QntParseSvgSize(text, &width, &height);
    control.armed = false;
    EXPECT_EQ(control.attempts, 0u) << text;
  }
}

} // namespace
