// The library's failure texts, assembled from their description alone.
#include "support/messages.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

namespace support {

std::string format(const char *pattern, ...) {
  va_list arguments;
  va_start(arguments, pattern);
  // The measuring call uses up its argument list, so it gets a copy and the second call reads the
  // original.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, pattern, copy);
  va_end(copy);
  // A failed measurement returns a negative length, which becomes an empty text instead of a huge
  // size.
  std::string text(length > 0 ? size_t(length) : 0, '\0');
  // The extra byte is the string's own terminator, which vsnprintf overwrites with the same NUL.
  std::vsnprintf(text.data(), text.size() + 1, pattern, arguments);
  va_end(arguments);
  return text;
}

std::string creationDetails(const std::string &name, int64_t nRows, int64_t nCols,
                            int64_t elementSize, const char *label) {
  // The product is taken in double, so large counts do not overflow an integer. 1000 rows of 2
  // columns with 8-byte elements print as 16000.
  const double bytes = double(elementSize) * double(nRows) * double(nCols);
  return format("*** Details:\n       varName         = %s\n       nRows           = %d\n"
                "       nCols           = %d\n       elementSize     = %lu\n"
                "       %s = %.16g\n\n",
                name.c_str(), int(nRows), int(nCols), (unsigned long)elementSize, label, bytes);
}

std::string tooBigAdvice(const std::string &name) {
  return "\n*** Memory required to log variable '" + name +
         "' is too\n    big. Use the 'Limit rows to last:' and (or)\n    'Decimation:' options "
         "to reduce the required\n    memory size.\n";
}

std::string defaultBufferNotice(const std::string &name, int64_t nRows) {
  return format("*** Using a default buffer of size %d for logging variable %s\n", int(nRows),
                name.c_str());
}

std::string growthReport(const std::string &name, const char *namePart, int64_t nRows,
                         int64_t nCols, int64_t elementSize, int64_t newRows) {
  // Both sizes use the same columns and element size and differ only in rows: growing 100 rows of
  // 2 doubles to 200 reports 1600 and 3200. `namePart` follows the name directly, so it must bring
  // its own leading space.
  return "*** Memory allocation error.\n" +
         format("    varName          = %s%s\n    nRows            = %d\n"
                "    nCols            = %d\n    elementSize      = %lu\n"
                "    Current Size     = %.16g\n    Failed resize    = %.16g\n\n",
                name.c_str(), namePart, int(nRows), int(nCols), (unsigned long)elementSize,
                double(nRows) * double(nCols) * double(elementSize),
                double(newRows) * double(nCols) * double(elementSize));
}

std::string wrapReport(const std::string &name, int64_t wrapCount, int64_t nRows,
                       bool defaultBufferUsed, int64_t rowsLogged) {
  std::string text = format("*** Log variable %s has wrapped %d times\n"
                            "    using a circular buffer of size %d\n",
                            name.c_str(), int(wrapCount), int(nRows));
  // `rowsLogged` is printed only in this advice, as the buffer size that would have held the whole
  // run.
  if (defaultBufferUsed)
    text += format("*** To avoid wrapping, explicitly specify a\n    buffer size of %d in your "
                   "Dynagram model\n    by adding OPTS=\"-DDEFAULT_BUFFER_SIZE=%d\"\n    as an "
                   "argument to the ConfigSet MakeCommand\n    parameter\n",
                   int(rowsLogged), int(rowsLogged));
  return text;
}

// The index of an entry is the number of the heap request that fails, so silent requests need an
// empty entry to keep later ones in place. A complex variable with 3 dimensions and a full
// companion has 9 entries: record, two buffers, dimension list, companion record, its buffer and
// three scratch arrays.
std::vector<std::string> creationFailures(const CreatedVariable &v) {
  const std::string details = creationDetails(v.name, v.nRows, v.nCols, v.elementSize);
  std::vector<std::string> out;
  out.push_back("*** Error allocating memory for logging " + v.name + "\n");
  out.push_back("*** Error allocating memory for the circular buffer\n" + details);
  if (v.complex)
    out.push_back("*** Error allocating memory for the circular buffer for logging the "
                  "imaginary part of " +
                  v.name + "\n" + details);
  // Up to two dimensions are kept inside the record, so no request is made and no entry is added.
  if (v.nDims > 2) out.push_back(""); // the dimension list
  if (v.companion >= 1) out.push_back("");
  if (v.companion == 2) {
    // The companion's buffer has the variable's rows but its own columns, and its elements are
    // 8-byte doubles.
    out.push_back("*** Error allocating memory for the circular buffer\n" +
                  creationDetails("valueDimensions", v.nRows, v.companionCols, 8));
    out.insert(out.end(), 3, ""); // the scratch arrays
  }
  return out;
}

void appendWithSuffix(std::vector<std::string> &out, const std::vector<std::string> &messages,
                      const std::string &suffix) {
  // An empty message still yields an entry, the suffix alone, so the numbering by request is kept.
  // `out` and `messages` must be different vectors, since appending may move the elements being
  // read.
  for (const std::string &m : messages)
    out.push_back(m + suffix);
}

std::string capturedStderr() {
  // Text still held by stdio must reach the descriptor before the capture is read. Reading ends
  // the capture, so each call needs its own CaptureStderr.
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

std::string show(const std::string &text) {
  std::string shown;
  for (char c : text) {
    // Newline and quote come first with their short forms; other control characters become
    // hexadecimal, a tab being \x09. The unsigned cast keeps bytes from 0x80 up, negative where
    // char is signed, out of that branch, so UTF-8 text passes unchanged.
    if (c == '\n')
      shown += "\\n";
    else if (c == '"')
      shown += "\\\"";
    else if (static_cast<unsigned char>(c) < 0x20)
      shown += format("\\x%02x", static_cast<unsigned char>(c));
    else
      shown += c;
  }
  return shown;
}

} // namespace support
