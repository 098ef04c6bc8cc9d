// A compressed element for the reader's tests: a whole element, tag included, deflated with
// zlib and stored in an element of the compressed type in the file's byte order, as writers
// of the format store it: its byte count exact and no padding after it.
#pragma once
#include <zlib.h>

#include "support/file_bytes.h"

namespace support {

inline Bytes compressed(const Bytes &whole, bool big, int level = 6) {
  uLongf length = compressBound(static_cast<uLong>(whole.size()));
  Bytes stream;
  stream.resize(length);
  compress2(stream.data(), &length, whole.data(), static_cast<uLong>(whole.size()), level);
  stream.resize(length);
  Bytes tag = Bytes::inOrder(big);
  tag.put(COMPRESSED, 4);
  tag.put(length, 4);
  return tag + stream;
}

} // namespace support
