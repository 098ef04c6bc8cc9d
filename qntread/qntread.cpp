// The streaming array-file reader: inputs (file, pipe, memory, inflated element), the walk over
// tags, matrices of every class the reader reads, value conversion, and path lookup. Memory is
// taken through the caller's allocator as the data arrives, and a walk that keeps no records
// gives back what each matrix took once it is read.
#include "qntread/qntread.h"

#include <zlib.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <sys/stat.h>

#include "qntread/private/allocator.h"
#include "qntread/private/text.h"

namespace {

// Turns a stream of tagged elements into QntMatrix records. The open functions wrap their source
// in an Input and call walk, which checks the header and then reads one top-level element after
// another; a compressed element swaps in an InflateInput while its matrix is read. Parser carries
// the state shared by the readers: the current input, what to keep, the live memory blocks and the
// first fault. Readers return false once a fault is recorded, and callers pass that straight up.
// Records point into blocks owned by the QntFile, so sx_QntClose must come after their last use.
constexpr uint32_t TYPE_INT8 = 1;
constexpr uint32_t TYPE_UINT8 = 2;
constexpr uint32_t TYPE_INT16 = 3;
constexpr uint32_t TYPE_UINT16 = 4;
constexpr uint32_t TYPE_INT32 = 5;
constexpr uint32_t TYPE_UINT32 = 6;
constexpr uint32_t TYPE_SINGLE = 7;
constexpr uint32_t TYPE_DOUBLE = 9;
constexpr uint32_t TYPE_INT64 = 12;
constexpr uint32_t TYPE_UINT64 = 13;
constexpr uint32_t TYPE_MATRIX = 14;
constexpr uint32_t TYPE_COMPRESSED = 15;
// The three text encodings sit above the plain number types, and numericType relies on that order.
constexpr uint32_t TYPE_UTF8 = 16;
constexpr uint32_t TYPE_UTF16 = 17;
constexpr uint32_t TYPE_UTF32 = 18;

constexpr uint32_t FLAG_LOGICAL = 0x0200;
constexpr uint32_t FLAG_GLOBAL = 0x0400;
constexpr uint32_t FLAG_COMPLEX = 0x0800;

// The same value stands for "none" in other places: no container around a top-level element, no
// compressed element being read, no invalid byte found.
constexpr uint64_t UNKNOWN = UINT64_MAX; // the end of a pipe, before it is reached

// The smallest nested matrix: its tag, array flags (16), dimensions (16) and a short name (8).
// Bounding a record count by it keeps the records within the bytes that describe them.
constexpr uint64_t MIN_MATRIX_BYTES = 8 + 16 + 16 + 8;
// The step in which data of unknown length are taken, the smallest first allocation for growing
// data unless less is needed, and the size of each half of the inflate buffer.
constexpr size_t CHUNK = 64 * 1024;

// Bytes per value of an element type, 0 for types that hold no plain values.
uint32_t elementTypeSize(uint32_t type) {
  switch (type) {
  case TYPE_INT8:
  case TYPE_UINT8:
  case TYPE_UTF8:
    return 1;
  case TYPE_INT16:
  case TYPE_UINT16:
  case TYPE_UTF16:
    return 2;
  case TYPE_INT32:
  case TYPE_UINT32:
  case TYPE_SINGLE:
  case TYPE_UTF32:
    return 4;
  case TYPE_DOUBLE:
  case TYPE_INT64:
  case TYPE_UINT64:
    return 8;
  default:
    return 0;
  }
}

// Separates a tag that can be followed from a damaged one. Matrix and compressed elements have no
// value size, so they are named apart from the size lookup.
bool knownElementType(uint32_t type) {
  return type == TYPE_MATRIX || type == TYPE_COMPRESSED || elementTypeSize(type) != 0;
}
// Leaves out matrix and compressed elements, whose size is 0, and the text encodings, which are
// accepted for character arrays alone.
bool numericType(uint32_t type) {
  return elementTypeSize(type) != 0 && type < TYPE_UTF8;
}

// The element type this system's writer stores a class as; 0 for classes without values.
uint32_t classElementType(int32_t arrayClass) {
  switch (arrayClass) {
  case QNT_CLASS_CHAR:
    return TYPE_UINT16;
  case QNT_CLASS_DOUBLE:
  case QNT_CLASS_SPARSE:
    return TYPE_DOUBLE;
  case QNT_CLASS_SINGLE:
    return TYPE_SINGLE;
  case QNT_CLASS_INT8:
    return TYPE_INT8;
  case QNT_CLASS_UINT8:
    return TYPE_UINT8;
  case QNT_CLASS_INT16:
    return TYPE_INT16;
  case QNT_CLASS_UINT16:
    return TYPE_UINT16;
  case QNT_CLASS_INT32:
    return TYPE_INT32;
  case QNT_CLASS_UINT32:
    return TYPE_UINT32;
  case QNT_CLASS_INT64:
    return TYPE_INT64;
  case QNT_CLASS_UINT64:
    return TYPE_UINT64;
  default:
    return 0;
  }
}

// Bytes per value as held in memory: the class's C type.
uint32_t classValueSize(int32_t arrayClass) {
  // Characters are stored in 2 bytes but held as 32-bit code points, so their size in memory
  // cannot come from the element type. Containers get 0, as they have no values of their own.
  if (arrayClass == QNT_CLASS_CHAR) return 4;
  if (arrayClass == QNT_CLASS_SPARSE) return 8;
  return elementTypeSize(classElementType(arrayClass));
}

// The range test depends on the numeric classes being numbered without a gap from double to
// uint64.
bool supportedClass(int32_t arrayClass) {
  return arrayClass == QNT_CLASS_CELL || arrayClass == QNT_CLASS_STRUCT ||
         arrayClass == QNT_CLASS_CHAR || arrayClass == QNT_CLASS_SPARSE ||
         (arrayClass >= QNT_CLASS_DOUBLE && arrayClass <= QNT_CLASS_UINT64);
}

// Builds the value by shifts, so the machine's own byte order does not matter: bytes 01 02 give
// 0x0201 when little-endian and 0x0102 when big-endian. A width above 8 would shift out of range.
uint64_t readUnsigned(const uint8_t *at, uint32_t width, bool bigEndian) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = 8 * (bigEndian ? width - 1 - i : i);
    value |= uint64_t{at[i]} << shift;
  }
  return value;
}

// ---- Memory: every block comes from the caller's allocator, or the C library's.

using qnt::reallocate;

// The blocks records point into, newest first, so that a walk can give back what it took since
// a mark; the whole list is freed at the close.
struct alignas(16) BlockHeader {
  // The list runs through older from the newest block. The link to the newer neighbour exists for
  // growBlock, which must repair both neighbours when a block moves.
  BlockHeader *older;
  BlockHeader *newer;
  // Counts the bytes handed to the caller, without this header; liveBytes is kept in the same
  // unit.
  size_t size;
};

void freeBlocks(const QntAllocator &allocator, void *head) {
  auto *block = static_cast<BlockHeader *>(head);
  // The link is saved before the block goes back, since it lies inside the memory being freed.
  while (block) {
    BlockHeader *older = block->older;
    reallocate(allocator, block, 0);
    block = older;
  }
}

// ---- Inputs: the bytes of the file, or of an inflated element, read front to back.

class Input {
public:
  // A short read returns false with position moved past the bytes it did get, so a message can say
  // how many there were. A failed skip gives no such promise.
  virtual ~Input() = default;
  // Exactly n bytes, or false at the end or on an error (then failure() says why).
  virtual bool read(uint8_t *out, size_t n) = 0;
  virtual bool skip(uint64_t n) = 0;
  virtual bool atEnd() { return position >= end; }
  // Whether end is the true size, so that a count that fits before it has its bytes there.
  virtual bool sizeKnown() const { return true; }
  // Whether the data ends here, before end (an inflated stream shorter than it claims).
  virtual bool endsHere() { return false; }
  // Offsets in messages and the bounds of elements are measured in this count, which starts at 0
  // for each input.
  uint64_t position = 0;
  uint64_t end = UNKNOWN; // the size, where it is known
  int error = 0;          // errno of a failed read, 0 at the end of the input
  // Set by the inflating input alone. failRead looks at it before error, because it tells more
  // about what went wrong.
  const char *zlibFault = nullptr;
};

class MemoryInput : public Input {
public:
  // Keeps a pointer to the caller's bytes, which must stay valid for the length of the walk. Reads
  // copy out of them, so the records do not depend on them afterwards.
  MemoryInput(const uint8_t *bytes, uint64_t size) : bytes(bytes) { end = size; }
  // Like a stream, a short read takes what there is.
  bool read(uint8_t *out, size_t n) override {
    const uint64_t left = end - position;
    const size_t got = n < left ? n : static_cast<size_t>(left);
    if (got) std::memcpy(out, bytes + position, got);
    position += got;
    return got == n;
  }
  bool skip(uint64_t n) override {
    const uint64_t left = end - position;
    // Moves to the end even when the request goes beyond it, so the fault is reported at the
    // position where the data stop.
    position += n < left ? n : left;
    return n <= left;
  }

private:
  const uint8_t *bytes;
};

class StreamInput : public Input {
public:
  StreamInput(FILE *stream, bool seekable) : stream(stream), seekable(seekable) {}
  bool sizeKnown() const override { return seekable; }
  bool read(uint8_t *out, size_t n) override {
    const size_t got = std::fread(out, 1, n, stream);
    position += got;
    if (got == n) return true;
    // A short fread is either the end of the input or an error; error stays 0 for the end. EIO
    // stands in where errno was not set, so an error is never mistaken for an end.
    if (std::ferror(stream)) error = errno ? errno : EIO;
    return false;
  }
  bool skip(uint64_t n) override {
    if (seekable) {
      // Checked here because seeking past the end of a regular file succeeds, and the missing
      // bytes would go unnoticed. The false result with error still 0 is then reported as the end
      // of the file.
      if (n > end - position) return false;
      while (n > 0) { // fseek takes a long
        const uint64_t step = n < (uint64_t{1} << 62) ? n : (uint64_t{1} << 62);
        if (std::fseek(stream, static_cast<long>(step), SEEK_CUR) != 0) {
          error = errno ? errno : EIO;
          return false;
        }
        position += step;
        n -= step;
      }
      return true;
    }
    // A pipe cannot seek, so its bytes are read and dropped, 4096 at a time.
    uint8_t scratch[4096];
    while (n > 0) {
      const size_t step = n < sizeof scratch ? static_cast<size_t>(n) : sizeof scratch;
      if (!read(scratch, step)) return false;
      n -= step;
    }
    return true;
  }

  bool atEnd() override {
    if (end != UNKNOWN) return position >= end;
    const int c = std::fgetc(stream); // a pipe: its end shows when no byte comes
    if (c == EOF) {
      if (std::ferror(stream)) error = errno ? errno : EIO;
      // On an error this answers false, so the loop in readVariables is entered and finds error
      // set there instead of taking the failure for a clean end.
      return !std::ferror(stream);
    }
    // The byte was read only to see whether one exists; pushing it back leaves the next read and
    // position unaffected.
    std::ungetc(c, stream);
    return false;
  }

private:
  FILE *stream;
  bool seekable;
};

// zlib's own state comes from the reader's allocator too.
voidpf zlibAllocate(voidpf opaque, uInt items, uInt size) {
  const auto *allocator = static_cast<const QntAllocator *>(opaque);
  // The product is formed in size_t, where the two 32-bit factors cannot wrap on a 64-bit machine.
  return reallocate(*allocator, nullptr, size_t{items} * size);
}
void zlibFree(voidpf opaque, voidpf block) {
  reallocate(*static_cast<const QntAllocator *>(opaque), block, 0);
}

// The contents of a compressed element: the zlib stream of `length` bytes at the outer input's
// position, inflated as it is read. Positions count inflated bytes.
class InflateInput : public Input {
public:
  InflateInput(Input &outer, uint64_t length, const QntAllocator &allocator)
      : outer(outer), compressedLeft(length), allocator(allocator) {}
  ~InflateInput() override {
    // inflateEnd runs only after a successful inflateInit, as it needs the state that call sets
    // up.
    if (started) inflateEnd(&z);
    reallocate(allocator, buffers, 0);
  }
  // The claimed size comes from a tag inside the stream and proves nothing about the bytes behind
  // it, so the readers take memory step by step as inflated data arrive.
  bool sizeKnown() const override { return false; }
  // Must succeed before the first read. One block holds both halves of the buffer, and the
  // destructor gives it back even when inflateInit fails.
  bool start() {
    buffers = static_cast<uint8_t *>(reallocate(allocator, nullptr, 2 * CHUNK));
    if (!buffers) return false;
    std::memset(&z, 0, sizeof z);
    z.zalloc = zlibAllocate;
    z.zfree = zlibFree;
    z.opaque = const_cast<QntAllocator *>(&allocator);
    if (inflateInit(&z) != Z_OK) return false;
    started = true;
    return true;
  }
  // Serves bytes from the inflated half of the buffer and refills it when it runs dry. position
  // moves with each step, so after a failure it shows how far the stream reached.
  bool read(uint8_t *out, size_t n) override {
    while (n > 0) {
      if (available == 0 && !refill()) return false;
      const size_t step = n < available ? n : available;
      std::memcpy(out, buffers + CHUNK + taken, step);
      taken += step;
      available -= step;
      out += step;
      n -= step;
      position += step;
    }
    return true;
  }
  // Skipping still means inflating, because a deflate stream cannot be entered in the middle.
  bool skip(uint64_t n) override {
    while (n > 0) {
      if (available == 0 && !refill()) return false;
      const size_t step = n < available ? static_cast<size_t>(n) : available;
      taken += step;
      available -= step;
      n -= step;
      position += step;
    }
    return true;
  }
  bool endsHere() override {
    if (available > 0) return false;
    // With nothing buffered, the answer needs one more refill. Bytes that this brings in stay in
    // the buffer, so asking does not lose data. A fault in the stream is not counted as a proper
    // end.
    return !refill() && ended && !zlibFault;
  }
  uint64_t compressedLeftOver() const { return compressedLeft + z.avail_in; }
  bool ended = false;

private:
  // Called with the output used up. It loops because one inflate call may consume input without
  // producing a byte; it leaves with at least one byte, or returns false at the stream's end or on
  // a fault.
  bool refill() {
    taken = 0;
    while (available == 0) {
      if (ended) return false;
      if (z.avail_in == 0 && compressedLeft > 0) {
        // Never asks the outer input for more than the element's remaining bytes, so the bytes of
        // the next element stay unread.
        const size_t step = compressedLeft < CHUNK ? static_cast<size_t>(compressedLeft) : CHUNK;
        if (!outer.read(buffers, step)) {
          error = outer.error;
          zlibFault = "the compressed data runs past the end of the file";
          return false;
        }
        compressedLeft -= step;
        z.next_in = buffers;
        z.avail_in = static_cast<uInt>(step);
      }
      z.next_out = buffers + CHUNK;
      z.avail_out = static_cast<uInt>(CHUNK);
      const int status = inflate(&z, Z_NO_FLUSH);
      available = CHUNK - z.avail_out;
      if (status == Z_STREAM_END) {
        // The last call may also have produced bytes. They are handed out first, and the next
        // refill returns false.
        ended = true;
      } else if (status == Z_BUF_ERROR && z.avail_in == 0 && compressedLeft == 0) {
        if (available == 0) {
          zlibFault = "the compressed data ends before the stream does";
          return false;
        }
      } else if (status == Z_MEM_ERROR) {
        zlibFault = "out of memory";
        return false;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        zlibFault = z.msg ? z.msg : "the compressed data is corrupt";
        return false;
      }
    }
    return true;
  }
  Input &outer;
  uint64_t compressedLeft;
  const QntAllocator &allocator;
  z_stream z{};
  bool started = false;
  uint8_t *buffers = nullptr; // CHUNK of compressed input, then CHUNK of inflated output
  // Read position within the inflated half; together with available it marks the bytes not yet
  // handed out.
  size_t taken = 0;
  size_t available = 0;
};

// One data element's tag, as read. The data of the small form are held here.
struct Element {
  // Offsets count from the start of the input the tag was read from, so within a compressed
  // element they are inflated bytes.
  uint64_t offset; // of the tag
  uint32_t type;
  uint32_t count;
  bool small;
  // The tag has already been consumed when these are used, so the input then stands at the end of
  // a small element.
  uint8_t smallData[4];
  uint64_t data; // position of the first data byte
  uint64_t end;  // position after the padding
};

// The names of the variables seen, as 64-bit hashes in an open-addressed table, for the strict
// mode's check for repeats. Two names with the same hash would be taken for one.
struct NameSet {
  // Taken straight from the allocator and not through takeBlock, so the table survives releaseTo
  // and is freed by walk.
  uint64_t *slots = nullptr;
  uint64_t capacity = 0; // a power of two
  uint64_t count = 0;
};

// Where the reader's options put the values of a part: the real or the imaginary one.
enum class Part { Real, Imaginary };
const char *partName(Part part) {
  return part == Part::Real ? "real" : "imaginary";
}

// State of one walk. input, compressedAt and liveAtCompressed change together when a compressed
// element is entered; the wants and keeps are set anew for each top-level variable, while
// keptNamed, keptMore, names and the block list run through the whole walk.
struct Parser {
  QntFile *file;
  Input *input; // where the current element lies
  bool bigEndian;
  // Decided in readMatrix once a top-level variable's name is known, and inherited by its members.
  bool wantValues;  // for the variable being read
  bool keepRecords; // of the variable being read
  const QntOptions *options;
  QntAllocator allocator;
  uint8_t keep; // QNT_KEEP_*
  uint64_t inflateLimit;
  uint64_t compressedAt; // file offset of the compressed element being read, or UNKNOWN
  bool wasCompressed;    // the last top-level element
  // Set with the first fault. Later calls to fail and outOfMemory leave the message alone, so the
  // cause nearest to the damage is the one reported.
  bool failed;
  // The variables QntOptions.values and moreValues name: kept already (QNT_KEEP_NAMED), and
  // whether the one being read is either.
  bool keptNamed;
  bool keptMore;
  bool isNamed;
  bool isMore;
  BlockHeader *blocks;
  // Serves as a mark: a reader notes this number and releaseTo frees back down to it.
  uint64_t numBlocks;
  uint64_t liveBytes;        // in blocks
  // The difference from liveBytes is what the current compressed element's contents have taken,
  // which mayTake compares with inflateLimit.
  uint64_t liveAtCompressed; // liveBytes when the compressed element was entered
  // The end of the last top-level compressed element when it is not a multiple of 8: padding
  // there is told apart from a damaged tag.
  uint64_t unpaddedEnd;
  NameSet names;
};

void vformat(const Parser &parser, char *out, size_t size, uint64_t offset, const char *format,
             va_list arguments) {
  int prefix;
  if (parser.compressedAt != UNKNOWN)
    prefix = std::snprintf(out, size, "offset %" PRIu64 ": inflated byte %" PRIu64 ": ",
                           parser.compressedAt, offset);
  else
    prefix = std::snprintf(out, size, "offset %" PRIu64 ": ", offset);
  // The text is added only when the prefix left room for it; a prefix that filled the buffer has
  // been cut and terminated by snprintf already.
  if (prefix > 0 && static_cast<size_t>(prefix) < size)
    std::vsnprintf(out + prefix, size - static_cast<size_t>(prefix), format, arguments);
}

// Returns false in each case, so a reader can record a fault and leave in one statement.
bool fail(Parser &parser, uint64_t offset, const char *format, ...) {
  if (parser.failed) return false; // the first fault is the one reported
  va_list arguments;
  va_start(arguments, format);
  vformat(parser, parser.file->message, QNT_MESSAGE_SIZE, offset, format, arguments);
  va_end(arguments);
  parser.failed = true;
  return false;
}

// Strict mode is nothing but the presence of a note callback. It also makes the walk read in full
// variables that it would otherwise pass over.
bool strict(const Parser &parser) {
  return parser.options && parser.options->note;
}

// Reports an oddity without stopping the walk or touching the message in the file.
void note(const Parser &parser, uint64_t offset, const char *format, ...) {
  if (!strict(parser)) return;
  char message[QNT_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  vformat(parser, message, sizeof message, offset, format, arguments);
  va_end(arguments);
  parser.options->note(parser.options->context, message);
}

// Writes no offset, since the failure concerns memory and not a place in the data. It returns
// false for the same use as fail.
bool outOfMemory(Parser &parser) {
  if (parser.failed) return false;
  std::snprintf(parser.file->message, QNT_MESSAGE_SIZE, "out of memory");
  parser.failed = true;
  return false;
}

// Whether `more` bytes may be taken: a walk without records holds little, and what a
// compressed element's contents take is bounded like its inflated bytes.
bool mayTake(Parser &parser, uint64_t more) {
  // The limit applies to bytes held at this moment, not to the total over the walk, because
  // releaseTo subtracts what it frees.
  const uint64_t at = parser.input->position;
  if (parser.keep == QNT_KEEP_NONE && parser.liveBytes + more > QNT_STREAMED_MEMORY_LIMIT)
    return fail(parser, at, "the names and shapes being read take more than %" PRIu64 " bytes",
                QNT_STREAMED_MEMORY_LIMIT);
  // Memory that was live before the element was entered is subtracted, so earlier variables do not
  // use up its allowance.
  if (parser.compressedAt != UNKNOWN &&
      parser.liveBytes - parser.liveAtCompressed + more > parser.inflateLimit)
    return fail(parser, at,
                "compressed element takes more than the limit of %" PRIu64 " bytes in memory",
                parser.inflateLimit);
  return true;
}

// The size is compared with SIZE_MAX before the header is added, so the sum cannot wrap. The new
// block becomes the head of the list, and the caller gets the address just after the header.
void *takeBlock(Parser &parser, uint64_t bytes) {
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return outOfMemory(parser), nullptr;
  if (!mayTake(parser, bytes)) return nullptr;
  auto *block = static_cast<BlockHeader *>(
      reallocate(parser.allocator, nullptr, sizeof(BlockHeader) + static_cast<size_t>(bytes)));
  if (!block) return outOfMemory(parser), nullptr;
  block->older = parser.blocks;
  block->newer = nullptr;
  block->size = static_cast<size_t>(bytes);
  if (parser.blocks) parser.blocks->newer = block;
  parser.blocks = block;
  ++parser.numBlocks;
  parser.liveBytes += bytes;
  return block + 1;
}

// A block taken by takeBlock, resized in its place in the list.
void *growBlock(Parser &parser, void *data, uint64_t bytes) {
  BlockHeader *block = static_cast<BlockHeader *>(data) - 1;
  // Saved first, as the old header may no longer exist after the reallocation.
  const size_t old = block->size;
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return outOfMemory(parser), nullptr;
  // Only the increase is checked against the limits; the old bytes are already in liveBytes.
  if (bytes > old && !mayTake(parser, bytes - old)) return nullptr;
  auto *grown = static_cast<BlockHeader *>(
      reallocate(parser.allocator, block, sizeof(BlockHeader) + static_cast<size_t>(bytes)));
  if (!grown) return outOfMemory(parser), nullptr;
  // The block may have moved, so its neighbours, or the list head when it is the newest, are
  // pointed at the new address. A caller must replace its own copy of the pointer as well. After a
  // failure the list still holds the old block.
  if (grown->newer)
    grown->newer->older = grown;
  else
    parser.blocks = grown;
  if (grown->older) grown->older->newer = grown;
  grown->size = static_cast<size_t>(bytes);
  parser.liveBytes = parser.liveBytes - old + bytes;
  return grown + 1;
}

// Frees the blocks taken since numBlocks was mark.
void releaseTo(Parser &parser, uint64_t mark) {
  // Blocks come off newest first, so those older than the mark stay put. growBlock does not change
  // the count, which is why a block resized after the mark was taken still falls on its original
  // side.
  while (parser.numBlocks > mark) {
    BlockHeader *block = parser.blocks;
    parser.blocks = block->older;
    if (parser.blocks) parser.blocks->newer = nullptr;
    parser.liveBytes -= block->size;
    --parser.numBlocks;
    reallocate(parser.allocator, block, 0);
  }
}

// Room for `needed` bytes in data (capacity bytes so far), growing towards total as the data
// arrives: an input whose size is not known takes memory only for what it has delivered.
bool reserve(Parser &parser, uint8_t *&data, uint64_t &capacity, uint64_t needed, uint64_t total) {
  if (needed <= capacity) return true;
  // Doubling keeps the number of copies small, and total caps it: for 100000 bytes the capacity
  // goes from 65536 straight to 100000. needed must not exceed total, or the cap would leave too
  // little.
  uint64_t larger = capacity ? capacity * 2 : CHUNK;
  if (larger < needed) larger = needed;
  if (larger > total) larger = total;
  // data and capacity change only on success. A null data means that no block exists yet.
  void *grown = data ? growBlock(parser, data, larger) : takeBlock(parser, larger);
  if (!grown) return false;
  data = static_cast<uint8_t *>(grown);
  capacity = larger;
  return true;
}

// A read that came short: the end of the input, an error, or a fault of the inflated data.
bool failRead(Parser &parser, const char *what) {
  Input &in = *parser.input;
  // zlib's own lack of memory arrives as a fault text and is turned back into the plain memory
  // message here.
  if (in.zlibFault && std::strcmp(in.zlibFault, "out of memory") == 0) return outOfMemory(parser);
  if (in.zlibFault) return fail(parser, in.position, "%s", in.zlibFault);
  if (in.error) return fail(parser, in.position, "cannot read: %s", std::strerror(in.error));
  // Neither a zlib fault nor an error is recorded, so the input simply ended.
  return fail(parser, in.position, "the file ends inside %s", what);
}

bool readBytes(Parser &parser, uint8_t *out, size_t n, const char *what) {
  return parser.input->read(out, n) || failRead(parser, what);
}

bool skipBytes(Parser &parser, uint64_t n, const char *what) {
  return parser.input->skip(n) || failRead(parser, what);
}

uint32_t word32(const Parser &parser, const uint8_t *at) {
  return static_cast<uint32_t>(readUnsigned(at, 4, parser.bigEndian));
}

// Returns either a literal or the caller's buffer, so the result must not outlive that buffer.
const char *containerText(uint64_t containerOffset, char *buffer, size_t size) {
  if (containerOffset == UNKNOWN) return "file";
  std::snprintf(buffer, size, "matrix at offset %" PRIu64, containerOffset);
  return buffer;
}

// Padding: skipped, or read and checked in strict mode.
bool finishElement(Parser &parser, const Element &element) {
  const uint64_t at = parser.input->position;
  // A reader may have stopped anywhere in the element. Counting from the current position covers
  // unread data and padding alike, and a small element gives 0.
  const uint64_t left = element.end - at;
  if (!strict(parser)) return skipBytes(parser, left, "an element");
  const uint64_t dataEnd = element.small ? element.end : element.data + element.count;
  // Data the reader left unread are skipped first, so that just the padding is checked for zeros.
  // At most 7 bytes remain then, which fit the 8-byte buffer.
  if (at < dataEnd && !skipBytes(parser, dataEnd - at, "an element")) return false;
  uint8_t padding[8];
  const size_t n = static_cast<size_t>(element.end - parser.input->position);
  if (!readBytes(parser, padding, n, "padding")) return false;
  for (size_t i = 0; i < n; ++i)
    if (padding[i] != 0) {
      note(parser, dataEnd + i, "padding byte is 0x%02X, not 0", padding[i]);
      // One note per element is enough, so the check stops at the first byte that is not zero.
      break;
    }
  return true;
}

// Leaves in tag and got the bytes it managed to read, also on failure, because readTag examines
// them to recognise stray padding.
bool readTagAt(Parser &parser, uint64_t end, uint64_t containerOffset, Element &element,
               uint8_t *tag, uint64_t &got) {
  char where[48];
  const uint64_t offset = parser.input->position;
  element.offset = offset;
  // With an unknown end this is a huge number, and the checks against it pass. A missing tag or
  // missing data then shows up as a short read.
  const uint64_t left = end - offset;
  if (left < 8) {
    if (parser.input->read(tag, static_cast<size_t>(left))) got = left;
    return fail(parser, offset, "element tag needs 8 bytes, only %" PRIu64 " left in the %s", left,
                containerText(containerOffset, where, sizeof where));
  }
  if (!parser.input->read(tag, 8)) {
    got = parser.input->position - offset;
    if (parser.input->error || parser.input->zlibFault) return failRead(parser, "a tag");
    return fail(parser, offset, "element tag needs 8 bytes, only %" PRIu64 " left in the %s", got,
                containerText(containerOffset, where, sizeof where));
  }
  got = 8;
  const uint32_t first = word32(parser, tag);
  // A count in the upper half marks the small form: 0x00020001 is type 1 with 2 data bytes, held
  // in the last 4 bytes of the tag. An ordinary type number fits the lower half and leaves the
  // upper one zero.
  if ((first >> 16) != 0) { // small form: type and count share the first word
    element.type = first & 0xFFFF;
    element.count = first >> 16;
    element.small = true;
    if (!knownElementType(element.type))
      return fail(parser, offset, "unknown element type %" PRIu32, element.type);
    if (element.type == TYPE_MATRIX || element.type == TYPE_COMPRESSED)
      return fail(parser, offset, "a matrix element cannot take the small form");
    if (element.count > 4)
      return fail(parser, offset, "small element claims %" PRIu32 " bytes, at most 4 fit",
                  element.count);
    std::memcpy(element.smallData, tag + 4, 4);
    element.data = offset + 4;
    // The small form always takes 8 bytes in total, so no further padding follows.
    element.end = offset + 8;
    for (uint32_t i = element.count; i < 4; ++i)
      if (tag[4 + i] != 0) {
        note(parser, offset + 4 + i, "padding byte is 0x%02X, not 0", tag[4 + i]);
        break;
      }
    return true;
  }
  element.type = first;
  element.count = word32(parser, tag + 4);
  element.small = false;
  if (!knownElementType(element.type))
    return fail(parser, offset, "unknown element type %" PRIu32, element.type);
  element.data = offset + 8;
  const uint64_t room = left - 8;
  // Checked before any data are read, so readers can trust that count lies within the container
  // when its end is known.
  if (element.count > room)
    return fail(parser, offset,
                "element of %" PRIu32 " bytes runs past the end of the %s (%" PRIu64 " bytes left)",
                element.count, containerText(containerOffset, where, sizeof where), room);
  // A compressed element's byte count is exact: the next element follows its last byte.
  const uint64_t padding = element.type == TYPE_COMPRESSED ? 0 : (8 - element.count % 8) % 8;
  // The data may fit while the padding does not. Comparing with what is left after the data avoids
  // adding numbers that could wrap.
  if (padding > room - element.count)
    return fail(parser, offset, "padding of %" PRIu64 " bytes runs past the end of the %s", padding,
                containerText(containerOffset, where, sizeof where));
  element.end = element.data + element.count + padding;
  return true;
}

// Reads the tag at the input's position and checks that the element with its padding lies
// before end (the container's end), in the container at containerOffset (UNKNOWN: the file).
// Zero bytes up to a multiple of 8 after a compressed element, where no tag can be read, are
// refused as padding, which compressed elements do not take.
bool readTag(Parser &parser, uint64_t end, uint64_t containerOffset, Element &element) {
  uint8_t tag[8] = {};
  uint64_t got = 0;
  if (readTagAt(parser, end, containerOffset, element, tag, got)) return true;
  // The friendlier message applies only to a failed tag at the exact end of an unaligned
  // compressed element, and not when the input itself failed.
  if (element.offset != parser.unpaddedEnd || got == 0 || parser.input->zlibFault ||
      parser.input->error)
    return false;
  // After an element ending at offset 1005 this is 3, the distance to 1008. Should any byte read
  // in that stretch not be zero, the first message stands.
  const uint64_t padding = 8 - element.offset % 8;
  for (uint64_t i = 0; i < padding && i < got; ++i)
    if (tag[i] != 0) return false;
  // Written directly, since fail would keep the message that readTagAt has already recorded.
  std::snprintf(parser.file->message, QNT_MESSAGE_SIZE,
                "offset %" PRIu64 ": padding after the compressed element that ends here; the "
                "next element follows a compressed one without padding",
                element.offset);
  return false;
}

// The first n data bytes of an element (n at most its count).
bool readData(Parser &parser, const Element &element, uint8_t *out, size_t n) {
  // The small bytes came in with the tag, so the input is not read and does not move.
  if (element.small) {
    std::memcpy(out, element.smallData, n);
    return true;
  }
  return readBytes(parser, out, n, "an element");
}

// The whole data of an element in a block of its own with a NUL after it, taken as the bytes
// arrive where the input's size is not known.
uint8_t *readIntoBlock(Parser &parser, const Element &element) {
  const uint64_t bytes = element.count;
  // When the size is known, readTag has shown that the bytes exist, so one allocation is
  // justified. bytes is 64 bits wide, and adding one for the NUL cannot wrap.
  if (element.small || parser.input->sizeKnown()) {
    auto *data = static_cast<uint8_t *>(takeBlock(parser, bytes + 1));
    if (!data || !readData(parser, element, data, static_cast<size_t>(bytes))) return nullptr;
    data[bytes] = 0;
    return data;
  }
  uint8_t *data = nullptr;
  uint64_t capacity = 0;
  // The second condition forces one pass for an empty element, so there is a block to hold the
  // terminating NUL.
  for (uint64_t done = 0; done < bytes || !data;) {
    const uint64_t step = bytes - done < CHUNK ? bytes - done : CHUNK;
    if (!reserve(parser, data, capacity, done + step + 1, bytes + 1)) return nullptr;
    if (!readBytes(parser, data + done, static_cast<size_t>(step), "an element")) return nullptr;
    done += step;
  }
  data[bytes] = 0;
  return data;
}

// ---- Values: converted from the stored element type to the class's C type.

template <typename Out> Out fromDouble(double v) {
  if constexpr (std::is_floating_point_v<Out>) {
    if constexpr (sizeof(Out) < sizeof(double)) {
      // Converting a double beyond float's range is undefined in C++, so such values become
      // infinities explicitly. NaN fails both comparisons and passes through as NaN.
      if (v > std::numeric_limits<Out>::max()) return std::numeric_limits<Out>::infinity();
      if (v < std::numeric_limits<Out>::lowest()) return -std::numeric_limits<Out>::infinity();
    }
    return static_cast<Out>(v);
  } else {
    // An integer has no NaN and the cast would be undefined, so 0 is used.
    if (std::isnan(v)) return 0;
    // Two to the number of value bits, exact in a double.
    const double top = std::ldexp(1.0, std::numeric_limits<Out>::digits);
    if (v >= top) return std::numeric_limits<Out>::max();
    if (v < static_cast<double>(std::numeric_limits<Out>::lowest()))
      return std::numeric_limits<Out>::lowest();
    // The fraction is cut towards zero: 127.5 as int8 gives 127, while 128 or more has already
    // been held at the maximum.
    return static_cast<Out>(v);
  }
}

// Values outside the target's range are held at its limits: 300 becomes 127 as int8 and 255 as
// uint8, and -1 becomes 0 in an unsigned type.
template <typename Out> Out fromSigned(int64_t v) {
  if constexpr (std::is_floating_point_v<Out>) {
    return static_cast<Out>(v);
  } else if constexpr (std::is_signed_v<Out>) {
    if (v > std::numeric_limits<Out>::max()) return std::numeric_limits<Out>::max();
    if (v < std::numeric_limits<Out>::lowest()) return std::numeric_limits<Out>::lowest();
    return static_cast<Out>(v);
  } else {
    if (v < 0) return 0;
    // The sign has been dealt with above, so the cast keeps the value and the comparison is
    // between unsigned numbers.
    if (static_cast<uint64_t>(v) > std::numeric_limits<Out>::max())
      return std::numeric_limits<Out>::max();
    return static_cast<Out>(v);
  }
}

// Needs no lower check, as the input cannot be negative; 200 becomes 127 as int8.
template <typename Out> Out fromUnsigned(uint64_t v) {
  if constexpr (std::is_floating_point_v<Out>) {
    return static_cast<Out>(v);
  } else {
    if (v > static_cast<uint64_t>(std::numeric_limits<Out>::max()))
      return std::numeric_limits<Out>::max();
    return static_cast<Out>(v);
  }
}

template <typename Out>
void convertValues(const uint8_t *in, size_t count, uint32_t type, bool big, Out *out) {
  const uint32_t size = elementTypeSize(type);
  for (size_t i = 0; i < count; ++i, in += size) {
    // readUnsigned yields the raw bits in the machine's order, and the switch then says how to
    // read them. in needs no alignment for this.
    const uint64_t bits = readUnsigned(in, size, big);
    switch (type) {
    case TYPE_DOUBLE:
      out[i] = fromDouble<Out>(std::bit_cast<double>(bits));
      break;
    case TYPE_SINGLE:
      out[i] = fromDouble<Out>(std::bit_cast<float>(static_cast<uint32_t>(bits)));
      break;
    case TYPE_INT8:
      // The detour through the unsigned type of the same width lets the last cast restore the
      // sign: bits 0xFE become -2.
      out[i] = fromSigned<Out>(static_cast<int8_t>(static_cast<uint8_t>(bits)));
      break;
    case TYPE_INT16:
      out[i] = fromSigned<Out>(static_cast<int16_t>(static_cast<uint16_t>(bits)));
      break;
    case TYPE_INT32:
      out[i] = fromSigned<Out>(static_cast<int32_t>(static_cast<uint32_t>(bits)));
      break;
    case TYPE_INT64:
      out[i] = fromSigned<Out>(static_cast<int64_t>(bits));
      break;
    default: // the unsigned types
      out[i] = fromUnsigned<Out>(bits);
      break;
    }
  }
}

// Picks the C type from the class, while type describes the stored bytes. out must be aligned for
// the class and have room for count values of classValueSize bytes.
void convertInto(int32_t arrayClass, const uint8_t *in, size_t count, uint32_t type, bool big,
                 uint8_t *out) {
  switch (arrayClass) {
  case QNT_CLASS_DOUBLE:
  case QNT_CLASS_SPARSE:
    return convertValues(in, count, type, big, reinterpret_cast<double *>(out));
  case QNT_CLASS_SINGLE:
    return convertValues(in, count, type, big, reinterpret_cast<float *>(out));
  case QNT_CLASS_INT8:
    return convertValues(in, count, type, big, reinterpret_cast<int8_t *>(out));
  case QNT_CLASS_UINT8:
    return convertValues(in, count, type, big, out);
  case QNT_CLASS_INT16:
    return convertValues(in, count, type, big, reinterpret_cast<int16_t *>(out));
  case QNT_CLASS_UINT16:
    return convertValues(in, count, type, big, reinterpret_cast<uint16_t *>(out));
  case QNT_CLASS_INT32:
    return convertValues(in, count, type, big, reinterpret_cast<int32_t *>(out));
  case QNT_CLASS_UINT32:
  // Character codes are held as 32-bit values, so they share the uint32 conversion.
  case QNT_CLASS_CHAR:
    return convertValues(in, count, type, big, reinterpret_cast<uint32_t *>(out));
  case QNT_CLASS_INT64:
    return convertValues(in, count, type, big, reinterpret_cast<int64_t *>(out));
  default:
    return convertValues(in, count, type, big, reinterpret_cast<uint64_t *>(out));
  }
}

// Exchanges bytes from both ends of each value towards the middle. It is called after the bytes
// have been read into place, which saves a second buffer.
void swapInPlace(uint8_t *data, uint64_t count, uint32_t size) {
  for (uint64_t i = 0; i < count; ++i, data += size)
    for (uint32_t a = 0, b = size - 1; a < b; ++a, --b) {
      const uint8_t t = data[a];
      data[a] = data[b];
      data[b] = t;
    }
}

// ---- Text: UTF-8 (strict), UTF-16 (pairs of surrogates make one character) or UTF-32, decoded
// into code points chunk by chunk. A UTF-16 or UTF-32 unit that is no character becomes U+FFFD.

struct TextDecoder {
  uint32_t type;
  bool big;
  bool unitsAsCharacters; // UTF-16 counted in units: each unit one character
  uint32_t *out;          // room for `room` characters; the ones after are only counted
  // Zero, with a null out, turns the decoder into a checker that counts without storing.
  uint64_t room;
  uint64_t produced = 0;
  // Kept between calls to decode, so a pair split over two chunks still becomes one character.
  uint32_t highSurrogate = 0;   // a UTF-16 unit waiting for its pair
  uint64_t invalidAt = UNKNOWN; // byte index of the first invalid UTF-8 sequence

  void put(uint32_t c) {
    if (produced < room) out[produced] = c;
    ++produced;
  }
  // Decodes bytes [0, n) that start `base` bytes into the text; returns how many bytes at the
  // end start a sequence the chunk cuts (last: no more bytes follow, so none is cut).
  size_t decode(const uint8_t *in, size_t n, uint64_t base, bool last) {
    size_t i = 0;
    if (type == TYPE_UTF8) {
      while (i < n) {
        uint32_t c = 0;
        // decodeUtf8 gives the length of the sequence, and 0 for one that is invalid or
        // incomplete; the lines below tell these two apart.
        const uint32_t length = qnt::decodeUtf8(in + i, n - i, &c);
        if (length == 0) {
          // A sequence that only the chunk cuts short is completed by the next chunk.
          if (!last && n - i < 4 && startsCutSequence(in + i, n - i)) return n - i;
          invalidAt = base + i;
          return 0;
        }
        put(c);
        i += length;
      }
      return 0;
    }
    if (type == TYPE_UTF32) {
      for (; i + 4 <= n; i += 4) {
        const uint32_t c = static_cast<uint32_t>(readUnsigned(in + i, 4, big));
        // Surrogate values and numbers above 0x10FFFF are not characters, yet they keep their
        // place as U+FFFD so that the count is unchanged.
        put(c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
      }
      return n - i;
    }
    for (; i + 2 <= n; i += 2) {
      const uint32_t u = static_cast<uint32_t>(readUnsigned(in + i, 2, big));
      const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
      // Here the array's dimensions count units, so a pair must not be joined; each half becomes
      // U+FFFD and the count still matches.
      if (unitsAsCharacters) {
        put(surrogate ? 0xFFFD : u);
        continue;
      }
      if (highSurrogate) {
        const uint32_t high = highSurrogate;
        highSurrogate = 0;
        if (u >= 0xDC00 && u <= 0xDFFF) {
          // The units 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          put(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
          continue;
        }
        // The waiting high half had no partner and is replaced by U+FFFD. The current unit is then
        // examined afresh, since it may begin a pair of its own.
        put(0xFFFD);
      }
      if (u >= 0xD800 && u <= 0xDBFF)
        highSurrogate = u;
      else
        put(surrogate ? 0xFFFD : u);
    }
    if (last && highSurrogate) {
      // The text ended while a high half was still waiting.
      put(0xFFFD);
      highSurrogate = 0;
    }
    return n - i;
  }
  // Whether the bytes could begin a valid sequence that more bytes would complete.
  static bool startsCutSequence(const uint8_t *in, size_t n) {
    // The missing bytes are filled with plausible continuations, and a decoded length greater than
    // n proves that the given bytes were a valid beginning.
    uint8_t padded[4] = {0, 0x80, 0x80, 0x80};
    std::memcpy(padded, in, n);
    // The smallest continuation that keeps the sequence valid, tried on the given bytes.
    for (uint8_t second : {uint8_t{0x80}, uint8_t{0x90}, uint8_t{0xA0}}) {
      if (n < 2) padded[1] = second;
      uint32_t c = 0;
      if (qnt::decodeUtf8(padded, 4, &c) > n) return true;
    }
    return false;
  }
};

// Reads the text of an element through decoder, chunk by chunk; out grows with the characters
// when outCapacity is given (an input whose size is not known), towards outTotal bytes.
bool decodeTextElement(Parser &parser, const Element &element, TextDecoder &decoder,
                       uint8_t **grownOut, uint64_t *outCapacity, uint64_t outTotal) {
  // The 4 spare bytes take the tail carried over from the previous chunk, which is at most 3 bytes
  // long.
  uint8_t chunk[4096 + 4];
  size_t carried = 0;
  uint64_t done = 0;
  const uint64_t bytes = element.count;
  // Runs at least once, so an empty element also reaches decode with last set.
  do {
    const uint64_t step = bytes - done < 4096 ? bytes - done : 4096;
    if (element.small)
      std::memcpy(chunk + carried, element.smallData + done, static_cast<size_t>(step));
    else if (!readBytes(parser, chunk + carried, static_cast<size_t>(step), "an element"))
      return false;
    done += step;
    const size_t n = carried + static_cast<size_t>(step);
    if (grownOut) {
      // Each character takes at least one byte.
      const uint64_t needed = (decoder.produced + n) * 4;
      if (!reserve(parser, *grownOut, *outCapacity, needed < outTotal ? needed : outTotal,
                   outTotal))
        return false;
      // reserve may have moved the block, so the decoder's pointer and room are refreshed before
      // each decode.
      decoder.out = reinterpret_cast<uint32_t *>(*grownOut);
      decoder.room = *outCapacity / 4;
    }
    // done - n is the offset of chunk[0] in the text: with done at 8192 and 3 bytes carried, n is
    // 4099 and the base is 4093.
    const size_t cut = decoder.decode(chunk, n, done - n, done == bytes);
    // True means that reading went well; the caller must look at invalidAt to learn whether the
    // text did.
    if (decoder.invalidAt != UNKNOWN) return true;
    // Source and target may overlap, which memmove allows.
    std::memmove(chunk, chunk + n - cut, cut);
    carried = cut;
  } while (done < bytes);
  return true;
}

// ---- Values: one part of a numeric or character matrix, or the nonzeros of a sparse one
// (count values), with the element that holds them already read; converted to the class's C
// type in the machine's byte order.
bool readValues(Parser &parser, const Element &element, QntMatrix &matrix, uint64_t count,
                Part part, const uint8_t **data) {
  const char *name = partName(part);
  const bool isText = matrix.arrayClass == QNT_CLASS_CHAR;
  const uint32_t type = element.type;
  const bool textType = type == TYPE_UTF8 || type == TYPE_UTF16 || type == TYPE_UTF32;
  // Text encodings are refused for numeric classes. The types that pass have a size above 0, so
  // the division below is sound.
  if (!(numericType(type) || (isText && textType)))
    return fail(parser, element.offset, "%s part of a %s array cannot be element type %" PRIu32,
                name, sx_QntClassName(matrix.arrayClass), type);
  const uint32_t size = elementTypeSize(type);
  const uint64_t values = element.count / size;
  const bool sparse = matrix.arrayClass == QNT_CLASS_SPARSE;
  // Text in UTF-8 or UTF-16 may take more units than characters.
  const bool counted = !(type == TYPE_UTF8 || type == TYPE_UTF16);
  // A sparse part may hold more values than there are nonzeros, and the surplus is skipped by
  // finishElement. Other arrays must match their dimensions exactly.
  if (element.count % size != 0 || (counted && (sparse ? values < count : values != count)))
    return fail(parser, element.offset,
                "%s part holds %" PRIu32 " bytes, dimensions call for %" PRIu64
                " values of %" PRIu32 " bytes",
                name, element.count, count, size);
  // Each character takes at least one unit.
  if (!counted && count > values)
    return fail(parser, element.offset,
                "%s part holds %" PRIu32 " bytes, too few for %" PRIu64 " characters", name,
                element.count, count);
  if (type != classElementType(matrix.arrayClass) && !(sparse && matrix.isLogical))
    note(parser, element.offset,
         "%s part of a %s array is stored as element type %" PRIu32 ", not %" PRIu32, name,
         sx_QntClassName(matrix.arrayClass), type, classElementType(matrix.arrayClass));
  // The real part alone decides what is reported as the stored type.
  if (part == Part::Real) matrix.elementType = static_cast<int32_t>(type);
  if (!parser.wantValues) {
    if (strict(parser) && type == TYPE_UTF8) {
      // Text is checked without being kept.
      TextDecoder decoder{type, parser.bigEndian, false, nullptr, 0};
      if (!decodeTextElement(parser, element, decoder, nullptr, nullptr, 0)) return false;
      if (decoder.invalidAt != UNKNOWN) {
        note(parser, element.data + decoder.invalidAt, "%s part is not valid UTF-8", name);
        // Decoding stopped part way, so the rest of the element is passed over without checking
        // its padding.
        return skipBytes(parser, element.end - parser.input->position, "an element");
      }
    }
    return finishElement(parser, element);
  }

  const uint32_t valueSize = classValueSize(matrix.arrayClass);
  // One byte more than the values, so the block is not empty even for a count of 0. As a useful
  // side effect, count * 4 + 1 divided by 4 is again exactly count, which gives the text decoder
  // its room.
  const uint64_t total = count * valueSize + 1;
  // The same limit as in mayTake, tested in advance so that the message can name the part and its
  // full size.
  if (parser.compressedAt != UNKNOWN &&
      parser.liveBytes - parser.liveAtCompressed + total > parser.inflateLimit)
    return fail(parser, element.offset,
                "%s part takes %" PRIu64 " bytes as %s values, more than the limit of %" PRIu64,
                name, total - 1, sx_QntClassName(matrix.arrayClass), parser.inflateLimit);
  // All at once where the bytes are known to be there, else as they arrive.
  const bool growing = !element.small && !parser.input->sizeKnown();
  uint8_t *out = nullptr;
  uint64_t capacity = 0;
  // Takes the whole block at once; the reserve calls further down then find enough room and do
  // nothing.
  if (!growing && !reserve(parser, out, capacity, total, total)) return false;
  if (textType) {
    // As many units as elements means that the writer counted units, so surrogate pairs must stay
    // two characters.
    const bool units = type == TYPE_UTF16 && element.count / 2 == count;
    TextDecoder decoder{type, parser.bigEndian, units, reinterpret_cast<uint32_t *>(out),
                        capacity / 4};
    if (!decodeTextElement(parser, element, decoder, growing ? &out : nullptr,
                           growing ? &capacity : nullptr, total))
      return false;
    if (decoder.invalidAt != UNKNOWN)
      return fail(parser, element.data + decoder.invalidAt, "%s part is not valid UTF-8", name);
    // For UTF-8 and UTF-16 the number of characters is known only now. The decoder has counted
    // those beyond its room without storing them, so a surplus is seen here too.
    if (decoder.produced != count)
      return fail(parser, element.offset,
                  "%s part holds %" PRIu64 " characters, dimensions call for %" PRIu64, name,
                  decoder.produced, count);
  } else if (type == classElementType(matrix.arrayClass) && !isText) {
    // Stored as the class: straight into place, then into the machine's byte order.
    const uint64_t bytes = count * size;
    // One pass is forced when there are no bytes, so that out gets a block. A step covers
    // everything unless the input's size is unknown.
    for (uint64_t done = 0; done < bytes || !out;) {
      const uint64_t step = growing && bytes - done > CHUNK ? CHUNK : bytes - done;
      if (!reserve(parser, out, capacity, done + step + 1, total)) return false;
      if (!readData(parser, element, out + done, static_cast<size_t>(step))) return false;
      done += step;
    }
    if (parser.bigEndian && size > 1) swapInPlace(out, count, size);
  } else {
    uint8_t chunk[4096];
    // Whole values only, so none is split between two chunks: 4096 / 8 gives 512 doubles.
    const uint64_t perChunk = sizeof chunk / size;
    for (uint64_t done = 0; done < count || !out;) {
      const uint64_t step = count - done < perChunk ? count - done : perChunk;
      if (!reserve(parser, out, capacity, (done + step) * valueSize + 1, total)) return false;
      if (element.small) {
        // Copying from the start of smallData is right, because 4 bytes at most fit well within
        // one chunk and the loop makes a single pass.
        std::memcpy(chunk, element.smallData, static_cast<size_t>(step * size));
      } else if (!readBytes(parser, chunk, static_cast<size_t>(step * size), "an element")) {
        return false;
      }
      convertInto(matrix.arrayClass, chunk, static_cast<size_t>(step), type, parser.bigEndian,
                  out + done * valueSize);
      done += step;
    }
  }
  *data = out;
  // Set to the size in memory and not the stored one, since sx_QntGetBits steps through the values
  // with it.
  matrix.elementSize = valueSize;
  return finishElement(parser, element);
}

// ---- The structure walk: matrices and their members, in file order.

bool readMatrixElement(Parser &parser, uint64_t end, uint64_t containerOffset, uint32_t depth,
                       QntMatrix &slot, const char *expectedName, const QntPlace &place);

// A visitor stops the walk by returning anything but 0, which is reported like a fault. The matrix
// lives on the reader's side, so without kept records it is gone soon after the call.
bool visit(Parser &parser, const QntMatrix &matrix, const QntPlace &place) {
  if (!parser.options || !parser.options->visit ||
      parser.options->visit(parser.options->context, &matrix, &place) == 0)
    return true;
  return fail(parser, matrix.offset, "the walk was stopped by its visitor");
}

// Fills in class and attributes, which decide how the rest of the matrix is read. The second word
// is stored as sparseCapacity and otherwise only checked.
bool readFlags(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix) {
  Element flags;
  if (!readTag(parser, end, at, flags)) return false;
  if (flags.type != TYPE_UINT32 || flags.count != 8)
    return fail(parser, flags.offset,
                "array flags must be a uint32 element of 8 bytes, found type %" PRIu32
                " of %" PRIu32 " bytes",
                flags.type, flags.count);
  uint8_t words[8];
  if (!readData(parser, flags, words, 8) || !finishElement(parser, flags)) return false;
  const uint32_t word = word32(parser, words);
  matrix.sparseCapacity = word32(parser, words + 4);
  matrix.arrayClass = static_cast<int32_t>(word & 0xFF);
  matrix.isLogical = (word & FLAG_LOGICAL) != 0;
  matrix.isComplex = (word & FLAG_COMPLEX) != 0;
  matrix.isSupported = supportedClass(matrix.arrayClass);
  if (word & FLAG_GLOBAL)
    note(parser, flags.data, "array flags 0x%08" PRIX32 " set the global bit", word);
  if (word & ~(0xFFu | FLAG_LOGICAL | FLAG_COMPLEX | FLAG_GLOBAL))
    note(parser, flags.data, "array flags 0x%08" PRIX32 " hold unknown bits", word);
  if (matrix.sparseCapacity != 0 && matrix.arrayClass != QNT_CLASS_SPARSE)
    note(parser, flags.data + 4, "second word of the array flags is %" PRIu32 ", not 0",
         static_cast<uint32_t>(matrix.sparseCapacity));
  if (!matrix.isSupported) {
    note(parser, flags.data, "array class %" PRId32 " is not read", matrix.arrayClass);
    // An unsupported class is no fault. readMatrix still tries to get its shape and name before
    // passing over the rest.
    return true;
  }
  const bool container =
      matrix.arrayClass == QNT_CLASS_STRUCT || matrix.arrayClass == QNT_CLASS_CELL;
  // Refused here because the later readers would look for an imaginary part whenever isComplex is
  // set, and containers have no parts.
  if ((container || matrix.arrayClass == QNT_CLASS_CHAR) && (matrix.isLogical || matrix.isComplex))
    return fail(parser, flags.data, "a %s array cannot be logical or complex",
                sx_QntClassName(matrix.arrayClass));
  if (matrix.arrayClass == QNT_CLASS_SPARSE || matrix.arrayClass == QNT_CLASS_CELL)
    note(parser, flags.data, "%s arrays are not written by this system",
         sx_QntClassName(matrix.arrayClass));
  return true;
}

// Requires at least two values, so dims[0] and dims[1] exist for the readers that use them.
bool readDimensions(Parser &parser, const Element &dims, QntMatrix &matrix) {
  if (dims.type != TYPE_INT32 || dims.count % 4 != 0 || dims.count < 8)
    return fail(parser, dims.offset,
                "dimensions must be an int32 element of 2 or more values, found type %" PRIu32
                " of %" PRIu32 " bytes",
                dims.type, dims.count);
  matrix.nDims = dims.count / 4;
  uint8_t *bytes = readIntoBlock(parser, dims);
  if (!bytes) return false;
  uint64_t product = 1;
  bool overflow = false;
  bool empty = false;
  for (uint32_t i = 0; i < matrix.nDims; ++i) {
    const int32_t value = static_cast<int32_t>(word32(parser, bytes + uint64_t{i} * 4));
    const uint64_t at = dims.data + uint64_t{i} * 4;
    if (value < 0)
      return fail(parser, at, "dimension %" PRIu32 " is negative (%" PRId32 ")", i + 1, value);
    const uint64_t size = static_cast<uint32_t>(value);
    if (size == 0)
      empty = true;
    else if (product > UINT64_MAX / size)
      overflow = true;
    else
      product *= size;
    // Both numbers take 4 bytes, so the block read from the file can become the dims array itself.
    const uint32_t stored = static_cast<uint32_t>(value);
    std::memcpy(bytes + uint64_t{i} * 4, &stored, 4); // in place, as the machine's uint32
  }
  matrix.dims = reinterpret_cast<const uint32_t *>(bytes);
  // A zero anywhere leaves no elements, however large the other dimensions are.
  if (empty)
    product = 0;
  else if (overflow)
    return fail(parser, dims.data, "dimension product overflows");
  matrix.numElements = product;
  return finishElement(parser, dims);
}

// The text stays in its block for as long as the record, with a NUL added by readIntoBlock.
// nameLength counts the stored bytes, so it may differ from strlen if the name contains a NUL.
bool readName(Parser &parser, const Element &name, QntMatrix &matrix) {
  if (name.type != TYPE_INT8)
    return fail(parser, name.offset, "array name must be an int8 element, found type %" PRIu32,
                name.type);
  uint8_t *text = readIntoBlock(parser, name);
  if (!text) return false;
  matrix.name = reinterpret_cast<const char *>(text);
  matrix.nameLength = name.count;
  if (qnt::nameNeedsEscapes(matrix.name, matrix.nameLength))
    note(parser, name.data, "name \"%.40s\" is shown escaped", matrix.name);
  return finishElement(parser, name);
}

// Room for member `index` (0-based) of `count` records, growing as the members arrive.
QntMatrix *memberSlot(Parser &parser, QntMatrix *&records, uint64_t &capacity, uint64_t index,
                      uint64_t count) {
  uint8_t *data = reinterpret_cast<uint8_t *>(records);
  uint64_t bytes = capacity * sizeof(QntMatrix);
  // The sizes cannot wrap, since the callers have bounded count by the bytes in the container.
  // Growing may move the earlier records, so the array must be reached through records and not
  // through older slot pointers.
  if (!reserve(parser, data, bytes, (index + 1) * sizeof(QntMatrix), count * sizeof(QntMatrix)))
    return nullptr;
  records = reinterpret_cast<QntMatrix *>(data);
  // Rounded down to whole records, as the byte capacity need not be a multiple of their size.
  capacity = bytes / sizeof(QntMatrix);
  // The block comes uninitialised, and the readers rely on null pointers and zero flags in a fresh
  // record.
  records[index] = QntMatrix{};
  return records + index;
}

// Reads member index of a structure or cell array: into its record, or, when no records are
// kept, into one that lives only while it is read.
bool readMember(Parser &parser, uint64_t end, uint64_t at, uint32_t depth, QntMatrix *&records,
                uint64_t &capacity, uint64_t index, uint64_t count, const char *expectedName,
                const QntPlace &place) {
  if (!parser.keepRecords) {
    // Blocks of the parent, such as its field names, are older than this mark and stay alive for
    // the next members.
    const uint64_t mark = parser.numBlocks;
    QntMatrix member{};
    const bool read = readMatrixElement(parser, end, at, depth, member, expectedName, place);
    releaseTo(parser, mark);
    return read;
  }
  // The slot stays put while the member is read, because its own members go into other arrays and
  // this one grows only for the next index.
  QntMatrix *slot = memberSlot(parser, records, capacity, index, count);
  return slot && readMatrixElement(parser, end, at, depth, *slot, expectedName, place);
}

// Expects the name width, then the name slots, then the values, one matrix each. The names must be
// complete before the first value, since each value is reported and checked under its field's
// name.
bool readStructure(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix, uint32_t depth) {
  Element width;
  if (!readTag(parser, end, at, width)) return false;
  if (width.type != TYPE_INT32 || width.count != 4)
    return fail(parser, width.offset,
                "field-name width must be an int32 element of 4 bytes, found type %" PRIu32
                " of %" PRIu32 " bytes",
                width.type, width.count);
  uint8_t bytes[4];
  if (!readData(parser, width, bytes, 4)) return false;
  const int32_t widthValue = static_cast<int32_t>(word32(parser, bytes));
  if (widthValue <= 0)
    return fail(parser, width.data, "field-name width %" PRId32 " is not positive", widthValue);
  if (!finishElement(parser, width)) return false;

  Element names;
  if (!readTag(parser, end, at, names)) return false;
  if (names.type != TYPE_INT8)
    return fail(parser, names.offset, "field names must be an int8 element, found type %" PRIu32,
                names.type);
  // Positive by the check above, so the remainder and the division are defined.
  const uint32_t slotSize = static_cast<uint32_t>(widthValue);
  if (names.count % slotSize != 0)
    return fail(parser, names.offset,
                "field names of %" PRIu32 " bytes are not a whole number of %" PRIu32 "-byte slots",
                names.count, slotSize);
  matrix.numFields = names.count / slotSize;
  matrix.fieldNameWidth = slotSize;
  const uint8_t *text = readIntoBlock(parser, names);
  if (!text) return false;
  matrix.fieldNames = reinterpret_cast<const char *>(text);
  for (uint32_t field = 0; field < matrix.numFields; ++field) {
    const char *slot = matrix.fieldNames + size_t{field} * slotSize;
    // The search is limited to the slot. A NUL in each one is what allows sx_QntFieldName to
    // return a plain C string.
    const void *nul = std::memchr(slot, 0, slotSize);
    if (nul == nullptr)
      return fail(parser, names.data + uint64_t{field} * slotSize,
                  "field name %" PRIu32 " has no terminating NUL", field + 1);
    const size_t length = static_cast<size_t>(static_cast<const char *>(nul) - slot);
    if (qnt::nameNeedsEscapes(slot, length))
      note(parser, names.data + uint64_t{field} * slotSize, "field name \"%.40s\" is shown escaped",
           slot);
  }
  if (!finishElement(parser, names)) return false;

  // Without fields there are no values to read, and the division by numFields below would fail.
  if (matrix.numFields == 0) return true;
  const uint64_t room = end - parser.input->position;
  // Dividing the room keeps the product from overflowing: 4800 bytes hold 4800 / 48 = 100
  // matrices, so with 3 fields at most 33 elements are accepted.
  if (matrix.numElements > room / MIN_MATRIX_BYTES / matrix.numFields)
    return fail(parser, parser.input->position,
                "structure of %" PRIu64 " elements x %" PRIu32 " fields cannot fit in %" PRIu64
                " bytes",
                matrix.numElements, matrix.numFields, room);
  const uint64_t count = matrix.numElements * matrix.numFields;
  QntMatrix *values = nullptr;
  uint64_t capacity = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // The fields of one element come before the next element: with 3 fields, value 5 is field 2 of
    // element 1. sx_QntFieldValue uses the same order.
    const uint32_t field = static_cast<uint32_t>(i % matrix.numFields);
    const uint64_t element = i / matrix.numFields;
    const char *fieldName = sx_QntFieldName(&matrix, field);
    // The element number counts from 1, and 0 says that the structure has a single element and
    // needs no index. The zero after it says that this is not a cell.
    const QntPlace place{depth + 1, matrix.numElements == 1 ? 0 : element + 1, 0, fieldName};
    const bool read =
        readMember(parser, end, at, depth + 1, values, capacity, i, count, fieldName, place);
    // Refreshed after each member, because the array may have moved. It stays null when no records
    // are kept.
    matrix.fieldValues = values;
    if (!read) return false;
  }
  return true;
}

// Works like readStructure without names. Members are numbered from 1 in their place, and the
// empty expected name makes strict mode note a cell that carries one.
bool readCells(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix, uint32_t depth) {
  if (matrix.numElements == 0) return true;
  const uint64_t room = end - parser.input->position;
  // Refuses a count that the remaining bytes cannot hold, before any record is taken.
  if (matrix.numElements > room / MIN_MATRIX_BYTES)
    return fail(parser, parser.input->position,
                "cell array of %" PRIu64 " elements cannot fit in %" PRIu64 " bytes",
                matrix.numElements, room);
  QntMatrix *cells = nullptr;
  uint64_t capacity = 0;
  for (uint64_t i = 0; i < matrix.numElements; ++i) {
    const QntPlace place{depth + 1, 0, i + 1, nullptr};
    const bool read =
        readMember(parser, end, at, depth + 1, cells, capacity, i, matrix.numElements, "", place);
    matrix.cells = cells;
    if (!read) return false;
  }
  return true;
}

// Row indices or column starts of a sparse matrix: count int32 values, each checked by valid
// (given the value and the one before it); kept in *out when the values are read, else only
// the last is kept, in *last.
template <typename Valid>
bool readIndices(Parser &parser, const Element &element, uint64_t count, const char *what,
                 const uint32_t **out, uint32_t *last, Valid valid) {
  if (!(element.type == TYPE_INT32 || element.type == TYPE_UINT32) || element.count % 4 != 0 ||
      element.count / 4 < count)
    return fail(parser, element.offset,
                "%s must be an int32 element of %" PRIu64 " values, found type %" PRIu32
                " of %" PRIu32 " bytes",
                what, count, element.type, element.count);
  uint8_t *store = nullptr;
  uint64_t capacity = 0;
  const bool keep = parser.wantValues;
  // One word more than the values, so the block is never of size 0.
  const uint64_t total = count * 4 + 4;
  // With a known size the whole array is taken now; otherwise it grows in the loop below.
  if (keep && parser.input->sizeKnown() && !reserve(parser, store, capacity, total, total))
    return false;
  uint32_t previous = 0;
  uint8_t chunk[4096];
  for (uint64_t done = 0; done < count;) {
    // readData starts from the beginning of a small element each time, which is right since that
    // holds one value at most and needs one pass.
    const uint64_t step = count - done < sizeof chunk / 4 ? count - done : sizeof chunk / 4;
    if (!readData(parser, element, chunk, static_cast<size_t>(step * 4))) return false;
    if (keep && !reserve(parser, store, capacity, (done + step) * 4 + 4, total)) return false;
    for (uint64_t k = 0; k < step; ++k) {
      const uint64_t i = done + k;
      const uint32_t value = word32(parser, chunk + 4 * k);
      // previous is 0 for the first value, so a check that must treat the first one differently
      // looks at i.
      if (!valid(i, value, previous))
        return fail(parser, element.data + 4 * i,
                    "%s value %" PRIu64 " is %" PRIu32 ", out of order or range", what, i + 1,
                    value);
      if (keep) std::memcpy(store + 4 * i, &value, 4);
      previous = value;
    }
    done += step;
  }
  // With a count of 0 the loop never ran; a block is still taken, so the pointer tells an empty
  // array from one that was not read.
  if (keep && !store && !reserve(parser, store, capacity, 4, total)) return false;
  if (keep) *out = reinterpret_cast<const uint32_t *>(store);
  *last = previous;
  return finishElement(parser, element);
}

// Reads row indices, column starts and then the values. The checks made here are what
// sx_QntSparseValue depends on when it indexes the three arrays without testing again.
bool readSparse(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix,
                const QntPlace &place) {
  if (matrix.nDims != 2)
    return fail(parser, parser.input->position, "a sparse matrix has 2 dimensions, not %" PRIu32,
                matrix.nDims);
  const uint64_t rows = matrix.dims[0];
  const uint64_t columns = matrix.dims[1];
  Element rowElement;
  if (!readTag(parser, end, at, rowElement)) return false;
  const uint64_t stored = rowElement.count / 4;
  uint32_t lastRow = 0;
  // Rows are checked against the shape only where they are read.
  if (parser.wantValues) {
    if (!readIndices(parser, rowElement, stored, "row indices", &matrix.rowIndices, &lastRow,
                     [&](uint64_t, uint32_t value, uint32_t) { return value < rows; }))
      return false;
  } else if (!readIndices(parser, rowElement, 0, "row indices", &matrix.rowIndices, &lastRow,
                          [](uint64_t, uint32_t, uint32_t) { return true; })) {
    return false;
  }
  Element columnElement;
  if (!readTag(parser, end, at, columnElement)) return false;
  uint32_t lastStart = 0;
  if (!readIndices(parser, columnElement, columns + 1, "column starts", &matrix.columnStarts,
                   &lastStart, [&](uint64_t i, uint32_t value, uint32_t previous) {
                     // The starts begin at 0, never fall and stay within the stored row indices,
                     // so each column's range is valid. There is one start more than there are
                     // columns, which gives the last column its end.
                     return i == 0 ? value == 0 : value >= previous && value <= stored;
                   }))
    return false;
  // The count stored, whatever room the writer set aside for more.
  matrix.numNonzeros = lastStart;
  if (parser.wantValues) {
    // Rows that strictly rise within each column allow bisection. One repeat or step back clears
    // the flag, and lookups then scan the column. An empty column has no pair to compare.
    matrix.rowsAscending = 1;
    for (uint64_t c = 0; c < columns && matrix.rowsAscending; ++c)
      for (uint32_t k = matrix.columnStarts[c] + 1; k < matrix.columnStarts[c + 1]; ++k)
        if (matrix.rowIndices[k] <= matrix.rowIndices[k - 1]) {
          matrix.rowsAscending = 0;
          break;
        }
  }
  // Called after the indices, so the visitor already sees numNonzeros, but before the values are
  // read.
  if (!visit(parser, matrix, place)) return false;
  for (Part part : {Part::Real, Part::Imaginary}) {
    if (part == Part::Imaginary && !matrix.isComplex) break;
    Element values;
    if (!readTag(parser, end, at, values)) return false;
    if (!readValues(parser, values, matrix, parser.wantValues ? matrix.numNonzeros : 0, part,
                    part == Part::Real ? &matrix.realData : &matrix.imagData))
      return false;
  }
  // Set even where no values were kept, since readValues leaves it alone in that case.
  matrix.elementSize = 8;
  return true;
}

bool readMatrix(Parser &parser, const Element &element, uint32_t depth, QntMatrix &matrix,
                const char *expectedName, const QntPlace &place);

// A matrix element at the input's position where a matrix is expected: plain or compressed.
bool readMatrixElement(Parser &parser, uint64_t end, uint64_t containerOffset, uint32_t depth,
                       QntMatrix &slot, const char *expectedName, const QntPlace &place) {
  Element element;
  if (!readTag(parser, end, containerOffset, element)) return false;
  if (element.type == TYPE_MATRIX)
    return readMatrix(parser, element, depth, slot, expectedName, place) &&
           finishElement(parser, element);
  if (element.type != TYPE_COMPRESSED)
    return fail(parser, element.offset, "%s of type %" PRIu32 " is not a matrix",
                containerOffset == UNKNOWN ? "top-level element"
                : place.cellNumber         ? "cell"
                                           : "structure field value",
                element.type);
  // Only one level is supported: compressedAt and liveAtCompressed have room for a single element.
  if (parser.compressedAt != UNKNOWN)
    return fail(parser, element.offset, "a compressed element inside a compressed element");
  note(parser, element.offset, "compressed element of %" PRIu32 " bytes", element.count);
  parser.wasCompressed = true;

  InflateInput inflated(*parser.input, element.count, parser.allocator);
  if (!inflated.start()) return outOfMemory(parser);
  // inflated is a local object, so the outer input must be put back before this function returns,
  // on success and on failure alike.
  Input *outer = parser.input;
  parser.input = &inflated;
  parser.compressedAt = element.offset;
  parser.liveAtCompressed = parser.liveBytes;
  bool ok = false;
  Element inner;
  // No end is known yet, so the tag is read without a bound; the outer input's limits say nothing
  // about inflated bytes.
  if (readTag(parser, UNKNOWN, UNKNOWN, inner)) {
    if (inner.type != TYPE_MATRIX) {
      fail(parser, inner.offset, "compressed element holds type %" PRIu32 ", not a matrix",
           inner.type);
    } else if (8 + uint64_t{inner.count} > parser.inflateLimit) {
      fail(parser, inner.offset,
           "compressed element inflates to %" PRIu64 " bytes, more than the limit of %" PRIu64,
           8 + uint64_t{inner.count}, parser.inflateLimit);
    } else {
      inner.end = inner.data + inner.count; // the stream ends with the element
      // From here on the members are bounded by the size the matrix claims, and
      // acceptCharacterQuirk can recognise the end of the stream's one matrix.
      inflated.end = inner.end;
      ok = readMatrix(parser, inner, depth, slot, expectedName, place) &&
           (slot.isPartial ||
            skipBytes(parser, inflated.end - inflated.position, "a compressed element"));
      if (ok && strict(parser) && !slot.isPartial && !inflated.endsHere())
        note(parser, inflated.position, "the compressed data holds more than one element");
    }
  }
  // readMatrix stored an offset in inflated bytes; the place in the file is the compressed
  // element's own.
  slot.offset = element.offset;
  parser.input = outer;
  parser.compressedAt = UNKNOWN;
  if (!ok) return false;
  // What the stream left of the element's bytes is passed over.
  return finishElement(parser, element);
}

// One writer declares a character matrix 4 bytes longer than its elements when its text takes
// the small form. Those bytes are passed over where they are there, and accepted where the
// inflated data ends before them.
bool acceptCharacterQuirk(Parser &parser, const QntMatrix &matrix, uint64_t end, bool lastSmall,
                          uint64_t at) {
  Input &in = *parser.input;
  // Unlike other leftovers, exactly 4 bytes after small text are tolerated. Anything else falls
  // back to the fault in readMatrix.
  if (matrix.arrayClass != QNT_CLASS_CHAR || !lastSmall || end - in.position != 4) return false;
  note(parser, in.position, "the matrix at offset %" PRIu64 " declares 4 bytes more than it holds",
       at);
  if (end == in.end && in.endsHere()) {
    // Pulling the end back makes the skip in readMatrixElement cover 0 bytes and not 4 that do not
    // exist.
    in.end = in.position;
    return true;
  }
  return skipBytes(parser, 4, "a matrix");
}

// Whether path ("*": any) starts with the matrix's name.
bool startsPath(const char *path, const QntMatrix &matrix) {
  if (!path) return false;
  // Only the part before the first delimiter counts, so the path "s.signals(2)" selects the
  // variable s as a whole.
  const size_t length = sx_QntPathNameLength(path);
  return std::strcmp(path, "*") == 0 ||
         (length == matrix.nameLength && std::memcmp(path, matrix.name, length) == 0);
}

// Reads flags, dimensions and name in that order, then hands over to the reader for the class. At
// depth 0 the name also settles what is kept of the variable. On success the input stands at the
// end of the matrix, except for a partial one in a compressed element.
bool readMatrix(Parser &parser, const Element &element, uint32_t depth, QntMatrix &matrix,
                const char *expectedName, const QntPlace &place) {
  if (element.small)
    return fail(parser, element.offset, "a matrix element cannot take the small form");
  // Members call this function again, so the limit also bounds the use of the stack.
  if (depth > QNT_MAX_DEPTH)
    return fail(parser, element.offset, "matrices nested more than %" PRIu32 " deep",
                QNT_MAX_DEPTH);
  const uint64_t end = element.data + element.count;
  const uint64_t at = element.offset;
  matrix.offset = static_cast<size_t>(element.offset);
  matrix.bigEndian = parser.bigEndian;
  // Gives the visitor and the name checks a valid string even if the matrix is passed over before
  // its name is read.
  matrix.name = "";
  if (!readFlags(parser, end, at, matrix)) return false;

  Element dims;
  if (!readTag(parser, end, at, dims)) return false;
  if (!matrix.isSupported && (dims.type != TYPE_INT32 || dims.count % 4 != 0 || dims.count < 8)) {
    // An unsupported class need not follow the common layout: the rest is passed over.
    return visit(parser, matrix, place) &&
           skipBytes(parser, end - parser.input->position, "a matrix");
  }
  if (!readDimensions(parser, dims, matrix)) return false;
  Element name;
  if (!readTag(parser, end, at, name)) return false;
  if (!matrix.isSupported && name.type != TYPE_INT8) {
    return visit(parser, matrix, place) &&
           skipBytes(parser, end - parser.input->position, "a matrix");
  }
  if (!readName(parser, name, matrix)) return false;
  if (depth == 0) {
    const char *wanted = parser.options ? parser.options->values : nullptr;
    const char *more = parser.options ? parser.options->moreValues : nullptr;
    // In this mode each of the two paths is satisfied by the first variable that matches, and a
    // later one of the same name is not kept.
    const bool once = parser.keep == QNT_KEEP_NAMED;
    parser.isNamed = startsPath(wanted, matrix) && !(once && parser.keptNamed);
    parser.isMore = startsPath(more, matrix) && !(once && parser.keptMore);
    parser.wantValues = (parser.isNamed || parser.isMore) && parser.keep != QNT_KEEP_NONE;
    // Members follow this flag as well: with it unset they are visited and then released.
    parser.keepRecords =
        parser.keep == QNT_KEEP_EVERY || (parser.keep == QNT_KEEP_NAMED && parser.wantValues);
    if (!parser.wantValues && wanted && parser.keep != QNT_KEEP_NONE && !strict(parser)) {
      // Another variable than the one asked for: its name and shape are all that is needed,
      // and the rest of a compressed one is not even inflated.
      matrix.isPartial = 1;
      if (!visit(parser, matrix, place)) return false;
      // The caller drops the inflating input and skips the compressed bytes left in the outer one.
      if (parser.compressedAt != UNKNOWN) return true;
      return skipBytes(parser, end - parser.input->position, "a matrix");
    }
  }
  if (expectedName && strict(parser) && std::strcmp(expectedName, matrix.name) != 0) {
    if (place.cellNumber)
      note(parser, name.offset, "cell element carries the name \"%.40s\"", matrix.name);
    else
      note(parser, name.offset, "field value is named \"%.40s\", not after its field \"%.40s\"",
           matrix.name, expectedName);
  }
  // The common part has been read, so an unsupported class still has its shape and name in the
  // record; its contents are skipped.
  if (!matrix.isSupported) {
    return visit(parser, matrix, place) &&
           skipBytes(parser, end - parser.input->position, "a matrix");
  }

  bool lastSmall = false;
  switch (matrix.arrayClass) {
  case QNT_CLASS_STRUCT:
    // The visitor sees a container before its members, so visits come in file order with parents
    // first.
    if (!visit(parser, matrix, place) || !readStructure(parser, end, at, matrix, depth))
      return false;
    break;
  case QNT_CLASS_CELL:
    if (!visit(parser, matrix, place) || !readCells(parser, end, at, matrix, depth)) return false;
    break;
  case QNT_CLASS_SPARSE:
    if (!readSparse(parser, end, at, matrix, place)) return false;
    break;
  default: {
    if (!visit(parser, matrix, place)) return false;
    for (Part part : {Part::Real, Part::Imaginary}) {
      if (part == Part::Imaginary && !matrix.isComplex) break;
      Element values;
      if (!readTag(parser, end, at, values)) return false;
      if (!readValues(parser, values, matrix, matrix.numElements, part,
                      part == Part::Real ? &matrix.realData : &matrix.imagData))
        return false;
      // Remembered for acceptCharacterQuirk. Character arrays cannot be complex, so for them this
      // is their one part.
      lastSmall = values.small;
    }
    matrix.elementSize = classValueSize(matrix.arrayClass);
  }
  }
  matrix.hasValues = parser.wantValues;
  // The members must fill the matrix exactly. Bytes left over mean that the sizes disagree, so
  // they are a fault rather than something to skip.
  if (parser.input->position != end && !acceptCharacterQuirk(parser, matrix, end, lastSmall, at))
    return fail(parser, parser.input->position,
                "%" PRIu64 " bytes left over at the end of the matrix at offset %" PRIu64,
                end - parser.input->position, element.offset);
  return true;
}

// Runs before anything else, as each later number depends on the byte order found here. The mark
// is examined ahead of the version because the version is itself stored in that order.
bool readHeader(Parser &parser) {
  uint8_t header[QNT_HEADER_SIZE];
  if (!parser.input->read(header, sizeof header)) {
    // An error of the device is reported as such; otherwise the position tells how short the file
    // is.
    if (parser.input->error) return failRead(parser, "the header");
    return fail(parser, 0, "file of %" PRIu64 " bytes is shorter than the 128-byte header",
                parser.input->position);
  }
  const uint8_t *mark = header + 126;
  if (mark[0] == 'I' && mark[1] == 'M')
    parser.bigEndian = false;
  else if (mark[0] == 'M' && mark[1] == 'I')
    parser.bigEndian = true;
  else
    return fail(parser, 126, "byte-order mark is %02X %02X, not \"IM\" or \"MI\"", mark[0],
                mark[1]);
  const uint32_t version = static_cast<uint32_t>(readUnsigned(header + 124, 2, parser.bigEndian));
  if (version != 0x0100)
    return fail(parser, 124, "version is 0x%04" PRIX32 ", not 0x0100", version);
  return true;
}

// The strict mode's check for a name seen before.
uint64_t nameHash(const char *name, size_t length) {
  uint64_t hash = 0xCBF29CE484222325u; // FNV-1a, then a final mix
  for (size_t i = 0; i < length; ++i)
    hash = (hash ^ static_cast<uint8_t>(name[i])) * 0x100000001B3u;
  hash ^= hash >> 33;
  hash *= 0xFF51AFD7ED558CCDu;
  hash ^= hash >> 33;
  // Setting the lowest bit keeps a real hash from being 0.
  return hash | 1; // 0 marks an empty slot
}

// Returns 1 when the name was seen before, 0 when it is new, -1 when it could not be recorded.
int seenBefore(Parser &parser, const char *name, size_t length) {
  NameSet &set = parser.names;
  const uint64_t hash = nameHash(name, length);
  // The table is kept at most half full, so a search always meets an empty slot and ends. The
  // first call finds 0 >= 0 and creates 1024 slots; the 513th name doubles them.
  if (set.count * 2 >= set.capacity) {
    // The limit is looked at only when the table would have to grow. The names already in it stay,
    // and the caller stops asking.
    if (set.count >= QNT_CHECKED_NAMES) return -1;
    const uint64_t larger = set.capacity ? set.capacity * 2 : 1024;
    auto *slots = static_cast<uint64_t *>(reallocate(parser.allocator, nullptr, larger * 8));
    // -2 tells readVariables that the fault is already recorded and the walk must stop.
    if (!slots) return outOfMemory(parser), -2;
    std::memset(slots, 0, larger * 8);
    for (uint64_t i = 0; i < set.capacity; ++i)
      if (set.slots[i]) {
        // Capacities are powers of two, so the mask acts as a remainder. The stored hashes differ
        // from each other, so each one just needs the next free slot.
        uint64_t k = set.slots[i] & (larger - 1);
        while (slots[k])
          k = (k + 1) & (larger - 1);
        slots[k] = set.slots[i];
      }
    reallocate(parser.allocator, set.slots, 0);
    set.slots = slots;
    set.capacity = larger;
  }
  uint64_t k = hash & (set.capacity - 1);
  while (set.slots[k]) {
    // Equal names probe the same slots in the same order, so a repeat is met before an empty slot
    // is.
    if (set.slots[k] == hash) return 1;
    k = (k + 1) & (set.capacity - 1);
  }
  set.slots[k] = hash;
  ++set.count;
  return 0;
}

// Room for one more kept variable in the file's arrays.
bool growVariables(Parser &parser, uint32_t &capacity) {
  QntFile *file = parser.file;
  if (file->numVariables < capacity) return true;
  const uint32_t larger = capacity ? capacity * 2 : 16;
  auto *matrices = static_cast<QntMatrix *>(
      reallocate(parser.allocator, file->matrices, size_t{larger} * sizeof(QntMatrix)));
  if (!matrices) return outOfMemory(parser);
  // Stored at once, so that sx_QntClose frees the right pointer if the second array cannot be
  // grown. capacity changes only when both have succeeded.
  file->matrices = matrices;
  auto *elements = static_cast<QntVariableInfo *>(
      reallocate(parser.allocator, file->elements, size_t{larger} * sizeof(QntVariableInfo)));
  if (!elements) return outOfMemory(parser);
  file->elements = elements;
  capacity = larger;
  return true;
}

// One pass of the loop handles one top-level element: reset the per-variable state, read, check
// the name, then keep the record or release its blocks. The walk ends well when the input ends
// between two elements.
bool readVariables(Parser &parser) {
  QntFile *file = parser.file;
  Input &in = *parser.input;
  uint32_t capacity = 0;
  bool namesUnchecked = false;
  parser.unpaddedEnd = UNKNOWN;
  while (!in.atEnd()) {
    if (in.error) return failRead(parser, "a tag");
    // What this variable takes lies above the mark and can be given back in one go.
    const uint64_t mark = parser.numBlocks;
    QntMatrix slot{};
    const uint64_t offset = in.position;
    parser.wasCompressed = false;
    // Until its name says otherwise.
    parser.wantValues = false;
    parser.isNamed = false;
    parser.isMore = false;
    // Unless everything is kept, records are off until readMatrix has seen the name.
    parser.keepRecords = parser.keep == QNT_KEEP_EVERY;
    const QntPlace place{0, 0, 0, nullptr};
    if (!readMatrixElement(parser, in.end, UNKNOWN, 0, slot, nullptr, place)) return false;
    // Uncompressed elements are padded to 8 bytes; a compressed one may end anywhere, and readTag
    // needs to know where to explain zero bytes that follow it.
    parser.unpaddedEnd = parser.wasCompressed && in.position % 8 != 0 ? in.position : UNKNOWN;
    if (strict(parser) && !namesUnchecked) {
      // Comes before the release below, because slot.name points into a block that may be freed
      // there.
      const int seen = seenBefore(parser, slot.name, slot.nameLength);
      if (seen == -2) return false;
      if (seen == 1) note(parser, offset, "a second variable named \"%.60s\"", slot.name);
      if (seen == -1) {
        note(parser, offset,
             "more than %" PRIu64 " variables: the names from here on are not checked for repeats",
             QNT_CHECKED_NAMES);
        namesUnchecked = true;
      }
    }
    if (parser.keepRecords) {
      if (!growVariables(parser, capacity)) return false;
      // The record is copied, while the blocks it points to stay on the parser's list and pass to
      // the file at the end.
      file->matrices[file->numVariables] = slot;
      file->elements[file->numVariables] = {offset, in.position - offset, parser.wasCompressed};
      ++file->numVariables;
      // Updated only for variables that were kept, after the matching is done, so a variable
      // cannot block itself.
      parser.keptNamed = parser.keptNamed || parser.isNamed;
      parser.keptMore = parser.keptMore || parser.isMore;
    } else {
      releaseTo(parser, mark);
    }
    // Counts variables whether kept or not, and stops before the 32-bit counter can wrap.
    if (++file->numWalked == UINT32_MAX)
      return fail(parser, in.position, "more than %" PRIu32 " variables", UINT32_MAX - 1);
  }
  if (in.error) return failRead(parser, "a tag");
  return true;
}

// Clears what the caller's structure held before, without freeing it; a file that is still open
// must be closed first. The allocator is copied because closing needs it after the options are
// gone.
void clearFile(QntFile *file, const QntOptions *options) {
  std::memset(file, 0, sizeof *file);
  if (options) file->allocator = options->allocator;
}

// The common core of the open functions. Returns 0 and hands the blocks to the file, or 1 with a
// message and nothing kept.
int32_t walk(Input &input, QntFile *file, const QntOptions *options) {
  Parser parser{};
  parser.file = file;
  parser.input = &input;
  parser.options = options;
  parser.allocator = file->allocator;
  parser.keep = options ? options->keep : uint8_t{QNT_KEEP_EVERY};
  parser.inflateLimit =
      options && options->inflateLimit ? options->inflateLimit : QNT_DEFAULT_INFLATE_LIMIT;
  parser.compressedAt = UNKNOWN;
  const bool read = readHeader(parser) && readVariables(parser);
  // The name table is needed during the walk only and is not on the block list, so it is freed
  // here for both outcomes.
  reallocate(parser.allocator, parser.names.slots, 0);
  // Must come before the failure path, since sx_QntClose finds the blocks through this pointer.
  file->memory = parser.blocks;
  if (!read) {
    char message[QNT_MESSAGE_SIZE];
    // The message is carried across the close, so the caller still learns the cause.
    std::memcpy(message, file->message, sizeof message);
    sx_QntClose(file);
    std::memcpy(file->message, message, sizeof message);
    return 1;
  }
  file->bigEndian = parser.bigEndian;
  // The bytes consumed, which is also right for a pipe, whose size was not known beforehand.
  file->size = input.position;
  file->message[0] = '\0';
  return 0;
}

} // namespace

// The stream stays open and belongs to the caller, who finds it moved by the amount read. It
// should be in binary mode.
int32_t sx_QntOpenStream(FILE *stream, QntFile *file, const QntOptions *options) {
  clearFile(file, options);
  struct stat status;
  // A failed fstat is not a fault: the input is then treated like a pipe, without seeking and
  // without a known end.
  const bool known = fstat(fileno(stream), &status) == 0;
  // Caught here to give a clear message, since opening a directory for reading can succeed.
  if (known && S_ISDIR(status.st_mode)) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot read: %s", std::strerror(EISDIR));
    return 1;
  }
  const bool regular = known && S_ISREG(status.st_mode);
  StreamInput input(stream, regular);
  if (regular) {
    // Offsets count from where the stream stands.
    const long start = std::ftell(stream);
    // For a 1000-byte file with the stream at 200, the input has 800 bytes and offset 0 in a
    // message means byte 200. A stream already past the end counts as empty, not as a wrapped huge
    // size.
    const uint64_t skipped = start > 0 ? static_cast<uint64_t>(start) : 0;
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    input.end = size > skipped ? size - skipped : 0;
  }
  return walk(input, file, options);
}

int32_t sx_QntOpen(const char *path, QntFile *file, const QntOptions *options) {
  // Done before fopen, so the structure is in a defined state even when the file cannot be opened.
  // The call below clears it again, which loses nothing.
  clearFile(file, options);
  FILE *stream = std::fopen(path, "rb");
  if (!stream) {
    std::snprintf(file->message, QNT_MESSAGE_SIZE, "cannot open: %s", std::strerror(errno));
    return 1;
  }
  const int32_t status = sx_QntOpenStream(stream, file, options);
  std::fclose(stream);
  return status;
}

// The bytes are needed during the call alone, because values and names are copied into blocks.
int32_t sx_QntOpenBytes(const void *bytes, size_t size, QntFile *file, const QntOptions *options) {
  clearFile(file, options);
  MemoryInput input(static_cast<const uint8_t *>(bytes), size);
  return walk(input, file, options);
}

// Ends the life of every record, name and value pointer obtained from the file. The allocator must
// still work as it did during the walk. Pointers and counters are reset, so lookups on the closed
// file find no variables.
void sx_QntClose(QntFile *file) {
  freeBlocks(file->allocator, file->memory);
  reallocate(file->allocator, file->matrices, 0);
  reallocate(file->allocator, file->elements, 0);
  file->memory = nullptr;
  file->matrices = nullptr;
  file->elements = nullptr;
  file->size = 0;
  file->numVariables = 0;
  file->numWalked = 0;
}

namespace {
// The "*" is accepted by startsPath for any name, so each variable is read with its values.
const QntOptions EVERY_VALUE{
    "*", 0, nullptr, nullptr, QNT_KEEP_EVERY, nullptr, {nullptr, nullptr}, nullptr};
}

// Reads the whole file into memory, with default limits and the C library's allocator; the result
// is given back with sx_QntFree or sx_QntClose.
int32_t sx_QntReadFile(const char *path, QntFile *file) {
  return sx_QntOpen(path, file, &EVERY_VALUE);
}

// The counterpart of sx_QntReadFile for data that are already in memory.
int32_t sx_QntParse(const void *bytes, size_t size, QntFile *file) {
  return sx_QntOpenBytes(bytes, size, file, &EVERY_VALUE);
}

void sx_QntFree(QntFile *file) {
  sx_QntClose(file);
}

// Names sit in slots of equal width, each ending in a NUL that readStructure has checked for, so
// slot 2 at a width of 32 starts at byte 64. An index past the last field gives null.
const char *sx_QntFieldName(const QntMatrix *matrix, uint32_t field) {
  if (field >= matrix->numFields) return nullptr;
  return matrix->fieldNames + size_t{field} * matrix->fieldNameWidth;
}

// If a name occurs twice, the lower index is returned. -1 says that there is none, and the loop
// bound keeps real indices out of the negative range.
int32_t sx_QntFindField(const QntMatrix *matrix, const char *name) {
  for (uint32_t field = 0; field < matrix->numFields && field <= INT32_MAX; ++field)
    if (std::strcmp(sx_QntFieldName(matrix, field), name) == 0) return static_cast<int32_t>(field);
  return -1;
}

// Follows the order in which readStructure stores the values. The null result also covers
// structures whose members were visited but not kept.
const QntMatrix *sx_QntFieldValue(const QntMatrix *matrix, uint64_t element, uint32_t field) {
  if (element >= matrix->numElements || field >= matrix->numFields || !matrix->fieldValues)
    return nullptr;
  return matrix->fieldValues + element * matrix->numFields + field;
}

// Counts from 0, unlike the "{1}" of a path. Null means out of range, not a cell array, or read
// without keeping records.
const QntMatrix *sx_QntCell(const QntMatrix *matrix, uint64_t index) {
  if (!matrix->cells || index >= matrix->numElements) return nullptr;
  return matrix->cells + index;
}

// Copies elementSize bytes into the low end of a zeroed word. Signed values are not sign-extended:
// an int8 of -1 gives 0xFF. A part that was not read gives 0, as does an index out of range.
uint64_t sx_QntGetBits(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) {
  if (matrix->arrayClass == QNT_CLASS_SPARSE)
    return std::bit_cast<uint64_t>(sx_QntSparseValue(matrix, imaginary, index));
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  if (!data || index >= matrix->numElements) return 0;
  uint64_t bits = 0;
  std::memcpy(&bits, data + index * matrix->elementSize, matrix->elementSize); // little-endian
  return bits;
}

// Turns a linear index into row and column, then searches the entries of that column. With 5 rows,
// index 13 is row 3 of column 2. Zero means not stored, not read or out of range; numElements is 0
// when there are no rows, so the remainder is not reached then.
double sx_QntSparseValue(const QntMatrix *matrix, uint8_t imaginary, uint64_t index) {
  const uint8_t *data = imaginary ? matrix->imagData : matrix->realData;
  if (!data || !matrix->columnStarts || index >= matrix->numElements) return 0;
  const uint64_t rows = matrix->dims[0];
  const uint64_t row = index % rows;
  const uint64_t column = index / rows;
  const auto *values = reinterpret_cast<const double *>(data);
  uint32_t low = matrix->columnStarts[column];
  uint32_t high = matrix->columnStarts[column + 1];
  if (matrix->rowsAscending) {
    while (low < high) {
      // The midpoint is taken from the difference, as low + high could overflow 32 bits.
      const uint32_t middle = low + (high - low) / 2;
      if (matrix->rowIndices[middle] < row)
        low = middle + 1;
      else
        high = middle;
    }
    // low may have reached the column's end, where the next entry belongs to another column or
    // does not exist.
    return low < matrix->columnStarts[column + 1] && matrix->rowIndices[low] == row ? values[low]
                                                                                    : 0;
  }
  // Rows in no particular order call for a scan, and of repeated rows the first one stored is
  // returned.
  for (uint32_t k = low; k < high; ++k)
    if (matrix->rowIndices[k] == row) return values[k];
  return 0;
}

// The names serve messages and notes; the strings are constants and need no freeing.
const char *sx_QntClassName(int32_t arrayClass) {
  switch (arrayClass) {
  case QNT_CLASS_CELL:
    return "cell";
  case QNT_CLASS_STRUCT:
    return "struct";
  case QNT_CLASS_CHAR:
    return "char";
  case QNT_CLASS_SPARSE:
    return "sparse";
  case QNT_CLASS_DOUBLE:
    return "double";
  case QNT_CLASS_SINGLE:
    return "single";
  case QNT_CLASS_INT8:
    return "int8";
  case QNT_CLASS_UINT8:
    return "uint8";
  case QNT_CLASS_INT16:
    return "int16";
  case QNT_CLASS_UINT16:
    return "uint16";
  case QNT_CLASS_INT32:
    return "int32";
  case QNT_CLASS_UINT32:
    return "uint32";
  case QNT_CLASS_INT64:
    return "int64";
  case QNT_CLASS_UINT64:
    return "uint64";
  default:
    return "?";
  }
}

// Measures a variable or field name from where path points, and is used on both by sx_QntFindPath.
// startsPath uses it too, so selecting and looking up cut the name at the same place.
size_t sx_QntPathNameLength(const char *path) {
  return std::strcspn(path, ".(){}");
}

namespace {

// Hands back the status it was given, so a caller can write the message and return in one
// statement. Long messages are cut to the buffer.
int32_t pathFault(int32_t status, char *message, size_t messageSize, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, messageSize, format, arguments);
  va_end(arguments);
  return status;
}

} // namespace

// Returns 0 when found, 1 when the path is well formed but the file does not offer it, and 2 when
// the path is malformed. On failure *found stays null and *element stays QNT_WHOLE.
int32_t sx_QntFindPath(const QntFile *file, const char *path, const QntMatrix **found,
                       uint64_t *element, char *message, size_t messageSize) {
  *found = nullptr;
  *element = QNT_WHOLE;
  size_t at = sx_QntPathNameLength(path);
  if (at == 0)
    return pathFault(2, message, messageSize, "malformed path \"%s\": no variable name", path);
  const QntMatrix *current = nullptr;
  for (uint32_t i = 0; i < file->numVariables && !current; ++i) {
    const QntMatrix *variable = file->matrices + i;
    // Names are matched by length and bytes, because the path goes on after the name without a
    // NUL.
    if (variable->nameLength == at && std::memcmp(variable->name, path, at) == 0)
      current = variable;
  }
  if (!current)
    return pathFault(1, message, messageSize, "no variable %.*s in the file", static_cast<int>(at),
                     path);
  uint64_t selected = QNT_WHOLE;
  // A partial variable has a name and shape but no members; it can be found as a whole and not
  // entered.
  if (current->isPartial && path[at] != '\0')
    return pathFault(1, message, messageSize, "the members of %.*s were not read",
                     static_cast<int>(at), path);
  while (path[at] != '\0') {
    const int done = static_cast<int>(at);
    const char open = path[at];
    if (open == '(' || open == '{') {
      const char close = open == '(' ? ')' : '}';
      size_t digits = std::strspn(path + at + 1, "0123456789");
      // Covers a missing number, a sign, a space and a missing or wrong closing bracket, since any
      // of these leaves something else where the bracket should be.
      if (digits == 0 || path[at + 1 + digits] != close)
        return pathFault(2, message, messageSize,
                         "malformed path \"%s\": expected a number and '%c' after '%c'", path,
                         close, open);
      uint64_t index = 0;
      bool tooLarge = false;
      for (size_t d = 0; d < digits; ++d) {
        const uint64_t digit = static_cast<uint64_t>(path[at + 1 + d] - '0');
        // Keeps a long run of digits from wrapping round to a small index that would look valid.
        if (index > (UINT64_MAX - digit) / 10) tooLarge = true;
        index = tooLarge ? index : index * 10 + digit;
      }
      if (!tooLarge && index == 0)
        return pathFault(2, message, messageSize, "malformed path \"%s\": indices start at 1",
                         path);
      if (selected != QNT_WHOLE)
        return pathFault(2, message, messageSize, "malformed path \"%s\": one index per structure",
                         path);
      // Parentheses select from structures and braces from cell arrays; numeric arrays take
      // neither.
      const int32_t wanted = open == '(' ? QNT_CLASS_STRUCT : QNT_CLASS_CELL;
      if (current->arrayClass != wanted)
        return pathFault(1, message, messageSize, "%.*s is not a %s", done, path,
                         open == '(' ? "structure" : "cell array");
      if (tooLarge || index > current->numElements)
        return pathFault(1, message, messageSize, "%.*s has %" PRIu64 " elements, no element %.*s",
                         done, path, current->numElements, static_cast<int>(digits), path + at + 1);
      if (open == '(') {
        // The structure stays current, because a field name may follow. A brace index moves on to
        // the cell at once, which is why "c{2}{1}" can be chained.
        selected = index - 1;
      } else {
        current = sx_QntCell(current, index - 1);
        if (!current) // a cell array read without its cells
          return pathFault(1, message, messageSize, "%.*s was not read", done, path);
      }
      at += digits + 2;
    } else if (open == '.') {
      const size_t length = sx_QntPathNameLength(path + at + 1);
      if (length == 0)
        return pathFault(2, message, messageSize,
                         "malformed path \"%s\": expected a field name after '.'", path);
      if (current->arrayClass != QNT_CLASS_STRUCT)
        return pathFault(1, message, messageSize, "%.*s is not a structure", done, path);
      if (selected == QNT_WHOLE) {
        if (current->numElements != 1)
          return pathFault(1, message, messageSize,
                           "%.*s has %" PRIu64 " elements; name one, as in %.*s(1)", done, path,
                           current->numElements, done, path);
        // "s.x" is taken as "s(1).x" when s has one element.
        selected = 0;
      }
      int32_t field = -1;
      for (uint32_t f = 0; f < current->numFields && field < 0; ++f) {
        const char *name = sx_QntFieldName(current, f);
        // Both tests are needed: the path's name is not terminated, and comparing bytes alone
        // would let a longer field name match its beginning.
        if (std::strlen(name) == length && std::memcmp(name, path + at + 1, length) == 0)
          field = static_cast<int32_t>(f);
      }
      if (field < 0)
        return pathFault(1, message, messageSize, "%.*s has no field %.*s", done, path,
                         static_cast<int>(length), path + at + 1);
      current = sx_QntFieldValue(current, selected, static_cast<uint32_t>(field));
      selected = QNT_WHOLE;
      // Passes the dot and the name. For "s.signals(2).values" the position goes from 1 to 9, to
      // 12 after the index, and to 19 at the end.
      at += 1 + length;
    } else {
      return pathFault(2, message, messageSize, "malformed path \"%s\": unexpected '%c'", path,
                       path[at]);
    }
  }
  *found = current;
  *element = selected;
  return 0;
}
