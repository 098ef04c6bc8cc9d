// Showing what an array file holds: the listing of its variables with structure fields and
// cells indented under them, one matrix's values as text, and a numeric matrix as CSV.
// Names and characters are shown with control characters and the backslash escaped (\n, \t,
// \r, \\, \xNN); numbers in the shortest form that reads back exactly, NaN (of either sign),
// Inf and -Inf where there are no digits, in the real and the imaginary part alike.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qntread/qntread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Longer labels are printed whole but do not widen the name column of the other lines.
enum { QNT_NAME_COLUMN_CAP = 40 };

// Text as the listing shows names: UTF-8 as its characters, control characters and the
// backslash escaped, any byte that is no UTF-8 as \xNN, and so the bytes of a space at either
// end, of an opening '(' or '{', and of characters that break a line or hide in it.
void sx_QntPutText(const char *bytes, size_t length, FILE *out) QNT_NOTHROW;

// Every variable: name, class, dimensions, and "complex" or "logical" where set; the number
// of nonzeros of a sparse matrix; "unsupported class N" for a class the reader does not read;
// "malformed: " and the reason for a malformed variable (QntOptions.passMalformed).
void sx_QntList(const QntFile *file, FILE *out) QNT_NOTHROW;

// A listing held back before the width of its name column is known; a longer one gives the
// column its full width and prints its lines as they come.
enum { QNT_LISTING_HELD = 4 << 20 };

// The listing of sx_QntList while the file at path (or the bytes) is walked, keeping no
// records (QNT_KEEP_NONE). options may give the allocator, the inflate limit, notes and
// passMalformed; the rest is set here. Returns 0, or 1 with the reason in file->message (an
// allocation that failed: "out of memory", and nothing is listed); the lines listed before a
// fault that ends the walk are out. A malformed variable takes one line in place of its
// members'. Nothing stays open in file; file->numMalformed counts the malformed variables.
int32_t sx_QntListPath(const char *path, FILE *out, const QntOptions *options,
                       QntFile *file) QNT_NOTHROW;
int32_t sx_QntListBytes(const void *bytes, size_t size, FILE *out, const QntOptions *options,
                        QntFile *file) QNT_NOTHROW;

// What a path found (sx_QntFindPath): a numeric or character matrix as a header line and its
// values, a sparse matrix as "(row,col) value" lines, a cell array cell by cell, a structure
// (or one element of it, element < QNT_WHOLE) as the listing of its fields. Returns 1, having
// printed nothing, for a class the reader does not read or a matrix whose values were not read.
// Values are handed to out a few kilobytes at a time; they stop at the first write that fails
// (ferror(out) tells), and none are written to a stream that has failed before.
int32_t sx_QntPrint(const QntMatrix *matrix, uint64_t element, const char *path,
                    FILE *out) QNT_NOTHROW;

// A numeric matrix as CSV: a 2-D matrix one line per row; with more dimensions one line per
// index of the last dimension (the time axis of this system's logs), the rest in storage order.
// A complex value takes two columns, real then imaginary. A sparse matrix as its stored entries,
// one line each in storage order (column by column): "row,column,value" from 1, the value in two
// columns when complex, so that the text grows with what the file holds, not with the shape it
// claims. Returns 1 for a character matrix, a structure, a cell array, an unsupported class or
// values not read, which have no CSV form, and prints nothing then. Written as the values of
// sx_QntPrint are: it stops at the first write that fails; ferror(out) tells.
int32_t sx_QntPrintCsv(const QntMatrix *matrix, FILE *out) QNT_NOTHROW;

// The most cells sx_QntPrintDenseCsv writes for a sparse matrix.
enum { QNT_CSV_DENSE_CELLS = 100000000 };

// As sx_QntPrintCsv, but a sparse matrix too with every cell, as a numeric one; returns 2, having
// printed nothing, for a sparse matrix of more than QNT_CSV_DENSE_CELLS cells.
int32_t sx_QntPrintDenseCsv(const QntMatrix *matrix, FILE *out) QNT_NOTHROW;

#ifdef __cplusplus
}
#endif
