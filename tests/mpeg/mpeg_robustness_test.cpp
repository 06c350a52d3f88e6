// Damaged and unusual streams: the decoder must end, stay in bounds (the asan preset runs
// these) and produce only finite samples.

#include <gtest/gtest.h>

#include <random>

#include "decode_support.h"
#include "frame_walk.h"
#include "mpeg/mpeg_frame_decoder.h"
#include "test_paths.h"

namespace morbex::test {
namespace {

void expectSaneOutput(const DecodedStream& decoded, const std::string& name) {
  EXPECT_FALSE(decoded.stalled) << name;
  // Damaged gains and escape values may legitimately decode far beyond full scale (nothing
  // is clipped), so only finiteness is required.
  for (size_t i = 0; i < decoded.samples.size(); ++i) {
    ASSERT_TRUE(std::isfinite(decoded.samples[i])) << name << " at " << i;
  }
  if (decoded.channels > 0) {
    EXPECT_EQ(decoded.samples.size() % (576 * size_t(decoded.channels)), 0u) << name;
  }
}

TEST(MpegRobustness, DamagedAndUnusualStreamsDecodeSafely) {
  MORBEX_REQUIRE_VECTORS();
  const auto dir = vectorsDir() / "robustness";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".bit") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    const auto stream = readFileBytes(entry.path());
    for (size_t chunk : {size_t(4096), size_t(7)}) {
      const auto decoded = decodeWithMpegDecoder(stream, chunk);
      expectSaneOutput(decoded, name);
      if (name == "l1-fl1.bit") {
        EXPECT_TRUE(decoded.samples.empty());
      }
    }
  }
  EXPECT_GT(files, 10);
}

// Each frame body in a block of exactly its own size, so that any read past the frame lands
// in the address sanitizer's redzone (inside the decoder's queue it would not).
void decodeFramesInOwnBlocks(const std::vector<uint8_t>& stream, const std::string& name) {
  MpegFrameDecoder state;
  std::vector<double> output(1152 * 2);
  for (const FrameSpan& frame :
       walkFramesSkippingJunk(stream, [](const MpegFrameHeader&) { return true; })) {
    const size_t pos = frame.offset;
    const uint32_t word = readHeaderWord(stream.data() + pos);
    const MpegFrameHeader& header = frame.header;
    std::vector<uint8_t> block(stream.begin() + long(pos + 4), stream.begin() + long(frame.end()));
    int written = -1;
    const int result = state.decodeFrame(word, header, block.data(), int(block.size()),
                                         output.data(), header.samplesPerFrame(), &written);
    ASSERT_TRUE(result >= -1 && result <= 1) << name << " at " << pos;
    ASSERT_GE(written, 0);
    ASSERT_LE(written, header.samplesPerFrame() * header.channels) << name << " at " << pos;
    for (int i = 0; i < written; ++i) ASSERT_TRUE(std::isfinite(output[size_t(i)])) << name;
  }
}

TEST(MpegRobustness, DamagedFramesReadOnlyTheirOwnBytes) {
  MORBEX_REQUIRE_VECTORS();
  for (const auto& entry : std::filesystem::directory_iterator(vectorsDir() / "robustness")) {
    if (entry.path().extension() != ".bit") continue;
    decodeFramesInOwnBlocks(readFileBytes(entry.path()), entry.path().filename().string());
  }
  std::mt19937 random(7);
  for (const char* name : {"l3-si.bit", "M2L3_bitrate_24_all.bit", "l2-fl16.bit"}) {
    auto damaged = readFileBytes(vectorsDir() / name);
    ASSERT_FALSE(damaged.empty()) << name;
    // Damage only frame contents, keeping the headers, so every frame reaches the decoder.
    std::uniform_int_distribution<size_t> where(0, damaged.size() - 1);
    for (int i = 0; i < 400; ++i) {
      const size_t at = where(random);
      if (at >= 4 && damaged[at] != 0xFF && damaged[at - 1] != 0xFF)
        damaged[at] ^= uint8_t(random());
    }
    decodeFramesInOwnBlocks(damaged, name);
  }
}

TEST(MpegRobustness, CorruptedAndTruncatedReferenceStreamsDecodeSafely) {
  MORBEX_REQUIRE_VECTORS();
  std::mt19937 random(99);
  for (const char* name :
       {"l3-compl.bit", "l3-sin1k0db.bit", "M2L3_compl24.bit", "l3-si_block.bit"}) {
    const auto original = readFileBytes(vectorsDir() / name);
    ASSERT_FALSE(original.empty()) << name;
    for (int round = 0; round < 6; ++round) {
      auto damaged = original;
      // Flip bytes in bursts, including the headers and side information.
      std::uniform_int_distribution<size_t> where(0, damaged.size() - 1);
      for (int i = 0; i < 200; ++i) damaged[where(random)] ^= uint8_t(1 + random() % 255);
      damaged.resize(damaged.size() - size_t(random() % 3000));
      expectSaneOutput(decodeWithMpegDecoder(damaged, 1 + random() % 5000), name);
    }
  }
}

}  // namespace
}  // namespace morbex::test
