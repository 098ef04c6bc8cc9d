// A file of one 256 MiB double variable stored in a compressed element, judged against two
// floors: its listing against the listing of the same variable stored plain (goal: at most 2x),
// and its check, which inflates the whole element, against zlib's own uncompress of the same
// stream from memory into a buffer already in place (goal: inflate speed, ratio near 1).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/file_header.h"
#include "bench/twin.h"
#include "qntdump/qntshow.h"
#include "qntread/qntread.h"

namespace {

const char *const COMPRESSED_FILE = "protomod_bench_zlib.qnt";
const char *const PLAIN_FILE = "protomod_bench_zlib_plain.qnt";
constexpr uint64_t VALUES = uint64_t{32} << 20; // 256 MiB of doubles
constexpr size_t PIECE = size_t{1} << 17;       // values made and deflated at a time

void put32(std::vector<uint8_t> &out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// The matrix element up to its values: tag, flags, dimensions VALUES x 1, the name "signal",
// the tag of the real part.
std::vector<uint8_t> matrixHead() {
  const uint32_t dataBytes = static_cast<uint32_t>(VALUES * 8);
  std::vector<uint8_t> head;
  put32(head, 14), put32(head, 16 + 16 + 16 + 8 + dataBytes);
  put32(head, 6), put32(head, 8), put32(head, 6), put32(head, 0);
  put32(head, 5), put32(head, 8), put32(head, static_cast<uint32_t>(VALUES)), put32(head, 1);
  put32(head, 1), put32(head, 6);
  for (const char c : {'s', 'i', 'g', 'n', 'a', 'l', '\0', '\0'})
    head.push_back(static_cast<uint8_t>(c));
  put32(head, 9), put32(head, dataBytes);
  return head;
}

// A signal of single precision logged as doubles: half of each value's bytes are zeros, so the
// stream is about half the size of the values.
void fillPiece(std::vector<double> &piece, uint64_t first) {
  for (size_t i = 0; i < piece.size(); ++i)
    piece[i] = static_cast<float>(std::sin(static_cast<double>(first + i) * 1e-4));
}

void writeHeader(FILE *f) {
  char header[128];
  fillFileHeader(header);
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) std::abort();
}

// The compressed stream, as the files hold it; the floor inflates it from here.
std::vector<uint8_t> &stream() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

// Both files, made once: the plain one, and the compressed one with the same matrix deflated
// at level 1 into one element.
void makeFiles() {
  static bool made = false;
  if (made) return;
  const std::vector<uint8_t> head = matrixHead();
  std::vector<double> piece(PIECE);
  FILE *plain = std::fopen(PLAIN_FILE, "wb");
  if (!plain) std::abort();
  writeHeader(plain);
  std::fwrite(head.data(), 1, head.size(), plain);
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) std::abort();
  std::vector<uint8_t> &out = stream();
  out.clear();
  std::vector<uint8_t> buffer(1 << 20);
  auto deflateSome = [&](const void *data, size_t size, int flush) {
    z.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    z.avail_in = static_cast<uInt>(size);
    int status = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  };
  deflateSome(head.data(), head.size(), Z_NO_FLUSH);
  for (uint64_t first = 0; first < VALUES; first += PIECE) {
    fillPiece(piece, first);
    if (std::fwrite(piece.data(), 8, PIECE, plain) != PIECE) std::abort();
    deflateSome(piece.data(), PIECE * 8, first + PIECE < VALUES ? Z_NO_FLUSH : Z_FINISH);
  }
  deflateEnd(&z);
  if (std::fclose(plain) != 0) std::abort();
  FILE *packed = std::fopen(COMPRESSED_FILE, "wb");
  if (!packed) std::abort();
  writeHeader(packed);
  std::vector<uint8_t> tag;
  put32(tag, 15), put32(tag, static_cast<uint32_t>(out.size()));
  std::fwrite(tag.data(), 1, tag.size(), packed);
  if (std::fwrite(out.data(), 1, out.size(), packed) != out.size() || std::fclose(packed) != 0)
    std::abort();
  made = true;
  std::atexit([] {
    std::remove(COMPRESSED_FILE);
    std::remove(PLAIN_FILE);
  });
}

FILE *devNull() {
  static FILE *f = std::fopen("/dev/null", "w");
  return f;
}

// As qntdump lists: while the file is walked, keeping no records.
void listFile(const char *path) {
  QntFile file;
  if (sx_QntListPath(path, devNull(), nullptr, &file) != 0) std::abort();
}

void BM_GoalCompressedListingWithinTwiceThePlain(benchmark::State &state) {
  makeFiles();
  runBesideTwin(
      state, [] {}, [] { listFile(COMPRESSED_FILE); }, [] { listFile(PLAIN_FILE); });
  state.counters["stream_MiB"] = static_cast<double>(stream().size()) / (1 << 20);
}
BENCHMARK(BM_GoalCompressedListingWithinTwiceThePlain)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// As qntdump --check: every deviation passed to a note, nothing kept.
void checkFile() {
  QntOptions options{};
  unsigned long notes = 0;
  options.note = [](void *context, const char *) { ++*static_cast<unsigned long *>(context); };
  options.context = &notes;
  options.keep = QNT_KEEP_NONE;
  options.passMalformed = 1;
  QntFile file;
  // The one deviation: the compressed element itself.
  if (sx_QntOpen(COMPRESSED_FILE, &file, &options) != 0 || notes != 1) std::abort();
  sx_QntClose(&file);
}

void BM_GoalCheckAtInflateSpeed(benchmark::State &state) {
  makeFiles();
  const uLong inflatedBytes = static_cast<uLong>(matrixHead().size() + VALUES * 8);
  std::vector<uint8_t> inflated(inflatedBytes, 1); // in place before the floor runs
  runBesideTwin(
      state, [] {}, [] { checkFile(); },
      [&] {
        uLongf length = inflatedBytes;
        if (uncompress(inflated.data(), &length, stream().data(),
                       static_cast<uLong>(stream().size())) != Z_OK ||
            length != inflatedBytes)
          std::abort();
      },
      static_cast<double>(inflatedBytes));
}
BENCHMARK(BM_GoalCheckAtInflateSpeed)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
