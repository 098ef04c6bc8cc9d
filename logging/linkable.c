// The inline operations of logging/append.h as linkable definitions of the library: callers that
// include the header may inline them, and code that declares them itself (prebuilt model code,
// another language's binding) links these. An extern declaration of an inline function makes
// this file's copy the external definition, the one the library exports.
#include "logging/append.h"

extern inline void sx_CopyShortRun(unsigned char *destination, const unsigned char *source,
                                   size_t bytes);
extern inline void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize);
extern inline void sx_AppendToTimeLogVar(LogVariable *var, const double *time);
extern inline void sx_CopyPiecesIntoRow(const LogEntry *entry, int32_t row,
                                        const void *const *pieces, const int32_t *pieceWidths,
                                        int32_t nPieces);
extern inline const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                                 const int32_t *pieceWidths, int32_t nPieces,
                                                 const PreprocessFn *preprocessFns);
