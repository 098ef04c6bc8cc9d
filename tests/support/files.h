// Files and streams of the tests: whole files read back, paths, spill-file names made
// comparable, a working directory that no longer exists, streams that refuse writes and
// memory streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace support {

std::vector<uint8_t> readFile(const std::string &name); // empty when it cannot be opened
std::string readText(const std::string &name);          // the same bytes, as a string

bool pathExists(const std::string &name); // the path itself, a dangling symlink included

// The eight-character tags of fresh spill-file names ("v.1a2b3c4d_zqb_vyd.vyd") shown as
// "########", so that messages naming them compare as text; a name of another form stays.
std::string maskSpillTags(const std::string &text);

// A working directory that no longer exists for the object's life, so that every file
// created under a plain name fails (ENOENT), for root as for anyone. The previous working
// directory is restored at the end.
class RemovedWorkingDirectory {
public:
  RemovedWorkingDirectory();
  ~RemovedWorkingDirectory();
  RemovedWorkingDirectory(const RemovedWorkingDirectory &) = delete;
  RemovedWorkingDirectory &operator=(const RemovedWorkingDirectory &) = delete;
  bool ready() const { return removed; }

private:
  std::string previous;
  bool removed = false;
};

// An unbuffered stream that accepts `limit` bytes and refuses every byte after them.
struct WriteLimit {
  size_t limit;
  size_t written = 0;
};
FILE *openLimitedStream(WriteLimit *limit);

// A memory stream whose bytes are taken when it is closed.
class MemoryStream {
public:
  MemoryStream();
  ~MemoryStream();
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;
  FILE *stream() const { return file; }
  std::vector<uint8_t> close();

private:
  FILE *file;
  char *buffer = nullptr;
  size_t length = 0;
};

} // namespace support
