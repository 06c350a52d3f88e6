#include "base/heap_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>


// The refused-allocation tests ask for more than any machine has; under AddressSanitizer such a
// request must come back as null, the way the system allocator answers it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace morbex {
namespace {

struct GrowthCase {
  size_t size;
  size_t allocation;
};

// Each allocation is size + reserve (max(size / 2, 4096) rounded down to 4096, at most 4 MiB),
// rounded up so that it plus 96 fills whole 4096-byte pages.
TEST(HeapBuffer, GrowthFollowsTheReserveRule) {
  const std::vector<GrowthCase> cases = {
      {1, 8096},                    // 1 + 4096 -> 8192 - 96
      {4000, 8096},                 // 8096 + 96 = 8192 exactly
      {4001, 12192},                // one byte more takes another page
      {10000, 16288},               // reserve 5000 -> 4096
      {16384, 28576},               // reserve 8192
      {100000, 151456},             // reserve 50000 -> 49152
      {8388608, 12586912},          // reserve 4194304 exactly
      {20000000, 24194976},         // reserve clamped to 4194304
  };
  for (const GrowthCase& c : cases) {
    HeapBuffer buffer;
    ASSERT_TRUE(buffer.resize(c.size)) << c.size;
    EXPECT_EQ(buffer.size(), c.size);
    EXPECT_EQ(buffer.allocated(), c.allocation) << "size " << c.size;
    EXPECT_EQ((buffer.allocated() + 96) % 4096, 0u) << c.size;
  }
}

TEST(HeapBuffer, GrowsOnlyPastTheAllocation) {
  HeapBuffer buffer;
  ASSERT_NE(buffer.grow(100), nullptr);
  size_t first = buffer.allocated();
  ASSERT_TRUE(buffer.resize(first));
  EXPECT_EQ(buffer.allocated(), first);
  ASSERT_TRUE(buffer.resize(first + 1));
  EXPECT_EQ(buffer.allocated(), HeapBuffer::allocationFor(first + 1));
  EXPECT_GT(buffer.allocated(), first);
}

struct ShrinkCase {
  size_t newSize;
  bool givesBack;
};

// From an allocation of 151456 bytes a shrink hands memory back only below
// min(151456 / 2, 151456 - 4 * 4096) = 75728; a small block (16288) never shrinks.
TEST(HeapBuffer, ShrinksOnlyWellBelowTheAllocation) {
  const std::vector<ShrinkCase> cases = {
      {100000, false}, {75728, false}, {75727, true}, {1, true}, {0, true}};
  for (const ShrinkCase& c : cases) {
    HeapBuffer buffer;
    ASSERT_TRUE(buffer.resize(100000));
    ASSERT_EQ(buffer.allocated(), 151456u);
    std::memset(buffer.data(), 0x5A, 100000);
    ASSERT_TRUE(buffer.resize(c.newSize, true));
    EXPECT_EQ(buffer.size(), c.newSize);
    EXPECT_EQ(buffer.allocated(), c.givesBack ? std::max<size_t>(c.newSize, 1) : 151456u)
        << c.newSize;
    for (size_t i = 0; i < c.newSize; ++i) ASSERT_EQ(buffer.data()[i], 0x5A) << i;
  }
  HeapBuffer small;
  ASSERT_TRUE(small.resize(10000));
  ASSERT_TRUE(small.resize(0, true));
  EXPECT_EQ(small.allocated(), 16288u);
  HeapBuffer big;
  ASSERT_TRUE(big.resize(100000));
  ASSERT_TRUE(big.resize(10, false));
  EXPECT_EQ(big.allocated(), 151456u) << "without giveBack nothing is handed back";
}

std::vector<int> gFailures;
void recordFailure(int bytes) { gFailures.push_back(bytes); }

class HeapBufferFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    gFailures.clear();
    setAllocationFailureHook(&recordFailure);
  }
  void TearDown() override { setAllocationFailureHook(nullptr); }
};

TEST_F(HeapBufferFailure, RefusedGrowthIsReportedAndChangesNothing) {
  HeapBuffer buffer;
  ASSERT_NE(buffer.append("abcdef", 6), nullptr);
  const uint8_t* before = buffer.data();
  size_t allocated = buffer.allocated();

  // 2^50 bytes is beyond the address space: the allocator refuses it.
  EXPECT_FALSE(buffer.resize(size_t{1} << 50));
  EXPECT_EQ(buffer.grow(size_t{1} << 50), nullptr);
  EXPECT_EQ(buffer.append("x", size_t{1} << 50), nullptr);
  EXPECT_EQ(buffer.grow(SIZE_MAX - 2), nullptr);  // the size itself would overflow

  ASSERT_EQ(gFailures.size(), 4u);
  for (int bytes : gFailures) EXPECT_GT(bytes, 0);
  EXPECT_EQ(buffer.size(), 6u);
  EXPECT_EQ(buffer.allocated(), allocated);
  EXPECT_EQ(buffer.data(), before);
  EXPECT_EQ(std::memcmp(buffer.data(), "abcdef", 6), 0);
  // The buffer is still usable afterwards.
  ASSERT_NE(buffer.append("gh", 2), nullptr);
  EXPECT_EQ(std::memcmp(buffer.data(), "abcdefgh", 8), 0);
}

TEST_F(HeapBufferFailure, WithoutTheHostFunctionFailureIsStillAReturnValue) {
  setAllocationFailureHook(nullptr);
  HeapBuffer buffer;
  EXPECT_FALSE(buffer.resize(size_t{1} << 50));
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_TRUE(gFailures.empty());
}

TEST(HeapBuffer, AppendingItsOwnBytesSurvivesTheMove) {
  HeapBuffer buffer;
  std::vector<uint8_t> expected;
  for (int i = 0; i < 5000; ++i) expected.push_back(static_cast<uint8_t>(i * 7));
  ASSERT_NE(buffer.append(expected.data(), expected.size()), nullptr);
  // Doubling from its own start forces a reallocation while the source is inside the block.
  for (int round = 0; round < 4; ++round) {
    size_t size = buffer.size();
    ASSERT_NE(buffer.append(buffer.data(), size), nullptr);
    std::vector<uint8_t> copy = expected;
    expected.insert(expected.end(), copy.begin(), copy.end());
  }
  ASSERT_EQ(buffer.size(), expected.size());
  EXPECT_EQ(std::memcmp(buffer.data(), expected.data(), expected.size()), 0);
}

TEST(HeapBuffer, MoveLeavesTheSourceEmpty) {
  HeapBuffer a;
  ASSERT_NE(a.append("xyz", 3), nullptr);
  HeapBuffer b(std::move(a));
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.data(), nullptr);
  ASSERT_EQ(b.size(), 3u);
  HeapBuffer c;
  c = std::move(b);
  EXPECT_EQ(std::memcmp(c.data(), "xyz", 3), 0);
  ASSERT_NE(a.append("ok", 2), nullptr);
}

}  // namespace
}  // namespace morbex
