// The quality of the host's resampler (runtime/soxr_resampler.h, as the module drives it) beside
// ffmpeg's default resampler (`ffmpeg -ar RATE`) and ffmpeg with libsoxr at 20 bits, measured
// with a stepped sine sweep.
//
//   resample_quality_bench [--in 44100] [--out 48000] [--folder DIR] [--mode M]
//
// The sweep: tones of amplitude 0.5 from 50 Hz to just below the input's Nyquist frequency, a
// sixth of an octave apart up to 16 kHz and every 250 Hz above, each 1.5 s long and resampled
// as one stream (ours through prepare/out in blocks of 4096 output frames, ffmpeg from a
// 32-bit float WAV file to one). For each tone a 65536-point spectrum of the middle of its
// output, under a Kaiser window (beta 20: side lobes below -180 dB), gives:
//   response   the tone's level in the output against its level in the input, in dB;
//   spurious   the strongest component anywhere else in the output band, against the tone,
//              in dB: aliases and images of the tone, and the filter's noise.
// Printed per resampler: the passband ripple (largest minus smallest response over the tones
// up to 20 kHz), the response at 20 kHz, the strongest spurious component over the tones up to
// 20 kHz and over those above, each tone's figures with --tones, and at how many tones ours is
// below ffmpeg's default (a lower level or a stronger other component). --mode M sets the host's
// quality mode as the module would (Resampler::configure; -1 the default).

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/soxr_resampler.h"

#ifndef RESAMPLE_BENCH_FOLDER
#define RESAMPLE_BENCH_FOLDER "."
#endif

namespace {

constexpr double kAmplitude = 0.5;
constexpr double kToneSeconds = 1.5;
constexpr size_t kFftSize = 65536;
constexpr double kKaiserBeta = 20.0;
constexpr int kToneBins = 12;  // the tone's own bins either side of its peak (the main lobe)

struct Options {
  double inRate = 44100.0;
  double outRate = 48000.0;
  std::string folder = RESAMPLE_BENCH_FOLDER;
  int mode = -1;
  bool tones = false;
};

std::vector<double> sweepFrequencies(double inRate) {
  std::vector<double> f;
  for (double x = 50.0; x < 16000.0; x *= std::pow(2.0, 1.0 / 6.0)) f.push_back(x);
  for (double x = 16000.0; x < inRate / 2 - 100.0; x += 250.0) f.push_back(x);
  return f;
}

// One tone, mono, at the input rate.
std::vector<double> tone(double frequency, double rate) {
  std::vector<double> s(static_cast<size_t>(kToneSeconds * rate));
  for (size_t i = 0; i < s.size(); ++i) {
    s[i] = kAmplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate);
  }
  return s;
}

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * M_PI / static_cast<double>(len);
    const std::complex<double> step(std::cos(angle), std::sin(angle));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
}

double besselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < 1e-20 * sum) break;
  }
  return sum;
}

struct ToneFigures {
  double frequency;
  double responseDb;
  double spuriousDb;
};

// The figures of one tone from its resampled output at outRate.
ToneFigures analyse(double frequency, const std::vector<double>& output, double outRate) {
  static std::vector<double> window;
  if (window.empty()) {
    window.resize(kFftSize);
    const double norm = besselI0(kKaiserBeta);
    for (size_t i = 0; i < kFftSize; ++i) {
      const double x = 2.0 * static_cast<double>(i) / (kFftSize - 1) - 1.0;
      window[i] = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm;
    }
  }
  ToneFigures figures{frequency, -400.0, -400.0};
  if (output.size() < kFftSize) return figures;
  const size_t start = (output.size() - kFftSize) / 2;
  std::vector<std::complex<double>> spectrum(kFftSize);
  double windowSum = 0.0, windowSquares = 0.0;
  for (size_t i = 0; i < kFftSize; ++i) {
    spectrum[i] = output[start + i] * window[i];
    windowSum += window[i];
    windowSquares += window[i] * window[i];
  }
  fft(spectrum);
  std::vector<double> power(kFftSize / 2 + 1);
  for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);
  const double binHz = outRate / kFftSize;
  const long peak = std::lround(frequency / binHz);
  double tonePower = 0.0;
  for (long k = std::max(0L, peak - kToneBins);
       k <= std::min<long>(static_cast<long>(power.size()) - 1, peak + kToneBins); ++k) {
    tonePower += power[static_cast<size_t>(k)];
  }
  // Energy in the main lobe: sum |X|^2 = N sum w^2 A^2 / 4 for a sine of amplitude A.
  const double amplitude = std::sqrt(tonePower * 4.0 / (kFftSize * windowSquares));
  figures.responseDb = 20.0 * std::log10(std::max(amplitude, 1e-30) / kAmplitude);
  // Each other component against the tone, both as the peak of a windowed sine: a component of
  // amplitude a has |X| = a sum(w) / 2 at its peak.
  double strongest = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    if (std::labs(static_cast<long>(k) - peak) <= kToneBins) continue;
    strongest = std::max(strongest, power[k]);
  }
  const double spur = 2.0 * std::sqrt(strongest) / windowSum;
  figures.spuriousDb = 20.0 * std::log10(std::max(spur, 1e-30) / std::max(amplitude, 1e-30));
  (void)windowSquares;
  return figures;
}

// The host's resampler as the module drives it: prepare, fill, out, block after block, and the
// stream's end marked by fewer frames than prepared.
std::vector<double> resampleOurs(const std::vector<double>& in, const Options& options) {
  morbex::host::SoxrResampler resampler;
  resampler.configure(4096, options.mode, 0, 0);
  resampler.setRates(options.inRate, options.outRate);
  const size_t wanted =
      static_cast<size_t>(std::llround(in.size() * options.outRate / options.inRate));
  std::vector<double> out;
  size_t fed = 0;
  while (out.size() < wanted) {
    const int frames = static_cast<int>(std::min<size_t>(4096, wanted - out.size()));
    double* input = nullptr;
    const int needed = resampler.prepare(frames, 1, &input);
    const int given =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(needed), in.size() - fed));
    if (input != nullptr && given > 0) std::memcpy(input, in.data() + fed, given * sizeof(double));
    fed += static_cast<size_t>(given);
    std::vector<double> block(static_cast<size_t>(frames));
    const int made = resampler.out(block.data(), given, frames, 1);
    if (made <= 0) break;
    out.insert(out.end(), block.begin(), block.begin() + made);
  }
  return out;
}

bool writeFloatWav(const std::string& path, const std::vector<double>& samples, double rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  sf_write_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return true;
}

std::vector<double> readWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<double> samples(static_cast<size_t>(info.frames) *
                              static_cast<size_t>(info.channels));
  sf_read_double(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

// ffmpeg on the tone, float in and float out (its resampler then works in floats, as it does
// between the MP3 decoder's float output and any output format).
std::vector<double> resampleFfmpeg(const std::vector<double>& in, const Options& options,
                                   const std::string& filter) {
  const std::string inPath = options.folder + "/resample_bench_in.wav";
  const std::string outPath = options.folder + "/resample_bench_out.wav";
  if (!writeFloatWav(inPath, in, options.inRate)) return {};
  const std::string rate = std::to_string(static_cast<int>(options.outRate));
  std::string command = "ffmpeg -v error -y -i '" + inPath + "' ";
  command += filter.empty() ? "-ar " + rate : "-af aresample=" + rate + ":" + filter;
  command += " -c:a pcm_f32le '" + outPath + "'";
  if (std::system(command.c_str()) != 0) return {};
  return readWav(outPath);
}

struct Summary {
  double rippleDb;
  double at20k;
  double spurInBand;
  double spurAbove;
};

Summary summarise(const std::vector<ToneFigures>& figures) {
  double low = 1e9, high = -1e9, at20k = -400.0, spurIn = -400.0, spurAbove = -400.0;
  double nearest20k = 1e9;
  for (const ToneFigures& f : figures) {
    if (f.frequency <= 20000.0) {
      low = std::min(low, f.responseDb);
      high = std::max(high, f.responseDb);
      spurIn = std::max(spurIn, f.spuriousDb);
    } else {
      spurAbove = std::max(spurAbove, f.spuriousDb);
    }
    if (std::fabs(f.frequency - 20000.0) < nearest20k) {
      nearest20k = std::fabs(f.frequency - 20000.0);
      at20k = f.responseDb;
    }
  }
  return {high - low, at20k, spurIn, spurAbove};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--in" && more) {
      options.inRate = std::atof(argv[++i]);
    } else if (a == "--out" && more) {
      options.outRate = std::atof(argv[++i]);
    } else if (a == "--folder" && more) {
      options.folder = argv[++i];
    } else if (a == "--mode" && more) {
      options.mode = std::atoi(argv[++i]);
    } else if (a == "--tones") {
      options.tones = true;
    } else {
      std::fprintf(stderr,
                   "usage: resample_quality_bench [--in HZ] [--out HZ] [--mode M] "
                   "[--folder DIR] [--tones]\n");
      return 2;
    }
  }
  struct Candidate {
    const char* name;
    std::string ffmpegFilter;  // empty for ours; "-" for ffmpeg's default
  };
  const Candidate candidates[] = {
      {"morbex-host", ""},
      {"ffmpeg -ar (swr default)", "-"},
      {"ffmpeg soxr precision 20", "resampler=soxr:precision=20"},
  };
  const std::vector<double> frequencies = sweepFrequencies(options.inRate);
  std::printf("%.0f Hz to %.0f Hz, %zu tones from %.0f to %.0f Hz\n", options.inRate,
              options.outRate, frequencies.size(), frequencies.front(), frequencies.back());
  std::printf("%-26s %12s %12s %16s %16s\n", "resampler", "ripple dB", "at 20 kHz", "spur <=20k dB",
              "spur >20k dB");
  std::vector<std::vector<ToneFigures>> all;
  for (const Candidate& c : candidates) {
    std::vector<ToneFigures> figures;
    bool failed = false;
    for (double f : frequencies) {
      const std::vector<double> in = tone(f, options.inRate);
      const std::vector<double> out =
          c.ffmpegFilter.empty()
              ? resampleOurs(in, options)
              : resampleFfmpeg(in, options, c.ffmpegFilter == "-" ? "" : c.ffmpegFilter);
      if (out.size() < kFftSize) {
        failed = true;
        break;
      }
      figures.push_back(analyse(f, out, options.outRate));
    }
    if (failed) {
      std::printf("%-26s failed (is ffmpeg installed?)\n", c.name);
      continue;
    }
    all.push_back(figures);
    const Summary s = summarise(figures);
    std::printf("%-26s %12.4f %12.4f %16.1f %16.1f\n", c.name, s.rippleDb, s.at20k, s.spurInBand,
                s.spurAbove);
    if (options.tones) {
      for (const ToneFigures& f : figures) {
        std::printf("    %8.1f Hz  response %9.4f dB  spurious %7.1f dB\n", f.frequency,
                    f.responseDb, f.spuriousDb);
      }
    }
  }
  // Ours against ffmpeg's default tone by tone: a lower level or a stronger other component.
  if (all.size() >= 2 && all[0].size() == all[1].size()) {
    int worse = 0;
    for (size_t i = 0; i < all[0].size(); ++i) {
      if (all[0][i].responseDb < all[1][i].responseDb - 0.0005 ||
          all[0][i].spuriousDb > all[1][i].spuriousDb) {
        ++worse;
      }
    }
    std::printf("ours below ffmpeg -ar at %d of %zu tones (level or strongest other component)\n",
                worse, all[0].size());
  }
  ::unlink((options.folder + "/resample_bench_in.wav").c_str());
  ::unlink((options.folder + "/resample_bench_out.wav").c_str());
  return 0;
}
