// Recovery from a journal: its live chunks mapped copy-on-write, every pointer the writer follows
// translated from the run's addresses and checked against the chunks, each variable's counters
// taken back to the last completed step, and the stop's writer run on what is left.
//
// Nothing read from the file is trusted: a record whose pointer leads outside the chunks, whose
// sizes do not fit what it points at, or that breaks a variable's invariants is left out with a
// note, and every chain is walked at most once per record, so that a damaged journal is
// recovered as far as it is whole and never read out of bounds.
#include "arrayfile/recover.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "arrayfile/private/heldrows.h"
#include "arrayfile/private/journalrows.h"
#include "arrayfile/qntwriter.h"
#include "logging/datatypes.h"
#include "logging/heap.h"
#include "logging/logconfig.h"
#include "logging/private/journalformat.h"
#include "logging/private/sizes.h"
#include "logging/signals.h"
#include "logging/structlogvar.h"

namespace {
constexpr size_t MAX_LOADED_CHUNKS = size_t{1} << 20;
constexpr int32_t MAX_FIELDS = 9;

struct LoadedChunk {
  uint64_t address; // the run's
  uint64_t bytes;
  unsigned char *base; // ours
  uint32_t kind;
};

struct Loaded {
  int fd = -1;
  JournalHeader header{};
  LoadedChunk *chunks = nullptr;
  size_t chunkCount = 0;
  size_t chunkRoom = 0;
  struct Claim {
    const unsigned char *begin;
    const unsigned char *end;
    bool written;
  };
  Claim *claims = nullptr; // what recovery has translated, and whether it writes there
  size_t claimCount = 0;
  size_t claimRoom = 0;
  JournalNoteFn note = nullptr;
  void *context = nullptr;
  int32_t dropped = 0;
  LogVariable *matrices = nullptr;
  StructLogVariable *structures = nullptr;
};

unsigned char nothing[16]; // what an empty buffer points at

void tell(Loaded &loaded, const char *format, const char *name, unsigned long long number = 0) {
  if (!loaded.note) return;
  char text[512];
  std::snprintf(text, sizeof text, format, name, number);
  loaded.note(loaded.context, text);
}

template <typename T> bool growArray(T *&array, size_t &room, size_t count) {
  if (count < room) return true;
  const size_t newRoom = room == 0 ? 64 : 2 * room;
  void *grown = sx_HeapResize(array, newRoom * sizeof(T));
  if (!grown) return false;
  array = static_cast<T *>(grown);
  room = newRoom;
  return true;
}

// Our address of the run's [address, address + bytes), when it lies within one chunk's blocks
// and is aligned for what it holds (the chunks are page-aligned on both sides).
void *resolve(const Loaded &loaded, uint64_t address, size_t bytes, size_t alignment = 8) {
  if (alignment > 1 && address % alignment != 0) return nullptr;
  for (size_t i = 0; i < loaded.chunkCount; ++i) {
    const LoadedChunk &chunk = loaded.chunks[i];
    const uint64_t start = chunk.address + sizeof(JournalChunkHeader);
    if (address < start || address >= chunk.address + chunk.bytes) continue;
    if (bytes > chunk.address + chunk.bytes - address) return nullptr;
    return chunk.base + (address - chunk.address);
  }
  return nullptr;
}

uint64_t addressOf(const void *pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

template <typename T> constexpr size_t alignmentOf() {
  if constexpr (std::is_void_v<T>)
    return 1;
  else
    return alignof(T);
}

// Translates a pointer field to `bytes` at our address; false (field null) when it cannot.
template <typename T>
bool translate(const Loaded &loaded, T *&field, size_t bytes, size_t alignment = alignmentOf<T>()) {
  void *ours = resolve(loaded, addressOf(field), bytes, alignment);
  field = static_cast<T *>(ours);
  return ours != nullptr;
}

// Every region recovery relies on is claimed once: a region it writes (a record whose pointers
// it translates, a buffer it settles) may overlap no other, so that a damaged pointer into a
// checked record cannot change it afterwards; regions only read (texts, dimension lists) may
// share bytes with each other. A second claim of a record means a chain that loops.
bool claim(Loaded &loaded, const void *start, size_t bytes, bool written) {
  const auto *begin = static_cast<const unsigned char *>(start);
  const unsigned char *end = begin + (bytes == 0 ? 1 : bytes);
  for (size_t i = 0; i < loaded.claimCount; ++i) {
    const Loaded::Claim &other = loaded.claims[i];
    if (begin < other.end && other.begin < end && (written || other.written)) return false;
  }
  if (!growArray(loaded.claims, loaded.claimRoom, loaded.claimCount)) return false;
  loaded.claims[loaded.claimCount++] = {begin, end, written};
  return true;
}

bool claimed(const Loaded &loaded, const void *record) {
  for (size_t i = 0; i < loaded.claimCount; ++i)
    if (loaded.claims[i].begin == record) return true;
  return false;
}

bool bufferBytes(const LogEntry &entry, size_t *bytes) {
  return entry.nRows >= 0 && entry.nCols >= 0 &&
         sxi_MultiplySizes(size_t(entry.nRows), size_t(entry.nCols), entry.elementSize, bytes);
}

// The dimensions: inside the record for up to two, else an array of their own.
bool translateDims(Loaded &loaded, LogEntry &entry) {
  if (entry.nDims < 0) return false;
  if (entry.nDims <= 2) {
    entry.dims = entry.dimsStore;
    return true;
  }
  return translate(loaded, entry.dims, size_t(entry.nDims) * sizeof(int32_t)) &&
         claim(loaded, entry.dims, size_t(entry.nDims) * sizeof(int32_t), false);
}

// The buffers of an entry: written by recovery for a log variable (settled), only read for a
// fixed entry.
bool translateBuffers(Loaded &loaded, LogEntry &entry, bool written) {
  size_t bytes = 0;
  if (!bufferBytes(entry, &bytes)) return false;
  if (bytes == 0) {
    entry.realData = nothing;
    entry.imagData = entry.complexFlag ? nothing : nullptr;
    return true;
  }
  const size_t alignment = entry.elementSize < 8 ? entry.elementSize : 8;
  if (!translate(loaded, entry.realData, bytes, alignment) ||
      !claim(loaded, entry.realData, bytes, written))
    return false;
  if (!entry.complexFlag) {
    entry.imagData = nullptr;
    return true;
  }
  return translate(loaded, entry.imagData, bytes, alignment) &&
         claim(loaded, entry.imagData, bytes, written);
}

// A fixed entry (a label, a dimension list ...): its class and element size as they are, as long
// as the writer can write them.
bool checkEntry(Loaded &loaded, LogEntry &entry) {
  entry.varName[VAR_NAME_SIZE - 1] = '\0';
  if (entry.elementSize == 0 || entry.elementSize > 8 || entry.complexFlag != 0) return false;
  if (entry.arrayClass != CLASS_CHAR && entry.arrayClass != CLASS_DOUBLE) return false;
  return translateDims(loaded, entry) && translateBuffers(loaded, entry, false);
}

int64_t heldTotal(const LogVariable &var) {
  return int64_t{var.rowIdx} + int64_t{var.wrapCount} * var.entry.nRows;
}

// Sets a variable's counters to `offers` rows offered in all, in a buffer of capacity nRows.
void setOffers(LogVariable &var, int64_t offers) {
  const int64_t d = var.decimation;
  const int64_t kept = offers == 0 ? 0 : (offers - 1) / d + 1;
  var.hitCount = offers == 0 ? -1 : static_cast<int32_t>((offers - 1) % d);
  const int64_t capacity = var.entry.nRows;
  if (var.growable || kept <= capacity) {
    var.rowIdx = static_cast<int32_t>(kept);
    var.wrapCount = 0;
    return;
  }
  const int64_t wraps = (kept - 1) / capacity;
  var.wrapCount = static_cast<int32_t>(wraps);
  var.rowIdx = static_cast<int32_t>(kept - wraps * capacity);
}

// The counters taken back to the last completed step: a variable offered a row (a frame: its
// rows) at every step since it was made holds those of the steps marked, and at most one more,
// which may be cut; without marks its last offer goes. A wrapped ring without spare rows cannot
// give back the row a cut step overwrote, so it is left as it is.
void takeBackToLastStep(const Loaded &loaded, LogVariable &var, const JournalBlockHeader &notes) {
  const int64_t perOffer = var.entry.frameData ? var.entry.frameSize : 1;
  const int64_t kept = heldTotal(var);
  if (perOffer <= 0 || kept <= 0 || var.hitCount < 0 || var.hitCount >= var.decimation) return;
  if (!var.growable && var.wrapCount > 0 && notes.spareRows < perOffer) return;
  // Counts no run reaches (a damaged journal) leave the variable as it is.
  if (kept - 1 > (INT64_MAX - 1 - var.hitCount) / var.decimation) return;
  const int64_t offers = (kept - 1) * var.decimation + 1 + var.hitCount;
  int64_t target = offers - perOffer;
  if (loaded.header.stepsMarked) {
    const uint64_t completed = loaded.header.completedSteps;
    const int64_t created = notes.createdStep;
    if (completed > uint64_t{INT64_MAX} || created < 0) return;
    const int64_t steps = static_cast<int64_t>(completed) - created;
    if (steps > INT64_MAX / perOffer) return;
    target = steps < 0 ? 0 : steps * perOffer;
    // Not offered every step, unless a full journal stopped marking them: a growable buffer
    // holds every row of the steps marked then.
    const bool keptSinceFull = loaded.header.full && var.growable;
    if (offers < target || (offers - target > perOffer && !keptSinceFull)) return;
  }
  if (target < 0) target = 0;
  if (target < offers) setOffers(var, target);
}

// The notes kept before the block the run had at `address`, or null when they are not whole in
// the journal.
const JournalBlockHeader *notesAt(const Loaded &loaded, uint64_t address) {
  return static_cast<const JournalBlockHeader *>(
      resolve(loaded, address - sizeof(JournalBlockHeader), sizeof(JournalBlockHeader)));
}

// The rows a journal block the run had at `address` holds, each of rowBytes; 0 when unknown.
int64_t blockRows(const Loaded &loaded, uint64_t address, size_t rowBytes) {
  const JournalBlockHeader *head = notesAt(loaded, address);
  if (!head || rowBytes == 0) return 0;
  return static_cast<int64_t>(head->bytes / rowBytes);
}

// A growth the end of the run cut between the values' buffer and their companion's: the rows
// are those of the companion's block (which it takes whole), as long as the values' buffer holds
// them and no row was taken beyond them.
bool growthCutShort(const Loaded &loaded, LogVariable &var, uint64_t theirRealData) {
  ValueDimensionsLog &companion = *var.valueDimensions;
  if (!var.growable || companion.nCols <= 0) return false;
  const size_t rowBytes = size_t(var.entry.nCols) * var.entry.elementSize;
  const int64_t rows =
      blockRows(loaded, addressOf(companion.data), size_t(companion.nCols) * sizeof(double));
  if (rows <= 0 || rows > INT32_MAX || var.rowIdx > rows) return false;
  if (rowBytes > 0 && blockRows(loaded, theirRealData, rowBytes) < rows) return false;
  var.entry.nRows = companion.nRows = static_cast<int32_t>(rows);
  return true;
}

// The block of a full journal that kept buffer `part` of the variable the run had at `owner`
// when the buffer went on in the heap: the run's address of it, and its rows of rowBytes; 0
// when there is none.
uint64_t movedFrom(const Loaded &loaded, uint64_t owner, int64_t part, size_t rowBytes,
                   int64_t *rows) {
  if (!loaded.header.full || owner == 0 || rowBytes == 0) return 0;
  for (size_t i = 0; i < loaded.chunkCount; ++i) {
    const LoadedChunk &chunk = loaded.chunks[i];
    // A large chunk holds one block; a small one its blocks one after the other, up to the
    // first header of zeros.
    size_t at = sizeof(JournalChunkHeader);
    while (at + sizeof(JournalBlockHeader) <= chunk.bytes) {
      JournalBlockHeader head{};
      std::memcpy(&head, chunk.base + at, sizeof head);
      if (head.movedTo == owner && head.createdStep == part &&
          head.bytes <= chunk.bytes - at - sizeof head) {
        *rows = static_cast<int64_t>(head.bytes / rowBytes);
        return chunk.address + at + sizeof(JournalBlockHeader);
      }
      if (chunk.kind == JOURNAL_CHUNK_LARGE || head.bytes == 0) break;
      const uint64_t step =
          sizeof(JournalBlockHeader) + (head.bytes + JOURNAL_BLOCK_ALIGNMENT - 1) /
                                           JOURNAL_BLOCK_ALIGNMENT * JOURNAL_BLOCK_ALIGNMENT;
      if (step > chunk.bytes - at) break;
      at += size_t(step);
    }
  }
  return 0;
}

// A growable variable whose buffers a full journal could not grow: the rows of the blocks the
// journal kept, which hold every row of the steps it marked.
void takeKeptBlocks(const Loaded &loaded, LogVariable &var, uint64_t theirs) {
  LogEntry &entry = var.entry;
  if (!var.growable || entry.nRows < 0 || entry.nCols < 0) return;
  const size_t rowBytes = size_t(entry.nCols) * entry.elementSize;
  int64_t rows = entry.nRows;
  void **buffers[] = {&entry.realData, entry.complexFlag ? &entry.imagData : nullptr};
  for (int64_t part = 1; part <= 2; ++part) {
    void **buffer = buffers[part - 1];
    int64_t kept = 0;
    if (!buffer || resolve(loaded, addressOf(*buffer), 1, 1)) continue;
    const uint64_t from = movedFrom(loaded, theirs, part, rowBytes, &kept);
    if (from == 0) continue;
    *buffer = reinterpret_cast<void *>(static_cast<uintptr_t>(from));
    if (kept < rows) rows = kept;
  }
  ValueDimensionsLog *companion = static_cast<ValueDimensionsLog *>(
      resolve(loaded, addressOf(var.valueDimensions), sizeof(ValueDimensionsLog)));
  if (companion && companion->nCols > 0 && !resolve(loaded, addressOf(companion->data), 1, 1)) {
    int64_t kept = 0;
    const uint64_t from =
        movedFrom(loaded, theirs, 3, size_t(companion->nCols) * sizeof(double), &kept);
    if (from != 0) {
      companion->data = reinterpret_cast<double *>(static_cast<uintptr_t>(from));
      companion->nRows = static_cast<int32_t>(kept); // its columns are that many rows apart
      if (kept < rows) rows = kept;
    }
  }
  if (rows < entry.nRows) {
    entry.nRows = static_cast<int32_t>(rows);
    if (var.rowIdx > entry.nRows) var.rowIdx = entry.nRows;
  }
}

// A log variable of the run: translated, checked against the invariants the writer relies on,
// taken back to the last completed step and settled. False: it cannot be written.
bool checkVariable(Loaded &loaded, LogVariable &var, uint64_t theirs) {
  LogEntry &entry = var.entry;
  entry.varName[VAR_NAME_SIZE - 1] = '\0';
  if (entry.dataType < BUILTIN_DOUBLE || entry.dataType > BUILTIN_BOOLEAN) return false;
  entry.elementSize = sx_TypeSize(entry.dataType);
  entry.arrayClass = sx_FileTypeClass(entry.dataType);
  entry.logicalFlag = entry.dataType == BUILTIN_BOOLEAN ? LOGICAL_FLAG : 0;
  if (entry.complexFlag != 0 && entry.complexFlag != COMPLEX_FLAG) return false;
  if ((entry.frameData != 0 && entry.frameData != 1) || entry.frameSize < 0) return false;
  if (entry.frameData && entry.nDims != 1) return false;
  takeKeptBlocks(loaded, var, theirs);
  const uint64_t theirRealData = addressOf(entry.realData);
  if (!translateDims(loaded, entry) || !translateBuffers(loaded, entry, true)) return false;
  if (var.rowIdx < 0 || var.rowIdx > entry.nRows || var.wrapCount < 0) return false;
  if (var.growable != 0 && var.growable != 1) return false;
  if (var.wrapCount > 0 && (var.growable || entry.nRows == 0)) return false;
  if (var.decimation < 1 || var.hitCount < -1) return false;
  var.rowsLogged = 0;
  var.dimIndex = var.strides = var.currentStrides = nullptr;

  bool fullCompanion = false;
  if (var.valueDimensions) {
    if (!translate(loaded, var.valueDimensions, sizeof(ValueDimensionsLog)) ||
        !claim(loaded, var.valueDimensions, sizeof(ValueDimensionsLog), true))
      return false;
    ValueDimensionsLog &companion = *var.valueDimensions;
    companion.varName[VAR_NAME_SIZE - 1] = '\0';
    companion.dimValuePtrs = nullptr;
    companion.dimValueSizes = nullptr;
    if (companion.nCols < 0) return false;
    if (companion.data == nullptr && companion.nCols == 0) {
      companion.nRows = 0;
    } else if (companion.nRows != entry.nRows && !growthCutShort(loaded, var, theirRealData)) {
      return false;
    } else {
      size_t bytes = 0;
      if (companion.nRows != entry.nRows ||
          !sxi_MultiplySizes(size_t(companion.nRows), size_t(companion.nCols), sizeof(double),
                             &bytes) ||
          !translate(loaded, companion.data, bytes == 0 ? 1 : bytes) ||
          !claim(loaded, companion.data, bytes, true))
        return false;
      fullCompanion = true;
    }
  }
  int64_t product = 1;
  for (int32_t k = 0; k < entry.nDims; ++k) {
    if (entry.dims[k] < 0) return false;
    product *= entry.dims[k];
    if (product > INT32_MAX) return false;
  }
  if (entry.nDims > 0 && (fullCompanion ? product > entry.nCols : product != entry.nCols))
    return false;

  const JournalBlockHeader *notes = notesAt(loaded, theirs);
  return notes != nullptr && notes->spareRows >= 0 && notes->spareRows <= entry.nRows &&
         (notes->spareRows == 0 || !var.growable);
}

// The notes kept before the record the run had at `theirs`: its creation step and spare rows.
JournalBlockHeader notesOf(const Loaded &loaded, uint64_t theirs) {
  const JournalBlockHeader *notes = notesAt(loaded, theirs);
  return notes ? *notes : JournalBlockHeader{};
}

// Translates, checks, takes back and settles the variable at the run's `address`; null when it
// cannot be written.
LogVariable *loadVariable(Loaded &loaded, uint64_t address) {
  auto *var = static_cast<LogVariable *>(resolve(loaded, address, sizeof(LogVariable)));
  if (!var || !claim(loaded, var, sizeof(LogVariable), true)) return nullptr;
  if (!checkVariable(loaded, *var, address)) return nullptr;
  const JournalBlockHeader notes = notesOf(loaded, address);
  takeBackToLastStep(loaded, *var, notes);
  sxi_SettleSpareRows(var, static_cast<int32_t>(notes.spareRows));
  return var;
}

// Whether the writer takes the record as it stands: its size pass, which reads the shapes and
// names the file gets but no values, accepts it.
bool writerTakes(const void *record, int32_t kind) {
  QntItem item{ELEMENT_MATRIX, 0, record};
  return sx_ProcessQntItem(nullptr, &item, kind, 0) == QNT_WRITE_OK;
}

// A chain of matrix variables; the ones that cannot be written are left out with a note.
LogVariable *loadMatrixChain(Loaded &loaded, LogVariable *first) {
  LogVariable *head = nullptr;
  LogVariable **tail = &head;
  uint64_t address = addressOf(first);
  while (address != 0) {
    auto *raw = static_cast<LogVariable *>(resolve(loaded, address, sizeof(LogVariable)));
    if (!raw) {
      tell(loaded, "the variables after %s are not whole in the journal; left out",
           head ? "the last one recovered" : "the start");
      ++loaded.dropped;
      break;
    }
    const uint64_t next = addressOf(raw->next);
    if (claimed(loaded, raw)) break; // a loop
    LogVariable *var = loadVariable(loaded, address);
    if (var && !writerTakes(&var->entry, MATRIX_ITEM)) var = nullptr;
    if (var) {
      var->next = nullptr;
      *tail = var;
      tail = &var->next;
    } else {
      raw->entry.varName[VAR_NAME_SIZE - 1] = '\0';
      tell(loaded, "variable %s is not whole in the journal; left out", raw->entry.varName);
      ++loaded.dropped;
    }
    address = next;
  }
  return head;
}

const FieldName *fieldTable(Loaded &loaded, uint64_t address, int32_t count) {
  const FieldName *tables[4] = {sxi_OutputFieldNamesVarSize, sxi_StateFieldNamesVarSize,
                                sxi_OutputFieldNames, sxi_StateFieldNames};
  const int32_t sizes[4] = {6, 7, 5, 6};
  for (int t = 0; t < 4; ++t)
    if (address == loaded.header.fieldTables[t]) return sizes[t] == count ? tables[t] : nullptr;
  const size_t bytes = size_t(count) * FIELD_NAME_WIDTH;
  auto *names = static_cast<FieldName *>(resolve(loaded, address, bytes, 1));
  if (names && !claim(loaded, names, bytes, true)) return nullptr;
  for (int32_t f = 0; names && f < count; ++f)
    names[f][FIELD_NAME_WIDTH - 1] = '\0';
  return names;
}

bool loadSignals(Loaded &loaded, StructLogSignals &signals) {
  if (signals.numActiveFields < 1 || signals.numActiveFields > MAX_FIELDS) return false;
  if (signals.numSignals < 0 || signals.logValueDimensions > 1) return false;
  signals.variableSize = nullptr;
  signals.fieldNames = fieldTable(loaded, addressOf(signals.fieldNames), signals.numActiveFields);
  if (!signals.fieldNames) return false;
  LogVariable **link = &signals.values;
  for (int32_t i = 0; i < signals.numSignals; ++i) {
    LogVariable *var = loadVariable(loaded, addressOf(*link));
    if (!var) return false;
    *link = var;
    link = &var->next;
  }
  *link = nullptr;
  LogEntry **blocks[] = {
      &signals.dimensions, &signals.label,     &signals.plotStyle,        &signals.title,
      &signals.blockName,  &signals.stateName, &signals.inReferencedModel};
  const size_t n = size_t(signals.numSignals);
  for (LogEntry **block : blocks) {
    if (!*block) continue;
    if (!translate(loaded, *block, n * sizeof(LogEntry)) && n > 0) return false;
    if (n == 0) *block = nullptr;
    if (*block && !claim(loaded, *block, n * sizeof(LogEntry), true)) return false;
    for (size_t i = 0; *block && i < n; ++i)
      if (!checkEntry(loaded, (*block)[i])) return false;
  }
  return true;
}

bool loadStructure(Loaded &loaded, StructLogVariable &svar) {
  svar.varName[VAR_NAME_SIZE - 1] = '\0';
  if (svar.logTime > 1) return false;
  if (svar.numActiveFields != (svar.blockName ? 3 : 2)) return false;
  if (svar.logTime) {
    svar.time = loadVariable(loaded, addressOf(svar.time));
    if (!svar.time) return false;
  } else if (!translate(loaded, svar.time, sizeof(LogVariable)) ||
             !claim(loaded, svar.time, sizeof(LogVariable), true) ||
             !checkEntry(loaded, svar.time->entry)) {
    return false;
  }
  svar.time->next = nullptr;
  if (svar.blockName && (!translate(loaded, svar.blockName, sizeof(LogEntry)) ||
                         !claim(loaded, svar.blockName, sizeof(LogEntry), true) ||
                         !checkEntry(loaded, *svar.blockName)))
    return false;
  return loadSignals(loaded, svar.signals);
}

StructLogVariable *loadStructureChain(Loaded &loaded, StructLogVariable *first) {
  StructLogVariable *head = nullptr;
  StructLogVariable **tail = &head;
  uint64_t address = addressOf(first);
  while (address != 0) {
    auto *svar =
        static_cast<StructLogVariable *>(resolve(loaded, address, sizeof(StructLogVariable)));
    if (!svar || !claim(loaded, svar, sizeof(StructLogVariable), true)) {
      if (svar) break; // a loop
      tell(loaded, "the structures after %s are not whole in the journal; left out",
           head ? "the last one recovered" : "the start");
      ++loaded.dropped;
      break;
    }
    const uint64_t next = addressOf(svar->next);
    if (loadStructure(loaded, *svar) && writerTakes(svar, STRUCT_LOG_VAR_ITEM)) {
      svar->next = nullptr;
      *tail = svar;
      tail = &svar->next;
    } else {
      tell(loaded, "structure %s is not whole in the journal; left out", svar->varName);
      ++loaded.dropped;
    }
    address = next;
  }
  return head;
}

void unload(Loaded &loaded) {
  for (size_t i = 0; i < loaded.chunkCount; ++i)
    munmap(loaded.chunks[i].base, size_t(loaded.chunks[i].bytes));
  sx_HeapFree(loaded.chunks);
  sx_HeapFree(loaded.claims);
  if (loaded.fd >= 0) close(loaded.fd);
  loaded = Loaded{};
}

const char *refuse(JournalOutcome &outcome, int error, const char *reason) {
  outcome.failed = 1;
  outcome.osError = error;
  outcome.reason = reason ? reason : std::strerror(error);
  return outcome.reason;
}

// Maps the live chunks one after the other until the file ends or stops being whole.
bool mapChunks(Loaded &loaded, uint64_t fileBytes) {
  uint64_t offset = JOURNAL_PAGE_BYTES;
  while (offset + sizeof(JournalChunkHeader) <= fileBytes) {
    JournalChunkHeader head{};
    if (pread(loaded.fd, &head, sizeof head, off_t(offset)) != ssize_t(sizeof head)) break;
    if (std::memcmp(head.magic, JOURNAL_CHUNK_MAGIC, sizeof head.magic) != 0) {
      static const char zero[8] = {};
      if (std::memcmp(head.magic, zero, sizeof zero) != 0)
        tell(loaded, "the journal is damaged at %s%llu; what follows is left out", "offset ",
             static_cast<unsigned long long>(offset));
      break;
    }
    if (head.bytes < JOURNAL_PAGE_BYTES || head.bytes % JOURNAL_PAGE_BYTES != 0 ||
        head.bytes > fileBytes - offset || head.address % JOURNAL_PAGE_BYTES != 0) {
      tell(loaded, "the journal is cut short or damaged at %s%llu; what follows is left out",
           "offset ", static_cast<unsigned long long>(offset));
      break;
    }
    if (head.state == JOURNAL_CHUNK_LIVE) {
      if (loaded.chunkCount == MAX_LOADED_CHUNKS ||
          !growArray(loaded.chunks, loaded.chunkRoom, loaded.chunkCount))
        return false;
      void *base = mmap(nullptr, size_t(head.bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE, loaded.fd,
                        off_t(offset));
      if (base == MAP_FAILED) return false;
      // Read once, front to back: the unmap then frees the pages without first moving each
      // to the active list as recently used.
      madvise(base, size_t(head.bytes), MADV_SEQUENTIAL);
      loaded.chunks[loaded.chunkCount++] = {head.address, head.bytes,
                                            static_cast<unsigned char *>(base), head.kind};
    }
    offset += head.bytes;
  }
  return true;
}

// Opens, checks and loads the journal; null, or the reason it is refused.
const char *load(Loaded &loaded, const char *journalName, JournalOutcome &outcome) {
  loaded.fd = open(journalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (loaded.fd < 0) return refuse(outcome, errno, nullptr);
  struct stat status {};
  if (fstat(loaded.fd, &status) != 0) return refuse(outcome, errno, nullptr);
  if (!S_ISREG(status.st_mode)) return refuse(outcome, 0, "not a regular file");
  if (flock(loaded.fd, LOCK_SH | LOCK_NB) != 0)
    return refuse(outcome, errno,
                  errno == EWOULDBLOCK ? "the journal is in use by a run that is still going"
                                       : nullptr);
  if (pread(loaded.fd, &loaded.header, sizeof loaded.header, 0) != ssize_t(sizeof loaded.header) ||
      std::memcmp(loaded.header.magic, JOURNAL_MAGIC, sizeof JOURNAL_MAGIC) != 0)
    return refuse(outcome, 0, "not a journal of a run's log");
  if (loaded.header.byteOrder != JOURNAL_BYTE_ORDER || loaded.header.pointerBytes != sizeof(void *))
    return refuse(outcome, 0, "a journal of another kind of machine");
  if (!loaded.header.rootPublished)
    return refuse(outcome, 0, "the run ended before its data logging had started");
  loaded.header.outputName[JOURNAL_NAME_BYTES - 1] = '\0';
  if (!mapChunks(loaded, uint64_t(status.st_size))) return refuse(outcome, ENOMEM, nullptr);
  const auto *logger = static_cast<const DataLogger *>(
      resolve(loaded, loaded.header.rootAddress, sizeof(DataLogger)));
  if (!logger) return refuse(outcome, 0, "the journal does not hold its run's data logger");
  LogVariable *matrices = logger->logVarList;
  StructLogVariable *structures = logger->structLogVarList;
  loaded.matrices = loadMatrixChain(loaded, matrices);
  loaded.structures = loadStructureChain(loaded, structures);
  outcome.steps = loaded.header.stepsMarked ? int64_t(loaded.header.completedSteps) : -1;
  outcome.dropped = loaded.dropped;
  return nullptr;
}

// The folder of the journal and the base of the run's output name.
bool defaultOutputName(const char *journalName, const char *runName, char *name, size_t size) {
  const char *slash = std::strrchr(journalName, '/');
  const int folder = slash ? int(slash - journalName + 1) : 0;
  const char *runSlash = std::strrchr(runName, '/');
  const char *base = runSlash ? runSlash + 1 : runName;
  const int written = std::snprintf(name, size, "%.*s%s", folder, journalName, base);
  return base[0] != '\0' && written > 0 && size_t(written) < size;
}

bool holdsRows(const Loaded &loaded) {
  if (loaded.structures) return true;
  for (const LogVariable *var = loaded.matrices; var; var = var->next)
    if (sxi_HeldRowsOf(var).used > 0) return true;
  return false;
}

const char *className(const LogEntry &entry) {
  static const char *const names[] = {"double", "single", "int8",   "uint8",  "int16",
                                      "uint16", "int32",  "uint32", "logical"};
  return entry.dataType >= 0 && entry.dataType <= 8 ? names[entry.dataType] : "?";
}

void listVariable(FILE *out, const char *indent, const LogVariable *var) {
  std::fprintf(out, "%s%s  %s  %zux%d%s\n", indent, var->entry.varName, className(var->entry),
               sxi_HeldRowsOf(var).used, var->entry.nCols,
               var->entry.complexFlag ? "  complex" : "");
}
} // namespace

JournalOutcome sx_RecoverJournal(const char *journalName, const char *outputName,
                                 JournalNoteFn note, void *context) {
  JournalOutcome outcome{};
  Loaded loaded;
  loaded.note = note;
  loaded.context = context;
  if (load(loaded, journalName, outcome)) {
    unload(loaded);
    return outcome;
  }
  if (outputName) {
    if (std::strlen(outputName) >= sizeof outcome.outputName)
      refuse(outcome, ENAMETOOLONG, nullptr);
    else
      std::strcpy(outcome.outputName, outputName);
  } else if (!defaultOutputName(journalName, loaded.header.outputName, outcome.outputName,
                                sizeof outcome.outputName)) {
    refuse(outcome, 0, "the journal does not name its run's file");
  }
  if (!outcome.failed && !holdsRows(loaded)) refuse(outcome, 0, "the journal holds no rows");
  if (!outcome.failed) {
    for (const LogVariable *var = loaded.matrices; var; var = var->next)
      ++outcome.variables;
    for (const StructLogVariable *svar = loaded.structures; svar; svar = svar->next)
      ++outcome.variables;
    const StopLoggingResult written =
        sxi_WriteLoggedVariables(outcome.outputName, loaded.matrices, loaded.structures);
    if (written.failed) {
      outcome.failed = 1;
      outcome.osError = written.osError;
      outcome.reason = written.reason;
    }
  }
  // The journal goes only once its file is in place.
  if (!outcome.failed && unlink(journalName) != 0 && note)
    note(context, "the journal could not be removed");
  unload(loaded);
  return outcome;
}

JournalOutcome sx_ListJournal(const char *journalName, FILE *out, JournalNoteFn note,
                              void *context) {
  JournalOutcome outcome{};
  Loaded loaded;
  loaded.note = note;
  loaded.context = context;
  if (!load(loaded, journalName, outcome)) {
    defaultOutputName(journalName, loaded.header.outputName, outcome.outputName,
                      sizeof outcome.outputName);
    for (const LogVariable *var = loaded.matrices; var; var = var->next, ++outcome.variables)
      listVariable(out, "", var);
    for (const StructLogVariable *svar = loaded.structures; svar;
         svar = svar->next, ++outcome.variables) {
      std::fprintf(out, "%s  struct  %d signals\n", svar->varName, svar->signals.numSignals);
      if (svar->logTime) listVariable(out, "  ", svar->time);
      int32_t i = 1;
      for (const LogVariable *var = svar->signals.values; var; var = var->next, ++i) {
        char indent[32];
        std::snprintf(indent, sizeof indent, "  (%d).", i);
        listVariable(out, indent, var);
      }
    }
  }
  unload(loaded);
  return outcome;
}
