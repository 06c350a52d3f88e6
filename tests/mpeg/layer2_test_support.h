#pragma once
// Helpers of the layer II tests: stream and reference readers, a frame walker that feeds
// Layer2Decoder directly, the libmpg123 reference decode, a bit writer for hand-made frames
// and the error measures in 16-bit units.

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame_walk.h"
#include "mpeg/layer2_decoder.h"
#include "mpeg/mpeg_frame_header.h"
#include "mpeg/synthesis_filter.h"

namespace morbex::test::layer2 {

inline std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Pcm {
  int channels = 0;
  int sampleRate = 0;
  std::vector<double> values;  // interleaved, full scale 1.0
};

// PCM WAV (plain or extensible) of 16 or 24 bits.
inline Pcm readWav(const std::filesystem::path& path) {
  Pcm pcm;
  const std::vector<uint8_t> file = readFile(path);
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) ||
      std::memcmp(file.data() + 8, "WAVE", 4))
    return pcm;
  auto u16 = [&](size_t at) { return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  int bits = 0;
  for (size_t at = 12; at + 8 <= file.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (size > file.size() - body) break;
    if (!std::memcmp(file.data() + at, "fmt ", 4) && size >= 16) {
      pcm.channels = int(u16(body + 2));
      pcm.sampleRate = int(u32(body + 4));
      bits = int(u16(body + 14));
    } else if (!std::memcmp(file.data() + at, "data", 4) && (bits == 16 || bits == 24)) {
      const size_t width = size_t(bits / 8);
      for (size_t p = body; p + width <= body + size; p += width) {
        int32_t v = bits == 16 ? int32_t(int16_t(u16(p)))
                               : (int32_t(u16(p) | uint32_t(file[p + 2]) << 16) << 8) >> 8;
        pcm.values.push_back(v / double(1 << (bits - 1)));
      }
    }
    at = body + size + (size & 1);
  }
  return pcm;
}

inline std::vector<int16_t> readPcm16(const std::filesystem::path& path) {
  const std::vector<uint8_t> file = readFile(path);
  std::vector<int16_t> values(file.size() / 2);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = int16_t(uint16_t(file[2 * i] | file[2 * i + 1] << 8));
  return values;
}

struct Decoded {
  int channels = 0;
  int sampleRate = 0;
  int frames = 0;          // frames handed to the decoder
  int silencedFrames = 0;  // of those, frames that yielded no samples
  std::vector<double> values;
};

// Walks the frames of a layer II stream (resynchronising byte by byte on junk) and decodes
// each through Layer2Decoder; a frame that yields nothing contributes a frame of silence.
inline Decoded decodeWithLayer2Decoder(const std::vector<uint8_t>& stream) {
  Decoded out;
  Layer2Decoder decoder;
  SynthesisFilter filters[2];
  std::vector<double> frame(Layer2Decoder::kSamplesPerFrame * 2);
  int channels = 0;
  const auto frames = walkFramesSkippingJunk(stream, [&](const MpegFrameHeader& header) {
    if (header.layer != 2 || (channels && header.channels != channels)) return false;
    channels = header.channels;
    return true;
  });
  for (const FrameSpan& span : frames) {
    const MpegFrameHeader& header = span.header;
    out.channels = header.channels;
    out.sampleRate = header.sampleRate();
    const int produced = decoder.decodeFrame(header, stream.data() + span.offset, span.length,
                                             filters, frame.data());
    const size_t count = Layer2Decoder::kSamplesPerFrame * size_t(header.channels);
    if (produced == Layer2Decoder::kSamplesPerFrame) {
      out.values.insert(out.values.end(), frame.begin(), frame.begin() + count);
    } else {
      ++out.silencedFrames;
      out.values.insert(out.values.end(), count, 0.0);
    }
    ++out.frames;
  }
  return out;
}

// libmpg123's own decode in floating point (64-bit where the library's build offers it, else
// 32-bit), nothing trimmed.
inline Decoded decodeWithMpg123(const std::vector<uint8_t>& stream) {
  Decoded out;
  mpg123_handle* mh = mpg123_new(nullptr, nullptr);
  if (!mh) return out;
  mpg123_param(mh, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0.0);
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(mh);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_64 | MPG123_ENC_FLOAT_32);
  if (mpg123_open_feed(mh) == MPG123_OK) {
    mpg123_feed(mh, stream.data(), stream.size());
    std::vector<unsigned char> buffer(1 << 16);
    int encoding = 0;
    for (;;) {
      size_t done = 0;
      const int rc = mpg123_read(mh, buffer.data(), buffer.size(), &done);
      if (encoding == MPG123_ENC_FLOAT_64) {
        const double* v = reinterpret_cast<const double*>(buffer.data());
        out.values.insert(out.values.end(), v, v + done / sizeof(double));
      } else if (encoding == MPG123_ENC_FLOAT_32) {
        const float* v = reinterpret_cast<const float*>(buffer.data());
        out.values.insert(out.values.end(), v, v + done / sizeof(float));
      }
      if (rc == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0;
        mpg123_getformat(mh, &rate, &channels, &encoding);
        out.sampleRate = int(rate);
        out.channels = channels;
        continue;
      }
      if (rc != MPG123_OK) break;
    }
  }
  mpg123_delete(mh);
  return out;
}

struct ErrorLsb {
  double rms = 0.0;
  double peak = 0.0;
  size_t count = 0;
};

// Differences in units of one 16-bit step (1/32768 of full scale) over the first `count`
// values.
inline ErrorLsb compareLsb(const std::vector<double>& ours, const std::vector<double>& reference,
                           size_t count) {
  ErrorLsb e;
  double sum = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double d = (ours[i] - reference[i]) * 32768.0;
    sum += d * d;
    e.peak = std::max(e.peak, std::fabs(d));
  }
  e.count = count;
  e.rms = count ? std::sqrt(sum / double(count)) : 0.0;
  return e;
}

inline int16_t toPcm16(double v) {
  const double s = std::nearbyint(v * 32768.0);
  return int16_t(std::clamp(s, -32768.0, 32767.0));
}

// Most-significant-bit-first writer for hand-made frames.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bit_ % 8));
      ++bit_;
    }
  }
  size_t bits() const { return bit_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_ = 0;
};

}  // namespace morbex::test::layer2
