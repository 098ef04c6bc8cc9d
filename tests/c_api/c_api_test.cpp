// The library driven from C: the program's own logging, started, stepped and stopped by a C
// translation unit, leaves the program's file; a failed start reaches the C caller's status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logging/heap.h"
#include "support/file_bytes.h"
#include "support/files.h"
#include "support/scratch_directory.h"
#include "tests/c_api/logging_from_c.h"

namespace {

TEST(LoggingFromC, TheProgramsTimeVectorGivesTheProgramsFile) {
  support::ScratchDirectory scratch;
  testing::internal::CaptureStdout();
  const char *status = LogTimeFromC(support::outputFileName, 0.025, 0.0001, 251);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "** created protomod.qnt **\n\n");
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(support::difference(support::readText(support::outputFileName), support::runFile()),
            "");
}

TEST(LoggingFromC, AFailedStartReachesTheStatusAndLeavesNoFile) {
  support::ScratchDirectory scratch;
  sx_HeapResetControl();
  sx_HeapFailRequest(1, 0); // the data logger itself
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const char *status = LogTimeFromC(support::outputFileName, 0.025, 0.0001, 3);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  sx_HeapResetControl();
  ASSERT_NE(status, nullptr);
  EXPECT_STREQ(status, "Memory allocation error");
  std::FILE *file = std::fopen(support::outputFileName, "rb");
  EXPECT_EQ(file, nullptr);
  if (file != nullptr) std::fclose(file);
}

} // namespace
