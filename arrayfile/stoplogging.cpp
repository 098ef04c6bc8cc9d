// Stopping data logging: every log variable prepared and written to one array file, the file
// kept only when complete and non-empty, and the data logger freed on every path.
#include "arrayfile/stoplogging.h"

#include <cstdio>

#include "arrayfile/prepare.h"
#include "arrayfile/qntwriter.h"
#include "logging/datalogger.h"
#include "logging/heap.h"
#include "logging/logvar.h"
#include "logging/structlogvar.h"

namespace {
struct StopState {
  const char *fileName;
  FILE *file;
  uint8_t quietWriteAll;
  bool nothingWritten;
  bool failed;
};

bool prepare(StopState &state, LogVariable *var) {
  const char *failure = sx_PrepareLogVarForWrite(var, state.quietWriteAll ? 0 : 1);
  if (failure == nullptr) return true;
  std::fprintf(stderr, "*** Error writing %s due to: %s\n", state.fileName, failure);
  state.failed = true;
  return false;
}

void writeMatrixVariables(StopState &state, LogVariable *first) {
  for (LogVariable *var = first; var != nullptr; var = var->next) {
    if (!prepare(state, var)) return;
    if (var->rowsLogged <= 0 && !state.quietWriteAll) continue;
    QntItem item{ELEMENT_MATRIX, 0, var};
    if (sx_WriteQntItem(state.file, &item, MATRIX_ITEM) != 0) {
      std::fprintf(stderr, "*** Error writing log variable %s to file %s", var->entry.varName,
                   state.fileName);
      state.failed = true;
      return;
    }
    state.nothingWritten = false;
  }
}

// Every structure is written, whatever its row counts; a signal that fails to prepare stops
// the preparing of its structure's remaining signals only.
void writeStructVariables(StopState &state, StructLogVariable *first) {
  for (StructLogVariable *svar = first; svar != nullptr; svar = svar->next) {
    if (svar->logTime && !prepare(state, svar->time)) return;
    for (LogVariable *values = svar->signals.values; values != nullptr; values = values->next)
      if (!prepare(state, values)) break;
    QntItem item{ELEMENT_MATRIX, 0, svar};
    if (sx_WriteQntItem(state.file, &item, STRUCT_LOG_VAR_ITEM) != 0) {
      std::fprintf(stderr, "*** Error writing structure log variable %s to file %s", svar->varName,
                   state.fileName);
      state.failed = true;
      return;
    }
    state.nothingWritten = false;
  }
}

// A file whose buffered bytes cannot reach the disk is as incomplete as one whose write
// failed, so a failed flush or close counts as a failed write.
void closeOutput(StopState &state) {
  bool closed = std::fflush(state.file) == 0;
  closed = std::fclose(state.file) == 0 && closed;
  if (!closed && !state.failed) {
    std::fprintf(stderr, "*** Error writing to %s", state.fileName);
    state.failed = true;
  }
  if (state.nothingWritten || state.failed) {
    std::remove(state.fileName);
  } else if (!state.quietWriteAll) {
    std::printf("** created %s **\n\n", state.fileName);
  }
}

void writeFile(const char *fileName, DataLogger *logger, uint8_t quietWriteAll) {
  StopState state{fileName, std::fopen(fileName, "w+b"), quietWriteAll, true, false};
  if (state.file == nullptr) {
    std::fprintf(stderr, "*** Error opening %s", fileName);
    return;
  }
  if (sx_WriteQntFileHeader(state.file) != 0) {
    std::fprintf(stderr, "*** Error writing to %s", fileName);
    std::fclose(state.file);
    std::remove(fileName);
    return;
  }
  writeMatrixVariables(state, logger->logVarList);
  // The matrix buffers go before the structures take their reorder buffers.
  sx_FreeLogVarChain(logger->logVarList);
  logger->logVarList = nullptr;
  writeStructVariables(state, logger->structLogVarList);
  closeOutput(state);
}
} // namespace

void sx_StopDataLoggingExt(const char *fileName, LoggingConfig *config, uint8_t quietWriteAll) {
  if (config == nullptr || config->dataLogger == nullptr) return;
  DataLogger *logger = config->dataLogger;
  writeFile(fileName, logger, quietWriteAll);

  sx_ReleaseLoggerVariables(logger);
  sx_HeapFree(logger);
  config->dataLogger = nullptr;
}

void sx_StopDataLogging(const char *fileName, LoggingConfig *config) {
  sx_StopDataLoggingExt(fileName, config, 0);
}
