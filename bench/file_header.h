// The 128-byte header that opens each file the benchmarks build by hand.
#pragma once
#include <cstring>

// The descriptive text padded with spaces, then the version 0x0100 and the byte-order mark "IM",
// into the 128 bytes at header.
template <typename Byte> void fillFileHeader(Byte *header) {
  std::memset(header, ' ', 124);
  std::memcpy(header, "QUENTO 5.0 QNT-file", 19);
  header[124] = 0, header[125] = 1, header[126] = 'I', header[127] = 'M';
}
