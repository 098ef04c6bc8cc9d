// A progress line for long work on a file: bytes done of the total, written in place on a
// terminal once the work has taken more than a second, and a few times a second after that.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "qntread/qntread.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QntProgress QntProgress;
struct QntProgress {
  FILE *out;
  uint8_t on;     // 0: nothing is ever written (out is not a terminal)
  uint8_t shown;  // a line is on out, to be cleared at the end
  uint64_t total; // bytes, 0 where not known (a pipe)
  double start;   // seconds on the monotonic clock
  double lastShown;
};

// Starts the clock; on is 1 only where out is a terminal, so that scripts see nothing.
void sx_QntProgressStart(QntProgress *progress, uint64_t total, FILE *out, uint8_t on) QNT_NOTHROW;
// The bytes done so far: the line is written when it is due.
void sx_QntProgressAt(QntProgress *progress, uint64_t done) QNT_NOTHROW;
// Clears the line, where one was written.
void sx_QntProgressEnd(QntProgress *progress) QNT_NOTHROW;
// The size of the regular file at path, 0 for anything else.
uint64_t sx_QntFileSize(const char *path) QNT_NOTHROW;

#ifdef __cplusplus
}
#endif
