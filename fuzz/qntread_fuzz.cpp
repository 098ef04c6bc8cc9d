// libFuzzer entry for the array-file reader: any bytes must be read or refused cleanly, in the
// listing (of records and streamed), one-value (its values kept or handed to a value sink),
// every-value and strict modes, and a read file must list, print and resolve paths without
// reading outside what it holds. The diff of the bytes with themselves must find nothing, and
// with a copy one byte changed must not call "equal" two files whose values differ.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "qntread/qntdiff.h"
#include "qntread/qntread.h"
#include "qntread/qntshow.h"

namespace {

FILE *sink() {
  static FILE *devNull = std::fopen("/dev/null", "w");
  return devNull;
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
  if (sx_QntOpenBytes(data, size, &file, &one) == 0) {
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
  if (sx_QntOpenBytes(data, size, &file, &every) != 0) return 0;
  sx_QntList(&file, sink());
  for (uint32_t i = 0; i < file.numVariables; ++i) {
    const QntMatrix *variable = file.matrices + i;
    touch(variable, 0);
    sx_QntPrint(variable, QNT_WHOLE, "v", sink());
    // A sparse matrix of a few bytes may stand for more values than a run can print.
    if (variable->arrayClass != QNT_CLASS_SPARSE || variable->numElements < (1u << 16))
      sx_QntPrintCsv(variable, sink());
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
  }
  sx_QntClose(&file);
  return 0;
}
