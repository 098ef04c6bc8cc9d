// The inline operations of logging/append.h as linkable definitions of the library: callers that
// include the header call the inline definitions, and code that declares an operation itself
// (prebuilt model code, another language's binding) links these, which call the same ones.
#include "logging/append.h"

#undef sx_CopyShortRun
#undef sx_AppendToLogVar
#undef sx_AppendToTimeLogVar
#undef sx_CopyPiecesIntoRow
#undef sx_AppendRowFromPieces

void sx_CopyShortRun(unsigned char *destination, const unsigned char *source, size_t bytes) {
  sxi_CopyShortRunInline(destination, source, bytes);
}

void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize) {
  sxi_AppendToLogVarInline(var, data, isVariableSize);
}

void sx_AppendToTimeLogVar(LogVariable *var, const double *time) {
  sxi_AppendToTimeLogVarInline(var, time);
}

void sx_CopyPiecesIntoRow(const LogEntry *entry, int32_t row, const void *const *pieces,
                          const int32_t *pieceWidths, int32_t nPieces) {
  sxi_CopyPiecesIntoRowInline(entry, row, pieces, pieceWidths, nPieces);
}

const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns) {
  return sxi_AppendRowFromPiecesInline(var, pieces, pieceWidths, nPieces, preprocessFns);
}
