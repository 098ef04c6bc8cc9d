// Stopping data logging: every log variable written to one array file straight from its
// buffers, the file kept only when complete and non-empty, and the data logger freed on every
// path.
//
// The output file (arrayfile/outputfile.cpp) reaches the final name only once it is complete,
// so a failed stop leaves whatever stood at the name as it was and a reader never sees a
// partial file, except where the file is written in place.
//
// The folder, in the order a stop meets it: here, a journaled run's buffers are settled first
// (journalrows.cpp); then each variable's rows as the appends left them (private/heldrows.h)
// go through the writer (qntwriter.cpp), put into file order on the way by the blocked
// transpose (transpose.cpp), into the output file (outputfile.cpp, its temporaries under fresh
// names from uniquefile.cpp). prepare.cpp is the reorder in place, for callers that write a
// variable through their own items. recover.cpp runs the stop's writer on a journal left by a
// run that ended without its stop.
#include "arrayfile/stoplogging.h"

#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/heldwrite.h"
#include "arrayfile/private/journalrows.h"
#include "arrayfile/private/outputfile.h"
#include "arrayfile/qntwriter.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/private/invariants.h"
#include "logging/private/journal.h"
#include "logging/structlogvar.h"

namespace {
struct StopState {
  const char *fileName;
  FILE *file;
  uint8_t quietWriteAll;
  bool nothingWritten;
  bool failed;
  StopLoggingResult result;
  bool reports;   // the wrap reports and the "created" line
  bool journaled; // the variables' circular buffers may hold spare rows of the journal
};

// The first failure gives the reason and its system error number (0 when it has none).
void noteFailure(StopState &state, int error, const char *reason) {
  state.failed = true;
  if (state.result.failed) return;
  state.result.failed = 1;
  state.result.osError = error;
  state.result.reason = reason;
}

// A failure without a system error number of its own (the writer's heap refused, say) takes
// `fallback`.
void noteFailure(StopState &state, int error, int fallback) {
  const int cause = error != 0 ? error : fallback;
  noteFailure(state, cause, std::strerror(cause));
}

// A journaled circular buffer is settled in copies of its chunks, the journal's file unchanged.
void settleJournaled(LogVariable *var) {
  const int32_t spareRows = sxi_JournalSpareRows(var);
  if (spareRows == 0) return;
  const ValueDimensionsLog *companion = var->valueDimensions;
  const void *blocks[] = {var, var->entry.realData, var->entry.imagData, companion,
                          companion ? companion->data : nullptr};
  for (const void *block : blocks)
    sxi_JournalMakePrivate(block);
  sxi_SettleSpareRows(var, spareRows);
}

// The rows logged, and the wrap report unless quiet; the rows stay where the appends left them
// and go into file order as they are written.
void countRows(const StopState &state, LogVariable *var) {
  if (state.journaled) settleJournaled(var);
  SX_ASSERT_LOG_VAR(var, "the stop");
  sxi_CountLoggedRows(var, state.reports ? 1 : 0);
}

// A refused write leaves the stream's error flag set; any other failure of the writer is a
// refused heap request.
void noteWriteFailure(StopState &state, int error) {
  if (std::ferror(state.file))
    noteFailure(state, error, EIO);
  else
    noteFailure(state, ENOMEM, ENOMEM);
}

// Writes one variable (itemType names what variable is) from its buffers. A failed write starts
// the line "*** Error writing <what> <name> to file <file>" on standard error, notes the
// failure and returns false.
bool writeVariable(StopState &state, const void *variable, int32_t itemType, const char *what,
                   const char *name) {
  QntItem item{ELEMENT_MATRIX, 0, variable};
  errno = 0;
  if (sxi_WriteQntItemFromBuffers(state.file, &item, itemType) != QNT_WRITE_OK) {
    const int error = errno;
    std::fprintf(stderr, "*** Error writing %s %s to file %s", what, name, state.fileName);
    state.result.lineOpen = 1;
    noteWriteFailure(state, error);
    return false;
  }
  state.nothingWritten = false;
  return true;
}

void writeMatrixVariables(StopState &state, LogVariable *first) {
  for (LogVariable *var = first; var != nullptr; var = var->next) {
    countRows(state, var);
    if (var->rowsLogged <= 0 && !state.quietWriteAll) continue;
    if (!writeVariable(state, var, MATRIX_ITEM, "log variable", var->entry.varName)) return;
  }
}

// Every structure is written, whatever its row counts.
void writeStructVariables(StopState &state, StructLogVariable *first) {
  for (StructLogVariable *svar = first; svar != nullptr; svar = svar->next) {
    if (svar->logTime) countRows(state, svar->time);
    for (LogVariable *values = svar->signals.values; values != nullptr; values = values->next)
      countRows(state, values);
    if (!writeVariable(state, svar, STRUCT_LOG_VAR_ITEM, "structure log variable", svar->varName))
      return;
  }
}

void reportWriteError(StopState &state, int error) {
  std::fprintf(stderr, "*** Error writing to %s", state.fileName);
  state.result.lineOpen = 1;
  noteFailure(state, error, EIO);
}

// A failure of the output's own, with no system error number, or one with it.
void reportWriteError(StopState &state, int error, const char *reason) {
  if (reason == nullptr) {
    reportWriteError(state, error);
    return;
  }
  std::fprintf(stderr, "*** Error writing to %s", state.fileName);
  state.result.lineOpen = 1;
  noteFailure(state, 0, reason);
}

// A file whose buffered bytes cannot reach the disk is as incomplete as one whose write
// failed, so a failed flush or close counts as a failed write. Only a complete file reaches
// the final name; a complete run with nothing to write leaves no file of that name.
void finishOutput(StopState &state, OutputFile &output) {
  if (state.failed) {
    sxi_AbandonOutputFile(&output);
    return;
  }
  const int error =
      state.nothingWritten ? sxi_DiscardOutputFile(&output) : sxi_CommitOutputFile(&output);
  if (error != 0) {
    reportWriteError(state, error, output.reason);
    return;
  }
  if (!state.nothingWritten && state.reports) std::printf("** created %s **\n\n", state.fileName);
}

void writeFile(StopState &state, LogVariable *&matrices, StructLogVariable *structures,
               bool releaseMatrices) {
  OutputFile output;
  errno = 0;
  const char *openFailure = sxi_OpenOutputFile(&output, state.fileName);
  if (openFailure != nullptr) {
    const int error = errno;
    std::fprintf(stderr, "*** Error opening %s", state.fileName);
    state.result.lineOpen = 1;
    noteFailure(state, error, openFailure);
    return;
  }
  state.file = output.stream;
  errno = 0;
  if (sx_WriteQntFileHeader(state.file) != 0) {
    const int error = errno;
    sxi_AbandonOutputFile(&output);
    reportWriteError(state, error);
    return;
  }
  writeMatrixVariables(state, matrices);
  // The matrix buffers go before the structures are written.
  if (releaseMatrices) {
    sx_FreeLogVarChain(matrices);
    matrices = nullptr;
  }
  writeStructVariables(state, structures);
  state.file = nullptr;
  finishOutput(state, output);
}

// A file-size limit would end the process in the middle of a write and leave a partial file
// behind; while the stop writes, it makes the write fail instead. Without a limit no write
// raises the signal, and the process's handling of it is left untouched.
struct FileSizeSignalIgnored {
  struct sigaction previous {};
  bool changed = false;
  FileSizeSignalIgnored() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    changed = sigaction(SIGXFSZ, &ignore, &previous) == 0;
  }
  ~FileSizeSignalIgnored() {
    if (changed) sigaction(SIGXFSZ, &previous, nullptr);
  }
};
} // namespace

StopLoggingResult sx_StopDataLoggingResult(const char *fileName, LoggingConfig *config,
                                           uint8_t quietWriteAll) {
  StopState state{fileName,           nullptr, quietWriteAll, true, false, {0, 0, nullptr, 0},
                  quietWriteAll == 0, false};
  if (config == nullptr || config->dataLogger == nullptr) return state.result;
  DataLogger *logger = config->dataLogger;
  // The journal stays as it was after the last step until the file is in place.
  state.journaled = sxi_JournalBelongsTo(logger);
  if (state.journaled) {
    sxi_JournalFreeze();
    sxi_JournalMakePrivate(logger); // its list of matrices goes before the structures are written
  }
  {
    const FileSizeSignalIgnored guard;
    writeFile(state, logger->logVarList, logger->structLogVarList, true);
  }
  // Freeing clears the records' links, which a journal kept by a failed stop needs.
  if (state.journaled) sxi_JournalMakeAllPrivate();
  sx_ReleaseLoggerVariables(logger);
  sx_HeapFree(logger);
  config->dataLogger = nullptr;
  // A failed stop leaves the journal, so that what was logged can still be recovered.
  if (state.journaled) sxi_JournalFinish(state.failed);
  return state.result;
}

StopLoggingResult sxi_WriteLoggedVariables(const char *fileName, LogVariable *matrices,
                                           StructLogVariable *structures) {
  StopState state{fileName, nullptr, 0, true, false, {0, 0, nullptr, 0}, false, false};
  const FileSizeSignalIgnored guard;
  writeFile(state, matrices, structures, false);
  return state.result;
}

void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll) {
  sx_StopDataLoggingResult(fileName, config, quietWriteAll);
}

void sx_StopDataLogging(const char *fileName, LoggingConfig *config) {
  sx_StopDataLoggingExt(fileName, config, 0);
}
