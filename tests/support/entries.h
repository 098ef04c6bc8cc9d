// What a field entry of a structure holds, as the writer reads it: a text (a 1 x n row of
// 16-bit characters, 0 x 0 when empty) or a 1 x n row of doubles, each of one dimension. One check
// names the whole meaning instead of restating the entry's fields one by one.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "logging/logvar.h"

namespace support {

testing::AssertionResult isText(const LogEntry &entry, const char *name,
                                const std::vector<uint16_t> &characters);
// `logicalFlag` is the flag the row is written with (0, or LOGICAL_FLAG for flags).
testing::AssertionResult isDoubleRow(const LogEntry &entry, const char *name,
                                     const std::vector<double> &values, int32_t logicalFlag = 0);

} // namespace support
