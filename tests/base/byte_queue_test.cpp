#include "base/byte_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace morbex {
namespace {

std::string unread(const ByteQueue& queue) {
  return std::string(reinterpret_cast<const char*>(queue.readPointer()), queue.available());
}

struct ConsumeCase {
  size_t consumed;
  size_t readPosition;  // after the consumption
  size_t size;
};

// 10 bytes queued: the unread bytes move to the front only once the read position is beyond
// half the size.
TEST(ByteQueue, CompactsOncePastHalf) {
  const std::vector<ConsumeCase> cases = {
      {0, 0, 10}, {4, 4, 10}, {5, 5, 10}, {6, 0, 4}, {9, 0, 1}, {10, 0, 0}, {25, 0, 0}};
  for (const ConsumeCase& c : cases) {
    ByteQueue queue;
    ASSERT_TRUE(queue.append("0123456789", 10));
    queue.consume(c.consumed);
    EXPECT_EQ(queue.readPosition(), c.readPosition) << c.consumed;
    EXPECT_EQ(queue.size(), c.size) << c.consumed;
    EXPECT_EQ(unread(queue), std::string("0123456789").substr(std::min<size_t>(c.consumed, 10)));
  }
}

TEST(ByteQueue, SuccessiveConsumptionsKeepTheOrder) {
  ByteQueue queue;
  std::string expected;
  std::string taken;
  for (int round = 0; round < 200; ++round) {
    std::string chunk(37 + round % 11, static_cast<char>('a' + round % 26));
    ASSERT_TRUE(queue.append(chunk.data(), chunk.size()));
    expected += chunk;
    size_t take = std::min<size_t>(queue.available(), 29 + round % 17);
    taken += unread(queue).substr(0, take);
    queue.consume(take);
    EXPECT_LE(queue.readPosition(), queue.size() / 2);
  }
  taken += unread(queue);
  EXPECT_EQ(taken, expected);
}

TEST(ByteQueue, AppendSpaceAfterEverythingWasRead) {
  ByteQueue queue;
  ASSERT_TRUE(queue.append("abcd", 4));
  queue.consume(4);
  EXPECT_EQ(queue.available(), 0u);
  uint8_t* space = queue.appendSpace(3);
  ASSERT_NE(space, nullptr);
  std::memcpy(space, "xyz", 3);
  EXPECT_EQ(queue.readPosition(), 0u);
  EXPECT_EQ(unread(queue), "xyz");
  queue.clear(true);
  EXPECT_EQ(queue.available(), 0u);
  EXPECT_EQ(queue.size(), 0u);
}

// A queue topped up by a chunk whenever less than a chunk waits, and read from in between,
// holds less than two chunks at a time: given exactly that room, it moves its unread bytes to
// the front instead of growing, and the bytes come out in order.
TEST(ByteQueue, ToppedUpAsItIsReadItStaysInTheRoomReserved) {
  constexpr size_t kChunk = 4096;
  for (const size_t step : {size_t(1), size_t(417), size_t(1441), size_t(4095)}) {
    SCOPED_TRACE(step);
    ByteQueue queue;
    ASSERT_TRUE(queue.reserve(2 * kChunk));
    EXPECT_EQ(queue.allocated(), 2 * kChunk);
    std::vector<uint8_t> chunk(kChunk);
    uint32_t written = 0;
    uint32_t read = 0;
    bool inOrder = true;
    for (int round = 0; round < 200; ++round) {
      if (queue.available() < kChunk) {
        for (uint8_t& byte : chunk) byte = static_cast<uint8_t>(written++ * 7);
        ASSERT_TRUE(queue.append(chunk.data(), chunk.size()));
      }
      const size_t take = std::min(step, queue.available());
      for (size_t i = 0; i < take; ++i) {
        inOrder = inOrder && queue.readPointer()[i] == static_cast<uint8_t>((read + i) * 7);
      }
      read += static_cast<uint32_t>(take);
      queue.consume(take);
      ASSERT_EQ(queue.allocated(), 2 * kChunk);
    }
    EXPECT_TRUE(inOrder);
  }
}

// A queue that is complete gives back what it holds beyond its unread bytes.
TEST(ByteQueue, ShrinkToFitKeepsTheUnreadBytesOnly) {
  ByteQueue queue;
  std::vector<uint8_t> bytes(10000, 5);
  bytes[9000] = 9;
  ASSERT_TRUE(queue.append(bytes.data(), bytes.size()));
  queue.consume(4000);
  EXPECT_GT(queue.allocated(), 10000u);
  queue.shrinkToFit();
  EXPECT_EQ(queue.allocated(), 6000u);
  EXPECT_EQ(queue.available(), 6000u);
  EXPECT_EQ(queue.readPointer()[5000], 9);
}

}  // namespace
}  // namespace morbex
