// Every SIMD level of the decoder core against the scalar reference, bit for bit: the ISO
// streams of both layers, our own libmp3lame and libtwolame encodes of every stream kind, and
// the filter bank alone on block lengths that leave lanes unused.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode_support.h"
#include "lame_support.h"
#include "mpeg/simd_level.h"
#include "mpeg/synthesis_filter.h"
#include "test_paths.h"

#ifdef MORBEX_HAVE_TWOLAME
#include <twolame.h>
#endif

namespace morbex::test {
namespace {

// Uses one level for its lifetime, then the supported one again.
class LevelScope {
 public:
  // The level is shared by the whole process, so the scope must stay alive while the code it
  // governs runs.
  explicit LevelScope(SimdLevel level) { setSimdLevel(level); }
  // Goes back to the supported level, not to the one active before. An inner scope would therefore
  // leave an outer one running at the supported level, and a cap from the environment no longer
  // holds once a scope has ended.
  ~LevelScope() { setSimdLevel(supportedSimdLevel()); }
  // A copy would restore the level a second time, possibly while the first scope is still in use.
  LevelScope(const LevelScope&) = delete;
  LevelScope& operator=(const LevelScope&) = delete;
};

// The vector levels this machine runs, each to be held against the scalar one.
std::vector<SimdLevel> vectorLevels() {
  std::vector<SimdLevel> levels;
  // Counts through the enumerators as integers, so they must be consecutive and ascend with
  // capability. If the supported level lies below kSse2 the list is empty and the comparisons over
  // it have nothing to run.
  for (int level = int(SimdLevel::kSse2); level <= int(supportedSimdLevel()); ++level)
    levels.push_back(SimdLevel(level));
  return levels;
}

// Index of the first value whose bits differ (the sign of a zero counts), or -1.
long firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  // Different lengths never count as equal: for sizes 3 and 5 the result is 3, the first index
  // that only one side has.
  if (a.size() != b.size()) return long(std::min(a.size(), b.size()));
  for (size_t i = 0; i < a.size(); ++i) {
    // Comparing bytes also lets two NaNs of the same bits match, which == would report as
    // different.
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return long(i);
  }
  return -1;
}

// The result is complete before the scope's destructor changes the level back, so the whole decode
// runs at the given level.
DecodedStream decodeAt(SimdLevel level, const std::vector<uint8_t>& stream) {
  LevelScope scope(level);
  return decodeWithMpegDecoder(stream);
}

// Decodes once at the scalar level and holds each vector level against that result. A failed
// ASSERT leaves only this helper, so a caller's loop goes on to its next stream.
void expectEveryLevelIdentical(const std::string& name, const std::vector<uint8_t>& stream) {
  const DecodedStream reference = decodeAt(SimdLevel::kScalar, stream);
  ASSERT_FALSE(reference.failed) << name;
  // Two empty decodes would match each other, so a minimum amount of output is required before the
  // comparison means anything.
  ASSERT_GT(reference.samples.size(), 10000u) << name;
  for (SimdLevel level : vectorLevels()) {
    const DecodedStream decoded = decodeAt(level, stream);
    const long at = firstDifference(decoded.samples, reference.samples);
    EXPECT_EQ(at, -1) << name << " at " << simdLevelName(level) << ": value " << at << " of "
                      << reference.samples.size() << " differs from the scalar decode";
  }
}

TEST(SimdLevels, LevelsAboveTheSupportedOneFallBackToIt) {
  // Asks for the highest level. The scope's destructor also undoes the direct setSimdLevel call
  // further down.
  LevelScope scope(SimdLevel::kAvx512);
  EXPECT_EQ(activeSimdLevel(), supportedSimdLevel());
  setSimdLevel(SimdLevel::kScalar);
  EXPECT_EQ(activeSimdLevel(), SimdLevel::kScalar);
  std::printf("[ simd ] supported level: %s\n", simdLevelName(supportedSimdLevel()));
}

// Both the supported level and the setting are passed in, so the result depends neither on this
// machine nor on its environment. The lower of the two wins, letter case is ignored ("SSE2"), and
// an empty, unknown ("sse3") or null setting leaves the supported level.
TEST(SimdLevels, TheEnvironmentCapsTheLevelAndNeverRaisesIt) {
  struct Case {
    SimdLevel supported;
    const char* setting;
    SimdLevel expected;
  };
  const Case cases[] = {
      {SimdLevel::kAvx512, "scalar", SimdLevel::kScalar},
      {SimdLevel::kAvx512, "SSE2", SimdLevel::kSse2},
      {SimdLevel::kAvx512, "avx2", SimdLevel::kAvx2},
      {SimdLevel::kAvx512, "avx512", SimdLevel::kAvx512},
      {SimdLevel::kAvx2, "avx512", SimdLevel::kAvx2},
      {SimdLevel::kSse2, "avx2", SimdLevel::kSse2},
      {SimdLevel::kAvx2, "", SimdLevel::kAvx2},
      {SimdLevel::kAvx2, "sse3", SimdLevel::kAvx2},
      {SimdLevel::kAvx2, nullptr, SimdLevel::kAvx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cappedSimdLevel(c.supported, c.setting), c.expected)
        << (c.setting ? c.setting : "(unset)") << " on " << simdLevelName(c.supported);
  }
}

// Run by its own test entry with MORBEX_SIMD set (tests/mpeg/CMakeLists.txt): the level the
// decoders pick by themselves, before anything sets one.
TEST(SimdLevelEnvironment, TheFirstLevelPickedHonoursTheCap) {
  const char* setting = std::getenv("MORBEX_SIMD");
  if (setting == nullptr) GTEST_SKIP() << "run with MORBEX_SIMD set";
  const SimdLevel expected = cappedSimdLevel(supportedSimdLevel(), setting);
  // With no lower cap, a level picked with the setting ignored would look just the same, so the
  // test could prove nothing.
  if (expected == supportedSimdLevel()) GTEST_SKIP() << "the cap does not lie below this machine";
  // This has to come before any LevelScope or setSimdLevel call in the process, since either would
  // replace the level picked from the environment.
  EXPECT_EQ(activeSimdLevel(), expected);
  // The decoder follows it: the scalar decode of a stream matches the one at the cap.
  const auto pcm = makeTestSignal(44100, 2, 1.0);
  const auto stream = encodeWithLame(pcm, {44100, 2, JOINT_STEREO, LameRate::kCbr, 128, 4, false});
  // Decoded without a scope, to run at the picked level. It must precede the decodeAt call below,
  // which leaves the supported level active.
  const DecodedStream atCap = decodeWithMpegDecoder(stream);
  // Checks again that decoding itself has not moved the level.
  EXPECT_EQ(activeSimdLevel(), expected);
  EXPECT_EQ(firstDifference(atCap.samples, decodeAt(SimdLevel::kScalar, stream).samples), -1);
}

TEST(SimdLevels, EveryLevelDecodesTheIsoStreamsBitForBit) {
  MORBEX_REQUIRE_SHARED();
  const char* const streams[] = {
      "l3-compl", "l3-he_32khz", "l3-he_48khz", "l3-si", "l3-si_block", "l3-sin1k0db",
      "M2L3_bitrate_16_all", "M2L3_bitrate_24_all", "M2L3_compl24",
      "l2-fl10", "l2-fl11", "l2-fl13", "l2-fl16", "l2-test32",
  };
  for (const char* name : streams) {
    const auto stream = readFileBytes(vectorsDir() / (std::string(name) + ".bit"));
    ASSERT_FALSE(stream.empty()) << name;
    expectEveryLevelIdentical(name, stream);
  }
}

struct LameCase {
  const char* name;
  LameSettings settings;
};

// Every kind of layer III stream: MPEG-1, 2 and 2.5, mono and stereo, CBR and VBR, joint and
// plain stereo; the test signal's clicks bring short blocks.
const LameCase kLameCases[] = {
    {"cbr128_joint_44k", {44100, 2, JOINT_STEREO, LameRate::kCbr, 128, 4, false}},
    {"vbr0_joint_44k", {44100, 2, JOINT_STEREO, LameRate::kVbr, 0, 0, false}},
    {"cbr320_stereo_48k", {48000, 2, STEREO, LameRate::kCbr, 320, 4, false}},
    {"abr96_joint_32k", {32000, 2, JOINT_STEREO, LameRate::kAbr, 96, 4, false}},
    {"cbr64_joint_22k", {22050, 2, JOINT_STEREO, LameRate::kCbr, 64, 4, false}},
    {"vbr9_mono_16k", {16000, 1, MONO, LameRate::kVbr, 0, 9, false}},
    {"cbr96_mono_44k", {44100, 1, MONO, LameRate::kCbr, 96, 4, false}},
    {"cbr16_joint_8k", {8000, 2, JOINT_STEREO, LameRate::kCbr, 16, 4, false}},
};

TEST(SimdLevels, EveryLevelDecodesLameEncodesBitForBit) {
  for (const LameCase& c : kLameCases) {
    const auto pcm = makeTestSignal(c.settings.sampleRate, c.settings.channels, 3.0);
    const auto stream = encodeWithLame(pcm, c.settings);
    ASSERT_FALSE(stream.empty()) << c.name;
    expectEveryLevelIdentical(c.name, stream);
  }
}

#ifdef MORBEX_HAVE_TWOLAME
// Returns an empty vector if the encoder rejects the settings, which the caller's ASSERT_FALSE
// then reports.
std::vector<uint8_t> encodeWithTwolame(int rate, int channels, TWOLAME_MPEG_mode mode, int kbps) {
  const auto pcm = makeTestSignal(rate, channels, 3.0);
  std::vector<short> samples(pcm.size());
  // Clamping comes first because a value such as 1.2 would scale to 39320, beyond a short. The
  // conversion cuts towards zero: 0.5 gives 16383.5 and becomes 16383.
  for (size_t i = 0; i < pcm.size(); ++i) samples[i] = short(std::clamp(pcm[i], -1.0, 1.0) * 32767.0);
  std::vector<uint8_t> out;
  twolame_options* options = twolame_init();
  twolame_set_num_channels(options, channels);
  twolame_set_in_samplerate(options, rate);
  twolame_set_out_samplerate(options, rate);
  twolame_set_mode(options, mode);
  twolame_set_bitrate(options, kbps);
  twolame_set_verbosity(options, 0);
  if (twolame_init_params(options) == 0) {
    // A frame here is one sample for each channel, so 6 interleaved stereo values make 3 frames.
    const int frames = int(samples.size()) / channels;
    // Ample room: the highest rate used, 192 kbps at 48 kHz, needs 24000 bytes for 48000 frames,
    // half a byte each against the two reserved.
    std::vector<uint8_t> buffer(size_t(frames) * 2 + 65536);
    int n = twolame_encode_buffer_interleaved(options, samples.data(), frames, buffer.data(),
                                              int(buffer.size()));
    // A negative count signals an error and adds nothing.
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    // Fetches what the encoder still holds back. It overwrites the buffer, so the earlier bytes
    // must have been copied out already.
    n = twolame_encode_flush(options, buffer.data(), int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  twolame_close(&options);
  return out;
}

TEST(SimdLevels, EveryLevelDecodesTwolameEncodesBitForBit) {
  struct Case {
    const char* name;
    int rate, channels;
    TWOLAME_MPEG_mode mode;
    int kbps;
  };
  const Case cases[] = {
      {"stereo192_48k", 48000, 2, TWOLAME_STEREO, 192},
      {"joint128_44k", 44100, 2, TWOLAME_JOINT_STEREO, 128},
      {"mono64_32k", 32000, 1, TWOLAME_MONO, 64},
      {"stereo64_24k", 24000, 2, TWOLAME_STEREO, 64},
  };
  for (const Case& c : cases) {
    const auto stream = encodeWithTwolame(c.rate, c.channels, c.mode, c.kbps);
    ASSERT_FALSE(stream.empty()) << c.name;
    expectEveryLevelIdentical(c.name, stream);
  }
}
#endif

// The filter bank alone, call after call on one pair of filters: block lengths that fill the
// lanes partly, values over a wide range, mono and stereo.
std::vector<double> filterBlocks(SimdLevel level, int channels) {
  // The generator below is seeded alike on each call, so every level filters the same input and
  // only the level differs.
  LevelScope scope(level);
  // Declared outside the loop because the filters carry history from block to block; a level that
  // stored it wrongly would show up in later blocks.
  SynthesisFilter filters[2];
  std::mt19937 random(99);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 3);
  std::vector<double> out;
  for (int slots : {1, 3, 7, 8, 9, 18, 36, 5, 2}) {
    std::vector<double> subbands[2];
    for (int ch = 0; ch < channels; ++ch) {
      subbands[ch].resize(size_t(slots) * 32);
      // Scaling by 2^-40 up to 2^3 mixes tiny values with some of magnitude up to 8, so a change
      // in the order of additions shows in the rounding.
      for (double& s : subbands[ch]) s = std::ldexp(value(random), exponent(random));
    }
    // Mono has no second input, and its pointer is null.
    const double* const in[2] = {subbands[0].data(), channels == 2 ? subbands[1].data() : nullptr};
    const size_t at = out.size();
    out.resize(at + size_t(slots) * 32 * size_t(channels));
    // The output pointer is taken after the resize, which may move the storage. In stereo the
    // first block (1 slot) fills values 0 to 63 and the next (3 slots) starts at 64.
    SynthesisFilter::synthesizeBlock(filters, channels, in, slots, out.data() + at);
  }
  return out;
}

TEST(SimdLevels, FilterBankBlocksOfAnyLengthMatchTheScalarOne) {
  for (int channels : {1, 2}) {
    const std::vector<double> reference = filterBlocks(SimdLevel::kScalar, channels);
    for (SimdLevel level : vectorLevels()) {
      EXPECT_EQ(firstDifference(filterBlocks(level, channels), reference), -1)
          << simdLevelName(level) << ", " << channels << " channel(s)";
    }
  }
}

// The layout of slot pairs gives, at every level, what the plain layout gives at the scalar
// one: blocks of 12 and fewer slots, call after call on one pair of filters.
TEST(SimdLevels, PairedSlotLayoutMatchesThePlainOne) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-40, 3);
  // Each count must be even: slots are stored in pairs of 128 values, while a block reserves 64 a
  // slot, so an odd count would be indexed past its end.
  const int blocks[] = {12, 2, 6, 12, 4, 12};
  // Drawn once and kept, so that both layouts and all levels read the same values.
  std::vector<std::vector<double>> left, right;
  for (int slots : blocks) {
    left.emplace_back(size_t(slots) * 32);
    right.emplace_back(size_t(slots) * 32);
    for (double& s : left.back()) s = std::ldexp(value(random), exponent(random));
    for (double& s : right.back()) s = std::ldexp(value(random), exponent(random));
  }
  std::vector<double> reference;
  {
    LevelScope scope(SimdLevel::kScalar);
    SynthesisFilter filters[2];
    for (size_t b = 0; b < left.size(); ++b) {
      const double* const in[2] = {left[b].data(), right[b].data()};
      const size_t at = reference.size();
      reference.resize(at + left[b].size() * 2);
      SynthesisFilter::synthesizeBlock(filters, 2, in, blocks[b], reference.data() + at);
    }
  }
  std::vector<SimdLevel> levels = vectorLevels();
  // vectorLevels leaves the scalar level out, but the paired routine has to be checked there as
  // well.
  levels.insert(levels.begin(), SimdLevel::kScalar);
  for (SimdLevel level : levels) {
    LevelScope scope(level);
    SynthesisFilter filters[2];
    std::vector<double> out;
    for (size_t b = 0; b < left.size(); ++b) {
      std::vector<double> lanes(left[b].size() * 2);
      for (int s = 0; s < blocks[b]; ++s) {
        for (int k = 0; k < 32; ++k) {
          // A pair of slots takes 128 values: for each of 32 subbands, left and right of the even
          // slot, then left and right of the odd one. Slot 3, subband 5 goes to 128 + 20 + 2 = 150
          // for left and 151 for right.
          const size_t at = size_t(128 * (s / 2) + 4 * k + 2 * (s % 2));
          lanes[at] = left[b][size_t(32 * s + k)];
          lanes[at + 1] = right[b][size_t(32 * s + k)];
        }
      }
      const size_t at = out.size();
      out.resize(at + lanes.size());
      SynthesisFilter::synthesizePairedSlots(filters, lanes.data(), blocks[b], out.data() + at);
    }
    EXPECT_EQ(firstDifference(out, reference), -1) << simdLevelName(level);
  }
}

// One block call gives what one call a slot gives.
TEST(SimdLevels, FilterBankBlockMatchesSlotBySlotFiltering) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  std::vector<double> left(36 * 32), right(36 * 32);
  for (double& s : left) s = value(random);
  for (double& s : right) s = value(random);
  SynthesisFilter blockFilters[2];
  std::vector<double> block(36 * 64);
  const double* const in[2] = {left.data(), right.data()};
  SynthesisFilter::synthesizeBlock(blockFilters, 2, in, 36, block.data());
  // A fresh pair, since the first one already holds the history of 36 slots.
  SynthesisFilter slotFilters[2];
  std::vector<double> slots(36 * 64);
  for (int s = 0; s < 36; ++s) {
    // Stride 2 leaves every other place free for the other channel, which starts one value later.
    // Value 3 of the right channel in slot 1 lands at 64 + 1 + 6 = 71, as in the interleaved block
    // output.
    slotFilters[0].synthesize(&left[size_t(s) * 32], &slots[size_t(s) * 64], 2);
    slotFilters[1].synthesize(&right[size_t(s) * 32], &slots[size_t(s) * 64 + 1], 2);
  }
  EXPECT_EQ(firstDifference(block, slots), -1);
}

}  // namespace
}  // namespace morbex::test
