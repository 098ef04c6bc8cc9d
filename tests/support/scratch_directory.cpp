// The scratch working directory of tests that write files under plain names.
#include "support/scratch_directory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace support {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "protomod_test_XXXXXX").string();
  // Without a directory of its own the test would write into the build tree: stop here.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  directory = pattern;
  previous = std::filesystem::current_path().string();
  std::filesystem::current_path(directory);
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::current_path(previous, ignored);
  std::filesystem::remove_all(directory, ignored);
}

} // namespace support
