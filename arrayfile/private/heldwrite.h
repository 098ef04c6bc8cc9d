// Writing log variables straight from their buffers (private to the project): the rows as the
// appends left them, put into file order on the way to the stream through one bounded block.
#pragma once
#include <cstdint>
#include <cstdio>

#include "arrayfile/qntwriter.h"

// sx_WriteQntItem for a matrix item whose log variables hold their rows as logged, their rows
// counted (sxi_CountLoggedRows): with MATRIX_ITEM item->data is a LogVariable, with
// STRUCT_LOG_VAR_ITEM a StructLogVariable whose time (when logTime is set) and values variables
// are such. The file gets the bytes those variables give once prepared: the rows held, oldest
// first, one-dimensional rows column by column, the value-dimensions companions likewise. The
// variables are only read. Reordering takes one block of at most TRANSPOSE_BLOCK_BYTES (twice
// that for rows a page wide or wider, so that a group of their columns spans whole cache lines)
// from the heap per matrix, or a small one on the stack when the heap refuses it; where the
// stream can seek, the columns of a long matrix are written in pieces at their places.
QntWriteResult sxi_WriteQntItemFromBuffers(FILE *stream, QntItem *item, int32_t itemKind);

constexpr size_t TRANSPOSE_BLOCK_BYTES = size_t{1} << 20;
constexpr size_t TRANSPOSE_FALLBACK_BYTES = size_t{16} << 10;
