// Appending rows to log variables: one sample or frame, one row from several pieces, and
// growing a full growable buffer; the per-step cases inline. Each inline operation is also a
// linkable symbol of the library (logging/linkable.c): a caller that includes this header gets
// the inline fast path under the operation's name (a macro naming the inline definition), and
// code that declares an operation itself, or binds the library from another language, links the
// same operation from the library.
#pragma once
#include <assert.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "logging/logvar.h"
#include "numeric/portability.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies one sample of a signal from where the model keeps it into destination, in the
// log variable's element layout.
typedef void (*PreprocessFn)(void *destination, const void *source);

// Copies a short run of bytes into a log buffer: the rows and pieces of a step are mostly a few
// dozen bytes, which a few moves of fixed size copy without the call and size dispatch of
// memcpy. The source and the destination do not overlap.
static inline void sxi_CopyShortRunInline(unsigned char *destination, const unsigned char *source,
                                          size_t bytes) {
  // Inlined into a caller, the compiler sees the source object but not that bytes is its size,
  // and would warn of the moves for the other sizes, which that call never makes; the barrier
  // hides the object from it, with no instruction of its own.
  SX_OPAQUE_POINTER(source);
  if (bytes == 8) {
    memcpy(destination, source, 8);
  } else if (bytes <= 16) {
    if (bytes >= 8) {
      memcpy(destination, source, 8);
      memcpy(destination + bytes - 8, source + bytes - 8, 8);
    } else if (bytes >= 4) {
      memcpy(destination, source, 4);
      memcpy(destination + bytes - 4, source + bytes - 4, 4);
    } else {
      for (size_t b = 0; b < bytes; ++b)
        destination[b] = source[b];
    }
  } else if (bytes <= 32) {
    memcpy(destination, source, 16);
    memcpy(destination + bytes - 16, source + bytes - 16, 16);
  } else if (bytes <= 64) {
    memcpy(destination, source, 32);
    memcpy(destination + bytes - 32, source + bytes - 32, 32);
  } else {
    memcpy(destination, source, bytes);
  }
}

// Taking a row, the rule every append follows. Decimation keeps the first offer after creation
// and every decimation-th one after it; a kept offer goes to the row the row index names, once a
// full buffer has grown or wrapped (the general routine does both); taking that row resets the
// count of offers since the last kept one and moves the row index past it. The per-step case,
// decimation 1 and a free row, needs no count and no room made; the general routine tries it
// first. These helpers are that rule's one home (helpers of the operations here, not
// operations of their own).

// Takes `row`, the free row that a kept offer goes to, and returns it.
static inline int32_t sxi_TakeRowAt(LogVariable *var, int32_t row) {
  var->hitCount = 0;
  var->rowIdx = row + 1;
  return row;
}

// Whether the row the row index names is inside the buffer.
static inline int sxi_HasFreeRow(const LogVariable *var) {
  return var->rowIdx < var->entry.nRows;
}

// Whether the next offer is the per-step case: decimation 1 and a free row, the row index's.
static inline int sxi_IsFreeRowCase(const LogVariable *var) {
  return var->decimation == 1 && sxi_HasFreeRow(var);
}

// Takes the next row into *row and returns 1 in the per-step case; otherwise returns 0 and
// changes nothing, and the offer is the general routine's. (A flag and the row apart, so that
// a caller tests only the condition, not the sign of the row.)
static inline int sxi_TakeFreeRow(LogVariable *var, int32_t *row) {
  if (SX_UNLIKELY(!sxi_IsFreeRowCase(var))) return 0;
  *row = sxi_TakeRowAt(var, var->rowIdx);
  return 1;
}

// sx_AppendToLogVar of every row but a plain one (real, unconverted, without frames, of fixed
// size) offered with decimation 1 to a free row: frames, complex data, conversion, variable-size
// signals, decimation and full buffers.
void sxi_AppendToLogVarInFull(LogVariable *var, const void *data, uint8_t isVariableSize);

static_assert(offsetof(LogEntry, frameData) == offsetof(LogEntry, complexFlag) + sizeof(int32_t),
              "the complex and frame flags are read as one word");

// The flags that keep a row of the entry from being copied as it comes, complex data, frames
// and conversion, OR-ed into one word: zero for a plain row (real, unconverted, without frames).
// The one decision between a plain row and the others that every append of one sample follows
// (a helper, as above). complexFlag and frameData lie side by side and are read as one word; a
// caller ORs its own flags in before the one test.
static inline uint64_t sxi_NonPlainFlags(const LogEntry *entry) {
  uint64_t complexOrFrames;
  memcpy(&complexOrFrames, (const unsigned char *)entry + offsetof(LogEntry, complexFlag),
         sizeof complexOrFrames);
  return complexOrFrames | (uint32_t)entry->conversion.needsConversion;
}

// Appends one sample (a frame: frameSize rows) unless decimation skips it; returns nothing and
// prints nothing, except that a growable buffer whose growth fails ends the program (see
// sx_GrowLogVarBuffer). A full circular buffer overwrites its oldest row; one of no rows drops
// the sample. With isVariableSize the current sizes are read and logged with the row, when the
// variable has a full value-dimensions companion to log them in; a variable without one takes
// the row at its fixed size whatever the flag says.
// Inline, so that a caller's loop pays for the per-step case, a plain row into a free row with
// decimation 1, only its checks and its stores; everything else is one call.
static inline void sxi_AppendToLogVarInline(LogVariable *var, const void *data,
                                            uint8_t isVariableSize) {
  LogEntry *entry = &var->entry;
  const int plain = (sxi_NonPlainFlags(entry) | isVariableSize) == 0;
  int32_t row = 0;
  if (SX_LIKELY(plain && sxi_TakeFreeRow(var, &row))) {
    const size_t rowBytes = (size_t)entry->nCols * entry->elementSize;
    unsigned char *destination = (unsigned char *)entry->realData + (size_t)row * rowBytes;
    sxi_CopyShortRunInline(destination, (const unsigned char *)data, rowBytes);
    return;
  }
  sxi_AppendToLogVarInFull(var, data, isVariableSize);
}

// sx_AppendToLogVar of one time. Declared cold, so that a caller's loop keeps the inline store
// below in one straight run and the call apart; the time comes in a register, so that the
// caller need not keep it in memory for the rare call.
SX_COLD void sxi_AppendToTimeLogVarInFull(LogVariable *var, double time);

// The per-step append of the time vector, the same as sx_AppendToLogVar(var, time, 0). The
// time vector is a real one-column double variable without frames or conversion, as the start
// of data logging makes it, so only decimation and room are checked: with decimation 1 and a
// free row the append is a store.
static inline void sxi_AppendToTimeLogVarInline(LogVariable *var, const double *time) {
  LogEntry *entry = &var->entry;
  assert(entry->nCols == 1 && entry->elementSize == sizeof(double) && entry->frameData == 0 &&
         entry->complexFlag == 0 && entry->conversion.needsConversion == 0);
  int32_t row = 0;
  if (SX_LIKELY(sxi_TakeFreeRow(var, &row))) {
    unsigned char *destination = (unsigned char *)entry->realData;
    memcpy(destination + (size_t)row * sizeof(double), time, sizeof(double));
    return;
  }
  sxi_AppendToTimeLogVarInFull(var, *time);
}

// Enlarges a full growable buffer. A variable with a full value-dimensions companion gains
// 1024 rows, and the companion with it, at every growth, so that the two keep the same rows
// whether or not the append that grew them logged current sizes; any other variable doubles its
// rows (0 rows become 1). withValueDims, the flag of the append that grows, decides nothing of
// this: a variable without a full companion never gets one. Returns only on success; a failed
// resize prints "*** Memory allocation error." and the sizes on standard error and ends the
// program with status 1.
void sx_GrowLogVarBuffer(LogVariable *var, uint8_t withValueDims);

// The elements of a row, where pieces start with the whole row as room (a helper of the
// operations here, not an operation of its own).
static inline size_t sxi_RowRoomOfPieces(const LogEntry *entry) {
  return entry->nCols > 0 ? (size_t)entry->nCols : 0;
}

// The elements of a piece of width pieceWidth (none for a negative one) that are written into a
// row with roomLeft elements left: pieces that would run past the row are cut at its end, so a
// wrong width cannot write beyond the buffer (a helper, as above).
static inline size_t sxi_PieceElementsInRow(int32_t pieceWidth, size_t roomLeft) {
  const size_t elements = pieceWidth > 0 ? (size_t)pieceWidth : 0;
  return elements < roomLeft ? elements : roomLeft;
}

// Copies real pieces, all given, into row `row` one after the other, cut at the row's end.
static inline void sxi_CopyPiecesIntoRowInline(const LogEntry *entry, int32_t row,
                                               const void *const *pieces,
                                               const int32_t *pieceWidths, int32_t nPieces) {
  const size_t elementSize = entry->elementSize;
  size_t roomLeft = sxi_RowRoomOfPieces(entry);
  unsigned char *destination =
      (unsigned char *)entry->realData + (size_t)row * (roomLeft * elementSize);
  for (int32_t i = 0; i < nPieces; ++i) {
    const size_t copied = sxi_PieceElementsInRow(pieceWidths[i], roomLeft);
    sxi_CopyShortRunInline(destination, (const unsigned char *)pieces[i], copied * elementSize);
    destination += copied * elementSize;
    roomLeft -= copied;
  }
}

// Whether pieces into a row of the entry are copied as they come: real, without preprocessing
// (a helper, as above). Marked as the likely case, which the per-step pieces are.
static inline int sxi_ArePiecesCopied(const LogEntry *entry, const PreprocessFn *preprocessFns) {
  return SX_LIKELY(!preprocessFns && entry->complexFlag == 0);
}

// The same, and prints the same, as sx_AppendRowFromPieces.
const char *sxi_AppendRowFromPiecesInFull(LogVariable *var, const void *const *pieces,
                                          const int32_t *pieceWidths, int32_t nPieces,
                                          const PreprocessFn *preprocessFns);
// Appends one row made of nPieces pieces side by side, each through its preprocessing function
// where one is given, cut at the row's end. Null on success (also when decimation skips the
// row), else "Could not allocate memory for logging." (a null piece, or no temporary for the
// preprocessed pieces), which is printed with a line end on standard error; a failed row leaves
// the buffer as it was. Frees the temporary it took.
// Inline for the per-step case, real pieces without preprocessing offered with decimation 1 to
// a free row, whose pieces are all given; everything else is one call.
static inline const char *sxi_AppendRowFromPiecesInline(LogVariable *var, const void *const *pieces,
                                                        const int32_t *pieceWidths, int32_t nPieces,
                                                        const PreprocessFn *preprocessFns) {
  LogEntry *entry = &var->entry;
  if (sxi_ArePiecesCopied(entry, preprocessFns)) {
    int32_t i = 0;
    while (i < nPieces && pieces[i])
      ++i;
    int32_t row = 0;
    if (SX_LIKELY(i == nPieces && sxi_TakeFreeRow(var, &row))) {
      sxi_CopyPiecesIntoRowInline(entry, row, pieces, pieceWidths, nPieces);
      return NULL;
    }
  }
  return sxi_AppendRowFromPiecesInFull(var, pieces, pieceWidths, nPieces, preprocessFns);
}

// The operations above as the library's linkable symbols, each the same as its inline
// definition.
void sx_CopyShortRun(unsigned char *destination, const unsigned char *source, size_t bytes);
void sx_AppendToLogVar(LogVariable *var, const void *data, uint8_t isVariableSize);
void sx_AppendToTimeLogVar(LogVariable *var, const double *time);
void sx_CopyPiecesIntoRow(const LogEntry *entry, int32_t row, const void *const *pieces,
                          const int32_t *pieceWidths, int32_t nPieces);
const char *sx_AppendRowFromPieces(LogVariable *var, const void *const *pieces,
                                   const int32_t *pieceWidths, int32_t nPieces,
                                   const PreprocessFn *preprocessFns);

// Callers of the header call the inline definitions.
#define sx_CopyShortRun(destination, source, bytes)                                                \
  sxi_CopyShortRunInline(destination, source, bytes)
#define sx_AppendToLogVar(var, data, isVariableSize)                                               \
  sxi_AppendToLogVarInline(var, data, isVariableSize)
#define sx_AppendToTimeLogVar(var, time) sxi_AppendToTimeLogVarInline(var, time)
#define sx_CopyPiecesIntoRow(entry, row, pieces, pieceWidths, nPieces)                             \
  sxi_CopyPiecesIntoRowInline(entry, row, pieces, pieceWidths, nPieces)
#define sx_AppendRowFromPieces(var, pieces, pieceWidths, nPieces, preprocessFns)                   \
  sxi_AppendRowFromPiecesInline(var, pieces, pieceWidths, nPieces, preprocessFns)

#ifdef __cplusplus
}
#endif
