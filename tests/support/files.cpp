// Files and streams of the tests.
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

namespace support {

std::vector<uint8_t> readFile(const std::string &name) {
  std::vector<uint8_t> contents;
  FILE *file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return contents;
  unsigned char chunk[4096];
  size_t n;
  // A short read does not end the loop, only a read of 0 bytes does, so the chunk size sets no
  // limit on the file's length.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    contents.insert(contents.end(), chunk, chunk + n);
  std::fclose(file);
  return contents;
}

std::string readText(const std::string &name) {
  const std::vector<uint8_t> contents = readFile(name);
  return std::string(contents.begin(), contents.end());
}

bool pathExists(const std::string &name) {
  struct stat info;
  // lstat looks at the link itself, where stat would follow it and fail on a missing target.
  return lstat(name.c_str(), &info) == 0;
}

std::string maskSpillTags(const std::string &text) {
  static const std::regex tag("\\.[0-9a-f]{8}_zqb_vyd\\.vyd");
  return std::regex_replace(text, tag, ".########_zqb_vyd.vyd");
}

// The directory is entered first and removed second, which leaves the process inside a directory
// that has no name any more. The path is made absolute because a relative one would no longer
// resolve for rmdir after the chdir. An early return leaves `removed` false.
RemovedWorkingDirectory::RemovedWorkingDirectory() {
  std::error_code failed;
  previous = std::filesystem::current_path(failed).string();
  if (failed) return;
  char pattern[] = "removed_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::string path = previous + "/" + pattern;
  removed = chdir(path.c_str()) == 0 && rmdir(path.c_str()) == 0;
}

RemovedWorkingDirectory::~RemovedWorkingDirectory() {
  // `previous` is empty when the constructor could not read the working directory, and then it
  // never left it. A failed return aborts, because later code would run in the wrong directory.
  if (!previous.empty() && chdir(previous.c_str()) != 0) std::abort();
}

namespace {
ssize_t limitedWrite(void *cookie, const char *, size_t size) {
  auto *limit = static_cast<WriteLimit *>(cookie);
  // With limit 10 and 8 bytes written, a request for 5 accepts 2 and `written` becomes 10. It
  // grows only by what was accepted, so the subtraction cannot wrap if it starts within the limit.
  const size_t accepted = std::min(size, limit->limit - limit->written);
  limit->written += accepted;
  return accepted == 0 ? -1 : ssize_t(accepted);
}
} // namespace

FILE *openLimitedStream(WriteLimit *limit) {
  cookie_io_functions_t functions{nullptr, limitedWrite, nullptr, nullptr};
  FILE *stream = fopencookie(limit, "w", functions);
  // Without a buffer each write reaches limitedWrite at once, so a refusal shows at that write and
  // not at a later flush. The stream keeps the `limit` pointer, which must outlive it.
  if (stream != nullptr) setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

MemoryStream::MemoryStream() : file(open_memstream(&buffer, &length)) {}

MemoryStream::~MemoryStream() {
  if (file != nullptr) std::fclose(file);
  std::free(buffer);
}

std::vector<uint8_t> MemoryStream::close() {
  // open_memstream settles `buffer` and `length` only at a flush or a close, so the close comes
  // before the copy. The null then keeps the destructor from closing again.
  std::fclose(file);
  file = nullptr;
  return std::vector<uint8_t>(buffer, buffer + length);
}

} // namespace support
