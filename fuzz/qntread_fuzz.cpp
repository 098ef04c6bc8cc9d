// libFuzzer entry for the array-file reader: any bytes must parse or be refused cleanly, and a
// parsed file must list, print and resolve paths without reading outside what it holds.
#include <cstdint>
#include <cstdio>

#include "qntread/qntread.h"
#include "qntread/qntshow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  QntFile file;
  if (sx_QntParse(data, size, &file) != 0) return 0;
  static FILE *sink = std::fopen("/dev/null", "w");
  sx_QntList(&file, sink);
  for (uint32_t i = 0; i < file.numVariables; ++i) {
    const QntMatrix *variable = file.matrices + i;
    sx_QntPrint(variable, QNT_WHOLE, "v", sink);
    sx_QntPrintCsv(variable, sink);
  }
  for (size_t i = 0; i < file.numMatrices; ++i) {
    const QntMatrix *matrix = file.matrices + i;
    for (uint32_t field = 0; field < matrix->numFields; ++field)
      sx_QntFindField(matrix, sx_QntFieldName(matrix, field));
    if (matrix->numElements > 0 && matrix->realData) {
      sx_QntGetDouble(matrix, 0, matrix->numElements - 1);
      if (matrix->imagData) sx_QntGetDouble(matrix, 1, matrix->numElements - 1);
    }
  }
  if (file.numVariables > 0) {
    // Paths built from the first variable's name reach into its structure.
    char path[128];
    const QntMatrix *first = file.matrices;
    const int length = first->nameLength < 60 ? static_cast<int>(first->nameLength) : 60;
    const char *suffixes[] = {"", "(1)", ".signals(1).values", "(2).time", ".a.b.c"};
    for (const char *suffix : suffixes) {
      std::snprintf(path, sizeof path, "%.*s%s", length, first->name, suffix);
      const QntMatrix *found = nullptr;
      uint64_t element = 0;
      char message[256];
      if (sx_QntFindPath(&file, path, &found, &element, message, sizeof message) == 0)
        sx_QntPrint(found, element, path, sink);
    }
  }
  sx_QntFree(&file);
  return 0;
}
