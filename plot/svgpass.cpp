// A chart drawn in the pass that reads the file: the value sink that takes the signal's values as
// they are read, into the lines' reduction when there is no time axis or it is held already;
// else, from a regular file, passed over and read again once the time has come, and from a
// stream read once, into an unnamed temporary file read back then; the reader's blocks, a held
// time in huge pages; and the chart drawn from them.
// No exception leaves the entry points or the sink.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "plot/private/svgchart.h"
#include "plot/private/svgpanel.h"
#include "plot/svgplot.h"

namespace qntsvg {
namespace {

constexpr char OUT_OF_MEMORY[] = "out of memory while drawing the chart";
constexpr char NO_TEMPORARY[] = "cannot hold the signal in a temporary file: ";

// The chart of a numeric matrix whose values are handed over: the records of the variable and
// of its time are copies, since the reader's table of records may move while it is read.
class PushedChart {
public:
  PushedChart(const QntMatrix &variable, const QntSvgRequest &request)
      : variable(variable), time(request.time ? *request.time : QntMatrix{}),
        request(request), plan{&this->request, nullptr, 0, {}, {}, 0, 0, 0, true} {
    if (request.time) this->request.time = &time;
  }
  PushedChart(const PushedChart &) = delete;
  PushedChart &operator=(const PushedChart &) = delete;

  // 0, or the refusal with its reason, as sx_QntWriteSvg would refuse the variable.
  int32_t begin(char *message, size_t messageSize) {
    plan.message = message;
    plan.messageSize = messageSize;
    if (planRequest(plan, &variable) != 0) return 1;
    lines = std::make_unique<PushedLines>(plan, plan.panels[0]);
    return 0;
  }
  void take(int32_t part, uint64_t first, const double *values, size_t count) {
    lines->take(part == QNT_PART_IMAGINARY, first, values, count);
  }
  int32_t write(FILE *out, char *message, size_t messageSize) {
    plan.message = message;
    plan.messageSize = messageSize;
    ReducedLines reduced = lines->finish();
    return writePlanned(plan, out, &reduced);
  }

private:
  QntMatrix variable, time;
  QntSvgRequest request;
  Plan plan;
  std::unique_ptr<PushedLines> lines;
};

// Whether the reduction of variable's lines takes no more than a panel's budget or its values.
bool pushPays(const QntMatrix &variable, const QntSvgRequest &request) {
  const uint64_t lines = countLines(&variable);
  if (lines == 0 || lines > QNT_SVG_MAX_LINES || !panelWidthFits(request.panelWidth))
    return false; // refused, or nothing to hold: as usual
  const uint64_t columns = plotColumnsOf(request.panelWidth);
  const uint64_t reduction = lines * columns * sizeof(ColumnReduction);
  const uint64_t values =
      variable.numElements * variable.elementSize * (variable.isComplex ? 2 : 1);
  return reduction <= std::max<uint64_t>(REDUCTION_BUDGET, values);
}

bool writeAll(int fd, const void *bytes, size_t size) {
  const auto *at = static_cast<const uint8_t *>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(fd, at, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    at += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool readAll(int fd, void *bytes, size_t size) {
  auto *at = static_cast<uint8_t *>(bytes);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO; // shorter than what was written
      return false;
    }
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// The reader's blocks from the C library, where the caller gives no allocator of its own; a new
// block of 2 MiB or more (a time the file's size vouches for, taken whole) is also advised to the
// kernel for huge pages. A held time is read into fresh memory, where 4 KiB pages take a fault
// each: 19532 of them for 10^7 doubles, which took four times as long as reading the bytes. A
// block that grows (a pipe's, an inflated element's) is left alone: moved in steps that are not
// aligned to huge pages, it was measured to hold 134 MiB for 80 MB. The advice changes no
// contents, so its refusal is ignored.
constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;

void *reallocateAdvised(void *, void *block, size_t size) {
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void *result = std::realloc(block, size);
#ifdef MADV_HUGEPAGE
  if (result && size >= HUGE_PAGE && !block) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(result);
    const uintptr_t start = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (at + size) & ~(HUGE_PAGE - 1);
    if (start < end) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return result;
}

} // namespace
} // namespace qntsvg

using namespace qntsvg;

struct QntSvgPass {
  QntSvgRequest request;
  QntFile *file;
  std::unique_ptr<PushedChart> chart; // no time, or the time came first
  int spill = -1;                     // the signal came first, through a stream read once
  // A regular file opened by sx_QntSvgPassOpen: a signal before its time is passed over and
  // read again from it once the time is held.
  FILE *stream = nullptr;
  std::string path;
  QntOptions options{};
  bool passedOver = false;
  const QntMatrix *first =
      nullptr; // the signal's record from the first walk, while it is read again
  bool readAgain = false;
  char fault[QNT_MESSAGE_SIZE] = "";

  void failed(const char *reason, int error) {
    std::snprintf(fault, sizeof fault, "%s%s", reason, error ? std::strerror(error) : "");
  }
  // The time, when its variable has been read already.
  const QntMatrix *heldTime() const {
    const QntMatrix *time = nullptr;
    uint64_t element = QNT_WHOLE;
    char message[QNT_MESSAGE_SIZE];
    if (sx_QntFindPath(file, request.timeName, &time, &element, message, sizeof message) != 0 ||
        element != QNT_WHOLE)
      return nullptr;
    return time;
  }
  int32_t wants(const QntMatrix &variable) {
    if (first) return wantsAgain(variable);
    if (!pushPays(variable, request)) return 0;
    const QntMatrix *time = request.timeName ? heldTime() : nullptr;
    if (!request.timeName || time) {
      QntSvgRequest withTime = request;
      withTime.time = time;
      chart = std::make_unique<PushedChart>(variable, withTime);
      char message[QNT_MESSAGE_SIZE];
      if (chart->begin(message, sizeof message) == 0) return 1;
      chart.reset(); // kept, to be refused as a held variable is, after the whole file is read
      return 0;
    }
    if (stream) {
      passedOver = true;
      return QNT_SINK_PASS_OVER;
    }
    spill = sx_QntOpenTemporary();
    if (spill < 0) {
      failed(NO_TEMPORARY, errno);
      return -1;
    }
    return 1;
  }
  // The signal met again: the one the first walk passed over, unless the file has changed.
  int32_t wantsAgain(const QntMatrix &variable) {
    const bool same = variable.arrayClass == first->arrayClass &&
                      variable.isComplex == first->isComplex &&
                      variable.isLogical == first->isLogical && variable.nDims == first->nDims &&
                      variable.numElements == first->numElements &&
                      std::equal(variable.dims, variable.dims + variable.nDims, first->dims);
    if (!same) {
      std::snprintf(fault, sizeof fault, "%s: the file changed while it was read", path.c_str());
      return -1;
    }
    readAgain = true;
    return 1;
  }
  int32_t take(int32_t part, uint64_t first, const double *values, size_t count) {
    if (chart) {
      chart->take(part, first, values, count);
      return 0;
    }
    if (writeAll(spill, values, count * sizeof(double))) return 0;
    failed(NO_TEMPORARY, errno);
    return 1;
  }
  // The values read back from the temporary file into a chart planned now that time is held.
  int32_t drawSpilled(const QntMatrix &variable, const QntSvgRequest &withTime, FILE *out,
                      char *message, size_t messageSize) {
    chart = std::make_unique<PushedChart>(variable, withTime);
    if (chart->begin(message, messageSize) != 0) return 1;
    if (lseek(spill, 0, SEEK_SET) != 0) return readBackFailed(message, messageSize);
    constexpr size_t PER_READ = 8192;
    auto buffer = std::make_unique<double[]>(PER_READ);
    for (int32_t part : {QNT_PART_REAL, QNT_PART_IMAGINARY}) {
      if (part == QNT_PART_IMAGINARY && !variable.isComplex) break;
      for (uint64_t done = 0; done < variable.numElements;) {
        const size_t step =
            static_cast<size_t>(std::min<uint64_t>(PER_READ, variable.numElements - done));
        if (!readAll(spill, buffer.get(), step * sizeof(double)))
          return readBackFailed(message, messageSize);
        chart->take(part, done, buffer.get(), step);
        done += step;
      }
    }
    return chart->write(out, message, messageSize);
  }
  // The signal read again from the file, from its start, into a chart planned now that time is
  // held; every other variable is passed over as the first walk passed it.
  int32_t drawReadAgain(const QntMatrix &variable, const QntSvgRequest &withTime, FILE *out,
                        char *message, size_t messageSize) {
    chart = std::make_unique<PushedChart>(variable, withTime);
    if (chart->begin(message, messageSize) != 0) return 1;
    if (fseeko(stream, 0, SEEK_SET) != 0) {
      std::snprintf(message, messageSize, "%s: cannot read: %s", path.c_str(),
                    std::strerror(errno));
      return 1;
    }
    QntOptions again = options;
    again.moreValues = nullptr;
    again.keep = QNT_KEEP_NAMED;
    again.note = nullptr;
    again.visit = nullptr;
    first = &variable;
    QntFile second;
    const int32_t status = sx_QntOpenStream(stream, &second, &again);
    first = nullptr;
    if (status != 0) {
      if (fault[0])
        std::snprintf(message, messageSize, "%s", fault);
      else
        std::snprintf(message, messageSize, "%s: %s", path.c_str(), second.message);
      return 1;
    }
    sx_QntClose(&second);
    if (!readAgain) {
      std::snprintf(message, messageSize, "%s: the file changed while it was read", path.c_str());
      return 1;
    }
    return chart->write(out, message, messageSize);
  }
  int32_t readBackFailed(char *message, size_t messageSize) {
    std::snprintf(message, messageSize, "%s%s", NO_TEMPORARY, std::strerror(errno));
    return 1;
  }
};

namespace {

int32_t sinkWants(void *context, const QntMatrix *matrix) {
  auto &pass = *static_cast<QntSvgPass *>(context);
  try {
    return pass.wants(*matrix);
  } catch (...) {
    pass.failed(OUT_OF_MEMORY, 0);
    return -1;
  }
}

int32_t sinkTake(void *context, const QntMatrix *, int32_t part, uint64_t first,
                 const double *values, size_t count) {
  auto &pass = *static_cast<QntSvgPass *>(context);
  try {
    return pass.take(part, first, values, count);
  } catch (...) {
    pass.failed(OUT_OF_MEMORY, 0);
    return 1;
  }
}

} // namespace

QntSvgPass *sx_QntSvgPassStart(const QntSvgRequest *request, QntFile *file, QntOptions *options) {
  QntSvgPass *pass;
  try { // a plain new: a replaced operator new sees it, as it sees every other block here
    pass = new QntSvgPass{};
  } catch (...) {
    return nullptr;
  }
  pass->request = *request;
  pass->file = file;
  options->valueSink = QntValueSink{sinkWants, sinkTake, pass};
  if (!options->allocator.reallocate) options->allocator = QntAllocator{reallocateAdvised, nullptr};
  return pass;
}

int32_t sx_QntSvgPassOpen(QntSvgPass *pass, const char *path, QntFile *file,
                          const QntOptions *options) {
  std::memset(file, 0, sizeof *file);
  file->allocator = options->allocator;
  FILE *stream = std::fopen(path, "rb");
  if (!stream) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot open: %s", std::strerror(errno));
    return 1;
  }
  struct stat status;
  bool regular = fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
  if (regular) {
    try {
      pass->path = path;
      pass->options = *options;
      pass->stream = stream;
    } catch (...) {
      regular = false; // the signal waits in a temporary file instead
    }
  }
  const int32_t read = sx_QntOpenStream(stream, file, options);
  if (!regular) std::fclose(stream);
  return read;
}

const char *sx_QntSvgPassFault(const QntSvgPass *pass) {
  return pass->fault[0] ? pass->fault : nullptr;
}

int32_t sx_QntSvgPassWrite(QntSvgPass *pass, const QntMatrix *variable,
                           const QntSvgRequest *request, FILE *out, char *message,
                           size_t messageSize) {
  if (!variable->isStreamed || (!pass->chart && pass->spill < 0 && !pass->passedOver))
    return sx_QntWriteSvg(variable, request, out, message, messageSize);
  try {
    if (pass->spill >= 0) return pass->drawSpilled(*variable, *request, out, message, messageSize);
    if (pass->passedOver) {
      pass->passedOver = false; // read again once; a second write finds no values
      return pass->drawReadAgain(*variable, *request, out, message, messageSize);
    }
    // The reduction is drawn once; a second write finds no values, as for a held record.
    const std::unique_ptr<PushedChart> chart = std::move(pass->chart);
    return chart->write(out, message, messageSize);
  } catch (...) {
    std::snprintf(message, messageSize, "%s", OUT_OF_MEMORY);
    return 1;
  }
}

void sx_QntSvgPassEnd(QntSvgPass *pass) {
  if (!pass) return;
  if (pass->spill >= 0) close(pass->spill);
  if (pass->stream) std::fclose(pass->stream);
  delete pass;
}
