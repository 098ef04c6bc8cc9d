// Freeing hand-built log variables block by block.
#include "support/hand_built.h"

#include "logging/heap.h"

namespace support {

void freeLogVariable(LogVariable *var) {
  if (var == nullptr) return;
  sx_HeapFree(var->entry.realData);
  sx_HeapFree(var->entry.imagData);
  // Short dimension lists live in dimsStore inside the record itself and go with it; only a
  // separate block is freed here.
  if (var->entry.dims != var->entry.dimsStore) sx_HeapFree(var->entry.dims);
  if (var->valueDimensions != nullptr) {
    sx_HeapFree(var->valueDimensions->data);
    sx_HeapFree(var->valueDimensions);
  }
  sx_HeapFree(var->dimIndex);
  sx_HeapFree(var->strides);
  sx_HeapFree(var->currentStrides);
  // The record goes last, since every other pointer is read from it.
  sx_HeapFree(var);
}

} // namespace support
