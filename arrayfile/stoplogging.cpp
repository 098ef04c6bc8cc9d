// Stopping data logging: every log variable written to one array file straight from its
// buffers, the file kept only when complete and non-empty, and the data logger freed on every
// path.
//
// The file is written under a fresh name in the same directory and renamed over the final
// name only once it is complete, so a failed stop leaves whatever stood at the name as it was
// and a reader never sees a partial file.
#include "arrayfile/stoplogging.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/heldwrite.h"
#include "arrayfile/private/uniquefile.h"
#include "arrayfile/qntwriter.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/structlogvar.h"

namespace {
constexpr const char *FIFO_REASON = "Is a FIFO";
constexpr const char *SPECIAL_REASON = "Not a regular file";

struct StopState {
  const char *fileName;
  FILE *file;
  uint8_t quietWriteAll;
  bool nothingWritten;
  bool failed;
  StopLoggingResult result;
};

// The first failure gives the reason; a failure without a system error number of its own
// (the writer's heap refused, say) takes `fallback`.
void noteFailure(StopState &state, int error, int fallback) {
  state.failed = true;
  if (state.result.failed) return;
  state.result.failed = 1;
  state.result.osError = error != 0 ? error : fallback;
  state.result.reason = std::strerror(state.result.osError);
}

void noteFailure(StopState &state, const char *reason) {
  state.failed = true;
  if (state.result.failed) return;
  state.result.failed = 1;
  state.result.reason = reason;
}

// The rows logged, and the wrap report unless quiet; the rows stay where the appends left them
// and go into file order as they are written.
void countRows(const StopState &state, LogVariable *var) {
  sx_CountLoggedRows(var, state.quietWriteAll ? 0 : 1);
}

// A refused write leaves the stream's error flag set; any other failure of the writer is a
// refused heap request.
void noteWriteFailure(StopState &state, int error) {
  if (std::ferror(state.file))
    noteFailure(state, error, EIO);
  else
    noteFailure(state, ENOMEM, ENOMEM);
}

void writeMatrixVariables(StopState &state, LogVariable *first) {
  for (LogVariable *var = first; var != nullptr; var = var->next) {
    countRows(state, var);
    if (var->rowsLogged <= 0 && !state.quietWriteAll) continue;
    QntItem item{ELEMENT_MATRIX, 0, var};
    errno = 0;
    if (sx_WriteQntItemFromBuffers(state.file, &item, MATRIX_ITEM) != QNT_WRITE_OK) {
      const int error = errno;
      std::fprintf(stderr, "*** Error writing log variable %s to file %s", var->entry.varName,
                   state.fileName);
      state.result.lineOpen = 1;
      noteWriteFailure(state, error);
      return;
    }
    state.nothingWritten = false;
  }
}

// Every structure is written, whatever its row counts.
void writeStructVariables(StopState &state, StructLogVariable *first) {
  for (StructLogVariable *svar = first; svar != nullptr; svar = svar->next) {
    if (svar->logTime) countRows(state, svar->time);
    for (LogVariable *values = svar->signals.values; values != nullptr; values = values->next)
      countRows(state, values);
    QntItem item{ELEMENT_MATRIX, 0, svar};
    errno = 0;
    if (sx_WriteQntItemFromBuffers(state.file, &item, STRUCT_LOG_VAR_ITEM) != QNT_WRITE_OK) {
      const int error = errno;
      std::fprintf(stderr, "*** Error writing structure log variable %s to file %s", svar->varName,
                   state.fileName);
      state.result.lineOpen = 1;
      noteWriteFailure(state, error);
      return;
    }
    state.nothingWritten = false;
  }
}

void reportWriteError(StopState &state, int error) {
  std::fprintf(stderr, "*** Error writing to %s", state.fileName);
  state.result.lineOpen = 1;
  noteFailure(state, error, EIO);
}

// A file whose buffered bytes cannot reach the disk is as incomplete as one whose write
// failed, so a failed flush or close counts as a failed write. Only a complete file is
// renamed over the final name; otherwise the temporary goes and the final name stays as it
// was, except that a complete run with nothing to write leaves no file of that name.
void finishOutput(StopState &state, const char *temporary) {
  errno = 0;
  bool closed = std::fflush(state.file) == 0;
  int error = errno;
  if (std::fclose(state.file) != 0 && closed) {
    closed = false;
    error = errno;
  }
  state.file = nullptr;
  if (!closed && !state.failed) reportWriteError(state, error);
  if (state.failed || state.nothingWritten) {
    unlink(temporary);
    if (!state.failed && unlink(state.fileName) != 0 && errno != ENOENT)
      reportWriteError(state, errno);
    return;
  }
  if (rename(temporary, state.fileName) != 0) {
    const int renameError = errno;
    unlink(temporary);
    reportWriteError(state, renameError);
    return;
  }
  if (!state.quietWriteAll) std::printf("** created %s **\n\n", state.fileName);
}

void reportOpenError(StopState &state) {
  std::fprintf(stderr, "*** Error opening %s", state.fileName);
  state.result.lineOpen = 1;
}

// A directory or a special file at the final name would refuse the rename or lose the data;
// a symbolic link is replaced, never written through.
bool finalNameTakes(StopState &state) {
  struct stat status {};
  if (lstat(state.fileName, &status) != 0 || S_ISREG(status.st_mode) || S_ISLNK(status.st_mode))
    return true;
  reportOpenError(state);
  if (S_ISDIR(status.st_mode))
    noteFailure(state, EISDIR, EISDIR);
  else
    noteFailure(state, S_ISFIFO(status.st_mode) ? FIFO_REASON : SPECIAL_REASON);
  return false;
}

// The fresh name sits in the final name's directory, so that the rename stays within one
// file system: "dir/.name." and a tag. The names live on the stack: no heap beside the seam.
constexpr size_t TEMPORARY_NAME_SIZE = PATH_MAX;

// The output's temporary, opened as a stream; null (after the message) when it cannot be.
FILE *openTemporary(StopState &state, char *temporary) {
  const char *slash = std::strrchr(state.fileName, '/');
  const int directoryLength = slash == nullptr ? 0 : int(slash + 1 - state.fileName);
  char prefix[TEMPORARY_NAME_SIZE];
  const int length = std::snprintf(prefix, sizeof prefix, "%.*s.%s.", directoryLength,
                                   state.fileName, state.fileName + directoryLength);
  int fd = -1;
  if (length < 0 || size_t(length) >= sizeof prefix)
    errno = ENAMETOOLONG;
  else
    fd = sx_CreateUniqueFile(prefix, "", 0666, temporary, TEMPORARY_NAME_SIZE);
  if (fd >= 0) {
    FILE *file = fdopen(fd, "w+b");
    if (file != nullptr) return file;
    const int error = errno;
    close(fd);
    unlink(temporary);
    errno = error;
  }
  const int error = errno;
  reportOpenError(state);
  noteFailure(state, error, EIO);
  return nullptr;
}

void writeFile(StopState &state, DataLogger *logger) {
  if (!finalNameTakes(state)) return;
  char temporary[TEMPORARY_NAME_SIZE];
  state.file = openTemporary(state, temporary);
  if (state.file == nullptr) return;
  errno = 0;
  if (sx_WriteQntFileHeader(state.file) != 0) {
    const int error = errno;
    std::fclose(state.file);
    unlink(temporary);
    reportWriteError(state, error);
    return;
  }
  writeMatrixVariables(state, logger->logVarList);
  // The matrix buffers go before the structures are written.
  sx_FreeLogVarChain(logger->logVarList);
  logger->logVarList = nullptr;
  writeStructVariables(state, logger->structLogVarList);
  finishOutput(state, temporary);
}

// A file-size limit would end the process in the middle of a write and leave the temporary
// behind; while the stop writes, it makes the write fail instead.
struct FileSizeSignalIgnored {
  struct sigaction previous {};
  bool changed = false;
  FileSizeSignalIgnored() {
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
  StopState state{fileName, nullptr, quietWriteAll, true, false, {0, 0, nullptr, 0}};
  if (config == nullptr || config->dataLogger == nullptr) return state.result;
  DataLogger *logger = config->dataLogger;
  {
    const FileSizeSignalIgnored guard;
    writeFile(state, logger);
  }
  sx_ReleaseLoggerVariables(logger);
  sx_HeapFree(logger);
  config->dataLogger = nullptr;
  return state.result;
}

void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll) {
  sx_StopDataLoggingResult(fileName, config, quietWriteAll);
}

void sx_StopDataLogging(const char *fileName, LoggingConfig *config) {
  sx_StopDataLoggingExt(fileName, config, 0);
}
