// Field entries checked by what they hold.
#include "support/entries.h"

#include <cstring>

namespace support {

namespace {
// The entry's kind: its name, element type and class, and a real part only.
testing::AssertionResult kindIs(const LogEntry &entry, const char *name, BuiltInTypeId type,
                                size_t elementSize, int32_t arrayClass, int32_t logicalFlag) {
  // The name comes first, so the later messages can use the expected name for the entry.
  if (std::strcmp(entry.varName, name) != 0)
    return testing::AssertionFailure() << "named \"" << entry.varName << "\", not " << name;
  if (entry.dataType != type || entry.elementSize != elementSize || entry.arrayClass != arrayClass)
    return testing::AssertionFailure() << name << ": type " << entry.dataType << ", "
                                       << entry.elementSize << " bytes, class " << entry.arrayClass;
  if (entry.logicalFlag != logicalFlag || entry.complexFlag != 0 || entry.imagData != nullptr)
    return testing::AssertionFailure() << name << ": logical flag " << entry.logicalFlag
                                       << ", complex flag " << entry.complexFlag;
  return testing::AssertionSuccess();
}

// 1 x n, or 0 x 0 when n is 0, with one dimension of n.
testing::AssertionResult shapeIs(const LogEntry &entry, size_t n) {
  // An empty entry has no rows either: n = 0 expects 0 x 0, while n = 3 expects 1 x 3.
  const int32_t rows = n == 0 ? 0 : 1;
  if (entry.nRows != rows || entry.nCols != int32_t(n))
    return testing::AssertionFailure() << entry.varName << ": " << entry.nRows << " x "
                                       << entry.nCols << " instead of " << rows << " x " << n;
  // The pointer is tested before dims[0] is read, and the single dimension holds the element
  // count, not the row count.
  if (entry.nDims != 1 || entry.dims == nullptr || entry.dims[0] != int32_t(n))
    return testing::AssertionFailure() << entry.varName << ": not one dimension of " << n;
  return testing::AssertionSuccess();
}
} // namespace

testing::AssertionResult isText(const LogEntry &entry, const char *name,
                                const std::vector<uint16_t> &characters) {
  // A failed check is returned as it is, keeping its message. Kind and shape must both pass before
  // realData is read, because they settle the element size and the number of elements the loop
  // relies on.
  if (testing::AssertionResult kind = kindIs(entry, name, BUILTIN_INT16, 2, CLASS_CHAR, 0); !kind)
    return kind;
  if (testing::AssertionResult shape = shapeIs(entry, characters.size()); !shape) return shape;
  for (size_t k = 0; k < characters.size(); ++k) {
    uint16_t unit;
    // memcpy reads the unit without assuming that realData is aligned or really points to a
    // uint16_t. For empty text the loop does not run, so realData is not touched.
    std::memcpy(&unit, static_cast<const unsigned char *>(entry.realData) + 2 * k, 2);
    if (unit != characters[k])
      return testing::AssertionFailure()
             << name << ": character " << k << " is " << unit << ", not " << characters[k];
  }
  return testing::AssertionSuccess();
}

// Same order as isText: kind, shape, then the values, stopping at the first that differs.
testing::AssertionResult isDoubleRow(const LogEntry &entry, const char *name,
                                     const std::vector<double> &values, int32_t logicalFlag) {
  if (testing::AssertionResult kind =
          kindIs(entry, name, BUILTIN_DOUBLE, 8, CLASS_DOUBLE, logicalFlag);
      !kind)
    return kind;
  if (testing::AssertionResult shape = shapeIs(entry, values.size()); !shape) return shape;
  for (size_t k = 0; k < values.size(); ++k) {
    double value;
    std::memcpy(&value, static_cast<const unsigned char *>(entry.realData) + 8 * k, 8);
    // The comparison is exact, with no tolerance. A NaN in either place fails, even against
    // another NaN, while 0.0 and -0.0 count as equal.
    if (value != values[k])
      return testing::AssertionFailure()
             << name << ": value " << k << " is " << value << ", not " << values[k];
  }
  return testing::AssertionSuccess();
}

} // namespace support
