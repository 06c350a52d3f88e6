#pragma once
// Test files made at test time: generated signals written as WAV and encoded with the Debian
// encoders (lame, twolame) into a per-process temporary folder.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace morbex::test {

inline std::filesystem::path& fixtureDirStorage() {
  static std::filesystem::path dir;
  return dir;
}

// Removed when the test program ends.
inline std::filesystem::path fixtureDir() {
  static std::filesystem::path dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("morbex_source_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    fixtureDirStorage() = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(fixtureDirStorage(), ignored);
    });
    return d;
  }();
  return dir;
}

// A deterministic test signal: a few sines per channel with a slow sweep and some noise, so
// that every part of the spectrum and every frame differs.
inline std::vector<int16_t> makeSignal(int frames, int rate, int channels, uint32_t seed = 1) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels);
  uint32_t state = seed * 2654435761u + 12345u;
  for (int i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      state = state * 1664525u + 1013904223u;
      double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.02;
      double f = 220.0 * (c + 1) + 300.0 * t;
      double v =
          0.3 * std::sin(2 * M_PI * f * t) + 0.15 * std::sin(2 * M_PI * 3100.0 * t + c) + noise;
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(v * 32767.0));
    }
  }
  return samples;
}

inline void writeWav(const std::filesystem::path& path, const std::vector<int16_t>& samples,
                     int rate, int channels) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  out.write("RIFF", 4);
  u32(36 + dataBytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(static_cast<uint16_t>(channels));
  u32(static_cast<uint32_t>(rate));
  u32(static_cast<uint32_t>(rate * channels * 2));
  u16(static_cast<uint16_t>(channels * 2));
  u16(16);
  out.write("data", 4);
  u32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

struct EncodedFile {
  std::string path;  // empty when the encoder failed
  int signalFrames = 0;
  int rate = 0;
  int channels = 0;
};

// Encodes frames of the test signal; tool is "lame" or "twolame", args its options.
inline EncodedFile encodeSignal(const std::string& name, const std::string& tool,
                                const std::string& args, int frames, int rate, int channels,
                                uint32_t seed = 1) {
  EncodedFile file{"", frames, rate, channels};
  auto wav = fixtureDir() / (name + ".wav");
  auto mp3 = fixtureDir() / name;
  if (std::filesystem::exists(mp3)) {
    file.path = mp3.string();
    return file;
  }
  writeWav(wav, makeSignal(frames, rate, channels, seed), rate, channels);
  std::string command =
      tool + " " + args + " '" + wav.string() + "' '" + mp3.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == 0 && std::filesystem::exists(mp3)) file.path = mp3.string();
  std::filesystem::remove(wav);
  return file;
}

// Tone bursts with silence between: bursts of burstFrames (a 1 kHz sine on the first channel,
// 1.5 kHz at 0.7 of its level on the others) every 2 * burstFrames, burst k at the level
// burstLevel(k), starting with a burst.
inline double burstLevel(int64_t burst) { return 0.2 + 0.2 * static_cast<double>(burst % 4); }
inline std::vector<int16_t> makeToneBursts(int frames, int rate, int channels, int burstFrames) {
  std::vector<int16_t> samples(static_cast<size_t>(frames) * channels, 0);
  for (int i = 0; i < frames; ++i) {
    const int64_t burst = i / (2 * burstFrames);
    if (i % (2 * burstFrames) >= burstFrames) continue;
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double v = c == 0 ? burstLevel(burst) * std::sin(2 * M_PI * 1000.0 * t)
                              : 0.7 * burstLevel(burst) * std::sin(2 * M_PI * 1500.0 * t);
      samples[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(std::lround(v * 32767.0));
    }
  }
  return samples;
}

// Encodes the given samples with lame and args; an empty path when that fails.
inline EncodedFile encodeSamples(const std::string& name, const std::string& args,
                                 const std::vector<int16_t>& samples, int rate, int channels) {
  EncodedFile file{"", static_cast<int>(samples.size() / static_cast<size_t>(channels)), rate,
                   channels};
  auto wav = fixtureDir() / (name + ".wav");
  auto mp3 = fixtureDir() / name;
  if (!std::filesystem::exists(mp3)) {
    writeWav(wav, samples, rate, channels);
    std::string command =
        "lame " + args + " '" + wav.string() + "' '" + mp3.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return file;
    std::filesystem::remove(wav);
  }
  if (std::filesystem::exists(mp3)) file.path = mp3.string();
  return file;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace morbex::test
