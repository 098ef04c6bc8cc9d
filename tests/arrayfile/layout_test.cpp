// Compile-time layout check of the writer's item record against a twin written out from its
// field list: its first two fields are the 8 bytes of an element tag.
#include <cstddef>
#include <cstdint>

#include "arrayfile/qntwriter.h"

namespace {

struct QntItemTwin {
  int32_t type;
  uint32_t nBytes;
  const void *data;
};
static_assert(sizeof(QntItem) == sizeof(QntItemTwin), "QntItem size");
static_assert(offsetof(QntItem, type) == offsetof(QntItemTwin, type), "QntItem.type offset");
static_assert(sizeof(QntItem::type) == sizeof(QntItemTwin::type), "QntItem.type size");
static_assert(offsetof(QntItem, nBytes) == offsetof(QntItemTwin, nBytes), "QntItem.nBytes offset");
static_assert(sizeof(QntItem::nBytes) == sizeof(QntItemTwin::nBytes), "QntItem.nBytes size");
static_assert(offsetof(QntItem, data) == offsetof(QntItemTwin, data), "QntItem.data offset");
static_assert(offsetof(QntItem, data) == 8, "type and nBytes are the 8 bytes of a tag");

} // namespace
