// Decoding speed of our decoder beside libmpg123 (its default core) and libavcodec's
// mp3float / mp2float, on the same in-memory streams, in one process, single-threaded.
//
//   decode_bench [--seconds S] [--rounds N] [--ours-only] [--file NAME]... [--simd LEVELS]
//                [--matched-peers] [--hash]
//
// The streams are made here from a generated signal (S seconds, default 30), the four kinds
// a user meets most: MPEG-1 layer III 44.1 kHz 128 kbit/s joint stereo and VBR V0 (the
// highest quality, so the most Huffman data and the widest spectra) and MPEG-2 layer III
// 22.05 kHz 64 kbit/s with libmp3lame, MPEG-1 layer II 48 kHz 192 kbit/s stereo with
// libtwolame. Each decoder runs N rounds (default 5) over each stream, feeding it 4096-byte
// chunks as the source does; the decoders take turns round by round and the best round of
// thread CPU time counts. Printed per decoder: the x-realtime figure (seconds of audio per
// second of decoding) and the speed ratio peer time / our time; per stream, that ratio for
// the fastest peer. Target: at least 1.0 against the fastest peer on every stream (1.5 the
// stretch). --ours-only runs our decoder alone (for profiling); --file adds a stream of
// one's own (read into memory whole; its first header gives the rate); --simd runs our
// transforms at the listed levels instead of the processor's best (comma-separated: scalar,
// sse2, avx2, avx512, or all for every level the processor has), each a decoder of its own
// in the same rounds, with its own figure against the fastest peer. --matched-peers adds,
// for each listed level below AVX-512, the peers held to what a processor of that level
// offers (libmpg123's SSE core "x86-64" for SSE2 and its AVX core for AVX2; libavcodec's
// CPU flags masked to SSE2, or to AVX2 and FMA3), and a second figure per level against
// the fastest of those. --hash times nothing: it prints, per stream (the input's hash too),
// a hash of every output value of our decoder at each level the processor has, scalar
// included, and whether the levels agree; two builds that print the same lines gave the
// same bits.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}
#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_streams.h"
#include "mpeg/mpeg_decoder.h"
#include "mpeg/simd_level.h"

namespace {

using morbex::bench::encodeLayer2;
using morbex::bench::encodeLayer3;
using morbex::bench::makeSignal;

// Thread CPU time: on a shared machine it is far steadier than wall time.
double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

constexpr size_t kChunk = 4096;

// What one decode of a stream gave: the interleaved value count and a checksum that keeps
// the work from being optimised away (and shows the decoders agree roughly).
struct Result {
  size_t values = 0;
  double energy = 0.0;
};

// 64-bit FNV-1a over bytes, continued from `hash`.
uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// With `hash`, every output value is hashed into it, in order.
Result decodeOurs(const std::vector<uint8_t>& stream, morbex::SimdLevel level,
                  uint64_t* hash = nullptr) {
  morbex::setSimdLevel(level);
  static morbex::MpegDecoder decoder;
  decoder.reset(true);
  Result r;
  size_t fed = 0;
  for (;;) {
    if (decoder.inputQueue().available() < kChunk && fed < stream.size()) {
      const size_t n = std::min(kChunk, stream.size() - fed);
      decoder.inputQueue().append(stream.data() + fed, n);
      fed += n;
    }
    const size_t before = decoder.inputQueue().available();
    const int pending = decoder.header().frameBodySize;
    if (decoder.decodeStep() < 0) break;
    morbex::ByteQueue& out = decoder.outputQueue();
    const size_t values = out.available() / sizeof(double);
    if (values) {
      const double* p = reinterpret_cast<const double*>(out.readPointer());
      for (size_t i = 0; i < values; i += 97) r.energy += p[i] * p[i];
      if (hash) *hash = fnv1a(p, values * sizeof(double), *hash);
      r.values += values;
      out.consume(values * sizeof(double));
    } else if (fed >= stream.size() && before == decoder.inputQueue().available() &&
               pending == decoder.header().frameBodySize) {
      break;
    }
  }
  return r;
}

// libavcodec's CPU flags for a processor of `level` (-1: what this one has).
int avcodecFlags(int level) {
  const int sse2 = AV_CPU_FLAG_MMX | AV_CPU_FLAG_MMXEXT | AV_CPU_FLAG_CMOV | AV_CPU_FLAG_SSE |
                   AV_CPU_FLAG_SSE2;
  const int avx2 = sse2 | AV_CPU_FLAG_SSE3 | AV_CPU_FLAG_SSSE3 | AV_CPU_FLAG_SSE4 |
                   AV_CPU_FLAG_SSE42 | AV_CPU_FLAG_AVX | AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_FMA3;
  if (level == int(morbex::SimdLevel::kSse2)) return sse2;
  if (level == int(morbex::SimdLevel::kAvx2)) return avx2;
  return -1;
}

// libmpg123's decoder core for a processor of `level` (nullptr: its default).
const char* mpg123Core(int level) {
  if (level == int(morbex::SimdLevel::kSse2)) return "x86-64";
  if (level == int(morbex::SimdLevel::kAvx2)) return "AVX";
  return nullptr;
}

Result decodeMpg123(const std::vector<uint8_t>& stream, int encoding, int level = -1) {
  Result r;
  mpg123_handle* mh = mpg123_new(mpg123Core(level), nullptr);
  if (!mh) return r;
  mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET | (encoding == MPG123_ENC_FLOAT_32 ? MPG123_FORCE_FLOAT : 0), 0.0);
  mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_format_none(mh);
  for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, encoding);
  mpg123_open_feed(mh);
  std::vector<unsigned char> buffer(1 << 16);
  size_t fed = 0;
  for (;;) {
    size_t done = 0;
    const int rc = mpg123_read(mh, buffer.data(), buffer.size(), &done);
    if (done) {
      if (encoding == MPG123_ENC_FLOAT_32) {
        const float* p = reinterpret_cast<const float*>(buffer.data());
        for (size_t i = 0; i < done / 4; i += 97) r.energy += double(p[i]) * p[i];
        r.values += done / 4;
      } else {
        const int16_t* p = reinterpret_cast<const int16_t*>(buffer.data());
        for (size_t i = 0; i < done / 2; i += 97) r.energy += double(p[i]) * p[i] / (32768.0 * 32768.0);
        r.values += done / 2;
      }
    }
    if (rc == MPG123_NEED_MORE) {
      if (fed >= stream.size()) break;
      const size_t n = std::min(kChunk, stream.size() - fed);
      mpg123_feed(mh, stream.data() + fed, n);
      fed += n;
    } else if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
      break;
    }
  }
  mpg123_delete(mh);
  return r;
}

Result decodeAvcodec(const std::vector<uint8_t>& stream, const char* decoderName, int level = -1) {
  // The decoder picks its routines when it opens, from the flags in force then.
  av_force_cpu_flags(avcodecFlags(level));
  Result r;
  const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
  if (!codec) return r;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  context->thread_count = 1;
  if (avcodec_open2(context, codec, nullptr) == 0 && parser && packet && frame) {
    std::vector<uint8_t> chunk(kChunk + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    auto drain = [&]() {
      while (avcodec_receive_frame(context, frame) == 0) {
        const int channels = frame->ch_layout.nb_channels;
        // mp3float and mp2float give planar floats.
        for (int ch = 0; ch < channels; ++ch) {
          const float* p = reinterpret_cast<const float*>(frame->extended_data[ch]);
          for (int i = 0; i < frame->nb_samples; i += 97) r.energy += double(p[i]) * p[i];
        }
        r.values += size_t(frame->nb_samples) * size_t(channels);
      }
    };
    for (size_t fed = 0; fed <= stream.size();) {
      const size_t n = std::min(kChunk, stream.size() - fed);
      std::memcpy(chunk.data(), stream.data() + fed, n);
      const uint8_t* data = chunk.data();
      size_t left = n;
      // An empty chunk at the end flushes the parser.
      do {
        const int used = av_parser_parse2(parser, context, &packet->data, &packet->size, data,
                                          int(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used < 0) break;
        data += used;
        left -= size_t(used);
        if (packet->size > 0 && avcodec_send_packet(context, packet) == 0) drain();
      } while (left > 0);
      if (n == 0) break;
      fed += n;
    }
    avcodec_send_packet(context, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (parser) av_parser_close(parser);
  avcodec_free_context(&context);
  return r;
}

struct Timing {
  double seconds = 1e30;
  Result result;
};

bool gOursOnly = false;
bool gMatchedPeers = false;
bool gHash = false;

// --hash: the output's hash at every level the processor has.
void hashStream(const char* title, const std::vector<uint8_t>& stream) {
  std::printf("%s: input %016llx\n", title, (unsigned long long)fnv1a(stream.data(), stream.size()));
  uint64_t first = 0;
  bool agree = true;
  for (int level = 0; level <= int(morbex::supportedSimdLevel()); ++level) {
    uint64_t hash = 1469598103934665603ull;
    const Result r = decodeOurs(stream, morbex::SimdLevel(level), &hash);
    if (level == 0) first = hash;
    agree = agree && hash == first;
    std::printf("  %-7s %016llx  %zu values\n", morbex::simdLevelName(morbex::SimdLevel(level)),
                (unsigned long long)hash, r.values);
  }
  std::printf("  levels %s\n", agree ? "agree" : "DIFFER");
}
std::vector<morbex::SimdLevel> gLevels;

// The decoders take turns round by round, so that a change in the machine's load touches
// them alike; each keeps its best round.
void runStream(const char* title, const std::vector<uint8_t>& stream, int rate, int channels,
               int rounds, const char* avcodecName) {
  if (gHash) return hashStream(title, stream);
  struct Candidate {
    std::string name;
    std::function<Result()> run;
    Timing timing;
    int level = -1;  // matched peers: the level they are held to
  };
  std::vector<Candidate> candidates;
  for (morbex::SimdLevel level : gLevels) {
    candidates.push_back({std::string("morbex ") + morbex::simdLevelName(level) + " (double out)",
                          [&stream, level] { return decodeOurs(stream, level); }, {}});
  }
  const size_t ours = gLevels.size();
  if (!gOursOnly) {
    candidates.push_back({"libmpg123 (float out)", [&] { return decodeMpg123(stream, MPG123_ENC_FLOAT_32); }, {}});
    candidates.push_back({"libmpg123 (16-bit out)", [&] { return decodeMpg123(stream, MPG123_ENC_SIGNED_16); }, {}});
    candidates.push_back({std::string("libavcodec ") + avcodecName, [&] { return decodeAvcodec(stream, avcodecName); }, {}});
    for (morbex::SimdLevel ourLevel : gLevels) {
      const int level = int(ourLevel);
      if (!gMatchedPeers || !mpg123Core(level)) continue;
      const std::string at = std::string(" at ") + morbex::simdLevelName(ourLevel);
      candidates.push_back({"libmpg123 (float)" + at, [&stream, level] { return decodeMpg123(stream, MPG123_ENC_FLOAT_32, level); }, {}, level});
      candidates.push_back({"libmpg123 (16-bit)" + at, [&stream, level] { return decodeMpg123(stream, MPG123_ENC_SIGNED_16, level); }, {}, level});
      candidates.push_back({std::string("libavcodec ") + avcodecName + at, [&stream, avcodecName, level] { return decodeAvcodec(stream, avcodecName, level); }, {}, level});
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Candidate& c : candidates) {
      const double start = cpuSeconds();
      const Result r = c.run();
      const double seconds = cpuSeconds() - start;
      c.timing.seconds = std::min(c.timing.seconds, seconds);
      c.timing.result = r;
    }
  }
  const Timing& first = candidates[0].timing;
  const double audioSeconds = double(first.result.values) / channels / rate;
  std::printf("\n%s: %zu bytes, %.1f s of audio, best of %d rounds\n", title, stream.size(),
              audioSeconds, rounds);
  std::printf("  %-30s %10s %12s %10s %12s\n", "decoder", "ms", "x-realtime", "ours/peer", "values");
  for (const Candidate& c : candidates) {
    const Timing& t = c.timing;
    std::printf("  %-30s %10.1f %12.1f %10.2f %12zu  (energy %.6f)\n", c.name.c_str(),
                t.seconds * 1e3, audioSeconds / t.seconds, t.seconds / first.seconds,
                t.result.values, t.result.energy);
  }
  // The fastest peer among those held to `level` (-1: the unrestricted ones).
  auto fastest = [&](int level) -> const Candidate* {
    const Candidate* best = nullptr;
    for (size_t i = ours; i < candidates.size(); ++i) {
      if (candidates[i].level != level) continue;
      if (!best || candidates[i].timing.seconds < best->timing.seconds) best = &candidates[i];
    }
    return best;
  };
  if (const Candidate* best = fastest(-1)) {
    for (size_t i = 0; i < ours; ++i) {
      std::printf("  %s against the fastest peer (%s): %.2f\n", morbex::simdLevelName(gLevels[i]),
                  best->name.c_str(), best->timing.seconds / candidates[i].timing.seconds);
      if (const Candidate* matched = fastest(int(gLevels[i]))) {
        std::printf("  %s against the fastest peer at its level (%s): %.2f\n",
                    morbex::simdLevelName(gLevels[i]), matched->name.c_str(),
                    matched->timing.seconds / candidates[i].timing.seconds);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30.0;
  int rounds = 5;
  std::vector<const char*> extraFiles;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ours-only") == 0) gOursOnly = true;
    else if (std::strcmp(argv[i], "--matched-peers") == 0) gMatchedPeers = true;
    else if (std::strcmp(argv[i], "--hash") == 0) gHash = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--file") == 0) extraFiles.push_back(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--simd") == 0) {
      const std::string list = argv[++i];
      const char* const names[] = {"scalar", "sse2", "avx2", "avx512"};
      const int supported = int(morbex::supportedSimdLevel());
      for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        if (name == "all") {
          for (int level = supported; level >= int(morbex::SimdLevel::kSse2); --level)
            gLevels.push_back(morbex::SimdLevel(level));
          continue;
        }
        int level = 0;
        while (level < 4 && name != names[level]) ++level;
        if (level == 4) {
          std::fprintf(stderr, "decode_bench: unknown SIMD level %s\n", name.c_str());
          return 2;
        }
        if (level > supported) {
          std::fprintf(stderr, "decode_bench: this processor lacks %s\n", name.c_str());
          return 2;
        }
        gLevels.push_back(morbex::SimdLevel(level));
      }
    }
  }
  if (gLevels.empty()) gLevels.push_back(morbex::supportedSimdLevel());
  mpg123_init();
  {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    std::printf("libmpg123 default core: %s; libavcodec %s; this processor's widest level: %s\n",
                mh ? mpg123_current_decoder(mh) : "?", av_version_info(),
                morbex::simdLevelName(morbex::supportedSimdLevel()));
    if (mh) mpg123_delete(mh);
  }
  std::printf("ours/peer = peer time / our time (above 1: we are faster); target >= 1.0 against the fastest peer\n");

  const std::vector<float> signal44 = makeSignal(44100, seconds);
  const std::vector<uint8_t> layer3 = encodeLayer3(signal44, 44100, 128);
  const std::vector<uint8_t> layer3v0 = encodeLayer3(signal44, 44100, 0, 0);
  const std::vector<uint8_t> mpeg2 = encodeLayer3(makeSignal(22050, seconds), 22050, 64);
  const std::vector<uint8_t> layer2 = encodeLayer2(makeSignal(48000, seconds), 48000, 192);
  if (layer3.empty() || layer3v0.empty() || mpeg2.empty() || layer2.empty()) {
    std::fprintf(stderr, "decode_bench: encoding the test streams failed\n");
    return 1;
  }
  runStream("MPEG-1 layer III, 44.1 kHz 128 kbit/s joint stereo (libmp3lame)", layer3, 44100, 2,
            rounds, "mp3float");
  runStream("MPEG-1 layer III, 44.1 kHz VBR V0 joint stereo (libmp3lame)", layer3v0, 44100, 2,
            rounds, "mp3float");
  runStream("MPEG-2 layer III, 22.05 kHz 64 kbit/s joint stereo (libmp3lame)", mpeg2, 22050, 2,
            rounds, "mp3float");
  runStream("MPEG-1 layer II, 48 kHz 192 kbit/s stereo (libtwolame)", layer2, 48000, 2, rounds,
            "mp2float");
  for (const char* extraFile : extraFiles) {
    std::vector<uint8_t> stream;
    if (FILE* f = std::fopen(extraFile, "rb")) {
      uint8_t buffer[65536];
      for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;) stream.insert(stream.end(), buffer, buffer + n);
      std::fclose(f);
    }
    // The first frame header gives the stream's rate and layer.
    morbex::MpegFrameHeader header;
    size_t at = 0;
    while (at + 4 <= stream.size() && !header.parse(morbex::readHeaderWord(stream.data() + at))) ++at;
    if (at + 4 > stream.size()) {
      std::fprintf(stderr, "decode_bench: no MPEG audio frame in %s\n", extraFile);
      return 1;
    }
    runStream(extraFile, stream, header.sampleRate(), header.channels, rounds,
              header.layer == 2 ? "mp2float" : "mp3float");
  }
  mpg123_exit();
  return 0;
}
