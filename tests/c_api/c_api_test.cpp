// The library driven from C: the program's own logging, started, stepped and stopped by a C
// translation unit, leaves the program's file; a failed start reaches the C caller's status;
// and the append operations, declared by C code without the headers, link and work.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logging/heap.h"
#include "support/file_bytes.h"
#include "support/files.h"
#include "support/log_variable.h"
#include "support/scratch_directory.h"
#include "tests/c_api/declared_without_header.h"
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

// The inline operations of the header are also the library's symbols: a caller that declares
// them itself reaches the same appends.
TEST(LoggingFromC, OperationsDeclaredWithoutTheHeadersLinkAndAppend) {
  LogVariable *rows = support::makeLogVariable({.nRows = 2, .nCols = 3, .growable = 0});
  LogVariable *time = support::makeLogVariable({.nRows = 1, .growable = 0});
  unsigned char copy[5] = {};
  EXPECT_EQ(AppendWithoutHeaders(rows, time, copy), nullptr);
  EXPECT_EQ(rows->rowIdx, 2);
  EXPECT_EQ(support::row<double>(rows->entry.realData, 0, 3), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(support::row<double>(rows->entry.realData, 1, 3), (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(time->rowIdx, 1);
  EXPECT_EQ(support::at<double>(time->entry.realData, 0), 0.5);
  EXPECT_EQ(std::vector<unsigned char>(copy, copy + 5),
            (std::vector<unsigned char>{1, 2, 3, 4, 5}));
  sx_FreeLogVarChain(rows);
  sx_FreeLogVarChain(time);
}

} // namespace
