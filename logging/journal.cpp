// The journal of the log's buffers: a file beside the output file whose chunks are shared
// mappings, from which the heap seam takes a journaled logger's blocks (records, buffers,
// entries), so that the operating system keeps every store to them when the process dies. The
// layout is in logging/private/journalformat.h.
//
// A small chunk holds many small blocks, bumped one after the other and never reused; a large
// block has a chunk of its own. A large chunk spans more of the file than its block needs, as a
// hole, and is mapped whole, so that its block grows in place: the file's room behind the block
// is allocated as it grows, doubled each time. A block that outgrows its chunk's span moves to a
// new chunk (the old one freed at the next operation, so that the caller's pointer to it is
// stored before it goes). Chunks never move, so every pointer into the journal stays valid for
// the run. The room a block is given is allocated with posix_fallocate before it is handed out,
// so that a full device refuses it instead of killing the process with SIGBUS on a store.
#include "logging/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "logging/private/journal.h"
#include "logging/private/journalformat.h"
#include "logging/signals.h"

namespace {
constexpr size_t SMALL_CHUNK_BYTES = size_t{64} << 10;
constexpr size_t SMALL_CHUNK_ROOM_BYTES = size_t{16} << 10; // a small chunk's room at first
constexpr size_t LARGE_BLOCK_BYTES = size_t{16} << 10; // larger blocks take a chunk of their own
constexpr size_t MAX_CHUNKS = 4096;
constexpr size_t PATH_BYTES = 4096;
// A large chunk whose block asks for SPAN_FROM_BYTES or more spans SPAN_LIMIT_BYTES of the file
// (at most a quarter of the machine's memory, so that a recovery's copy-on-write mapping of it is
// granted), which holes make cheap; smaller ones are copied as they grow, which costs little, and
// keep the file of a short run small.
constexpr size_t SPAN_FROM_BYTES = size_t{1} << 20;
constexpr uint64_t SPAN_LIMIT_BYTES = uint64_t{4} << 30;
// Larger requests are refused, as the heap refuses them, before the headers and page rounding
// added to them could wrap around.
constexpr size_t MAX_BLOCK_BYTES = SIZE_MAX / 4;

struct Chunk {
  unsigned char *base; // the mapping; null once unmapped
  size_t bytes;        // the mapping and the chunk's part of the file (its span)
  uint64_t offset;
  size_t used; // bytes handed out so far, its header included (of a large chunk: the most)
  size_t room; // bytes of the file allocated from the chunk's start; the rest is a hole
  uint32_t kind;
  bool privateCopy; // remapped copy-on-write by the stop
};

struct Journal {
  bool wanted = false;
  char outputName[JOURNAL_NAME_BYTES] = {};
  int fd = -1;
  char path[PATH_BYTES] = {};
  JournalHeader *header = nullptr;
  const DataLogger *logger = nullptr; // the run it belongs to, once the start has finished
  int taking = 0;                     // creations in progress that take their blocks from it
  bool full = false;                  // it could not grow: it takes no more blocks
  bool frozen = false;                // the stop (or a fork, in the child) made them its own
  bool inherited = false;             // in a child forked from the run: it is the parent's
  bool noted = false;                 // the note about memory was printed
  bool holes = false;                 // the file system keeps holes: chunks grow in place
  bool sizeLimited = true;            // a file-size limit was set when it opened
  uint64_t spanLimit = 0;
  uint64_t fileBytes = 0;
  uint64_t sequence = 0;
  Chunk chunks[MAX_CHUNKS] = {};
  size_t chunkCount = 0;
  size_t smallChunk = MAX_CHUNKS; // the small chunk blocks are bumped from; MAX_CHUNKS for none
  size_t pendingFree = MAX_CHUNKS;
};

Journal journal;
char keptName[PATH_BYTES];

size_t roundUp(size_t bytes, size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

// The same bytes at the same address, now copied on write: the file keeps them as they stand.
// Its room only: the hole behind it is never written.
void makeChunkPrivate(Chunk &chunk) {
  if (!chunk.base || chunk.privateCopy) return;
  void *same = mmap(chunk.base, chunk.room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED,
                    journal.fd, static_cast<off_t>(chunk.offset));
  chunk.privateCopy = same != MAP_FAILED;
}

// The journal holds the steps marked so far, and keeps every block it holds from now on. Its
// file stays as it stands, as if the run had been killed here: the circular buffers still in it
// go on in copies, so that they do not run past the steps it marked.
void markFull() {
  journal.full = true;
  if (journal.header) journal.header->full = 1;
  for (size_t i = 0; i < journal.chunkCount; ++i)
    makeChunkPrivate(journal.chunks[i]);
}

// One note per run: the log stays in memory from here on.
void noteMemoryOnly(const char *what, int error) {
  if (journal.noted) return;
  journal.noted = true;
  std::fprintf(stderr, "*** %s for %s (%s); the log is kept in memory only from here on\n", what,
               journal.outputName, std::strerror(error));
}

// The folder part of the output's name ("." for none) and the journal's name in it.
bool makeJournalPath(char *path, size_t pathBytes, const char *tag) {
  const char *name = journal.outputName;
  const char *slash = std::strrchr(name, '/');
  const char *base = slash ? slash + 1 : name;
  const int folderLength = slash ? static_cast<int>(slash - name + 1) : 0;
  const int written = std::snprintf(path, pathBytes, "%.*s%s%s.%s", folderLength, name,
                                    JOURNAL_NAME_PREFIX, base, tag);
  return written > 0 && static_cast<size_t>(written) < pathBytes && std::strlen(base) > 0 &&
         std::strlen(base) + sizeof JOURNAL_NAME_PREFIX + 9 <= 255;
}

void freshTag(char tag[9]) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mixed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
    std::memcpy(random, &mixed, sizeof random);
  }
  for (int i = 0; i < 8; ++i)
    tag[i] = letters[random[i] % (sizeof letters - 1)];
  tag[8] = '\0';
}

// Runs `change` on the file with the file-size signal ignored, so that a file-size limit refuses
// the room instead of ending the process; 0 or the error number. Without a limit when the journal
// was opened there is no signal to ignore (a limit set during the run ends it at its growth, as
// a kill would).
template <typename Change> int withoutFileSizeSignal(Change &&change) {
  if (!journal.sizeLimited) return change();
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  const bool changed = sigaction(SIGXFSZ, &ignore, &previous) == 0;
  const int error = change();
  if (changed) sigaction(SIGXFSZ, &previous, nullptr);
  return error;
}

// Allocates the file's [offset, offset + bytes); 0 or the error number.
int allocateRoom(uint64_t offset, uint64_t bytes) {
  return withoutFileSizeSignal([&] {
    return posix_fallocate(journal.fd, static_cast<off_t>(offset), static_cast<off_t>(bytes));
  });
}

// Extends the file by `bytes` at its end, all allocated; 0 or the error number.
int extendFile(uint64_t bytes) {
  const int error = allocateRoom(journal.fileBytes, bytes);
  if (error != 0) return error;
  journal.fileBytes += bytes;
  return 0;
}

// Extends the file by `room` bytes allocated and, where it can, a hole behind them up to `span`;
// the span the file now holds (room when no hole could be added), or 0 with errno.
uint64_t extendFileSpanning(uint64_t room, uint64_t span) {
  const int error = extendFile(room);
  if (error != 0) {
    errno = error;
    return 0;
  }
  if (span <= room) return room;
  const uint64_t end = journal.fileBytes - room + span;
  const int holeError = withoutFileSizeSignal(
      [&] { return ftruncate(journal.fd, static_cast<off_t>(end)) == 0 ? 0 : errno; });
  if (holeError != 0) return room; // a file-size limit, say: the chunk is its room alone
  journal.fileBytes = end;
  return span;
}

// Whether the system counts every private mapping against a strict limit of memory
// (overcommit_memory 2), where a recovery's copy-on-write mapping of a large span may be refused.
bool strictOvercommit() {
  static const bool strict = [] {
    FILE *setting = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    if (!setting) return false;
    const int mode = std::fgetc(setting);
    std::fclose(setting);
    return mode == '2';
  }();
  return strict;
}

// The span of a large chunk whose block asks for `room` bytes (page-rounded); a small chunk's
// is always SMALL_CHUNK_BYTES.
size_t spanFor(size_t room, uint32_t kind) {
  if (kind == JOURNAL_CHUNK_SMALL) return journal.holes ? SMALL_CHUNK_BYTES : room;
  if (!journal.holes || room < SPAN_FROM_BYTES || room >= journal.spanLimit || strictOvercommit())
    return room;
  return static_cast<size_t>(journal.spanLimit);
}

// A new chunk at the file's end with `room` bytes allocated (page-rounded) and, where the file
// system keeps holes, a hole behind them to grow into; its index, or MAX_CHUNKS with errno.
size_t newChunk(size_t room, uint32_t kind) {
  if (journal.chunkCount == MAX_CHUNKS) {
    errno = EMFILE;
    return MAX_CHUNKS;
  }
  room = roundUp(room, JOURNAL_PAGE_BYTES);
  const uint64_t offset = journal.fileBytes;
  uint64_t span = extendFileSpanning(room, spanFor(room, kind));
  if (span == 0) return MAX_CHUNKS;
  if (kind == JOURNAL_CHUNK_SMALL && span < SMALL_CHUNK_BYTES &&
      extendFile(SMALL_CHUNK_BYTES - span) == 0) // no hole: all of its room now
    span = room = SMALL_CHUNK_BYTES;
  size_t bytes = static_cast<size_t>(span);
  void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, journal.fd,
                    static_cast<off_t>(offset));
  if (base == MAP_FAILED && bytes > room &&
      ftruncate(journal.fd, static_cast<off_t>(offset + room)) == 0) {
    // The span's mapping is refused (address space, say): the chunk is its room alone.
    journal.fileBytes = offset + room;
    bytes = room;
    base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, journal.fd,
                static_cast<off_t>(offset));
  }
  if (base == MAP_FAILED) return MAX_CHUNKS; // the space stays in the file, unused
  auto *head = static_cast<JournalChunkHeader *>(base);
  std::memcpy(head->magic, JOURNAL_CHUNK_MAGIC, sizeof head->magic);
  head->address = reinterpret_cast<uintptr_t>(base);
  head->bytes = bytes;
  head->state = JOURNAL_CHUNK_LIVE;
  head->kind = kind;
  head->sequence = ++journal.sequence;
  const size_t index = journal.chunkCount++;
  journal.chunks[index] = {static_cast<unsigned char *>(base),
                           bytes,
                           offset,
                           sizeof(JournalChunkHeader),
                           room,
                           kind,
                           false};
  journal.header->chunkCount = journal.chunkCount;
  return index;
}

// Gives a chunk `need` bytes of room (page-rounded) within its span, allocating the file behind
// what it has, doubled, so that steady growth seldom asks; false when it cannot, and then with
// errno unless the chunk's span is too small. A journal that is full or frozen allocates no more.
bool growRoom(Chunk &chunk, size_t need) {
  need = roundUp(need, JOURNAL_PAGE_BYTES);
  if (need <= chunk.room) return true;
  if (need > chunk.bytes || journal.full || journal.frozen) {
    errno = 0;
    return false;
  }
  size_t room = chunk.room <= chunk.bytes / 2 ? 2 * chunk.room : chunk.bytes;
  if (room < need) room = need;
  int error = allocateRoom(chunk.offset + chunk.room, room - chunk.room);
  if (error != 0 && room > need) {
    room = need; // the doubled room is refused: the room asked for may still be there
    error = allocateRoom(chunk.offset + chunk.room, room - chunk.room);
  }
  if (error != 0) {
    errno = error;
    return false;
  }
  chunk.room = room;
  return true;
}

size_t chunkOf(const void *block) {
  const auto *byte = static_cast<const unsigned char *>(block);
  for (size_t i = 0; i < journal.chunkCount; ++i) {
    const Chunk &chunk = journal.chunks[i];
    if (chunk.base && byte >= chunk.base && byte < chunk.base + chunk.bytes) return i;
  }
  return MAX_CHUNKS;
}

JournalBlockHeader *blockHeaderOf(void *block) {
  return reinterpret_cast<JournalBlockHeader *>(static_cast<unsigned char *>(block) -
                                                sizeof(JournalBlockHeader));
}

// Marks a chunk free in the file, unmaps it and gives its pages but the header back.
void freeChunk(size_t index) {
  Chunk &chunk = journal.chunks[index];
  if (!chunk.base) return;
  if (!journal.frozen)
    reinterpret_cast<JournalChunkHeader *>(chunk.base)->state = JOURNAL_CHUNK_FREE;
  munmap(chunk.base, chunk.bytes);
  chunk.base = nullptr;
  if (!journal.frozen && chunk.bytes > JOURNAL_PAGE_BYTES)
    fallocate(journal.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(chunk.offset + JOURNAL_PAGE_BYTES),
              static_cast<off_t>(chunk.bytes - JOURNAL_PAGE_BYTES));
  if (journal.smallChunk == index) journal.smallChunk = MAX_CHUNKS;
}

void freePending() {
  if (journal.pendingFree == MAX_CHUNKS) return;
  const size_t index = journal.pendingFree;
  journal.pendingFree = MAX_CHUNKS;
  freeChunk(index);
}

void *placeBlock(unsigned char *at, size_t bytes) {
  auto *head = reinterpret_cast<JournalBlockHeader *>(at);
  *head = JournalBlockHeader{bytes, 0, 0, 0};
  return at + sizeof(JournalBlockHeader);
}

// A large block of `bytes` in a chunk of its own with room for `capacity`.
void *allocateLarge(size_t bytes, size_t capacity) {
  const size_t index = newChunk(sizeof(JournalChunkHeader) + sizeof(JournalBlockHeader) + capacity,
                                JOURNAL_CHUNK_LARGE);
  if (index == MAX_CHUNKS) return nullptr;
  Chunk &chunk = journal.chunks[index];
  chunk.used = sizeof(JournalChunkHeader) + sizeof(JournalBlockHeader) + bytes;
  return placeBlock(chunk.base + sizeof(JournalChunkHeader), bytes);
}

void *allocateSmall(size_t bytes) {
  const size_t need =
      sizeof(JournalBlockHeader) + roundUp(bytes == 0 ? 1 : bytes, JOURNAL_BLOCK_ALIGNMENT);
  if (journal.smallChunk == MAX_CHUNKS ||
      journal.chunks[journal.smallChunk].used + need > journal.chunks[journal.smallChunk].bytes) {
    const size_t index =
        newChunk(journal.holes ? SMALL_CHUNK_ROOM_BYTES : SMALL_CHUNK_BYTES, JOURNAL_CHUNK_SMALL);
    if (index == MAX_CHUNKS) return nullptr;
    journal.smallChunk = index;
  }
  Chunk &chunk = journal.chunks[journal.smallChunk];
  if (!growRoom(chunk, chunk.used + need)) {
    if (errno == 0) errno = ENOSPC;
    return nullptr;
  }
  void *block = placeBlock(chunk.base + chunk.used, bytes);
  chunk.used += need;
  return block; // a new chunk is zero, and its space is never handed out twice
}

// Whether the file system keeps a file's unwritten parts as holes, costing neither room nor
// time, so that large chunks may span more of the file than they use.
bool keepsHoles(int fd) {
  struct statfs status {};
  if (fstatfs(fd, &status) != 0) return false;
  switch (static_cast<unsigned long>(status.f_type)) {
  case 0x01021994UL: // tmpfs
  case 0xEF53UL:     // ext2, ext3, ext4
  case 0x58465342UL: // xfs
  case 0x9123683EUL: // btrfs
  case 0xF2F52010UL: // f2fs
    return true;
  default:
    return false;
  }
}

void closeJournal(bool keep) {
  freePending();
  for (size_t i = 0; i < journal.chunkCount; ++i)
    if (journal.chunks[i].base) munmap(journal.chunks[i].base, journal.chunks[i].bytes);
  if (journal.header) munmap(journal.header, JOURNAL_PAGE_BYTES);
  if (!keep && journal.path[0] && !journal.inherited) unlink(journal.path);
  if (keep && !journal.inherited) std::memcpy(keptName, journal.path, sizeof keptName);
  if (journal.fd >= 0) close(journal.fd); // the lock goes with it (a child's holds none)
  journal.fd = -1;
  journal.header = nullptr;
  journal.logger = nullptr;
  journal.taking = 0;
  journal.full = false;
  journal.frozen = false;
  journal.inherited = false;
  journal.fileBytes = 0;
  journal.holes = false;
  journal.sizeLimited = true;
  journal.chunkCount = 0;
  journal.smallChunk = MAX_CHUNKS;
  journal.pendingFree = MAX_CHUNKS;
  journal.path[0] = '\0';
}

// In a child forked while a journal is open, the journal is the parent's: its chunks and header
// become copies on write of what they hold, from a description of the file of the child's own
// (the parent's holds the lock, which the child's mappings and descriptor would otherwise keep
// while it lives), and the journal counts as frozen, so that the child's log goes on in those
// copies and the heap, writes nothing to the file, punches no hole in it and never removes it.
// Only system calls: the child of a threaded process may call nothing else.
void takeAsChild() {
  if (journal.fd < 0 || journal.inherited) return;
  char name[32] = "/proc/self/fd/";
  char digits[12];
  size_t count = 0;
  for (int fd = journal.fd; count == 0 || fd > 0; fd /= 10)
    digits[count++] = static_cast<char>('0' + fd % 10);
  size_t at = std::strlen(name);
  while (count > 0)
    name[at++] = digits[--count];
  name[at] = '\0';
  const int own = open(name, O_RDONLY | O_CLOEXEC);
  if (own >= 0) {
    dup3(own, journal.fd, O_CLOEXEC);
    close(own);
  }
  journal.frozen = true;
  journal.inherited = true;
  for (size_t i = 0; i < journal.chunkCount; ++i) {
    Chunk &chunk = journal.chunks[i];
    makeChunkPrivate(chunk);
    if (!chunk.base) continue;
    if (!chunk.privateCopy) // no copy to be had: the child may read the parent's log, not write it
      mprotect(chunk.base, chunk.bytes, PROT_READ);
    else if (chunk.bytes > chunk.room) // the hole: kept reserved, the file unreferenced
      mmap(chunk.base + chunk.room, chunk.bytes - chunk.room, PROT_NONE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
  }
  if (journal.header && mmap(journal.header, JOURNAL_PAGE_BYTES, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_FIXED, journal.fd, 0) == MAP_FAILED)
    mprotect(journal.header, JOURNAL_PAGE_BYTES, PROT_READ);
}

// Creates, locks and maps the journal's header; false (with errno) when it cannot.
bool openJournal() {
  static const bool childHandler = pthread_atfork(nullptr, nullptr, takeAsChild) == 0;
  (void)childHandler;
  char tag[9];
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    freshTag(tag);
    if (!makeJournalPath(journal.path, sizeof journal.path, tag)) {
      errno = ENAMETOOLONG;
      journal.path[0] = '\0';
      return false;
    }
    fd = open(journal.path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    journal.path[0] = '\0';
    return false;
  }
  journal.fd = fd;
  rlimit fileSize{};
  journal.sizeLimited =
      getrlimit(RLIMIT_FSIZE, &fileSize) != 0 || fileSize.rlim_cur != RLIM_INFINITY;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    closeJournal(false);
    errno = error;
    return false;
  }
  int error = extendFile(JOURNAL_PAGE_BYTES);
  void *header = MAP_FAILED;
  if (error == 0) {
    header = mmap(nullptr, JOURNAL_PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (header == MAP_FAILED) error = errno;
  }
  if (error != 0) {
    closeJournal(false);
    errno = error;
    return false;
  }
  journal.header = static_cast<JournalHeader *>(header);
  journal.holes = keepsHoles(fd);
  static const uint64_t quarter = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    return pages > 0 ? uint64_t(pages) / 4 * JOURNAL_PAGE_BYTES : 0;
  }();
  // Under a limit of address space the spans' holes would count against it: none then.
  rlimit space{};
  const bool spaceLimited = getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur != RLIM_INFINITY;
  journal.spanLimit = spaceLimited ? 0 : quarter < SPAN_LIMIT_BYTES ? quarter : SPAN_LIMIT_BYTES;
  JournalHeader &head = *journal.header;
  head.byteOrder = JOURNAL_BYTE_ORDER;
  head.pointerBytes = sizeof(void *);
  const FieldName *tables[4] = {sxi_OutputFieldNamesVarSize, sxi_StateFieldNamesVarSize,
                                sxi_OutputFieldNames, sxi_StateFieldNames};
  for (int t = 0; t < 4; ++t)
    head.fieldTables[t] = reinterpret_cast<uintptr_t>(tables[t]);
  std::memcpy(head.outputName, journal.outputName, sizeof head.outputName);
  std::memcpy(head.magic, JOURNAL_MAGIC, sizeof head.magic); // last: the header is whole
  return true;
}
} // namespace

void sx_SetLogJournal(const char *outputFileName) {
  journal.wanted = outputFileName != nullptr && outputFileName[0] != '\0';
  std::memset(journal.outputName, 0, sizeof journal.outputName);
  if (journal.wanted) std::strncpy(journal.outputName, outputFileName, JOURNAL_NAME_BYTES - 1);
  if (journal.wanted && std::strlen(outputFileName) >= JOURNAL_NAME_BYTES) journal.wanted = false;
}

void sx_MarkLoggedStep() {
  JournalHeader *header = journal.header;
  if (!header || journal.frozen || journal.full || !journal.logger) return;
  // Every store of the step reaches the mapping before the mark says the step is complete.
  std::atomic_signal_fence(std::memory_order_release);
  header->completedSteps = header->completedSteps + 1;
  header->stepsMarked = 1;
}

int32_t sx_SyncLogJournal() {
  if (journal.fd < 0 || journal.frozen) return 0;
  for (size_t i = 0; i < journal.chunkCount; ++i) {
    const Chunk &chunk = journal.chunks[i];
    if (chunk.base && msync(chunk.base, chunk.room, MS_SYNC) != 0) return errno;
  }
  if (msync(journal.header, JOURNAL_PAGE_BYTES, MS_SYNC) != 0) return errno;
  return fdatasync(journal.fd) == 0 ? 0 : errno;
}

const char *sx_LogJournalName() {
  return journal.fd >= 0 && !journal.inherited ? journal.path : nullptr;
}

bool sxi_JournalTakesBlocks() {
  return journal.taking > 0 && !journal.full && !journal.frozen;
}

void *sxi_JournalAllocate(size_t bytes, bool zeroed) {
  if (journal.fd < 0 || journal.full || journal.frozen || bytes > MAX_BLOCK_BYTES) return nullptr;
  freePending();
  void *block = bytes > LARGE_BLOCK_BYTES ? allocateLarge(bytes, bytes) : allocateSmall(bytes);
  if (!block) {
    noteMemoryOnly("The journal cannot grow", errno != 0 ? errno : ENOSPC);
    markFull();
    return nullptr;
  }
  (void)zeroed; // fresh chunk space is zero
  return block;
}

bool sxi_JournalOwns(const void *block) {
  return block != nullptr && journal.chunkCount > 0 && chunkOf(block) != MAX_CHUNKS;
}

void *sxi_JournalResize(void *block, size_t bytes) {
  if (bytes > MAX_BLOCK_BYTES) return nullptr;
  freePending();
  const size_t index = chunkOf(block);
  Chunk &chunk = journal.chunks[index];
  JournalBlockHeader *head = blockHeaderOf(block);
  const size_t oldBytes = head->bytes;
  if (bytes <= oldBytes ||
      (chunk.kind == JOURNAL_CHUNK_LARGE &&
       growRoom(chunk, sizeof(JournalChunkHeader) + sizeof(JournalBlockHeader) + bytes))) {
    if (chunk.kind == JOURNAL_CHUNK_LARGE) {
      // Bytes beyond the block's own were handed out before only if it shrank: they become
      // zero again, as fresh room is.
      const size_t given = chunk.used - sizeof(JournalChunkHeader) - sizeof(JournalBlockHeader);
      if (bytes > oldBytes && given > oldBytes)
        std::memset(static_cast<unsigned char *>(block) + oldBytes, 0,
                    (bytes < given ? bytes : given) - oldBytes);
      if (bytes > given)
        chunk.used = sizeof(JournalChunkHeader) + sizeof(JournalBlockHeader) + bytes;
    }
    head->bytes = bytes;
    return block;
  }
  void *moved = nullptr;
  if (!journal.full && !journal.frozen) {
    // Growth doubles the room, so that buffers grown by a fixed number of rows are copied a
    // bounded number of times in all.
    const size_t capacity =
        bytes > LARGE_BLOCK_BYTES && bytes < 2 * oldBytes ? 2 * oldBytes : bytes;
    moved = bytes > LARGE_BLOCK_BYTES ? allocateLarge(bytes, capacity) : allocateSmall(bytes);
    if (!moved) {
      noteMemoryOnly("The journal cannot grow", errno != 0 ? errno : ENOSPC);
      markFull();
    }
  }
  if (!moved) return nullptr; // the seam takes it from the heap and keeps this block
  std::memcpy(moved, block, oldBytes < bytes ? oldBytes : bytes);
  blockHeaderOf(moved)->createdStep = head->createdStep;
  blockHeaderOf(moved)->spareRows = head->spareRows;
  if (chunk.kind == JOURNAL_CHUNK_LARGE) journal.pendingFree = index;
  return moved;
}

size_t sxi_JournalBlockBytes(const void *block) {
  return blockHeaderOf(const_cast<void *>(block))->bytes;
}

void sxi_JournalNoteKept(const void *block, const void *moved, const void *owner,
                         JournalKeptPart part) {
  if (block == moved || !sxi_JournalOwns(block) || sxi_JournalOwns(moved) || journal.frozen) return;
  JournalBlockHeader *head = blockHeaderOf(const_cast<void *>(block));
  head->createdStep = part;
  head->movedTo = reinterpret_cast<uintptr_t>(owner);
}

void sxi_JournalRelease(void *block) {
  const size_t index = chunkOf(block);
  if (index == MAX_CHUNKS) return;
  if (journal.full) return; // kept with what it holds until the journal closes
  if (journal.chunks[index].kind == JOURNAL_CHUNK_LARGE) {
    if (journal.pendingFree == index) journal.pendingFree = MAX_CHUNKS;
    freeChunk(index);
  }
}

bool sxi_JournalBeginStart() {
  if (!journal.wanted) return false;
  if (journal.fd >= 0) return false; // another run's log is journaled
  journal.noted = false;
  keptName[0] = '\0';
  if (!openJournal()) {
    noteMemoryOnly("No journal can be made", errno != 0 ? errno : EIO);
    return false;
  }
  ++journal.taking;
  return true;
}

void sxi_JournalEndStart(DataLogger *logger, bool started) {
  --journal.taking;
  if (!started) {
    closeJournal(false);
    return;
  }
  journal.logger = logger;
  journal.header->rootAddress = reinterpret_cast<uintptr_t>(logger);
  std::atomic_signal_fence(std::memory_order_release);
  journal.header->rootPublished = 1;
}

bool sxi_JournalBeginOutputs(const DataLogger *logger) {
  if (!logger || journal.logger != logger || journal.frozen) return false;
  ++journal.taking;
  return true;
}

void sxi_JournalEndOutputs(bool began) {
  if (began) --journal.taking;
}

bool sxi_JournalBelongsTo(const DataLogger *logger) {
  return logger != nullptr && journal.fd >= 0 && journal.logger == logger;
}

void sxi_JournalFreeze() {
  if (journal.fd < 0 || journal.frozen) return;
  freePending();
  journal.frozen = true;
}

void sxi_JournalMakePrivate(const void *block) {
  const size_t index = block ? chunkOf(block) : MAX_CHUNKS;
  if (index == MAX_CHUNKS || !journal.frozen) return;
  makeChunkPrivate(journal.chunks[index]);
}

void sxi_JournalMakeAllPrivate() {
  if (!journal.frozen) return;
  for (size_t i = 0; i < journal.chunkCount; ++i)
    makeChunkPrivate(journal.chunks[i]);
}

void sxi_JournalFinish(bool keep) {
  if (journal.fd < 0) return;
  closeJournal(keep);
}

int32_t sxi_JournalSpareRows(const LogVariable *var) {
  void *record = const_cast<LogVariable *>(var);
  if (!sxi_JournalOwns(record)) return 0;
  return static_cast<int32_t>(blockHeaderOf(record)->spareRows);
}

void sxi_JournalNoteVariable(const LogVariable *var, int32_t spareRows) {
  void *record = const_cast<LogVariable *>(var);
  if (!sxi_JournalOwns(record) || journal.frozen) return;
  JournalBlockHeader *head = blockHeaderOf(record);
  head->spareRows = spareRows;
  head->createdStep = journal.header ? static_cast<int64_t>(journal.header->completedSteps) : 0;
}

const char *sx_KeptLogJournalName() {
  return keptName[0] ? keptName : nullptr;
}

int32_t sx_ReportLeftoverJournals(const char *outputFileName) {
  if (!outputFileName || !outputFileName[0]) return 0;
  const char *slash = std::strrchr(outputFileName, '/');
  const char *base = slash ? slash + 1 : outputFileName;
  char folder[PATH_BYTES];
  const int folderLength = slash ? static_cast<int>(slash - outputFileName + 1) : 0;
  if (std::snprintf(folder, sizeof folder, "%.*s", folderLength, outputFileName) < 0) return 0;
  char prefix[PATH_BYTES];
  const int prefixLength = std::snprintf(prefix, sizeof prefix, "%s%s.", JOURNAL_NAME_PREFIX, base);
  if (prefixLength <= 0 || static_cast<size_t>(prefixLength) >= sizeof prefix) return 0;
  DIR *directory = opendir(folderLength > 0 ? folder : ".");
  if (!directory) return 0;
  int32_t named = 0;
  while (const dirent *entry = readdir(directory)) {
    const char *name = entry->d_name;
    if (std::strncmp(name, prefix, static_cast<size_t>(prefixLength)) != 0 ||
        std::strlen(name) != static_cast<size_t>(prefixLength) + 8)
      continue;
    // Opened without following links and without waiting on a FIFO; only a regular file that
    // no run holds locked is an earlier run's.
    const int fd = openat(dirfd(directory), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    const bool leftover =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    if (!leftover) continue;
    std::fprintf(stderr,
                 "*** An earlier run left its log in %s%s; qntdump --recover %s%s writes its "
                 "file\n",
                 folder, name, folder, name);
    ++named;
  }
  closedir(directory);
  return named;
}
