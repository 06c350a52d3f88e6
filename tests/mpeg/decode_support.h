#pragma once
// Helpers shared by the decoder tests: whole-stream decoding through MpegDecoder, file
// loading and the 16-bit comparison figures.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mpeg/mpeg_decoder.h"

namespace morbex::test {

inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DecodedStream {
  std::vector<double> samples;  // interleaved
  int channels = 0;
  int sampleRate = 0;
  bool failed = false;   // a step returned -1
  bool stalled = false;  // a step made no progress with a whole frame's bytes waiting
};

// Feeds the stream in chunks of `chunk` bytes, a chunk more whenever a step made no progress,
// and steps until the input is used up. A step that makes no progress although 4096 bytes
// (more than the longest frame) are waiting marks the decoder as stalled and ends the decode.
inline DecodedStream decodeWithMpegDecoder(const uint8_t* data, size_t size, size_t chunk = 4096) {
  constexpr size_t kEnoughForAnyFrame = 4096;
  DecodedStream result;
  MpegDecoder decoder;
  size_t fed = 0;
  auto feed = [&]() {
    const size_t n = std::min(chunk, size - fed);
    decoder.inputQueue().append(data + fed, n);
    fed += n;
  };
  auto drain = [&]() {
    ByteQueue& out = decoder.outputQueue();
    const size_t values = out.available() / sizeof(double);
    if (values) {
      const double* p = reinterpret_cast<const double*>(out.readPointer());
      result.samples.insert(result.samples.end(), p, p + values);
      out.consume(values * sizeof(double));
    }
  };
  for (;;) {
    while (fed < size && decoder.inputQueue().available() < 2 * chunk) feed();
    const size_t before = decoder.inputQueue().available();
    const size_t outBefore = decoder.outputQueue().available();
    const int frameBefore = decoder.header().frameBodySize;
    if (decoder.decodeStep() < 0) {
      result.failed = true;
      break;
    }
    if (decoder.isSynchronised() || decoder.header().frameBodySize) {
      result.channels = decoder.header().channels;
      result.sampleRate = decoder.header().sampleRate();
    }
    drain();
    const bool progress = decoder.inputQueue().available() != before ||
                          decoder.outputQueue().available() != outBefore ||
                          decoder.header().frameBodySize != frameBefore;
    if (progress) continue;
    // More only while the decoder asks for it (the measure of a free-format stream).
    if (decoder.inputQueue().available() >= std::max(kEnoughForAnyFrame, decoder.inputWanted())) {
      result.stalled = true;
      break;
    }
    if (fed >= size) break;
    feed();
  }
  drain();
  return result;
}

inline DecodedStream decodeWithMpegDecoder(const std::vector<uint8_t>& bytes, size_t chunk = 4096) {
  return decodeWithMpegDecoder(bytes.data(), bytes.size(), chunk);
}

inline int16_t roundTo16(double v) {
  double s = std::nearbyint(v * 32768.0);
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  return int16_t(s);
}

struct Difference {
  double rms = 0.0;
  double peak = 0.0;
  size_t count = 0;
};

}  // namespace morbex::test
