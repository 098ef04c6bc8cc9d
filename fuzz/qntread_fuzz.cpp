// libFuzzer entry for the array-file reader and its chart: any bytes must be read or refused
// cleanly, in the listing (of records and streamed), one-value (its values kept or handed to a
// value sink), every-value and strict modes, from memory or through a stream (a pipe's, without a
// size, or a regular file's); a read file must list, print and resolve paths without reading
// outside what it holds; a chart of what it holds must be drawn or refused, from held values
// or in the pass that reads the file; and the diff of the bytes with themselves must find
// nothing, and with a copy one byte changed must not call "equal" two files whose values differ.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "plot/svgplot.h"
#include "qntdump/qntdiff.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

namespace {

FILE *sink() {
  static FILE *devNull = std::fopen("/dev/null", "w");
  return devNull;
}

// Output that refuses every write (a full disk), for the chart's failed output; null where the
// system has no such device.
FILE *fullSink() {
  static FILE *devFull = std::fopen("/dev/full", "w");
  if (devFull) std::clearerr(devFull);
  return devFull;
}

// Every matrix of a tree: its values read end to end, its members visited.
void touch(const QntMatrix *matrix, uint32_t depth) {
  if (depth > QNT_MAX_DEPTH + 1) __builtin_trap();
  if (matrix->numElements > 0) {
    sx_QntGetDouble(matrix, 0, matrix->numElements - 1);
    sx_QntGetBits(matrix, matrix->isComplex, 0);
  }
  for (uint32_t field = 0; field < matrix->numFields; ++field)
    sx_QntFindField(matrix, sx_QntFieldName(matrix, field));
  for (uint64_t element = 0; element < matrix->numElements && matrix->numFields; ++element)
    for (uint32_t field = 0; field < matrix->numFields; ++field)
      touch(sx_QntFieldValue(matrix, element, field), depth + 1);
  for (uint64_t k = 0; matrix->cells && k < matrix->numElements; ++k)
    touch(sx_QntCell(matrix, k), depth + 1);
}

void ignoreNote(void *, const char *) {}

// A value sink that takes every numeric variable it is offered, or none, and checks what comes.
int32_t wantsAll(void *context, const QntMatrix *) {
  return *static_cast<const int32_t *>(context);
}
int32_t takeValues(void *, const QntMatrix *matrix, int32_t part, uint64_t first, const double *,
                   size_t count) {
  if ((part != QNT_PART_REAL && !(part == QNT_PART_IMAGINARY && matrix->isComplex)) || count == 0 ||
      first > matrix->numElements || count > matrix->numElements - first)
    __builtin_trap();
  return 0;
}

// The ways an input is taken, drawn from the header's text (which the reader only shows) and the
// size: a mutation of either sends an input another way, and an input keeps its way between runs.
class Choices {
public:
  Choices(const uint8_t *data, size_t size) : state(0xcbf29ce484222325u ^ size) {
    for (size_t i = 0; i < size && i < 116; ++i)
      state = (state ^ data[i]) * 0x100000001b3u; // FNV-1a
  }
  // One of 0 ... n - 1 (n > 0), the next of a linear congruential sequence from the hash.
  uint64_t pick(uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 32) % n;
  }

private:
  uint64_t state;
};

// The bytes in an anonymous regular file, after lead other bytes, its stream standing at them.
FILE *regularFile(const uint8_t *data, size_t size, size_t lead) {
  const int fd = memfd_create("qntread_fuzz", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  const uint8_t before[8] = {0x51, 0x55, 0x45, 0x4e, 0x54, 0x4f, 0x20, 0x35};
  FILE *stream = nullptr;
  if (lead <= sizeof before && write(fd, before, lead) == static_cast<ssize_t>(lead) &&
      write(fd, data, size) == static_cast<ssize_t>(size))
    stream = fdopen(fd, "rb");
  if (!stream) {
    close(fd);
    return nullptr;
  }
  if (std::fseek(stream, static_cast<long>(lead), SEEK_SET) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// The bytes in a pipe whose writing end is closed, or null where they do not fit in its buffer.
FILE *pipeOf(const uint8_t *data, size_t size) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return nullptr;
  const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
  const bool filled = capacity >= 0 && size <= static_cast<size_t>(capacity) &&
                      write(ends[1], data, size) == static_cast<ssize_t>(size);
  close(ends[1]);
  FILE *stream = filled ? fdopen(ends[0], "rb") : nullptr;
  if (!stream) close(ends[0]);
  return stream;
}

// Opens the bytes the way choices picks: from memory; through a pipe, or a stream that has no
// descriptor at all, both read front to back without a size; or through the stream of a regular
// file, standing at their start or a few bytes into it.
int32_t openBy(Choices &choices, const uint8_t *data, size_t size, QntFile *file,
               const QntOptions *options) {
  FILE *stream = nullptr;
  const uint64_t route = choices.pick(4);
  if (route == 1)
    stream = pipeOf(data, size);
  else if (route == 2 && size > 0) // a buffer of no bytes is refused by some C libraries
    stream = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  else if (route == 3)
    stream = regularFile(data, size, choices.pick(2) * 5);
  if (!stream) return sx_QntOpenBytes(data, size, file, options);
  const int32_t status = sx_QntOpenStream(stream, file, options);
  std::fclose(stream);
  return status;
}

// What a chart is asked to draw, so that no input takes long: every line is reduced over every
// pixel column of its panel whatever its rows, and a compressed element of a few bytes can hold
// thousands of small signals of many columns each.
constexpr uint64_t MAX_PANELS = 64, MAX_LINES = 1024;

// The lines of a panel of values, as the chart counts them (no more than it draws), at least 1.
uint64_t linesOf(const QntMatrix *values) {
  if (!values) return 1;
  uint64_t lines = 1;
  if (values->numElements > 0 && values->nDims == 2 && values->dims[0] > 1)
    lines = values->dims[1];
  else if (values->numElements > 0 && values->nDims > 2)
    lines = values->numElements / values->dims[values->nDims - 1];
  if (values->isComplex) lines *= 2;
  return lines < 1 ? 1 : lines > QNT_SVG_MAX_LINES ? QNT_SVG_MAX_LINES : lines;
}

// Whether a chart of matrix (its element, or all) stays within the bounds above: a matrix is one
// panel, a structure log one per signal.
bool withinBounds(const QntMatrix *matrix, uint64_t element) {
  if (matrix->arrayClass != QNT_CLASS_STRUCT) return true;
  const int32_t signalsField = sx_QntFindField(matrix, "signals");
  const int32_t valuesField = sx_QntFindField(matrix, "values");
  const uint64_t first = element == QNT_WHOLE ? 0 : element;
  const uint64_t last = element == QNT_WHOLE ? matrix->numElements : element + 1;
  uint64_t panels = 0, lines = 0;
  for (uint64_t e = first; e < last && e < matrix->numElements; ++e) {
    const QntMatrix *signals =
        signalsField < 0 ? nullptr
                         : sx_QntFieldValue(matrix, e, static_cast<uint32_t>(signalsField));
    if (signals && signals->arrayClass == QNT_CLASS_STRUCT) {
      const int32_t inner = sx_QntFindField(signals, "values");
      for (uint64_t s = 0; inner >= 0 && s < signals->numElements; ++s) {
        ++panels;
        lines += linesOf(sx_QntFieldValue(signals, s, static_cast<uint32_t>(inner)));
        if (panels > MAX_PANELS || lines > MAX_LINES) return false;
      }
    } else if (valuesField >= 0) {
      lines += linesOf(sx_QntFieldValue(matrix, e, static_cast<uint32_t>(valuesField)));
    }
    if (++panels > MAX_PANELS || lines > MAX_LINES) return false; // an element counts at least one
  }
  return true;
}

// The largest panel asked for: its plot area's pixel columns bound the work of every line.
constexpr uint32_t MAX_WIDTH = 600, MAX_HEIGHT = 400;

// A panel size within the limits and no larger than the above: one of a few, or the "WxH" that
// the input's header text ends with where it gives one (the text --size takes); now and then one
// just outside the limits, which is refused.
void pickSize(Choices &choices, const uint8_t *data, size_t size, QntSvgRequest &request) {
  request.panelWidth = QNT_SVG_MIN_WIDTH + static_cast<uint32_t>(choices.pick(5)) * 50;
  request.panelHeight = QNT_SVG_MIN_HEIGHT + static_cast<uint32_t>(choices.pick(4)) * 40;
  if (size >= 116) {
    char text[13] = {};
    std::memcpy(text, data + 104, 12);
    if (char *space = std::strchr(text, ' ')) *space = '\0';
    uint32_t width = 0, height = 0;
    if (sx_QntParseSvgSize(text, &width, &height) == 0) {
      if (width < QNT_SVG_MIN_WIDTH || width > QNT_SVG_MAX_SIZE || height < QNT_SVG_MIN_HEIGHT ||
          height > QNT_SVG_MAX_SIZE)
        __builtin_trap();
      if (width <= MAX_WIDTH && height <= MAX_HEIGHT) {
        request.panelWidth = width;
        request.panelHeight = height;
      }
    }
  }
  if (choices.pick(16) == 0) request.panelWidth = QNT_SVG_MIN_WIDTH - 1;
}

// Where a chart goes: nowhere, mostly, or into a device that refuses it.
FILE *pickOutput(Choices &choices) {
  FILE *full = choices.pick(8) == 0 ? fullSink() : nullptr;
  return full ? full : sink();
}

// A chart of one variable of an open file, or of one element of it, against another variable
// or its own time; the variables' names come from the file.
void drawHeld(const QntFile &file, const uint8_t *data, size_t size, Choices &choices) {
  const QntMatrix *variable = file.matrices + choices.pick(file.numVariables);
  QntSvgRequest request{variable->name, QNT_WHOLE, nullptr, nullptr, 0, 0};
  if (choices.pick(2) == 0) {
    request.time = file.matrices + choices.pick(file.numVariables);
    request.timeName = request.time->name;
  }
  pickSize(choices, data, size, request);
  if (variable->arrayClass == QNT_CLASS_STRUCT && variable->numElements > 0 &&
      (choices.pick(4) == 0 || !withinBounds(variable, QNT_WHOLE)))
    request.element = choices.pick(variable->numElements);
  if (!withinBounds(variable, request.element)) return;
  char message[2 * QNT_MESSAGE_SIZE] = "";
  if (sx_QntWriteSvg(variable, &request, pickOutput(choices), message, sizeof message) != 0 &&
      message[0] == '\0')
    __builtin_trap(); // a refusal always says why
}

// The chart of name against time drawn in the pass that reads the file (qntdump --svg --time),
// the values of name reduced as they come when time comes first, else held in a temporary file
// until it has come.
void drawInThePass(const uint8_t *data, size_t size, const char *name, const char *timeName,
                   Choices &choices) {
  QntSvgRequest request{name, QNT_WHOLE, nullptr, timeName, 0, 0};
  pickSize(choices, data, size, request);
  QntOptions options{};
  options.values = name;
  options.moreValues = timeName;
  options.keep = QNT_KEEP_NAMED;
  options.inflateLimit = 1 << 20;
  QntFile file;
  QntSvgPass *pass = sx_QntSvgPassStart(&request, &file, &options);
  if (!pass) return;
  if (openBy(choices, data, size, &file, &options) == 0) {
    const QntMatrix *variable = nullptr, *time = nullptr;
    uint64_t element = QNT_WHOLE, timeElement = QNT_WHOLE;
    char message[2 * QNT_MESSAGE_SIZE];
    if (sx_QntFindPath(&file, name, &variable, &element, message, sizeof message) == 0 &&
        variable->isSupported &&
        sx_QntFindPath(&file, timeName, &time, &timeElement, message, sizeof message) == 0 &&
        timeElement == QNT_WHOLE && withinBounds(variable, element)) {
      request.element = element;
      request.time = time;
      message[0] = '\0';
      if (sx_QntSvgPassWrite(pass, variable, &request, pickOutput(choices), message,
                             sizeof message) != 0 &&
          message[0] == '\0')
        __builtin_trap(); // a refusal always says why
    }
    sx_QntClose(&file);
  } else if (sx_QntSvgPassFault(pass) == nullptr && file.message[0] == '\0') {
    __builtin_trap(); // a failed open always says why
  }
  sx_QntSvgPassEnd(pass);
}

// Whether a chart of name against time is drawn in the pass: name is a whole variable, and time
// lies in another one.
bool passDraws(const char *name, const char *time) {
  const size_t length = sx_QntPathNameLength(name);
  return length == std::strlen(name) &&
         !(sx_QntPathNameLength(time) == length && std::memcmp(name, time, length) == 0);
}

// Bytes as a file that only this process reaches, named by its descriptor; -1 when it cannot.
int memoryFile(const uint8_t *data, size_t size, std::string &path) {
  const int fd = memfd_create("qntdiff", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return -1;
  }
  path = "/proc/self/fd/" + std::to_string(fd);
  return fd;
}

int32_t diffBytes(const uint8_t *a, size_t sizeA, const uint8_t *b, size_t sizeB) {
  std::string pathA, pathB;
  const int fdA = memoryFile(a, sizeA, pathA);
  const int fdB = memoryFile(b, sizeB, pathB);
  int32_t status = -1;
  if (fdA >= 0 && fdB >= 0) {
    QntDiffOptions options{};
    options.count = 3;
    options.inflateLimit = 1 << 20;
    status = sx_QntDiff(pathA.c_str(), pathB.c_str(), &options, sink(), sink());
  }
  if (fdA >= 0) close(fdA);
  if (fdB >= 0) close(fdB);
  return status;
}

// Whether two numeric or text matrices of one class and shape hold different values, NaN
// equal to NaN and +0 to -0: the check of an "equal" from the diff.
bool valuesDiffer(const QntMatrix *a, const QntMatrix *b) {
  const bool comparable =
      a->arrayClass == b->arrayClass && a->isComplex == b->isComplex &&
      a->numElements == b->numElements && a->hasValues && b->hasValues &&
      ((a->arrayClass >= QNT_CLASS_DOUBLE && a->arrayClass <= QNT_CLASS_UINT64) ||
       a->arrayClass == QNT_CLASS_CHAR);
  if (!comparable) return false;
  for (uint8_t part = 0; part <= a->isComplex; ++part)
    for (uint64_t i = 0; i < a->numElements; ++i) {
      if (a->arrayClass == QNT_CLASS_INT64 || a->arrayClass == QNT_CLASS_UINT64) {
        if (sx_QntGetBits(a, part, i) != sx_QntGetBits(b, part, i)) return true;
        continue;
      }
      const double x = sx_QntGetDouble(a, part, i), y = sx_QntGetDouble(b, part, i);
      if (x != y && !(std::isnan(x) && std::isnan(y))) return true;
    }
  return false;
}

// The diff of the bytes with themselves finds nothing; with a copy one byte changed, an
// "equal" is checked against the values both hold, variable by variable.
void fuzzDiff(const uint8_t *data, size_t size) {
  if (diffBytes(data, size, data, size) == QNT_DIFF_DIFFERENT) __builtin_trap();
  if (size == 0) return;
  std::vector<uint8_t> changed(data, data + size);
  uint64_t hash = 0xCBF29CE484222325u;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 0x100000001B3u;
  changed[hash % size] ^= static_cast<uint8_t>(1u << (hash >> 61));
  if (diffBytes(data, size, changed.data(), size) != QNT_DIFF_EQUAL) return;
  QntOptions every{};
  every.values = "*";
  every.inflateLimit = 1 << 20;
  QntFile a{}, b{};
  const bool readA = sx_QntOpenBytes(data, size, &a, &every) == 0;
  const bool readB = sx_QntOpenBytes(changed.data(), size, &b, &every) == 0;
  if (readA && readB) {
    for (uint32_t i = 0; i < a.numVariables; ++i) {
      const QntMatrix *x = a.matrices + i;
      const QntMatrix *firstA = nullptr, *firstB = nullptr;
      for (uint32_t k = 0; k < a.numVariables && !firstA; ++k)
        if (a.matrices[k].nameLength == x->nameLength &&
            std::memcmp(a.matrices[k].name, x->name, x->nameLength) == 0)
          firstA = a.matrices + k;
      for (uint32_t k = 0; k < b.numVariables && !firstB; ++k)
        if (b.matrices[k].nameLength == x->nameLength &&
            std::memcmp(b.matrices[k].name, x->name, x->nameLength) == 0)
          firstB = b.matrices + k;
      if (firstA == x && firstB && valuesDiffer(x, firstB)) __builtin_trap();
    }
  }
  if (readA) sx_QntClose(&a);
  if (readB) sx_QntClose(&b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Choices choices(data, size);
  QntFile file;
  // The strict mode and the listing walk the same bytes with other reads of padding and data;
  // the streamed listing keeps no records.
  QntOptions strict{};
  strict.inflateLimit = 4096;
  strict.note = ignoreNote;
  if (sx_QntOpenBytes(data, size, &file, &strict) == 0) {
    sx_QntList(&file, sink());
    sx_QntClose(&file);
  }
  sx_QntListBytes(data, size, sink(), &strict, &file);
  // The values of one name: the other variables are read only in outline, or not kept.
  QntOptions one{};
  one.values = "a";
  one.inflateLimit = 1 << 20;
  one.keep = size % 2 ? QNT_KEEP_NAMED : QNT_KEEP_EVERY;
  one.moreValues = "b"; // a plot's time axis, read in the same pass
  int32_t streamed = size % 3 == 0;
  one.valueSink = QntValueSink{wantsAll, takeValues, &streamed}; // "a" handed over, or kept
  if (openBy(choices, data, size, &file, &one) == 0) {
    for (const char *path : {"a", "a.b", "a{1}", "a(2)"}) {
      const QntMatrix *found = nullptr;
      uint64_t element = 0;
      char message[QNT_MESSAGE_SIZE];
      if (sx_QntFindPath(&file, path, &found, &element, message, sizeof message) == 0) {
        sx_QntPrint(found, element, path, sink());
        touch(found, 0);
      }
    }
    for (uint32_t i = 0; i < file.numVariables; ++i)
      sx_QntPrint(file.matrices + i, QNT_WHOLE, "v", sink());
    sx_QntClose(&file);
  }
  fuzzDiff(data, size);
  QntOptions every{};
  every.values = "*";
  every.inflateLimit = 1 << 20;
  if (openBy(choices, data, size, &file, &every) != 0) return 0;
  sx_QntList(&file, sink());
  for (uint32_t i = 0; i < file.numVariables; ++i) {
    const QntMatrix *variable = file.matrices + i;
    touch(variable, 0);
    sx_QntPrint(variable, QNT_WHOLE, "v", sink());
    sx_QntPrintCsv(variable, sink());
    // A sparse matrix of a few bytes may stand for more cells than a run can print.
    if (variable->arrayClass != QNT_CLASS_SPARSE || variable->numElements < (1u << 16))
      sx_QntPrintDenseCsv(variable, sink());
  }
  if (file.numVariables > 0) {
    // Paths built from the first variable's name reach into its structure or cells.
    char path[128];
    const QntMatrix *first = file.matrices;
    const int length = first->nameLength < 60 ? static_cast<int>(first->nameLength) : 60;
    const char *suffixes[] = {"",      "(1)",   ".signals(1).values", "(2).time", ".a.b.c", "{1}",
                              "{2}.a", "{1}{1}"};
    for (const char *suffix : suffixes) {
      std::snprintf(path, sizeof path, "%.*s%s", length, first->name, suffix);
      const QntMatrix *found = nullptr;
      uint64_t element = 0;
      char message[QNT_MESSAGE_SIZE];
      if (sx_QntFindPath(&file, path, &found, &element, message, sizeof message) == 0)
        sx_QntPrint(found, element, path, sink());
    }
    // Charts of what the file holds, on a share of the inputs each: of a variable held, and of
    // one variable against another drawn in the pass that reads the file.
    if (choices.pick(2) == 0) drawHeld(file, data, size, choices);
    if (choices.pick(2) == 0) {
      const char *name = file.matrices[choices.pick(file.numVariables)].name;
      const uint64_t timeIndex = choices.pick(file.numVariables + 1);
      const char *timeName = timeIndex < file.numVariables ? file.matrices[timeIndex].name : "t";
      if (passDraws(name, timeName)) drawInThePass(data, size, name, timeName, choices);
    }
  }
  sx_QntClose(&file);
  return 0;
}
