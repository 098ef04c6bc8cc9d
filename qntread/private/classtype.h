// The C type each class's values are held as in memory, for the reader's conversions and the
// listing's printing alike. Only the reader's and the listing's sources include it.
#pragma once
#include <cstdint>

#include "qntread/qntread.h"

namespace qnt {

// Calls use with a value of the C type that the class's values are held as.
template <typename Use> void withClassType(int32_t arrayClass, Use use) {
  switch (arrayClass) {
  case QNT_CLASS_DOUBLE:
  case QNT_CLASS_SPARSE:
    return use(double{});
  case QNT_CLASS_SINGLE:
    return use(float{});
  case QNT_CLASS_INT8:
    return use(int8_t{});
  case QNT_CLASS_UINT8:
    return use(uint8_t{});
  case QNT_CLASS_INT16:
    return use(int16_t{});
  case QNT_CLASS_UINT16:
    return use(uint16_t{});
  case QNT_CLASS_INT32:
    return use(int32_t{});
  case QNT_CLASS_UINT32:
  case QNT_CLASS_CHAR:
    return use(uint32_t{});
  case QNT_CLASS_INT64:
    return use(int64_t{});
  default:
    return use(uint64_t{});
  }
}

} // namespace qnt
