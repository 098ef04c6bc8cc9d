// The chart drawn in the pass that reads the file (qntdump --svg, with or without --time): a
// signal whose values are handed over as they are read, with its time before it or after it in
// the file, in memory, in a file (read again after the time) and through a pipe, is the chart of
// the same data held and drawn whole, byte for byte, and that chart reads back with its lines
// inside their plots. The temporary file that holds a signal read before its time from a pipe:
// its refusal when it cannot be made, and that none is left. A file cut inside the signal is the
// reader's refusal; a file that changes between the two readings of the signal is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plot/chart_reader.h"
#include "plot/svgplot.h"
#include "qntread/compressed.h"
#include "qntread/qntread.h"
#include "qntread/read_back.h"
#include "qntread/scratch_runs.h"
#include "support/file_bytes.h"

using namespace support;

namespace {

const double NaN = std::nan("");

// The chart of y against t written to a string; status and message beside it.
struct Chart {
  int32_t status = 1;
  std::string svg, message;
};

template <typename Write> Chart written(Write write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  char message[512] = "";
  Chart chart;
  chart.status = write(out, message, sizeof message);
  std::fclose(out);
  chart.svg.assign(buffer, size);
  chart.message = message;
  std::free(buffer);
  return chart;
}

// One signal y and its time t, as elements, in one byte order.
struct PassCase {
  const char *name;
  Bytes signal, time;
  bool big;
  uint32_t width, height;
};

std::vector<double> ramp(size_t n, double step, double power = 1) {
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i)
    out[i] = step * std::pow(static_cast<double>(i), power);
  return out;
}

// columns columns of rows samples: sines of different frequencies, a spike in each.
std::vector<double> sines(size_t rows, size_t columns) {
  std::vector<double> out(rows * columns);
  for (size_t c = 0; c < columns; ++c)
    for (size_t r = 0; r < rows; ++r)
      out[c * rows + r] =
          std::sin(0.003 * static_cast<double>(r * (c + 1))) + (r == 777 * (c + 1) ? 5 : 0);
  return out;
}

// Samples between gaps, so that pixel columns hold many lone samples; a stretch of infinities,
// one of lone samples far apart (one or two a pixel column), and one of plain values.
std::vector<double> gapped(size_t rows) {
  std::vector<double> out(rows);
  for (size_t r = 0; r < rows; ++r)
    out[r] = r < rows / 2        ? (r % 2 ? NaN : std::cos(0.01 * static_cast<double>(r)))
             : r < rows / 2 + 40 ? INFINITY
             : r < rows * 3 / 4  ? (r % 7 ? NaN : 0.1 * static_cast<double>(r % 5))
                                 : 0.5 * static_cast<double>(r % 13);
  return out;
}

std::vector<PassCase> passCases() {
  const auto time = [](size_t rows, bool big = false) {
    return doubleMatrix({static_cast<int32_t>(rows), 1}, "t", ramp(rows, 0.001), big);
  };
  std::vector<double> real = sines(3000, 2), imag = sines(3000, 2);
  for (double &v : imag)
    v = -0.5 * v;
  std::vector<int8_t> small(5000);
  for (size_t i = 0; i < small.size(); ++i)
    small[i] = static_cast<int8_t>(static_cast<int>(i % 255) - 127);
  std::vector<float> singles(4000);
  for (size_t i = 0; i < singles.size(); ++i)
    singles[i] = static_cast<float>(std::sin(0.002 * static_cast<double>(i)) * 1e3);
  // Gaps just before the ends of the pieces the values are handed over in (1024 values as they
  // are read, 8192 from a temporary file), inside a pixel column that goes on after them.
  std::vector<double> cutByGaps = sines(20000, 2);
  cutByGaps[1020] = cutByGaps[8190] = cutByGaps[20000 + 2040] = NaN;
  std::vector<double> equal = sines(2000, 1);
  equal.insert(equal.end(), equal.begin(), equal.end());
  equal.insert(equal.end(), equal.begin(), equal.end());
  return {
      {"two columns over many pixel columns", doubleMatrix("y", 20000, 2, sines(20000, 2)),
       time(20000), false, 800, 400},
      {"gaps at the ends of pieces", doubleMatrix("y", 20000, 2, cutByGaps), time(20000), false,
       800, 400},
      {"big-endian", doubleMatrix("y", 20000, 2, sines(20000, 2), true), time(20000, true), true,
       800, 400},
      {"compressed", compressed(doubleMatrix("y", 20000, 2, sines(20000, 2)), false),
       compressed(time(20000), false), false, 800, 400},
      {"lone samples and gaps, against an uneven time", doubleMatrix("y", 8000, 1, gapped(8000)),
       doubleMatrix({8000, 1}, "t", ramp(8000, 1e-6, 2)), false, 800, 400},
      {"complex",
       numeric(DOUBLE_FLAGS | COMPLEX, {3000, 2}, "y", DOUBLE, doubles(real), false, doubles(imag)),
       time(3000), false, 800, 400},
      {"int16 stored as int8", numeric(10, {5000, 1}, "y", INT8, values(small)), time(5000), false,
       800, 400},
      {"single", numeric(7, {4000, 1}, "y", SINGLE, values(singles)), time(4000), false, 640, 300},
      {"rows along the last of three dimensions", doubleMatrix({1, 2, 5000}, "y", sines(5000, 2)),
       time(5000), false, 800, 400},
      {"a row vector", doubleMatrix("y", 1, 5000, sines(5000, 1)), time(5000), false, 800, 400},
      {"fewer rows than pixel columns",
       doubleMatrix("y", 10, 1, {1, 2, NaN, 4, 5, 6, NaN, 8, 9, 0}), time(10), false, 800, 400},
      {"four lines on the same points", doubleMatrix("y", 2000, 4, equal), time(2000), false, 800,
       400},
      {"a wide panel", doubleMatrix("y", 30000, 3, sines(30000, 3)), time(30000), false, 10000,
       400},
      // A time of more than 2 MiB, which a regular file's pass holds in huge pages.
      {"a time of 300000 rows", doubleMatrix("y", 300000, 1, sines(300000, 1)), time(300000), false,
       800, 400},
  };
}

// The chart read back: well-formed, with panels whose lines and dots stay inside their plots.
void expectPanelsInsideTheirPlots(const std::string &svg) {
  XmlReader reader(svg);
  const Node root = reader.read();
  ASSERT_EQ(reader.error, "");
  const auto panels = root.all("panel");
  ASSERT_FALSE(panels.empty());
  for (const Node *panel : panels) {
    const PanelView view = viewOf(*panel);
    EXPECT_FALSE(view.lines.empty());
    const Box plot{view.plotLeft, view.plotTop, view.plotWidth, view.plotHeight};
    for (const auto *paths : {&view.lines, &view.markers})
      for (const std::vector<Subpath> &line : *paths)
        for (const Subpath &subpath : line)
          for (const Point &p : subpath)
            EXPECT_TRUE(plot.contains(p, 1)) << "(" << p.x << ", " << p.y << ")";
  }
}

class SvgPass : public QntdumpRun {
protected:
  // The chart of y against t from the data held whole: parsed at once, drawn by sx_QntWriteSvg.
  static Chart held(const Bytes &bytes, const PassCase &c, bool withTime = true) {
    const Parsed parsed(bytes);
    EXPECT_EQ(parsed.status, 0) << parsed.file.message;
    const QntSvgRequest request{
        "y",     QNT_WHOLE, withTime ? parsed.find("t") : nullptr, withTime ? "t" : nullptr,
        c.width, c.height};
    return written([&](FILE *out, char *message, size_t size) {
      return sx_QntWriteSvg(parsed.find("y"), &request, out, message, size);
    });
  }
  // The chart drawn in the pass over open(options, file, pass); the signal's values must have
  // gone to the pass.
  template <typename Open> static Chart inThePass(const PassCase &c, Open open) {
    QntOptions options{};
    options.values = "y";
    options.moreValues = "t";
    options.keep = QNT_KEEP_NAMED;
    QntFile file{};
    QntSvgRequest request{"y", QNT_WHOLE, nullptr, "t", c.width, c.height};
    QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
    Chart chart;
    if (open(options, file, pass) != 0) {
      ADD_FAILURE() << file.message;
      sx_QntSvgPassEnd(pass);
      return chart;
    }
    const QntMatrix *y = findPath(file, "y");
    EXPECT_TRUE(y->isStreamed);
    EXPECT_FALSE(y->hasValues);
    request.time = findPath(file, "t");
    chart = written([&](FILE *out, char *message, size_t size) {
      return sx_QntSvgPassWrite(pass, y, &request, out, message, size);
    });
    sx_QntSvgPassEnd(pass);
    sx_QntClose(&file);
    return chart;
  }
};

TEST_F(SvgPass, TheChartOfValuesHandedOverIsTheChartOfTheHeldValues) {
  for (const PassCase &c : passCases()) {
    SCOPED_TRACE(c.name);
    const Bytes timeFirst = header(c.big) + c.time + c.signal;
    const Chart reference = held(timeFirst, c);
    ASSERT_EQ(reference.status, 0) << reference.message;
    ASSERT_NE(reference.svg.find("<path class=\"line\""), std::string::npos);
    expectPanelsInsideTheirPlots(reference.svg);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    for (const Bytes &bytes : {timeFirst, header(c.big) + c.signal + c.time}) {
      const bool signalFirst = !(bytes == timeFirst);
      SCOPED_TRACE(signalFirst ? "signal first" : "time first");
      const Chart inMemory =
          inThePass(c, [&](const QntOptions &options, QntFile &file, QntSvgPass *pass) {
            (void)pass;
            return sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options);
          });
      EXPECT_EQ(inMemory.status, 0) << inMemory.message;
      EXPECT_TRUE(inMemory.svg == reference.svg) << difference(inMemory.svg, reference.svg);
      Chart piped;
      EXPECT_EQ(readThroughPipe(bytes,
                                [&](const char *path) {
                                  piped = inThePass(c, [&](const QntOptions &options, QntFile &file,
                                                           QntSvgPass *pass) {
                                    (void)pass;
                                    return sx_QntOpen(path, &file, &options);
                                  });
                                  return piped.status;
                                }),
                0)
          << piped.message;
      EXPECT_TRUE(piped.svg == reference.svg) << difference(piped.svg, reference.svg);

      write("plot.qnt", bytes);
      const Chart reread =
          inThePass(c, [&](const QntOptions &options, QntFile &file, QntSvgPass *pass) {
            return sx_QntSvgPassOpen(pass, (dir + "/plot.qnt").c_str(), &file, &options);
          });
      EXPECT_EQ(reread.status, 0) << reread.message;
      EXPECT_TRUE(reread.svg == reference.svg) << difference(reread.svg, reference.svg);
      for (const char *input : {"plot.qnt", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        const std::string arguments = "--svg --time t --size " + size + " " + input + " y";
        const QntdumpResult r =
            input[0] == '/' ? run(arguments, "out", "cat plot.qnt |") : run(arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == reference.svg) << difference(r.out, reference.svg);
      }
      // Without a time: the signal's values reduced as they are read, from a file or a pipe.
      const Chart alone = held(bytes, c, false);
      ASSERT_EQ(alone.status, 0) << alone.message;
      for (const char *input : {"plot.qnt", "/dev/stdin"}) {
        SCOPED_TRACE(std::string("without a time, ") + input);
        const std::string arguments = "--svg --size " + size + " " + input + " y";
        const QntdumpResult r =
            input[0] == '/' ? run(arguments, "out", "cat plot.qnt |") : run(arguments);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == alone.svg) << difference(r.out, alone.svg);
      }
    }
  }
}

// Without a time the values of a whole numeric matrix are handed over, not held, wherever it
// lies among other variables, and its chart is the chart of the held values; a member path, a
// structure and text are held and drawn (or refused) as before.
TEST_F(SvgPass, WithoutATimeTheSignalIsReducedAsItIsRead) {
  const Bytes signal = doubleMatrix("y", 20000, 2, sines(20000, 2));
  const Bytes other = doubleMatrix({3, 1}, "z", {1, 2, 3});
  const Bytes bytes = header(false) + other + signal + other;
  QntOptions options{};
  options.values = "y";
  options.keep = QNT_KEEP_NAMED;
  QntFile file{};
  const QntSvgRequest request{"y", QNT_WHOLE, nullptr, nullptr, 800, 400};
  QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
  ASSERT_EQ(sx_QntOpenBytes(bytes.data(), bytes.size(), &file, &options), 0) << file.message;
  const QntMatrix *y = findPath(file, "y");
  EXPECT_TRUE(y->isStreamed);
  EXPECT_FALSE(y->hasValues);
  const Chart chart = written([&](FILE *out, char *message, size_t size) {
    return sx_QntSvgPassWrite(pass, y, &request, out, message, size);
  });
  sx_QntSvgPassEnd(pass);
  sx_QntClose(&file);
  const PassCase c{"", signal, {}, false, 800, 400};
  const Chart reference = held(bytes, c, false);
  ASSERT_EQ(reference.status, 0) << reference.message;
  EXPECT_EQ(chart.status, 0) << chart.message;
  EXPECT_TRUE(chart.svg == reference.svg) << difference(chart.svg, reference.svg);
}

// A time that does not fit the signal is refused as it is for a signal held whole, the time
// before the signal or after it: the chart planned as the signal comes, or once the time has.
TEST_F(SvgPass, ATimeThatDoesNotFitIsRefusedAsForAHeldSignal) {
  const Bytes signal = doubleMatrix("y", 6, 1, {1, 2, 3, 4, 5, 6});
  struct Case {
    Bytes time;
    std::string err;
  };
  const Case cases[] = {
      {doubleMatrix({5, 1}, "t", {0, 1, 2, 3, 4}),
       "qntdump: t cannot be the time axis of y: it has 5 values, y has 6 rows\n"},
      {doubleMatrix({6, 1}, "t", {0, 1, 2, 1.5, 4, 5}),
       "qntdump: t cannot be the time axis: value 4 (1.5) is less than the one before it\n"},
      {doubleMatrix({6, 1}, "t", {0, 1, NaN, 3, 4, 5}),
       "qntdump: t cannot be the time axis: value 3 (nan) is not finite\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    for (const Bytes &bytes : {header(false) + c.time + signal, header(false) + signal + c.time}) {
      write("plot.qnt", bytes);
      const QntdumpResult r = run("--svg --time t /dev/stdin y", "out", "cat plot.qnt |");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

// The files in a folder, to see that a run leaves none there.
std::vector<std::string> filesIn(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(SvgPass, ASignalBeforeItsTimeThroughAPipeWaitsInATemporaryFileThatNoRunLeaves) {
  const Bytes signal = doubleMatrix("y", 3000, 1, sines(3000, 1));
  const Bytes time = doubleMatrix({3000, 1}, "t", ramp(3000, 0.01));
  write("signal-first.qnt", header(false) + signal + time);
  write("time-first.qnt", header(false) + time + signal);
  const std::string tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  const std::string inTmp = "TMPDIR='" + tmp + "'";
  const QntdumpResult drawn = run("--svg --time t signal-first.qnt y", "out", inTmp);
  EXPECT_EQ(drawn.status, 0) << drawn.err;
  EXPECT_EQ(drawn.out, run("--svg --time t time-first.qnt y").out);
  // Cut inside the signal, read through a pipe: the temporary file is made, and then the file
  // ends, 100 bytes into the signal's values (the header, then 56 bytes before the values).
  write("cut.qnt", cut(header(false) + signal + time, 128 + 56 + 100));
  const QntdumpResult refused = run("--svg --time t /dev/stdin y", "out", "cat cut.qnt | " + inTmp);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "qntdump: /dev/stdin: offset 284: the file ends inside an element\n");
  EXPECT_TRUE(filesIn(tmp).empty());

  // A folder that is not there: the signal through a pipe is refused, with nothing on standard
  // output. A time before the signal needs no temporary file, nor does a signal before its time
  // in a regular file, which is read again; nor does a regular file given as standard input.
  const std::string missing = "TMPDIR='" + dir + "/missing'";
  const QntdumpResult r =
      run("--svg --time t /dev/stdin y", "out", "cat signal-first.qnt | " + missing);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "qntdump: cannot hold the signal in a temporary file: No such file or directory\n");
  for (const char *input : {"time-first.qnt", "signal-first.qnt", "/dev/stdin"}) {
    SCOPED_TRACE(input);
    const QntdumpResult drawnAgain =
        run(std::string("--svg --time t ") + input + " y", "out",
            input[0] == '/' ? missing + " <signal-first.qnt" : missing);
    EXPECT_EQ(drawnAgain.status, 0) << drawnAgain.err;
    EXPECT_EQ(drawnAgain.out, drawn.out);
  }
}

// A signal before its time in a regular file is read twice: when the file changes between the
// readings (a neighbour writes over it in place), the chart is refused with nothing written, not
// drawn from values that do not fit what was planned.
TEST_F(SvgPass, AFileThatChangesBetweenTheReadingsOfTheSignalIsRefused) {
  const Bytes time = doubleMatrix({3000, 1}, "t", ramp(3000, 0.01));
  const Bytes signal = doubleMatrix("y", 3000, 2, sines(3000, 2));
  const std::string path = dir + "/plot.qnt";
  struct Change {
    const char *name;
    Bytes bytes;
    std::string message;
  };
  const Change changes[] = {
      {"another shape", header(false) + doubleMatrix("y", 2000, 3, sines(2000, 3)) + time,
       path + ": the file changed while it was read"},
      {"the signal gone", header(false) + doubleMatrix("w", 3000, 2, sines(3000, 2)) + time,
       path + ": the file changed while it was read"},
      {"cut", cut(header(false) + signal + time, 128 + 56 + 800),
       path + ": offset 128: element of " + std::to_string(signal.size() - 8) +
           " bytes runs past the end of the file (" + std::to_string(56 - 8 + 800) +
           " bytes left)"},
  };
  for (const Change &change : changes) {
    SCOPED_TRACE(change.name);
    write("plot.qnt", header(false) + signal + time);
    QntOptions options{};
    options.values = "y";
    options.moreValues = "t";
    options.keep = QNT_KEEP_NAMED;
    QntFile file{};
    QntSvgRequest request{"y", QNT_WHOLE, nullptr, "t", 800, 400};
    QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
    ASSERT_EQ(sx_QntSvgPassOpen(pass, path.c_str(), &file, &options), 0) << file.message;
    // Written over in place, as the pass holds the file open: the same file, other bytes.
    FILE *over = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(over, nullptr);
    ASSERT_EQ(std::fwrite(change.bytes.data(), 1, change.bytes.size(), over), change.bytes.size());
    ASSERT_EQ(ftruncate(fileno(over), off_t(change.bytes.size())), 0);
    std::fclose(over);
    request.time = findPath(file, "t");
    const Chart chart = written([&](FILE *out, char *message, size_t size) {
      return sx_QntSvgPassWrite(pass, findPath(file, "y"), &request, out, message, size);
    });
    EXPECT_EQ(chart.status, 1);
    EXPECT_EQ(chart.svg, "");
    EXPECT_EQ(chart.message, change.message);
    sx_QntSvgPassEnd(pass);
    sx_QntClose(&file);
  }
}

// A file that ends inside the signal while its values are handed over is the reader's refusal,
// and nothing is written: through a pipe the end shows where the bytes stop; in a file, at the
// signal's tag, which claims more than is left.
TEST_F(SvgPass, AFileCutInsideTheSignalIsTheReadersRefusal) {
  const Bytes signal = doubleMatrix("y", 4000, 2, sines(4000, 2));
  const Bytes time = doubleMatrix({4000, 1}, "t", ramp(4000, 0.5));
  // The header, the time (56 bytes before its values, 32000 of them), then the signal's start.
  const size_t signalAt = 128 + 56 + 32000;
  ASSERT_EQ(time.size(), 56u + 32000);
  const size_t cutAt = signalAt + 56 + 8 * 5000;
  write("cut.qnt", cut(header(false) + time + signal, cutAt));
  const QntdumpResult piped = run("--svg --time t /dev/stdin y", "out", "cat cut.qnt |");
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err, "qntdump: /dev/stdin: offset " + std::to_string(cutAt) +
                           ": the file ends inside an element\n");
  const QntdumpResult fromFile = run("--svg --time t cut.qnt y");
  EXPECT_EQ(fromFile.status, 1);
  EXPECT_EQ(fromFile.out, "");
  EXPECT_EQ(fromFile.err, "qntdump: cut.qnt: offset " + std::to_string(signalAt) + ": element of " +
                              std::to_string(signal.size() - 8) +
                              " bytes runs past the end of the file (" +
                              std::to_string(cutAt - signalAt - 8) + " bytes left)\n");
}

} // namespace
