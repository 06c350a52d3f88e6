#pragma once
// Layer I streams made at test time: frames of random allocations, scale factors and sample
// codes, valid as the standard defines them (no forbidden allocation, no reserved scale
// factor, no all-ones sample code), at any version, sample rate, bitrate and mode. No Debian
// tool writes layer I, so these stand beside the ISO streams: libmpg123 decodes them as
// the reference.

#include <cstdint>
#include <random>
#include <vector>

namespace morbex::test {

struct Layer1StreamLayout {
  int version = 3;       // header version bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
  int rateBits = 0;      // sample-rate bits (0..2)
  int bitrateIndex = 6;  // 1..14
  int mode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  int modeExtension = 0;
  bool crc = false;
  int frames = 40;
  uint32_t seed = 1;
  // Scale factors drawn from here to 62: a smaller index is a louder subband.
  int loudestScaleFactor = 12;
};

// MSB-first bit writer.
class Layer1BitWriter {
 public:
  explicit Layer1BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bit_ % 8 == 0) out_.push_back(0);
      if ((value >> i) & 1) out_.back() |= uint8_t(0x80 >> (bit_ % 8));
      ++bit_;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  size_t bit_ = 0;
};

inline int layer1SampleRate(const Layer1StreamLayout& s) {
  static const int kRates[3] = {44100, 48000, 32000};
  const int divisor = s.version == 3 ? 1 : s.version == 2 ? 2 : 4;
  return kRates[s.rateBits] / divisor;
}

inline int layer1Kbps(const Layer1StreamLayout& s) {
  static const int kMpeg1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                 256, 288, 320, 352, 384, 416, 448};
  static const int kLsf[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
  return (s.version == 3 ? kMpeg1 : kLsf)[s.bitrateIndex];
}

// The header word of a frame of the stream; padded when padding is set.
inline uint32_t layer1HeaderWord(const Layer1StreamLayout& s, bool padding) {
  return 0xFFE00000u | uint32_t(s.version) << 19 | 3u << 17 | (s.crc ? 0u : 1u) << 16 |
         uint32_t(s.bitrateIndex) << 12 | uint32_t(s.rateBits) << 10 | (padding ? 1u : 0u) << 9 |
         uint32_t(s.mode) << 6 | uint32_t(s.modeExtension) << 4;
}

// One stream of s.frames frames, padded as an encoder pads them (a slot whenever the slots
// owed pass a whole one). Every allocated subband gets sample codes across its whole range.
inline std::vector<uint8_t> makeLayer1Stream(const Layer1StreamLayout& s) {
  std::vector<uint8_t> out;
  std::mt19937 random(s.seed);
  const int channels = s.mode == 3 ? 1 : 2;
  const int bound = s.mode == 1 ? 4 * (s.modeExtension + 1) : 32;
  const int64_t slotsTimesRate = int64_t(12000) * layer1Kbps(s);
  const int rate = layer1SampleRate(s);
  int64_t owed = 0;
  for (int f = 0; f < s.frames; ++f) {
    owed += slotsTimesRate % rate;
    const bool padding = owed >= rate;
    if (padding) owed -= rate;
    const size_t length = size_t((slotsTimesRate / rate + (padding ? 1 : 0)) * 4);
    std::vector<uint8_t> frame;
    Layer1BitWriter w(frame);
    w.put(layer1HeaderWord(s, padding), 32);
    if (s.crc) w.put(0, 16);  // never checked
    // Allocations that fit the frame: header, CRC, allocations and at most 6 + 12 x 15 bits
    // a subband and channel.
    int nb[2][32] = {};
    size_t bits = 32 + (s.crc ? 16 : 0);
    for (int sb = 0; sb < 32; ++sb) bits += sb < bound ? 4 * size_t(channels) : 4;
    for (int sb = 0; sb < 32; ++sb) {
      const int coded = sb < bound ? channels : 1;
      for (int ch = 0; ch < coded; ++ch) {
        int allocation = int(random() % 15);
        if (random() % 4 == 0) allocation = 0;
        size_t cost = 12 * size_t(allocation ? allocation + 1 : 0) +
                      (allocation ? 6 * size_t(sb < bound ? 1 : channels) : 0);
        if (bits + cost > length * 8) {
          allocation = 0;
          cost = 0;
        }
        bits += cost;
        nb[ch][sb] = allocation ? allocation + 1 : 0;
        if (sb >= bound) nb[1][sb] = nb[0][sb];
        w.put(uint32_t(allocation), 4);
      }
    }
    for (int sb = 0; sb < 32; ++sb)
      for (int ch = 0; ch < channels; ++ch)
        if (nb[ch][sb]) {
          const int span = 63 - s.loudestScaleFactor;
          w.put(uint32_t(s.loudestScaleFactor + int(random() % uint32_t(span))), 6);
        }
    for (int slot = 0; slot < 12; ++slot)
      for (int sb = 0; sb < 32; ++sb) {
        const int coded = sb < bound ? channels : 1;
        for (int ch = 0; ch < coded; ++ch)
          if (nb[ch][sb]) w.put(random() % ((1u << nb[ch][sb]) - 1), nb[ch][sb]);
      }
    frame.resize(length, 0);
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

}  // namespace morbex::test
