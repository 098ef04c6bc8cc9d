// Showing what a parsed array file holds: the listing of its variables with structure fields
// indented under their structure, one matrix's values as text, and a numeric matrix as CSV.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "qntread/qntread.h"

#ifdef __cplusplus
extern "C" {
#endif

// Every variable: name, class, dimensions, and "complex" or "logical" where set.
void sx_QntList(const QntFile *file, FILE *out);

// What a path found (sx_QntFindPath): a numeric or character matrix as a header line and its
// values, a structure (or one element of it, element < QNT_WHOLE) as the listing of its fields.
void sx_QntPrint(const QntMatrix *matrix, uint64_t element, const char *path, FILE *out);

// A numeric matrix as CSV: a 2-D matrix one line per row; with more dimensions one line per
// index of the last dimension (the time axis of this system's logs), the rest in storage order.
// A complex value takes two columns, real then imaginary. Returns 1 for a character matrix or
// a structure, which have no CSV form, and prints nothing then.
int32_t sx_QntPrintCsv(const QntMatrix *matrix, FILE *out);

#ifdef __cplusplus
}
#endif
