// Code that declares the library's append operations itself, as prebuilt model code does,
// without any of the library's headers: it links only if the library exports each of them.
#include <stddef.h>
#include <stdint.h>

#include "declared_without_header.h"

typedef void (*PreprocessFn)(void *destination, const void *source);

void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize);
void sx_AppendToTimeLogVar(LogVariable *var, const double *time);
const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns);
void sx_CopyShortRun(unsigned char *destination, const unsigned char *source, size_t bytes);

const char *AppendWithoutHeaders(LogVariable *threeColumns, LogVariable *time,
                                 unsigned char *copy) {
  const double row[3] = {1.0, 2.0, 3.0};
  sx_AppendToLogVar(threeColumns, row, 0);
  const double first = 4.0;
  const double rest[2] = {5.0, 6.0};
  const void *pieces[2] = {&first, rest};
  const int32_t widths[2] = {1, 2};
  const char *status = sx_AppendRowFromPieces(threeColumns, pieces, widths, 2, NULL);
  const double now = 0.5;
  sx_AppendToTimeLogVar(time, &now);
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  sx_CopyShortRun(copy, bytes, sizeof bytes);
  return status;
}
