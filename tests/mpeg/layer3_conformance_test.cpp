// Our layer III decode against the ISO/IEC 11172-4 and 13818-4 reference outputs, rounded to
// 16 bits as the references are.

#include <gtest/gtest.h>

#include <cstdio>

#include "decode_support.h"
#include "test_paths.h"

namespace morbex::test {
namespace {

struct ConformanceCase {
  const char* name;
  size_t referenceOffset;  // interleaved values of our output before the reference's first
  double rmsLimit;         // in LSB of 16 bits
};

const ConformanceCase kLayer3Streams[] = {
    {"l3-compl", 0, 0.06},
    {"l3-he_32khz", 0, 0.06},
    {"l3-he_48khz", 0, 0.06},
    {"l3-si", 0, 0.06},
    {"l3-si_block", 0, 0.06},
    // Values beyond full scale: libmpg123 itself measures 0.094 LSB on this one.
    {"l3-sin1k0db", 4608, 0.11},
    {"M2L3_bitrate_16_all", 0, 0.06},
    {"M2L3_bitrate_24_all", 0, 0.06},
    {"M2L3_compl24", 0, 0.06},
};

class Layer3Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Layer3Conformance, MatchesReferenceWithinFullAccuracy) {
  MORBEX_REQUIRE_VECTORS();
  const ConformanceCase& c = GetParam();
  const auto stream = readFileBytes(vectorsDir() / (std::string(c.name) + ".bit"));
  const auto referenceBytes = readFileBytes(vectorsDir() / (std::string(c.name) + ".pcm"));
  ASSERT_FALSE(stream.empty());
  ASSERT_FALSE(referenceBytes.empty());
  std::vector<int16_t> reference(referenceBytes.size() / 2);
  std::memcpy(reference.data(), referenceBytes.data(), reference.size() * 2);

  const DecodedStream decoded = decodeWithMpegDecoder(stream);
  ASSERT_FALSE(decoded.failed);
  ASSERT_GT(decoded.samples.size(), c.referenceOffset);
  const size_t ours = decoded.samples.size() - c.referenceOffset;
  const size_t overlap = std::min(ours, reference.size());
  // The reference lacks at most the last frame; it must not be longer than our output by
  // more than zero padding.
  ASSERT_GT(overlap, reference.size() * 9 / 10);
  for (size_t i = overlap; i < reference.size(); ++i) {
    ASSERT_EQ(reference[i], 0) << "reference continues past our output at " << i;
  }

  double sumSquares = 0.0;
  int peak = 0;
  for (size_t i = 0; i < overlap; ++i) {
    const int diff = int(roundTo16(decoded.samples[c.referenceOffset + i])) - int(reference[i]);
    sumSquares += double(diff) * diff;
    peak = std::max(peak, std::abs(diff));
  }
  const double rms = std::sqrt(sumSquares / double(overlap));
  std::printf("[ conformance ] %-22s %8zu values  rms %.4f LSB  peak %d LSB\n", c.name, overlap,
              rms, peak);
  EXPECT_LE(rms, c.rmsLimit);
  EXPECT_LE(peak, 1);
}

INSTANTIATE_TEST_SUITE_P(IsoStreams, Layer3Conformance, ::testing::ValuesIn(kLayer3Streams),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace morbex::test
