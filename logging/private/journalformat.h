// The journal file's layout (private to the project): what a run writes while it logs and what a
// recovery reads back. All numbers are in the writing machine's byte order, which the header
// records; addresses are the writing process's, so a reader translates every pointer it follows.
//
// The file: one header page, then chunks one after the other, each at a page-aligned offset and
// mapped on its own while the run lives. A chunk holds blocks (a small chunk many, a large one
// exactly one), each a block header and the bytes the heap seam handed out. Behind what its
// blocks use a chunk may hold a hole of the file (zeros), room for its block to grow into in
// place; the zeros end a small chunk's blocks. A freed chunk keeps its header page (state
// JOURNAL_CHUNK_FREE) so the chunks can still be walked in order; the rest of it is given back to
// the file system where it allows.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr char JOURNAL_MAGIC[8] = {'Q', 'N', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr char JOURNAL_CHUNK_MAGIC[8] = {'Q', 'N', 'T', 'C', 'H', 'N', 'K', '1'};
constexpr uint32_t JOURNAL_BYTE_ORDER = 0x01020304;
constexpr size_t JOURNAL_PAGE_BYTES = 4096;
constexpr size_t JOURNAL_NAME_BYTES = 3072; // the output's name as the run gave it
// The journal's own name within the output's folder: this prefix, the output's name, '.' and
// an eight-character tag.
constexpr char JOURNAL_NAME_PREFIX[] = ".qntjournal.";

struct JournalHeader {
  char magic[8];
  uint32_t byteOrder;
  uint32_t pointerBytes;
  uint64_t rootAddress;    // the run's DataLogger
  uint64_t fieldTables[4]; // the run's four static field-name tables, in signals.h order
  uint64_t completedSteps; // steps the run marked complete
  uint32_t stepsMarked;    // 1 once the run has marked a step
  uint32_t rootPublished;  // 1 once the start of data logging has finished
  uint64_t chunkCount;     // chunks made so far (live or free)
  uint32_t full;           // 1 once the journal could not grow: it stays as it stood then
  uint32_t reserved;
  char outputName[JOURNAL_NAME_BYTES];
};
static_assert(sizeof(JournalHeader) <= JOURNAL_PAGE_BYTES, "the header fits its page");

enum : uint32_t { JOURNAL_CHUNK_LIVE = 1, JOURNAL_CHUNK_FREE = 2 };
enum : uint32_t { JOURNAL_CHUNK_SMALL = 1, JOURNAL_CHUNK_LARGE = 2 };

struct JournalChunkHeader {
  char magic[8];
  uint64_t address; // where the run mapped the chunk's first byte
  uint64_t bytes;   // the chunk's length in the file, header included
  uint32_t state;
  uint32_t kind;
  uint64_t sequence;
  uint64_t reserved[3];
};
static_assert(sizeof(JournalChunkHeader) == 64, "a chunk header is 64 bytes");

// Before each block. The notes are the journal's own: a log variable's record carries the step
// at which it was created and the rows its circular buffer holds beyond the ones asked for; a
// buffer that went on in the heap when the journal could not grow names where (movedTo), and
// keeps what it held.
struct JournalBlockHeader {
  uint64_t bytes;
  int64_t createdStep;
  int64_t spareRows;
  uint64_t movedTo;
};
static_assert(sizeof(JournalBlockHeader) == 32, "a block header is 32 bytes");
// A small chunk's blocks follow one another, each block's bytes rounded up to this.
constexpr size_t JOURNAL_BLOCK_ALIGNMENT = 16;
