/*
 * Builds reproducible PCM, turns it into an MP3 stream and decodes such streams independently for
 * comparison. makeTestSignal returns interleaved doubles, encodeWithLame splits them into channels
 * and returns the encoded bytes, and decodeWithMpg123 turns bytes back into interleaved samples.
 * The functions share no state, and each library handle lives within one call. If an encoder or
 * decoder cannot be set up, the result is empty instead of a test failure, so callers should check
 * for that.
 */
#pragma once
// Test streams made in the test with libmp3lame from generated signals, and the libmpg123
// reference decode used as the oracle.

#include <lame/lame.h>
#include <mpg123.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace morbex::test {

enum class LameRate { kCbr, kVbr, kAbr };

struct LameSettings {
  int sampleRate = 44100;
  int channels = 2;
  MPEG_mode mode = JOINT_STEREO;
  LameRate rate = LameRate::kCbr;
  int kbps = 128;        // CBR bitrate or ABR mean
  int vbrQuality = 4;    // VBR 0 (best) .. 9
  bool identicalChannels = false;
  bool freeFormat = false;  // CBR at any kbps, written with bitrate index 0
};

// A test signal: two slow chords, noise and, every 0.25 s, a sharp click and noise burst so
// that the encoder switches to short blocks.
inline std::vector<double> makeTestSignal(int sampleRate, int channels, double seconds,
                                          bool identicalChannels = false) {
  const size_t frames = size_t(seconds * sampleRate);
  std::vector<double> pcm(frames * size_t(channels));
  // The fixed seed repeats the same signal on each run. All draws come from one sequence, so an
  // added or removed draw changes every later noise value.
  std::mt19937 random(1234);
  std::normal_distribution<double> noise(0.0, 1.0);
  const size_t clickPeriod = size_t(sampleRate / 4);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / sampleRate;
    for (int ch = 0; ch < channels; ++ch) {
      const int c = identicalChannels ? 0 : ch;
      double v = 0.25 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) +
                 0.15 * std::sin(2 * M_PI * (1375.0 + 40.0 * c) * t + 0.3) +
                 0.08 * std::sin(2 * M_PI * 0.37 * sampleRate * t * (0.2 + 0.1 * std::sin(t))) +
                 0.02 * noise(random);
      const size_t phase = i % clickPeriod;
      // The burst lasts about 5 ms: at 44100 Hz it covers the first 220 of every 11025 frames and
      // decays by a factor of e every 22.05 frames.
      if (phase < size_t(sampleRate / 200)) {
        v += 0.4 * std::exp(-double(phase) / (sampleRate / 2000.0)) * noise(random);
      }
      pcm[i * size_t(channels) + size_t(ch)] = v;
    }
    // Sharing the tone frequencies is not enough, since each channel drew its own noise; copying
    // channel 0 makes the channels exactly equal.
    if (identicalChannels) {
      for (int ch = 1; ch < channels; ++ch) pcm[i * size_t(channels) + size_t(ch)] = pcm[i * size_t(channels)];
    }
  }
  return pcm;
}

// Encodes interleaved doubles; the stream starts with LAME's information frame, filled in
// at the end as LAME writes it into files.
inline std::vector<uint8_t> encodeWithLame(const std::vector<double>& pcm, const LameSettings& s) {
  std::vector<uint8_t> out;
  lame_t lame = lame_init();
  if (!lame) return out;
  lame_set_in_samplerate(lame, s.sampleRate);
  lame_set_out_samplerate(lame, s.sampleRate);
  lame_set_num_channels(lame, s.channels);
  lame_set_mode(lame, s.channels == 1 ? MONO : s.mode);
  lame_set_bWriteVbrTag(lame, 1);
  lame_set_quality(lame, 5);
  switch (s.rate) {
    case LameRate::kCbr:
      lame_set_VBR(lame, vbr_off);
      lame_set_brate(lame, s.kbps);
      if (s.freeFormat) lame_set_free_format(lame, 1);
      break;
    case LameRate::kVbr:
      lame_set_VBR(lame, vbr_mtrh);
      lame_set_VBR_quality(lame, float(s.vbrQuality));
      break;
    case LameRate::kAbr:
      lame_set_VBR(lame, vbr_abr);
      lame_set_VBR_mean_bitrate_kbps(lame, s.kbps);
      break;
  }
  // LAME derives its working configuration here, so the settings above must come first and
  // encoding after.
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return out;
  }
  const int frames = int(pcm.size() / size_t(s.channels));
  std::vector<double> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    left[size_t(i)] = pcm[size_t(i) * size_t(s.channels)];
    right[size_t(i)] = s.channels > 1 ? pcm[size_t(i) * size_t(s.channels) + 1] : left[size_t(i)];
  }
  // LAME's worst case of 1.25 bytes per sample plus 7200, with 16384 to spare: 44100 frames give
  // 78709 bytes.
  std::vector<uint8_t> buffer(size_t(frames) * 5 / 4 + 7200 + 16384);
  const int n = lame_encode_buffer_ieee_double(lame, left.data(), right.data(), frames,
                                               buffer.data(), int(buffer.size()));
  if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  // The encoder still holds back samples; without the flush the end of the signal would be
  // missing.
  const int tail = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
  if (tail > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + tail);
  uint8_t tag[4096];
  const size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof(tag));
  // Overwrites the placeholder frame LAME put at the front, so the stream keeps its length. The
  // tag is complete only after the flush.
  if (tagSize > 0 && tagSize <= out.size()) std::copy(tag, tag + tagSize, out.begin());
  lame_close(lame);
  return out;
}

struct ReferenceDecode {
  std::vector<double> samples;  // interleaved, 1.0 full scale (from float32)
  int channels = 0;
  long rate = 0;
};

// libmpg123 with its default decoder core, float output, gapless trimming off.
inline ReferenceDecode decodeWithMpg123(const std::vector<uint8_t>& stream) {
  ReferenceDecode result;
  mpg123_init();
  int error = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (!handle) return result;
  mpg123_param(handle, MPG123_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
  // Trimming would drop encoder delay and padding, and sample positions would no longer line up
  // with an untrimmed decode.
  mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  // Clears the accepted formats so that only float output at the rates listed below remains, in
  // mono or stereo.
  mpg123_format_none(handle);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
    mpg123_format(handle, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
  }
  mpg123_open_feed(handle);
  std::vector<unsigned char> buffer(1 << 16);
  size_t done = 0;
  int r = mpg123_decode(handle, stream.data(), stream.size(), buffer.data(), buffer.size(), &done);
  for (;;) {
    // Reports the format before any samples are delivered, so done is 0 here and the insert below
    // adds nothing.
    if (r == MPG123_NEW_FORMAT) {
      int channels = 0, encoding = 0;
      mpg123_getformat(handle, &result.rate, &channels, &encoding);
      result.channels = channels;
    }
    const float* p = reinterpret_cast<const float*>(buffer.data());
    result.samples.insert(result.samples.end(), p, p + done / sizeof(float));
    // A feed has no known end, so needing more input is the normal finish. Samples returned with
    // the final status are already appended.
    if (r == MPG123_NEED_MORE || r == MPG123_ERR || r == MPG123_DONE) break;
    // The whole stream was handed over in the first call; null input just draws further output
    // from what the handle has buffered.
    r = mpg123_decode(handle, nullptr, 0, buffer.data(), buffer.size(), &done);
  }
  mpg123_delete(handle);
  return result;
}

}  // namespace morbex::test
