// Test main shared by every test executable: a test that leaves heap blocks live fails, and
// the heap seam's failure control is disarmed between tests.
#include <gtest/gtest.h>

#include "logging/heap.h"

namespace {
class HeapLeakCheck : public testing::EmptyTestEventListener {
  int64_t liveAtStart = 0;
  void OnTestStart(const testing::TestInfo &) override {
    sx_HeapResetControl();
    liveAtStart = sx_HeapLiveBlocks();
  }
  void OnTestEnd(const testing::TestInfo &) override {
    sx_HeapResetControl();
    EXPECT_EQ(sx_HeapLiveBlocks(), liveAtStart) << "heap blocks left live by this test";
  }
};
} // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::GTEST_FLAG(death_test_style) = "threadsafe";
  testing::UnitTest::GetInstance()->listeners().Append(new HeapLeakCheck);
  return RUN_ALL_TESTS();
}
