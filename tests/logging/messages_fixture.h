// Test fixture: the failure messages creation prints, assembled by the tests, and the
// captured standard error they are compared with.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace fixture {

// The details block that follows a failed buffer allocation.
inline std::string detailsBlock(const char *name, int rows, int cols, unsigned long elementSize) {
  char text[512];
  std::snprintf(text, sizeof text,
                "*** Details:\n       varName         = %s\n       nRows           = %d\n"
                "       nCols           = %d\n       elementSize     = %lu\n"
                "       Bytes Requested = %.16g\n\n",
                name, rows, cols, elementSize, static_cast<double>(elementSize) * rows * cols);
  return text;
}

inline void appendWithSuffix(std::vector<std::string> &out,
                             const std::vector<std::string> &messages, const std::string &suffix) {
  for (const std::string &m : messages)
    out.push_back(m + suffix);
}

// What reached stderr since testing::internal::CaptureStderr().
inline std::string captured() {
  std::fflush(stderr);
  return testing::internal::GetCapturedStderr();
}

} // namespace fixture
