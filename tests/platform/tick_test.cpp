#include "platform/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace morbex {
namespace {

struct TickCase {
  uint32_t now;
  uint32_t then;
  uint32_t difference;
};

TEST(Tick, DifferencesSurviveTheWrap) {
  const std::vector<TickCase> cases = {
      {1000, 400, 600},
      {5, 0xFFFFFFF0u, 21},            // the counter wrapped between the two readings
      {0, 0xFFFFFFFFu, 1},
      {59999, 0xFFFFFFFFu, 60000},     // a minute across the wrap
      {7, 7, 0},
      {0x80000000u, 0, 0x80000000u},
  };
  for (const TickCase& c : cases) {
    EXPECT_EQ(tickDifference(c.now, c.then), c.difference) << c.now << " - " << c.then;
  }
  // An idle limit is a difference compared with a bound, never two ticks compared directly.
  EXPECT_GT(tickDifference(60010, 0xFFFFFFF0u), 60000u);
  EXPECT_FALSE(tickDifference(100, 0xFFFFFFF0u) > 60000u);
}

TEST(Tick, CountsMilliseconds) {
  uint32_t before = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Only the lower bound: a slow machine may sleep far longer.
  EXPECT_GE(tickDifference(tickCount(), before), 29u);
}

}  // namespace
}  // namespace morbex
