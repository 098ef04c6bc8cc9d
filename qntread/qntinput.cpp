// The walk's inputs and tags: element types and classes, the blocks records live in, faults
// (their kind, and the one writer of their message) and notes with their offsets, reading and
// checking tags (a variable's own, where padding after a compressed element is told), the data
// of elements, padding.
#include "qntread/qntread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qntread/private/allocator.h"
#include "qntread/private/walk.h"

namespace qnt {

using qnt::reallocate;

// Bytes per value of an element type, 0 for types that hold no plain values.
uint32_t elementTypeSize(uint32_t type) {
  // The default 0 is relied on: knownElementType and numericType both take it as the sign of a
  // type without plain values.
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

// Matrix and compressed elements have value size 0, so they are named here; without that their
// tags would be refused as unknown.
bool knownElementType(uint32_t type) {
  return type == TYPE_MATRIX || type == TYPE_COMPRESSED || elementTypeSize(type) != 0;
}
// The comparison works by the numeric order of the type constants: a new numeric type numbered
// above TYPE_UTF8 would not be recognised. Matrix and compressed types drop out through their size
// of 0.
bool numericType(uint32_t type) {
  return elementTypeSize(type) != 0 && type < TYPE_UTF8;
}

// The element type this system's writer stores a class as; 0 for classes without values.
uint32_t classElementType(int32_t arrayClass) {
  // Cell and struct arrays reach the default, so classValueSize gives 0 for them too.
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
  // Characters are held in 4 bytes although their element type, TYPE_UINT16, has 2, so this size
  // cannot be derived from the element type as the others are.
  if (arrayClass == QNT_CLASS_CHAR) return 4;
  if (arrayClass == QNT_CLASS_SPARSE) return 8;
  return elementTypeSize(classElementType(arrayClass));
}

// The numeric classes are tested as one range, so their constants must stay contiguous from
// QNT_CLASS_DOUBLE to QNT_CLASS_UINT64.
bool supportedClass(int32_t arrayClass) {
  return arrayClass == QNT_CLASS_CELL || arrayClass == QNT_CLASS_STRUCT ||
         arrayClass == QNT_CLASS_CHAR || arrayClass == QNT_CLASS_SPARSE ||
         (arrayClass >= QNT_CLASS_DOUBLE && arrayClass <= QNT_CLASS_UINT64);
}

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of the
// pointer matters. The width may be at most 8. The bytes 12 34 (hex) with width 2 give 0x1234 when
// bigEndian, as the first byte is shifted by 8, and 0x3412 otherwise.
uint64_t readUnsigned(const uint8_t *at, uint32_t width, bool bigEndian) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t shift = 8 * (bigEndian ? width - 1 - i : i);
    value |= uint64_t{at[i]} << shift;
  }
  return value;
}

// Walks from the newest block to the oldest. It works on the bare list and updates no parser
// counters, so a parser still in use must go through releaseTo instead. A null head frees nothing.
void freeBlocks(const QntAllocator &allocator, void *head) {
  auto *block = static_cast<BlockHeader *>(head);
  while (block) {
    // The link lies inside the block about to be freed, so it is read first.
    BlockHeader *older = block->older;
    reallocate(allocator, block, 0);
    block = older;
  }
}

namespace {

// Writes the place, then the message. Inside a compressed element the place is two numbers, the
// element's offset in the file and the position in its inflated bytes, as in "offset 128: inflated
// byte 56: "; elsewhere it is "offset 128: " alone.
void vformat(const Parser &parser, char *out, size_t size, uint64_t offset, const char *format,
             va_list arguments) {
  int prefix;
  if (parser.compressedAt != UNKNOWN)
    prefix = std::snprintf(out, size, "offset %" PRIu64 ": inflated byte %" PRIu64 ": ",
                           parser.compressedAt, offset);
  else
    prefix = std::snprintf(out, size, "offset %" PRIu64 ": ", offset);
  // snprintf returns the length it wanted, not the length it wrote. A prefix that did not fit
  // would make the remaining size wrap around, so the text is left out then.
  if (prefix > 0 && static_cast<size_t>(prefix) < size)
    std::vsnprintf(out + prefix, size - static_cast<size_t>(prefix), format, arguments);
}

} // namespace

namespace {

// The one writer of the walk's fault: the first is the one reported. A refused allocation is
// told without a place, as nothing of the file is at fault.
bool record(Parser &parser, Fault kind, uint64_t offset, const char *format, va_list arguments) {
  // Callers higher up often fail again while unwinding; their later, vaguer messages are dropped
  // here so that the cause survives.
  if (parser.fault != Fault::NONE) return false;
  parser.fault = kind;
  if (kind == Fault::NO_MEMORY)
    std::snprintf(parser.file->message, QNT_MESSAGE_SIZE, "out of memory");
  else
    vformat(parser, parser.file->message, QNT_MESSAGE_SIZE, offset, format, arguments);
  return false;
}

} // namespace

// Returns false whether or not the fault was recorded, so that a caller can report and leave in
// one return statement.
bool failAs(Parser &parser, Fault kind, uint64_t offset, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  record(parser, kind, offset, format, arguments);
  va_end(arguments);
  return false;
}

// The short form for contents that are wrong, with the kind fixed as CORRUPT. Other kinds go
// through failAs.
bool fail(Parser &parser, uint64_t offset, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  record(parser, Fault::CORRUPT, offset, format, arguments);
  va_end(arguments);
  return false;
}

// The offset 0 is not shown to anyone, since record writes this kind of fault without a place.
bool outOfMemory(Parser &parser) {
  return failAs(parser, Fault::NO_MEMORY, 0, "out of memory");
}

// Replaces the message of a fault already recorded and leaves its kind alone, which record would
// refuse to do. The offset is written plainly, without the inflated position that vformat adds.
bool retell(Parser &parser, uint64_t offset, const char *format, ...) {
  const int prefix =
      std::snprintf(parser.file->message, QNT_MESSAGE_SIZE, "offset %" PRIu64 ": ", offset);
  if (prefix > 0 && prefix < QNT_MESSAGE_SIZE) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(parser.file->message + prefix, QNT_MESSAGE_SIZE - static_cast<size_t>(prefix),
                   format, arguments);
    va_end(arguments);
  }
  return false;
}

// Moves the message out and clears the fault, after which record accepts a new one and the walk
// can go on. The reason buffer must hold QNT_MESSAGE_SIZE bytes, as the whole array is copied.
void takeFault(Parser &parser, char *reason) {
  std::memcpy(reason, parser.file->message, QNT_MESSAGE_SIZE);
  parser.file->message[0] = '\0';
  parser.fault = Fault::NONE;
}

// Having a note callback is what makes a walk strict. The extra checks in finishElement run only
// then, and note may use the callback without testing it again.
bool strict(const Parser &parser) {
  return parser.options && parser.options->note;
}

// Notes leave the fault untouched, so the walk continues. The message lives on the stack and is
// valid only during the callback.
void note(const Parser &parser, uint64_t offset, const char *format, ...) {
  if (!strict(parser)) return;
  char message[QNT_MESSAGE_SIZE];
  va_list arguments;
  va_start(arguments, format);
  vformat(parser, message, sizeof message, offset, format, arguments);
  va_end(arguments);
  parser.options->note(parser.options->context, message);
}

namespace {

// Whether `more` bytes may be taken: a walk without records holds little, and what a
// compressed element's contents take is bounded like its inflated bytes.
bool mayTake(Parser &parser, uint64_t more) {
  // Both limits are tested before anything is allocated, and a refusal is recorded as a fault at
  // the current input position.
  const uint64_t at = parser.input->position;
  if (parser.request.keep == QNT_KEEP_NONE && parser.liveBytes + more > QNT_STREAMED_MEMORY_LIMIT)
    return fail(parser, at, "the names and shapes being read take more than %" PRIu64 " bytes",
                QNT_STREAMED_MEMORY_LIMIT);
  // Only what was taken since the compressed element began counts. With 1000 bytes live at its
  // start, 1500 now and 600 more wanted, 1100 is compared with the limit.
  if (parser.compressedAt != UNKNOWN &&
      parser.liveBytes - parser.liveAtCompressed + more > parser.inflateLimit)
    return fail(parser, at,
                "compressed element takes more than the limit of %" PRIu64 " bytes in memory",
                parser.inflateLimit);
  return true;
}

} // namespace

// Takes a block, puts it at the newest end of the list and returns the address just past its
// header. The list owns it: it is given back through releaseTo, releaseBelowNewest or freeBlocks,
// not by the holder of the pointer. Null means the fault is already recorded.
void *takeBlock(Parser &parser, uint64_t bytes) {
  // Adding the header must not overflow size_t, or a huge request would become a tiny block.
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
  // Headers are not counted; releaseTo subtracts the same block->size, which keeps the sum exact.
  parser.liveBytes += bytes;
  return block + 1;
}

// A block taken by takeBlock, resized in its place in the list.
void *growBlock(Parser &parser, void *data, uint64_t bytes) {
  // The header sits directly before the data, so only a pointer returned by takeBlock or growBlock
  // may be passed, not one into the middle of a block.
  BlockHeader *block = static_cast<BlockHeader *>(data) - 1;
  const size_t old = block->size;
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return outOfMemory(parser), nullptr;
  // Only the growth is held against the limits, as the old size is already in liveBytes.
  if (bytes > old && !mayTake(parser, bytes - old)) return nullptr;
  auto *grown = static_cast<BlockHeader *>(
      reallocate(parser.allocator, block, sizeof(BlockHeader) + static_cast<size_t>(bytes)));
  if (!grown) return outOfMemory(parser), nullptr;
  // The block may have moved, so both neighbours, or the head of the list if it is the newest,
  // must point to its new address. Pointers the caller kept into the old data are stale for the
  // same reason.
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
  // The mark is a value of numBlocks saved earlier. Blocks go newest first, so whatever was taken
  // before the mark stays, and pointers into the later ones die here.
  while (parser.numBlocks > mark) {
    BlockHeader *block = parser.blocks;
    parser.blocks = block->older;
    if (parser.blocks) parser.blocks->newer = nullptr;
    parser.liveBytes -= block->size;
    --parser.numBlocks;
    reallocate(parser.allocator, block, 0);
  }
}

// Frees the blocks taken since the mark except the newest, so that a result can outlive the
// scratch blocks taken before it. With a mark of 3 and 6 blocks, the fourth and fifth go, the
// sixth stays and numBlocks becomes 4.
void releaseBelowNewest(Parser &parser, uint64_t mark) {
  BlockHeader *kept = parser.blocks;
  if (!kept || parser.numBlocks <= mark) return;
  // The newest block is unlinked and uncounted first; releaseTo would otherwise begin with it. Its
  // data does not move, so pointers into it stay good.
  parser.blocks = kept->older;
  if (parser.blocks) parser.blocks->newer = nullptr;
  --parser.numBlocks;
  parser.liveBytes -= kept->size;
  releaseTo(parser, mark);
  kept->older = parser.blocks;
  kept->newer = nullptr;
  if (parser.blocks) parser.blocks->newer = kept;
  parser.blocks = kept;
  ++parser.numBlocks;
  parser.liveBytes += kept->size;
}

// Makes room for needed bytes, doubling so that repeated calls copy little, but never beyond
// total, the most the caller will ever want. The caller must keep needed within total. On failure
// data and capacity are unchanged.
bool reserve(Parser &parser, uint8_t *&data, uint64_t &capacity, uint64_t needed, uint64_t total) {
  if (needed <= capacity) return true;
  uint64_t larger = capacity ? capacity * 2 : CHUNK;
  if (larger < needed) larger = needed;
  if (larger > total) larger = total;
  void *grown = data ? growBlock(parser, data, larger) : takeBlock(parser, larger);
  if (!grown) return false;
  data = static_cast<uint8_t *>(grown);
  capacity = larger;
  return true;
}

// Only the end of inflated data that is sound is the contents' fault; a file that ends, a
// broken stream or a failed read ends the walk.
bool failRead(Parser &parser, const char *what) {
  Input &in = *parser.input;
  // The order matters: an input that tells its own fault knows the cause best, then comes a system
  // error, and only when neither is set has the input simply ended.
  if (in.fault != Fault::NONE) return failAs(parser, in.fault, in.position, "%s", in.faultText);
  if (in.error)
    return failAs(parser, Fault::INPUT_ERROR, in.position, "cannot read: %s",
                  std::strerror(in.error));
  return failAs(parser, parser.compressedAt == UNKNOWN ? Fault::END_OF_INPUT : Fault::CORRUPT,
                in.position, "the file ends inside %s", what);
}

// A failed read has its fault recorded before false comes back, so callers just pass the false on.
// The words in what complete the message "the file ends inside ...".
bool readBytes(Parser &parser, uint8_t *out, size_t n, const char *what) {
  return parser.input->read(out, n) || failRead(parser, what);
}

bool skipBytes(Parser &parser, uint64_t n, const char *what) {
  return parser.input->skip(n) || failRead(parser, what);
}

uint32_t word32(const Parser &parser, const uint8_t *at) {
  return static_cast<uint32_t>(readUnsigned(at, 4, parser.bigEndian));
}

namespace {

// The buffer is written only for a matrix; otherwise a literal is returned. The result must
// therefore not outlive the caller's buffer.
const char *containerText(uint64_t containerOffset, char *buffer, size_t size) {
  if (containerOffset == UNKNOWN) return "file";
  std::snprintf(buffer, size, "matrix at offset %" PRIu64, containerOffset);
  return buffer;
}

} // namespace

// Moves the input from wherever the reader of the element stopped to the element's end, where the
// next tag starts. The position must not have passed that end, as the difference is unsigned.
bool finishElement(Parser &parser, const Element &element) {
  const uint64_t at = parser.input->position;
  const uint64_t left = element.end - at;
  // Without a note callback nobody would hear of odd padding, so data left unread and padding are
  // skipped in one step.
  if (!strict(parser)) return skipBytes(parser, left, "an element");
  // A small element's data came with its tag, and readTagAt has already checked its padding, so
  // nothing is left to look at.
  const uint64_t dataEnd = element.small ? element.end : element.data + element.count;
  if (at < dataEnd && !skipBytes(parser, dataEnd - at, "an element")) return false;
  uint8_t padding[8];
  // At most 7 bytes remain with the ends readTagAt sets, which the buffer of 8 can hold.
  const size_t n = static_cast<size_t>(element.end - parser.input->position);
  if (!readBytes(parser, padding, n, "padding")) return false;
  for (size_t i = 0; i < n; ++i)
    if (padding[i] != 0) {
      note(parser, dataEnd + i, "padding byte is 0x%02X, not 0", padding[i]);
      // One note for each element is enough; the first nonzero byte is the one told.
      break;
    }
  return true;
}

namespace {

// Reads one tag and checks it against the bytes left before end, so that later code can rely on
// element.data and element.end. The raw bytes and their number go out through tag and got even on
// failure, because readVariableTag looks at them to explain a refusal.
bool readTagAt(Parser &parser, uint64_t end, uint64_t containerOffset, Element &element,
               uint8_t *tag, uint64_t &got) {
  char where[48];
  const uint64_t offset = parser.input->position;
  element.offset = offset;
  const uint64_t left = end - offset;
  // Outside a compressed element the data end with the file (in a container, a file cut
  // short); inside one, with the stream, which is its contents' fault.
  const Fault ended = parser.compressedAt == UNKNOWN ? Fault::END_OF_INPUT : Fault::CORRUPT;
  if (left < 8) {
    // The few bytes left are still read, though the tag fails either way, so that the caller can
    // tell whether they were padding.
    if (parser.input->read(tag, static_cast<size_t>(left))) got = left;
    return failAs(parser, containerOffset == UNKNOWN ? ended : Fault::CORRUPT, offset,
                  "element tag needs 8 bytes, only %" PRIu64 " left in the %s", left,
                  containerText(containerOffset, where, sizeof where));
  }
  if (!parser.input->read(tag, 8)) {
    got = parser.input->position - offset;
    // A broken stream or failed read is told as such; the messages below are for data that merely
    // stop.
    if (parser.input->broken()) return failRead(parser, "a tag");
    if (containerOffset != UNKNOWN) // the data end before the matrix does
      return failAs(parser, ended, offset,
                    "%" PRIu64
                    " bytes missing before the declared end of the matrix at offset %" PRIu64,
                    end - parser.input->position, containerOffset);
    return failAs(parser, ended, offset,
                  "element tag needs 8 bytes, only %" PRIu64 " left in the %s", got,
                  containerText(containerOffset, where, sizeof where));
  }
  got = 8;
  const uint32_t first = word32(parser, tag);
  // In the long form the first word is the type alone, so its upper half is 0. A first word of
  // 0x00030001 is the small form: type 1 and 3 bytes of data, with the fourth byte as padding.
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
    // All four bytes are copied whatever the count, as the input has moved past them and readData
    // can only take them from here.
    std::memcpy(element.smallData, tag + 4, 4);
    element.data = offset + 4;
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
  // The count is checked before the padding is added, so that room - element.count below cannot
  // wrap around.
  if (element.count > room)
    return fail(parser, offset,
                "element of %" PRIu32 " bytes runs past the end of the %s (%" PRIu64 " bytes left)",
                element.count, containerText(containerOffset, where, sizeof where), room);
  // A compressed element's byte count is exact: the next element follows its last byte.
  const uint64_t padding = element.type == TYPE_COMPRESSED ? 0 : (8 - element.count % 8) % 8;
  if (padding > room - element.count)
    return fail(parser, offset, "padding of %" PRIu64 " bytes runs past the end of the %s", padding,
                containerText(containerOffset, where, sizeof where));
  element.end = element.data + element.count + padding;
  return true;
}

} // namespace

bool readTag(Parser &parser, uint64_t end, uint64_t containerOffset, Element &element) {
  uint8_t tag[8];
  uint64_t got = 0;
  return readTagAt(parser, end, containerOffset, element, tag, got);
}

// Reads the tag of a variable. When that fails exactly where a compressed element ended, it checks
// whether zero padding was wrongly put there and, if so, makes the message say that. It still
// returns false and the fault keeps its kind.
bool readVariableTag(Parser &parser, uint64_t unpaddedEnd, Element &element) {
  uint8_t tag[8] = {};
  uint64_t got = 0;
  if (readTagAt(parser, parser.input->end, UNKNOWN, element, tag, got)) return true;
  // Bytes that were there and make no tag; not a read that failed.
  const bool refused = parser.fault == Fault::CORRUPT || parser.fault == Fault::END_OF_INPUT;
  // With no bytes read there is nothing that could be padding, and a failed read or refused
  // allocation must keep its own message.
  if (element.offset != unpaddedEnd || got == 0 || !refused) return false;
  const uint64_t padding = 8 - element.offset % 8;
  // Only the bytes up to the next multiple of 8 must be 0. At offset 133 these are the 3 bytes 133
  // to 135; those after them may already belong to the next tag.
  for (uint64_t i = 0; i < padding && i < got; ++i)
    if (tag[i] != 0) return false;
  return retell(parser, element.offset,
                "padding after the compressed element that ends here; the next element follows a "
                "compressed one without padding");
}

// For a small element the input does not move, since its bytes were consumed with the tag. There n
// may be at most 4, which readTagAt ensures for the element's own count.
bool readData(Parser &parser, const Element &element, uint8_t *out, size_t n) {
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
  // With a known size the count was checked against bytes that exist, so one allocation is enough.
  // Inflated data may claim any count, so there memory grows only as bytes really come.
  if (element.small || parser.input->sizeKnown()) {
    auto *data = static_cast<uint8_t *>(takeBlock(parser, bytes + 1));
    if (!data || !readData(parser, element, data, static_cast<size_t>(bytes))) return nullptr;
    data[bytes] = 0;
    return data;
  }
  uint8_t *data = nullptr;
  uint64_t capacity = 0;
  // The second condition runs the loop once for an empty element, which still needs a block for
  // its NUL.
  for (uint64_t done = 0; done < bytes || !data;) {
    const uint64_t step = bytes - done < CHUNK ? bytes - done : CHUNK;
    // The 1 added is room for the NUL. For 2.5 times CHUNK bytes the capacity goes from CHUNK + 1
    // to 2 * CHUNK + 2 and then, held back by the total, to 2.5 * CHUNK + 1.
    if (!reserve(parser, data, capacity, done + step + 1, bytes + 1)) return nullptr;
    if (!readBytes(parser, data + done, static_cast<size_t>(step), "an element")) return nullptr;
    done += step;
  }
  data[bytes] = 0;
  return data;
}

} // namespace qnt

// Opens a temporary file that has no name left in the folder, so it vanishes when its last
// descriptor is closed, even after a crash. The caller owns the descriptor; -1 means failure with
// errno set.
int sx_QntOpenTemporary(void) noexcept {
  const char *folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  // O_TMPFILE creates the file without a name, but not every file system supports it; any failure
  // here leads to the named way below.
  const int fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char path[4096];
  const int length = std::snprintf(path, sizeof path, "%s/qntdump.XXXXXX", folder);
  // A path cut short would lose the X characters mkostemp needs at its end, so it is refused.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int named = mkostemp(path, O_CLOEXEC);
  // The name is removed at once, while the open descriptor keeps the file usable.
  if (named >= 0) unlink(path);
  return named;
}
