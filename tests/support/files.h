// Whole files read back by the tests that compare what was written with what they expect.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace support {

std::vector<uint8_t> readFile(const std::string &name); // empty when it cannot be opened
std::string readText(const std::string &name);          // the same bytes, as a string

} // namespace support
