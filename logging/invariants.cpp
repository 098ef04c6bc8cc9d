// The invariants of a log variable, numbered, and the one function that checks them; called
// where the slow paths (the general append, growth) and the writing of a variable begin.
//
// Each holds for a variable from its creation until it is put into file order:
//  1. The name ends with a NUL character within its 64 characters.
//  2. 0 <= rowIdx <= nRows: the row index names a row of the buffer, or stands just past the
//     last one of a full buffer.
//  3. wrapCount >= 0, and only a circular buffer with rows wraps: a growable one, or one of no
//     rows, keeps wrapCount 0. So the rows held are nRows once wrapped, else rowIdx.
//  4. rowsLogged is 0 until the rows are counted, then rowIdx + wrapCount * nRows (held at the
//     largest 32-bit count).
//  5. decimation >= 1 and hitCount >= -1. (hitCount may pass a decimation lowered during the
//     run: the next offer is logged then.)
//  6. The buffers: realData is there when the buffer has bytes, imagData exactly when the
//     variable is complex and the buffer has bytes (and never for a real one).
//  7. The dimensions: dims points at dimsStore for up to two of them, each is 0 or more and their
//     product is nCols; frame data has one dimension. A variable-size row may be wider than its
//     largest size (product <= nCols): the elements past it lie outside every current size.
//  8. The companion, if any, is bare (no columns, no data) or full (data, of one column per
//     logged dimension, none for a signal of no dimensions): its rows are the variable's, grown
//     with them.
#include "logging/private/invariants.h"

#if SX_CHECK_LOG_VAR_INVARIANTS
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging/private/elements.h"

namespace {
struct Check {
  const LogVariable *var;
  const char *where;
};

// Ends the program with the broken invariant, where it was found and the fields that break it.
[[noreturn, gnu::format(printf, 4, 5)]] void broken(const Check &check, int number,
                                                    const char *rule, const char *format, ...) {
  // The name may be the broken invariant itself, so at most its 64 characters are printed.
  std::fprintf(stderr, "*** Log variable invariant %d (%s) broken at %s: variable '%.*s', ", number,
               rule, check.where, VAR_NAME_SIZE, check.var->entry.varName);
  va_list fields;
  va_start(fields, format);
  std::vfprintf(stderr, format, fields);
  va_end(fields);
  std::fputc('\n', stderr);
  std::abort();
}

void checkRows(const Check &check) {
  const LogVariable *var = check.var;
  const int32_t nRows = var->entry.nRows;
  if (var->rowIdx < 0 || var->rowIdx > nRows)
    broken(check, 2, "0 <= rowIdx <= nRows", "rowIdx %d, nRows %d", var->rowIdx, nRows);
  if (var->wrapCount < 0 || (var->wrapCount > 0 && (var->growable || nRows == 0)))
    broken(check, 3, "only a circular buffer with rows wraps",
           "wrapCount %d, growable %d, nRows %d", var->wrapCount, var->growable, nRows);
  const int64_t counted = int64_t{var->rowIdx} + int64_t{var->wrapCount} * nRows;
  const int32_t expected = counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counted);
  if (var->rowsLogged != 0 && var->rowsLogged != expected)
    broken(check, 4, "rowsLogged is 0 or rowIdx + wrapCount * nRows",
           "rowsLogged %d, rowIdx %d, wrapCount %d, nRows %d", var->rowsLogged, var->rowIdx,
           var->wrapCount, nRows);
  if (var->decimation < 1 || var->hitCount < -1)
    broken(check, 5, "decimation >= 1 and hitCount >= -1", "decimation %d, hitCount %d",
           var->decimation, var->hitCount);
}

void checkBuffers(const Check &check) {
  const LogEntry &entry = check.var->entry;
  const bool hasBytes = entry.nRows > 0 && entry.nCols > 0 && entry.elementSize > 0;
  if ((hasBytes && !entry.realData) || (hasBytes && !entry.imagData != !entry.complexFlag) ||
      (!entry.complexFlag && entry.imagData))
    broken(check, 6, "the buffers match the complex flag",
           "elementSize %zu, realData %p, imagData %p, complexFlag %d", entry.elementSize,
           entry.realData, entry.imagData, entry.complexFlag);
}

void checkDimensions(const Check &check) {
  const LogVariable *var = check.var;
  const LogEntry &entry = var->entry;
  const bool stored = entry.dims == entry.dimsStore;
  bool shaped = entry.nDims >= 0 && (entry.nDims == 0 || entry.dims) &&
                (entry.nDims <= 2) == stored && (!entry.frameData || entry.nDims == 1);
  int64_t product = 1;
  for (int32_t k = 0; shaped && k < entry.nDims; ++k) {
    shaped = entry.dims[k] >= 0;
    product *= entry.dims[k];
    if (product > INT32_MAX) product = int64_t{INT32_MAX} + 1; // no overflow, still too large
  }
  const bool variableSize = sxi_HasFullCompanion(var);
  const bool fits = variableSize ? product <= entry.nCols : product == entry.nCols;
  if (!shaped || (entry.nDims > 0 && !fits))
    broken(check, 7, "the product of the dimensions is nCols",
           "nDims %d, product %lld, nCols %d, frameData %d, variable-size %d", entry.nDims,
           static_cast<long long>(product), entry.nCols, entry.frameData, variableSize ? 1 : 0);
}

void checkCompanion(const Check &check) {
  const LogVariable *var = check.var;
  const ValueDimensionsLog *companion = var->valueDimensions;
  if (!companion) return;
  const bool bare = companion->nCols == 0 && !companion->data;
  const bool full = companion->data && companion->nRows == var->entry.nRows;
  if (!bare && !full)
    broken(check, 8, "the companion is bare, or has the variable's rows",
           "companion nRows %d, nCols %d, data %p; nRows %d", companion->nRows, companion->nCols,
           static_cast<const void *>(companion->data), var->entry.nRows);
}
} // namespace

void sxi_CheckLogVarInvariants(const LogVariable *var, const char *where) {
  const Check check{var, where};
  if (!std::memchr(var->entry.varName, '\0', VAR_NAME_SIZE))
    broken(check, 1, "the name ends within 64 characters", "no NUL character");
  checkRows(check);
  checkBuffers(check);
  checkDimensions(check);
  checkCompanion(check);
}
#endif
