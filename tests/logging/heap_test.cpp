// The heap seam: counting, one-shot and persistent failures, live blocks, zero-byte requests;
// in checked builds the fill patterns and the guard bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logging/heap.h"
#include "logging/journal.h"
#include "logging/private/journal.h"
#include "support/scratch_directory.h"

// The request count is compared with a plain 3, so it must be 0 when the test starts; live blocks
// are measured against a baseline.
TEST(HeapSeam, CountsRequestsAndLiveBlocks) {
  int64_t live = sx_HeapLiveBlocks();
  void *a = sx_HeapAlloc(16);
  void *b = sx_HeapAllocZeroed(4, 8);
  void *c = sx_HeapResize(nullptr, 0); // a resize of null makes a block
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(sx_HeapRequestCount(), 3u);
  EXPECT_EQ(sx_HeapLiveBlocks(), live + 3);
  for (size_t i = 0; i < 32; ++i)
    EXPECT_EQ(static_cast<unsigned char *>(b)[i], 0);
  std::memset(a, 7, 16);
  a = sx_HeapResize(a, 64);
  ASSERT_TRUE(a);
  // Byte 15 is the last of the old 16.
  EXPECT_EQ(static_cast<unsigned char *>(a)[15], 7);
  EXPECT_EQ(sx_HeapLiveBlocks(), live + 3);
  sx_HeapFree(a);
  sx_HeapFree(b);
  sx_HeapFree(c);
  sx_HeapFree(nullptr);
  EXPECT_EQ(sx_HeapLiveBlocks(), live);
}

TEST(HeapSeam, ZeroByteRequestsSucceedWithDistinctBlocks) {
  void *a = sx_HeapAlloc(0);
  void *b = sx_HeapAllocZeroed(0, 8);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  sx_HeapFree(a);
  sx_HeapFree(b);
}

TEST(HeapSeam, FailsTheNthRequestOnceOrFromThenOn) {
  struct Case {
    int32_t persistent;
    bool expectOk[4];
  } cases[] = {{0, {true, false, true, true}}, {1, {true, false, false, false}}};
  for (const Case &c : cases) {
    // Requests are counted from this call: the second case arms after four earlier requests, and
    // its own second request still fails.
    sx_HeapFailRequest(2, c.persistent);
    for (int i = 0; i < 4; ++i) {
      // Odd i takes the zeroing call, so request 2 fails there although request 1 was a plain one:
      // both share one count.
      void *block = (i % 2) ? sx_HeapAllocZeroed(1, 1) : sx_HeapAlloc(8);
      EXPECT_EQ(block != nullptr, c.expectOk[i]) << "request " << i + 1;
      sx_HeapFree(block);
    }
    sx_HeapFailRequest(0, 0);
  }
}

TEST(HeapSeam, FailedResizeKeepsTheOldBlock) {
  char *block = static_cast<char *>(sx_HeapAlloc(4));
  ASSERT_TRUE(block);
  // Four bytes take the closing NUL along, which the string comparison below needs.
  std::memcpy(block, "abc", 4);
  sx_HeapFailRequest(1, 0);
  // The result is not stored in block: a null there would lose the only pointer to the old memory.
  EXPECT_EQ(sx_HeapResize(block, 1 << 20), nullptr);
  EXPECT_STREQ(block, "abc");
  sx_HeapFree(block);
}

// The seam refuses a product that does not fit in size_t itself: (SIZE_MAX / 4 + 2) x 4 wraps
// to 4 bytes, which the allocator would give.
TEST(HeapSeam, OverflowingZeroedRequestFails) {
  const int64_t live = sx_HeapLiveBlocks();
  // SIZE_MAX / 2 times 4 wraps to SIZE_MAX - 3, still a huge request; only the second count wraps
  // to a small one.
  for (size_t count : {SIZE_MAX / 2, SIZE_MAX / 4 + 2}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(sx_HeapAllocZeroed(count, 4), nullptr);
    EXPECT_EQ(sx_HeapLiveBlocks(), live);
  }
}

// A request no block can hold fails while the journal takes the blocks, as it fails in the heap:
// the sizes of the journal's own headers added to it do not wrap around to a small block, and
// the journal goes on taking blocks.
TEST(HeapSeam, ARequestNoBlockCanHoldFailsInTheJournalToo) {
  support::ScratchDirectory directory;
  sx_SetLogJournal("run.qnt");
  ASSERT_TRUE(sxi_JournalBeginStart());
  void *large = sx_HeapAlloc(size_t{64} << 10); // a chunk of its own
  ASSERT_TRUE(large && sxi_JournalOwns(large));
  for (const size_t bytes : {SIZE_MAX, SIZE_MAX - 20}) { // past what the checked heap adds too
    EXPECT_EQ(sx_HeapAlloc(bytes), nullptr) << bytes;
    EXPECT_EQ(sx_HeapResize(large, bytes), nullptr) << bytes;
  }
  EXPECT_TRUE(sxi_JournalTakesBlocks()); // the journal did not fail: no allocator could
  sx_HeapFree(large);
  sxi_JournalEndStart(nullptr, false);
  sx_SetLogJournal(nullptr);
}

TEST(HeapSeam, ResizesAreRequestsAndMayShrinkToZeroBytes) {
  int64_t live = sx_HeapLiveBlocks();
  char *block = static_cast<char *>(sx_HeapAlloc(8));
  ASSERT_TRUE(block);
  // A resize to 0 bytes still gives a block that has to be freed.
  block = static_cast<char *>(sx_HeapResize(block, 0));
  ASSERT_TRUE(block);
  EXPECT_EQ(sx_HeapLiveBlocks(), live + 1);
  sx_HeapFailRequest(2, 1); // the allocation succeeds, the resize after it fails
  void *other = sx_HeapAllocZeroed(0, 0);
  ASSERT_TRUE(other);
  EXPECT_EQ(sx_HeapResize(block, 16), nullptr);
  EXPECT_EQ(sx_HeapResize(nullptr, 16), nullptr);
  EXPECT_EQ(sx_HeapLiveBlocks(), live + 2);
  // Failed requests count too: two before the arming, then one that succeeds and two that fail.
  EXPECT_EQ(sx_HeapRequestCount(), 5u);
  sx_HeapFree(block);
  sx_HeapFree(other);
  EXPECT_EQ(sx_HeapLiveBlocks(), live);
}

TEST(HeapSeam, DisarmingAndResetting) {
  sx_HeapFailRequest(1, 1);
  sx_HeapFailRequest(0, 0);
  void *block = sx_HeapAlloc(1);
  EXPECT_TRUE(block);
  sx_HeapFree(block);
  sx_HeapFailRequest(3, 1);
  sx_HeapResetControl();
  EXPECT_EQ(sx_HeapRequestCount(), 0u);
  for (int i = 0; i < 4; ++i) {
    block = sx_HeapAlloc(1);
    EXPECT_TRUE(block) << "request " << i + 1;
    sx_HeapFree(block);
  }
}

#ifdef PROTOMOD_HEAP_CHECKS
// Checked builds: the bytes of a new plain block and the new part of a grown one hold the
// pattern, not what an earlier block left; a write one byte past either end of a block ends the
// program when the block is released or resized.
TEST(HeapSeamChecks, NewBytesHoldThePatternAndZeroedOnesStayZero) {
  auto *plain = static_cast<unsigned char *>(sx_HeapAlloc(40));
  auto *zeroed = static_cast<unsigned char *>(sx_HeapAllocZeroed(5, 8));
  ASSERT_TRUE(plain && zeroed);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(plain[i], 0xA5) << i;
    EXPECT_EQ(zeroed[i], 0) << i;
  }
  std::memset(plain, 1, 40);
  plain = static_cast<unsigned char *>(sx_HeapResize(plain, 100));
  ASSERT_TRUE(plain);
  for (size_t i = 0; i < 100; ++i)
    EXPECT_EQ(plain[i], i < 40 ? 1 : 0xA5) << i;
  sx_HeapFree(plain);
  sx_HeapFree(zeroed);
}

TEST(HeapSeamChecksDeathTest, AWritePastEitherEndIsReportedAtRelease) {
  const std::string report = "\\*\\*\\* heap seam: block .* released with its ";
  EXPECT_DEATH(
      {
        auto *block = static_cast<unsigned char *>(sx_HeapAlloc(24));
        block[24] = 0;
        sx_HeapFree(block);
      },
      report + "guard bytes overwritten");
  EXPECT_DEATH(
      {
        auto *block = static_cast<unsigned char *>(sx_HeapAllocZeroed(3, 8));
        block[-1] = 0;
        sx_HeapFree(block);
      },
      report + "header overwritten");
  EXPECT_DEATH(
      {
        auto *block = static_cast<unsigned char *>(sx_HeapAlloc(8));
        block[8] = 0;
        sx_HeapResize(block, 16);
      },
      report + "guard bytes overwritten");
}
#endif
