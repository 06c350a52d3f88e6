/*
 * Synthesizes a stereo test signal and compresses it in memory to MPEG layer III or layer II. The
 * interleaved floats from the generator go into either encoder, which takes the whole signal in
 * one call, flushes, and returns the bytes. No state outlives a call. An encoder that can't be
 * created or rejects its settings yields an empty vector, which callers can test for.
 */
#include "bench/support/bench_streams.h"

#include <lame/lame.h>
#include <twolame.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

namespace morbex::bench {

std::vector<float> makeSignal(int rate, double seconds) {
  const size_t frames = size_t(seconds * rate);
  std::vector<float> pcm(frames * 2);
  // The fixed seed makes the noise repeat from run to run. Both channels draw from this one
  // generator in turn, so adding or reordering a draw changes all samples after it.
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0.0, 1.0);
  const size_t clickPeriod = size_t(rate / 4);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    for (int ch = 0; ch < 2; ++ch) {
      double v = 0.22 * std::sin(2 * M_PI * (220.0 + 110.0 * ch) * t) +
                 0.12 * std::sin(2 * M_PI * (1375.0 + 40.0 * ch) * t + 0.3) +
                 0.08 * std::sin(2 * M_PI * 0.3 * rate * t * (0.2 + 0.1 * std::sin(t))) +
                 0.03 * noise(random);
      const size_t phase = i % clickPeriod;
      // The burst lasts 5 ms and fades with a 0.5 ms time constant: at 44100 Hz it covers 220 of
      // every 11025 frames, and has decayed to about e^-10 where it is cut off.
      if (phase < size_t(rate / 200)) v += 0.3 * std::exp(-double(phase) / (rate / 2000.0)) * noise(random);
      pcm[2 * i + size_t(ch)] = float(std::clamp(v, -1.0, 1.0));
    }
  }
  return pcm;
}

std::vector<uint8_t> encodeLayer3(const std::vector<float>& pcm, int rate, int kbps, int vbrQuality,
                                  bool fillInfoFrame) {
  std::vector<uint8_t> out;
  lame_t lame = lame_init();
  if (!lame) return out;
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_num_channels(lame, 2);
  lame_set_mode(lame, JOINT_STEREO);
  if (kbps > 0) {
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, kbps);
  } else {
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, float(vbrQuality));
  }
  lame_set_quality(lame, 5);
  if (fillInfoFrame) lame_set_bWriteVbrTag(lame, 1);
  if (lame_init_params(lame) >= 0) {
    const int frames = int(pcm.size() / 2);
    std::vector<uint8_t> buffer(size_t(frames) * 5 / 4 + 7200);
    int n = lame_encode_buffer_interleaved_ieee_float(lame, pcm.data(), frames, buffer.data(),
                                                      int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    // The flush can reuse the buffer from its start because the earlier bytes are already copied
    // to out.
    n = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (fillInfoFrame) {
      // The tag frame comes last from the library; it belongs in front.
      std::vector<uint8_t> tag(4096);
      // The tag holds totals known only after the flush. It overwrites the placeholder frame of
      // the same size, so no later frame moves.
      const size_t tagBytes = lame_get_lametag_frame(lame, tag.data(), tag.size());
      if (tagBytes > 0 && tagBytes <= tag.size() && tagBytes <= out.size()) {
        std::memcpy(out.data(), tag.data(), tagBytes);
      }
    }
  }
  lame_close(lame);
  return out;
}

std::vector<uint8_t> encodeLayer2(const std::vector<float>& pcm, int rate, int kbps) {
  std::vector<uint8_t> out;
  twolame_options* opts = twolame_init();
  if (!opts) return out;
  twolame_set_num_channels(opts, 2);
  twolame_set_in_samplerate(opts, rate);
  twolame_set_out_samplerate(opts, rate);
  twolame_set_bitrate(opts, kbps);
  twolame_set_mode(opts, TWOLAME_STEREO);
  twolame_set_verbosity(opts, 0);
  if (twolame_init_params(opts) == 0) {
    const int frames = int(pcm.size() / 2);
    // One byte per frame is ample here: 192 kbit/s at 48000 Hz produces half a byte per frame.
    std::vector<uint8_t> buffer(size_t(frames) + 65536);
    int n = twolame_encode_buffer_float32_interleaved(opts, pcm.data(), frames, buffer.data(),
                                                      int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    n = twolame_encode_flush(opts, buffer.data(), int(buffer.size()));
    if (n > 0) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  twolame_close(&opts);
  return out;
}

}  // namespace morbex::bench
