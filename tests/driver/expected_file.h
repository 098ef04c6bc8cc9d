// The file a normal run leaves, assembled byte by byte from the file format's description,
// and a comparison that names the first byte that differs.
#pragma once
#include <string>

namespace expected {

extern const char normalRunOutput[]; // standard output of a normal run
extern const char outputFileName[];

// protomod.qnt after a normal run: the header and the 251 x 1 double matrix sx_tout.
std::string runFile();

// Empty when equal; otherwise the sizes and the offset of the first differing byte.
std::string difference(const std::string &actual, const std::string &wanted);

} // namespace expected
