// Comparing two array files value by value: variables matched by name, structure fields by
// name, elements and cells by index, the signals of a structure log by their labels. Only what
// differs is written. Both files are read once, front to back (pipes work), with their values
// streamed, so that memory stays bounded whatever their sizes: the first file on a thread of its
// own beside the second, or, with an allocator given, before it.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qntread/qntread.h"

#ifdef __cplusplus
extern "C" {
#endif

// What sx_QntDiff returns, as diff and cmp do.
enum { QNT_DIFF_EQUAL = 0, QNT_DIFF_DIFFERENT = 1, QNT_DIFF_TROUBLE = 2 };
enum { QNT_DIFF_DEFAULT_COUNT = 10 };

typedef struct QntDiffOptions QntDiffOptions;
struct QntDiffOptions {
  // Two numbers are equal when |a - b| <= absolute + relative * max(|a|, |b|); NaN equals NaN,
  // +0 equals -0, an infinity equals only itself.
  double absolute;
  double relative;
  uint64_t count;       // differing elements written per matrix (their count is always told)
  uint8_t brief;        // 1: only the paths that differ
  uint8_t progress;     // 1: a progress line on err while the files are read (a terminal)
  const char *path;     // the variable or member compared in both files; null: every variable
  const char *timePath; // a vector in the first file giving the time of each row; null: a
                        // structure's own "time" field where it has one
  // The readers' blocks; with one given, the files are read one after the other, so that it is
  // called from one thread only.
  QntAllocator allocator;
  uint64_t inflateLimit; // 0: QNT_DEFAULT_INFLATE_LIMIT
};

// Compares the files at pathA and pathB (a path may be a pipe). Writes the differences to out
// and returns QNT_DIFF_EQUAL or QNT_DIFF_DIFFERENT; returns QNT_DIFF_TROUBLE with the reason on
// err, and nothing on out, when a file cannot be read or is malformed, or the path is malformed
// or in neither file.
int32_t sx_QntDiff(const char *pathA, const char *pathB, const QntDiffOptions *options, FILE *out,
                   FILE *err) QNT_NOTHROW;

// A tolerance as given on the command line: a finite number, 0 or more. Returns 0 with *value
// set, or 1.
int32_t sx_QntParseTolerance(const char *text, double *value) QNT_NOTHROW;

#ifdef __cplusplus
}
#endif
