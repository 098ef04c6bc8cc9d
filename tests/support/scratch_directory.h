// A fresh temporary directory, made the working directory for the object's life, so that
// whatever a test writes under a plain file name never lands in the build tree.
#pragma once
#include <string>

namespace support {

class ScratchDirectory {
public:
  ScratchDirectory();  // mkdtemp under the system's temporary directory, then chdir into it
  ~ScratchDirectory(); // back to the previous directory, then the scratch one is removed
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;
  const std::string &path() const { return directory; }

private:
  std::string directory;
  std::string previous;
};

} // namespace support
