// The reader's own parts, shared by the files of its walk: element types and flags, the inputs
// the walk reads from, the record of a tag, the walk's state and the operations each file
// gives the others. Only the reader's sources include it.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qntread/qntread.h"

namespace qnt {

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
constexpr uint32_t TYPE_UTF8 = 16;
constexpr uint32_t TYPE_UTF16 = 17;
constexpr uint32_t TYPE_UTF32 = 18;

constexpr uint32_t FLAG_LOGICAL = 0x0200;
constexpr uint32_t FLAG_GLOBAL = 0x0400;
constexpr uint32_t FLAG_COMPLEX = 0x0800;

constexpr uint64_t UNKNOWN = UINT64_MAX; // the end of a pipe, before it is reached

// The smallest nested matrix: its tag, array flags (16), dimensions (16) and a short name (8).
// Bounding a record count by it keeps the records within the bytes that describe them.
constexpr uint64_t MIN_MATRIX_BYTES = 8 + 16 + 16 + 8;
constexpr size_t CHUNK = 64 * 1024;

// Bytes per value of an element type, 0 for types that hold no plain values.
uint32_t elementTypeSize(uint32_t type);
bool knownElementType(uint32_t type);
bool numericType(uint32_t type);
// The element type this system's writer stores a class as; 0 for classes without values.
uint32_t classElementType(int32_t arrayClass);
// Bytes per value as held in memory: the class's C type.
uint32_t classValueSize(int32_t arrayClass);
bool supportedClass(int32_t arrayClass);
uint64_t readUnsigned(const uint8_t *at, uint32_t width, bool bigEndian);

// The blocks records point into, newest first, so that a walk can give back what it took since
// a mark; the whole list is freed at the close.
struct alignas(16) BlockHeader {
  BlockHeader *older;
  BlockHeader *newer;
  size_t size;
};

void freeBlocks(const QntAllocator &allocator, void *head);

// ---- Faults: the kind says how the walk goes on; the message (QntFile.message) says what and
// where, written once, by the first fault.

enum class Fault : uint8_t {
  NONE,
  // The bytes of a variable break the form or a limit of the walk (inside a compressed element
  // that includes its data ending early): a walk that passes malformed variables goes on.
  CORRUPT,
  END_OF_INPUT,  // the file or pipe ends inside an element
  INPUT_ERROR,   // a read failed
  BROKEN_STREAM, // a compressed element's stream cannot be inflated
  NO_MEMORY,     // an allocation was refused
  STOPPED        // by the visitor or the value sink
};

// Whether the walk ends at a fault of this kind whatever the options: only a variable's own
// bytes can be passed over to the next one.
inline bool endsWalk(Fault fault) {
  return fault != Fault::NONE && fault != Fault::CORRUPT;
}

// ---- Inputs: the bytes of the file, or of an inflated element, read front to back.

class Input {
public:
  virtual ~Input() = default;
  // Exactly n bytes, or false at the end or on an error (then failure() says why).
  virtual bool read(uint8_t *out, size_t n) = 0;
  virtual bool skip(uint64_t n) = 0;
  virtual bool atEnd() { return position >= end; }
  // Whether end is the true size, so that a count that fits before it has its bytes there.
  virtual bool sizeKnown() const { return true; }
  // Whether the data end here, before end: an inflated stream shorter than it claims, or a pipe
  // that ends.
  virtual bool endsHere() { return false; }
  // Whether the input gives no more bytes for a reason other than its end.
  bool broken() const { return error != 0 || fault != Fault::NONE; }
  uint64_t position = 0;
  uint64_t end = UNKNOWN; // the size, where it is known
  int error = 0;          // errno of a failed read, 0 at the end of the input
  // Why a compressed element's stream gives no more bytes, where that is not the end of its
  // data: the kind, and the words told (a refused allocation is told as such).
  Fault fault = Fault::NONE;
  const char *faultText = nullptr;
};

class MemoryInput : public Input {
public:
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
  bool endsHere() override { return atEnd() && !error; }
  bool read(uint8_t *out, size_t n) override {
    const size_t got = std::fread(out, 1, n, stream);
    position += got;
    if (got == n) return true;
    if (std::ferror(stream)) error = errno ? errno : EIO;
    return false;
  }
  bool skip(uint64_t n) override {
    if (seekable) {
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
      return !std::ferror(stream);
    }
    std::ungetc(c, stream);
    return false;
  }

private:
  FILE *stream;
  bool seekable;
};

// One data element's tag, as read. The data of the small form are held here.
struct Element {
  uint64_t offset; // of the tag
  uint32_t type;
  uint32_t count;
  bool small;
  uint8_t smallData[4];
  uint64_t data; // position of the first data byte
  uint64_t end;  // position after the padding
};

// The names of the variables seen, as 64-bit hashes in an open-addressed table, for the strict
// mode's check for repeats. Two names with the same hash would be taken for one.
struct NameSet {
  uint64_t *slots = nullptr;
  uint64_t capacity = 0; // a power of two
  uint64_t count = 0;
};

// Where the reader's options put the values of a part: the real or the imaginary one.
enum class Part { Real = QNT_PART_REAL, Imaginary = QNT_PART_IMAGINARY };
inline const char *partName(Part part) {
  return part == Part::Real ? "real" : "imaginary";
}

// What the caller asks the walk to keep (QntOptions.values, moreValues and keep), and whether
// the variables the two paths name were kept already: under QNT_KEEP_NAMED only the first is.
struct Request {
  const char *values;
  const char *moreValues;
  uint8_t keep; // QNT_KEEP_*
  bool keptNamed;
  bool keptMore;
};

// What is kept of the variable being read, decided once its name is known (until then, as of a
// variable no path names). A value sink that passes a matrix's values over takes the values
// out of it for the rest of the variable.
struct Selection {
  bool values;   // its values are read: kept, or handed to the value sink
  bool records;  // its records are kept, the variable's and its members'
  bool named;    // it is the variable QntOptions.values names
  bool more;     // it is the variable QntOptions.moreValues names
  bool headOnly; // another variable than the one asked for: its name and shape are all read
};

// What becomes of the values of the matrix being read.
enum class Values : uint8_t {
  PASSED, // passed over, neither kept nor handed over
  KEPT,
  HANDED // to the value sink, a piece at a time
};

struct Parser {
  QntFile *file;
  Input *input; // where the current element lies
  bool bigEndian;
  const QntOptions *options;
  QntAllocator allocator;
  Request request;
  Selection selection; // of the variable being read
  uint64_t inflateLimit;
  uint64_t compressedAt; // file offset of the compressed element being read, or UNKNOWN
  // The rest of the compressed element being read is passed over as it is stored, uninflated:
  // what the walk needs of its matrix has been read (passesRestUninflated).
  bool restUninflated;
  Fault fault; // the first fault, whose words are in the file's message
  BlockHeader *blocks;
  uint64_t numBlocks;
  uint64_t liveBytes;        // in blocks
  uint64_t liveAtCompressed; // liveBytes when the compressed element was entered
  NameSet names;
};

// ---- Messages, memory and tags (qntinput.cpp).

// Records the first fault of the walk, of its kind, as "offset N: ..." (inside a compressed
// element "offset N: inflated byte M: ..."), and returns false; a later one changes nothing.
bool failAs(Parser &parser, Fault kind, uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// The same for the bytes of a variable (Fault::CORRUPT).
bool fail(Parser &parser, uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// A refused allocation, told as "out of memory".
bool outOfMemory(Parser &parser);
// Tells the fault already recorded in more precise words, "offset N: ..." with N a place in the
// file itself: its kind, and so how the walk ends, stay as they were. Returns false.
bool retell(Parser &parser, uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Moves the recorded fault's message into reason (QNT_MESSAGE_SIZE bytes) and forgets the fault,
// for a walk that goes on past a malformed variable.
void takeFault(Parser &parser, char *reason);
bool strict(const Parser &parser);
// A deviation from the form this system writes, passed to the strict mode's note.
void note(const Parser &parser, uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// Blocks of the file's records: taken, grown in place in the list, and given back to a mark
// (a count of blocks). Each returns null (or false) with the fault recorded.
void *takeBlock(Parser &parser, uint64_t bytes);
void *growBlock(Parser &parser, void *data, uint64_t bytes);
void releaseTo(Parser &parser, uint64_t mark);
// Gives back the blocks taken since mark but the newest, which stays the newest.
void releaseBelowNewest(Parser &parser, uint64_t mark);
// Room for `needed` bytes in data (capacity bytes so far), growing towards total as the data
// arrive: an input whose size is not known takes memory only for what it has delivered.
bool reserve(Parser &parser, uint8_t *&data, uint64_t &capacity, uint64_t needed, uint64_t total);
// A read that came short: the end of the input, an error, or a fault of the inflated data.
bool failRead(Parser &parser, const char *what);
bool readBytes(Parser &parser, uint8_t *out, size_t n, const char *what);
bool skipBytes(Parser &parser, uint64_t n, const char *what);
uint32_t word32(const Parser &parser, const uint8_t *at);
// Padding: skipped, or read and checked in strict mode.
bool finishElement(Parser &parser, const Element &element);
// Reads the tag at the input's position and checks that the element with its padding lies
// before end (the container's end), in the container at containerOffset (UNKNOWN: the file).
bool readTag(Parser &parser, uint64_t end, uint64_t containerOffset, Element &element);
// The tag of a variable, at the top level of the file. unpaddedEnd is where the variable before
// it ended when that is a compressed element that does not end on a multiple of 8 (else
// UNKNOWN): zero bytes there where no tag can be read are refused as padding, which compressed
// elements do not take.
bool readVariableTag(Parser &parser, uint64_t unpaddedEnd, Element &element);
// The first n data bytes of an element (n at most its count).
bool readData(Parser &parser, const Element &element, uint8_t *out, size_t n);
// The whole data of an element in a block of its own with a NUL after it.
uint8_t *readIntoBlock(Parser &parser, const Element &element);

// ---- Text (qnttext.cpp).

// The strict mode's look at UTF-8 text it does not keep: a note at its first invalid byte.
bool checkUtf8(Parser &parser, const Element &element, Part part);
// The count characters of a text element, decoded into out: capacity bytes already taken
// there, or, when growing, taken as the characters arrive, towards total.
bool readText(Parser &parser, const Element &element, uint64_t count, Part part, bool growing,
              uint8_t *&out, uint64_t &capacity, uint64_t total);
// Whether the values of a character matrix stored as `type` are UTF-16 units whose surrogates
// pair along the rows (16-bit units and other numeric types, UTF-16 counted in units), rather
// than characters already decoded.
bool pairsAlongRows(const Element &element, uint64_t count);
// The character values just read (chars, count of them): each high surrogate followed in its row
// by a low one made one character, any other surrogate U+FFFD; the strict mode notes the first.
bool pairSurrogates(Parser &parser, const Element &element, const QntMatrix &matrix,
                    uint32_t *chars, Part part);
// The strict mode's look at 16-bit text it does not keep: a note at its first lone surrogate.
bool checkSurrogates(Parser &parser, const Element &element, const QntMatrix &matrix, Part part);

// ---- Values (qntvalues.cpp).

// One part (real or imaginary) of a numeric or character matrix, or the nonzeros of a sparse
// one (count values), with the element that holds them already read: kept in *data, handed to
// the value sink or passed over, as `how` says.
bool readValues(Parser &parser, const Element &element, QntMatrix &matrix, uint64_t count,
                Part part, Values how, const uint8_t **data);

// ---- Sparse matrices and cells (qntmembers.cpp).

bool readSparse(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix,
                const QntPlace &place);
bool readCells(Parser &parser, uint64_t end, uint64_t at, QntMatrix &matrix, uint32_t depth);
// Reads member index of count of a structure or cell array: into its record in records
// (capacity of them so far, grown as they arrive), or, when no records are kept, into one that
// lives only while it is read.
bool readMember(Parser &parser, uint64_t end, uint64_t at, uint32_t depth, QntMatrix *&records,
                uint64_t &capacity, uint64_t index, uint64_t count, const char *expectedName,
                const QntPlace &place);

// ---- Compressed elements (qntinflate.cpp).

// The matrix a compressed element holds, the element's tag already read.
bool readCompressed(Parser &parser, const Element &element, uint32_t depth, QntMatrix &slot,
                    const char *expectedName, const QntPlace &place);

// ---- Path lookup (qntpath.cpp).

// Whether path starts with the variable's name: the variable the path is looked up in.
bool pathNames(const char *path, const QntMatrix &variable);

// ---- The structure walk (qntwalk.cpp).

// Whether what follows in the matrix being read at depth may be left uninflated: the matrix a
// compressed element holds, in a walk that neither reads its values nor checks the file. Then
// only its name, shape and what a listing shows of it are inflated, and the tag of its real part.
bool passesRestUninflated(const Parser &parser, uint32_t depth);

// Passes a matrix whose shape is known to QntOptions.visit; false when that ends the walk.
bool visit(Parser &parser, const QntMatrix &matrix, const QntPlace &place);
// A matrix element at the input's position where a matrix is expected: plain or compressed.
bool readMatrixElement(Parser &parser, uint64_t end, uint64_t containerOffset, uint32_t depth,
                       QntMatrix &slot, const char *expectedName, const QntPlace &place);
// The element whose tag is read where a matrix is expected: plain or compressed.
bool readMatrixAfterTag(Parser &parser, const Element &element, uint32_t depth, QntMatrix &slot,
                        const char *expectedName, const QntPlace &place);
// The contents of a matrix element whose tag is read.
bool readMatrix(Parser &parser, const Element &element, uint32_t depth, QntMatrix &matrix,
                const char *expectedName, const QntPlace &place);

} // namespace qnt
