// Reading a whole file into memory for the tests.
#include "support/files.h"

#include <cstdio>

namespace support {

std::vector<uint8_t> readFile(const std::string &name) {
  std::vector<uint8_t> contents;
  FILE *file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return contents;
  unsigned char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    contents.insert(contents.end(), chunk, chunk + n);
  std::fclose(file);
  return contents;
}

std::string readText(const std::string &name) {
  const std::vector<uint8_t> contents = readFile(name);
  return std::string(contents.begin(), contents.end());
}

} // namespace support
