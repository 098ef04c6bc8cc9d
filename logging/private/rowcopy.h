// Copying short runs of bytes into a log buffer (private to the logging library): the rows and
// pieces of a step are mostly a few dozen bytes, which a few moves of fixed size copy without
// the call and size dispatch of memcpy.
#pragma once
#include <stddef.h>
#include <string.h>

// The source and the destination do not overlap.
static inline void sx_CopyShortRun(unsigned char *destination, const unsigned char *source,
                                   size_t bytes) {
  if (bytes == 8) {
    memcpy(destination, source, 8);
  } else if (bytes <= 16) {
    if (bytes >= 8) {
      memcpy(destination, source, 8);
      memcpy(destination + bytes - 8, source + bytes - 8, 8);
    } else if (bytes >= 4) {
      memcpy(destination, source, 4);
      memcpy(destination + bytes - 4, source + bytes - 4, 4);
    } else {
      for (size_t b = 0; b < bytes; ++b)
        destination[b] = source[b];
    }
  } else if (bytes <= 32) {
    memcpy(destination, source, 16);
    memcpy(destination + bytes - 16, source + bytes - 16, 16);
  } else if (bytes <= 64) {
    memcpy(destination, source, 32);
    memcpy(destination + bytes - 32, source + bytes - 32, 32);
  } else {
    memcpy(destination, source, bytes);
  }
}
