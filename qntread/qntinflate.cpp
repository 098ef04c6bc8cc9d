// Compressed elements: the zlib stream of an element inflated as the walk reads it, through the
// reader's allocator, within the inflate limit, and only as far as the walk needs it; the next
// element follows the stream's last byte.
#include <zlib.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qntread/private/allocator.h"
#include "qntread/private/walk.h"

namespace qnt {
namespace {

// zlib's own state comes from the reader's allocator too.
voidpf zlibAllocate(voidpf opaque, uInt items, uInt size) {
  const auto *allocator = static_cast<const QntAllocator *>(opaque);
  // The item count is widened to size_t before the multiplication, so the product is not cut to 32
  // bits where size_t is wider.
  return reallocate(*allocator, nullptr, size_t{items} * size);
}
void zlibFree(voidpf opaque, voidpf block) {
  reallocate(*static_cast<const QntAllocator *>(opaque), block, 0);
}

// The contents of a compressed element: the zlib stream of `length` bytes at the outer input's
// position, inflated as it is read. Positions count inflated bytes. The first pieces are small,
// each twice the one before up to CHUNK, so that a walk that needs only the head of the matrix
// inflates little more than the head.
class InflateInput : public Input {
public:
  InflateInput(Input &outer, uint64_t length, const QntAllocator &allocator)
      : outer(outer), compressedLeft(length), allocator(allocator) {}
  ~InflateInput() override {
    if (started) inflateEnd(&z);
    reallocate(allocator, in, 0);
    reallocate(allocator, out, 0);
  }
  bool sizeKnown() const override { return false; }
  bool start() {
    std::memset(&z, 0, sizeof z);
    z.zalloc = zlibAllocate;
    z.zfree = zlibFree;
    z.opaque = const_cast<QntAllocator *>(&allocator);
    if (inflateInit(&z) != Z_OK) return false;
    started = true;
    return true;
  }
  bool read(uint8_t *bytes, size_t n) override {
    while (n > 0) {
      if (available == 0 && !refill()) return false;
      const size_t step = n < available ? n : available;
      std::memcpy(bytes, out + taken, step);
      taken += step;
      available -= step;
      bytes += step;
      n -= step;
      position += step;
    }
    return true;
  }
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
    return !refill() && ended && fault == Fault::NONE;
  }
  bool ended = false;

private:
  // A buffer of `size` bytes grown to `wanted`, its contents not kept.
  bool grow(uint8_t *&buffer, size_t &size, size_t wanted) {
    if (size >= wanted) return true;
    reallocate(allocator, buffer, 0);
    buffer = static_cast<uint8_t *>(reallocate(allocator, nullptr, wanted));
    size = buffer ? wanted : 0;
    if (!buffer) broke(Fault::NO_MEMORY, "out of memory");
    return buffer != nullptr;
  }
  void broke(Fault kind, const char *text) {
    fault = kind;
    faultText = text;
  }
  bool refill() {
    taken = 0;
    if (pendingFault) {
      broke(Fault::BROKEN_STREAM, pendingFault);
      return false;
    }
    while (available == 0) {
      if (ended) return false;
      if (z.avail_in == 0 && compressedLeft > 0) {
        if (!grow(in, inSize, inStep)) return false;
        const size_t step = compressedLeft < inSize ? static_cast<size_t>(compressedLeft) : inSize;
        if (!outer.read(in, step)) {
          broke(outer.error ? Fault::INPUT_ERROR : Fault::END_OF_INPUT,
                "the compressed data runs past the end of the file");
          return false;
        }
        compressedLeft -= step;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(step);
        inStep = inStep < CHUNK ? 2 * inStep : CHUNK;
      }
      if (!grow(out, outSize, outStep)) return false;
      z.next_out = out;
      z.avail_out = static_cast<uInt>(outSize);
      outStep = outStep < CHUNK ? 2 * outStep : CHUNK;
      const int status = inflate(&z, Z_NO_FLUSH);
      available = outSize - z.avail_out;
      if (status == Z_STREAM_END) {
        ended = true;
      } else if (status == Z_BUF_ERROR && z.avail_in == 0 && compressedLeft == 0) {
        if (available == 0) {
          broke(Fault::BROKEN_STREAM, "the compressed data ends before the stream does");
          return false;
        }
      } else if (status == Z_MEM_ERROR) {
        broke(Fault::NO_MEMORY, "out of memory");
        return false;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        const char *why = z.msg ? z.msg : "the compressed data is corrupt";
        // The bytes inflated before a fault of the data go first, so that it is told where it
        // lies.
        if (available == 0) {
          broke(Fault::BROKEN_STREAM, why);
          return false;
        }
        pendingFault = why;
      }
    }
    return true;
  }
  Input &outer;
  uint64_t compressedLeft;
  const QntAllocator &allocator;
  z_stream z{};
  bool started = false;
  uint8_t *in = nullptr; // compressed bytes read from the outer input
  size_t inSize = 0;
  size_t inStep = 1024;
  uint8_t *out = nullptr; // inflated bytes not yet taken
  size_t outSize = 0;
  size_t outStep = 512;
  size_t taken = 0;
  size_t available = 0;
  const char *pendingFault = nullptr; // found after the bytes still available
};

} // namespace

bool readCompressed(Parser &parser, const Element &element, uint32_t depth, QntMatrix &slot,
                    const char *expectedName, const QntPlace &place) {
  if (parser.compressedAt != UNKNOWN)
    return fail(parser, element.offset, "a compressed element inside a compressed element");
  note(parser, element.offset, "compressed element of %" PRIu32 " bytes", element.count);

  InflateInput inflated(*parser.input, element.count, parser.allocator);
  if (!inflated.start()) return outOfMemory(parser);
  Input *outer = parser.input;
  parser.input = &inflated;
  parser.compressedAt = element.offset;
  parser.liveAtCompressed = parser.liveBytes;
  parser.restUninflated = false;
  bool ok = false;
  Element inner;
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
      inflated.end = inner.end;
      ok = readMatrix(parser, inner, depth, slot, expectedName, place) &&
           (parser.restUninflated ||
            skipBytes(parser, inflated.end - inflated.position, "a compressed element"));
      // A stream read through to its matrix's end is read to its own end where that comes next,
      // so that its checksum is verified; the strict mode reads what follows too.
      if (ok && !parser.restUninflated && !inflated.endsHere()) {
        if (!inflated.broken() && strict(parser)) {
          note(parser, inflated.position, "the compressed data holds more than one element");
          while (inflated.skip(CHUNK)) {
          }
        }
        if (inflated.broken()) ok = failRead(parser, "a compressed element");
      }
    }
  }
  slot.offset = element.offset;
  parser.input = outer;
  parser.compressedAt = UNKNOWN;
  parser.restUninflated = false;
  if (!ok) return false;
  // What the stream left of the element's bytes is passed over.
  return finishElement(parser, element);
}

} // namespace qnt
