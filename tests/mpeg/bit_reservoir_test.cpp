// The ring held against the plainest model of a reservoir: every byte ever appended, of which
// the newest are read. Runs of appends that wrap the ring at every place, that fill it exactly,
// and that are longer than it is (a frame of high bitrate brings more than 512 bytes).

#include "mpeg/bit_reservoir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace morbex {
namespace {

constexpr size_t kCapacity = BitReservoir::kCapacity;

struct AppendRun {
  const char* name;
  std::vector<size_t> sizes;
};

// After every append, the fill and every read of the newest bytes the ring can give.
void checkRun(const char* name, const std::vector<size_t>& sizes, uint32_t seed) {
  SCOPED_TRACE(name);
  std::mt19937 random(seed);
  BitReservoir reservoir;
  std::vector<uint8_t> appended;
  for (size_t step = 0; step < sizes.size(); ++step) {
    SCOPED_TRACE(step);
    // One byte more than is appended: an empty run still has a place to point at.
    std::vector<uint8_t> bytes(sizes[step] + 1);
    for (uint8_t& b : bytes) b = uint8_t(random());
    reservoir.append(bytes.data(), sizes[step]);
    appended.insert(appended.end(), bytes.begin(), bytes.end() - 1);
    ASSERT_EQ(reservoir.fill(), std::min(appended.size(), kCapacity));
    for (size_t count = 0; count <= reservoir.fill(); ++count) {
      std::vector<uint8_t> got(count + 1, 0xA5);
      reservoir.copyNewest(got.data(), count);
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(count), appended.end() - long(count)))
          << "newest " << count;
      ASSERT_EQ(got[count], 0xA5) << "wrote past the " << count << " bytes asked for";
    }
  }
}

TEST(BitReservoir, GivesTheNewestBytesAppended) {
  const AppendRun runs[] = {
      {"nothing appended", {0}},
      {"below capacity", {100, 200, 0, 150}},
      {"exactly full, then on", {kCapacity, 1, kCapacity - 1, kCapacity}},
      {"wraps at every place", {385, 385, 385, 385, 385, 385, 385, 385}},
      {"longer than the ring", {1044, 7, 4000, kCapacity + 1}},
      {"longer than the ring once it wrapped", {300, 700, 511, 513}},
  };
  uint32_t seed = 1;
  for (const AppendRun& run : runs) checkRun(run.name, run.sizes, seed++);
  std::mt19937 random(99);
  std::vector<size_t> sizes(200);
  for (size_t& size : sizes) size = random() % (2 * kCapacity);
  checkRun("random sizes", sizes, seed);
}

TEST(BitReservoir, ClearForgetsWhatWasHeld) {
  BitReservoir reservoir;
  const std::vector<uint8_t> old(kCapacity - 10, 0x11);
  reservoir.append(old.data(), old.size());
  reservoir.clear();
  EXPECT_EQ(reservoir.fill(), 0u);
  const std::vector<uint8_t> fresh(30, 0x22);
  reservoir.append(fresh.data(), fresh.size());
  ASSERT_EQ(reservoir.fill(), 30u);
  std::vector<uint8_t> got(30);
  reservoir.copyNewest(got.data(), got.size());
  EXPECT_EQ(got, fresh);
}

}  // namespace
}  // namespace morbex
