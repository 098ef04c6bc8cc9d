// libFuzzer entry for the array-file reader: any bytes must be read or refused cleanly, in the
// listing (of records and streamed), one-value (its values kept or handed to a value sink),
// every-value and strict modes, and a read file must list, print and resolve paths without
// reading outside what it holds.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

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
  QntOptions every{};
  every.values = "*";
  every.inflateLimit = 1 << 20;
  if (sx_QntOpenBytes(data, size, &file, &every) != 0) return 0;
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
  }
  sx_QntClose(&file);
  return 0;
}
