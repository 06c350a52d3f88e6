// Random seeks through a real source beside libmpg123 with a full frame index, on the same
// file, at the same positions, in one run.
//
//   seek_bench [--seconds S] [--seeks N] [--rounds R] [--reader default|cache|direct]
//              [--file NAME] [--ours-only]
//
// The streams are encoded here from a generated signal (S seconds, default 120) and written to
// the temporary folder: MPEG-1 layer III 44.1 kHz 128 kbit/s and VBR V0 joint stereo and
// MPEG-2 layer III 22.05 kHz 64 kbit/s joint stereo with libmp3lame, MPEG-1 layer II 48 kHz
// 192 kbit/s stereo with libtwolame (--file adds a file of one's own). One seek is a block
// of 4096 sample frames at a random position:
//   - ours: Mp3Source::readSamples, as the host calls it, at the file's rate and channels,
//     64-bit output; every block is a jump, so every one seeks through the frame index;
//   - libmpg123: mpg123_scan once with an index of every frame (MPG123_INDEX_SIZE < 0), then
//     mpg123_seek(SEEK_SET) and mpg123_read of 4096 frames of 32-bit float output.
// Both read the file through the page cache (the file is read once before, so it is cached);
// --reader chooses our source's reader: the module's default without a host preference, a
// synchronous buffered reader through the page cache (mode 0), or O_DIRECT read-ahead (mode
// 1, what the module chose without a preference before). R rounds (default 5) of N seeks
// (default 2000); within a round the two take turns position by position, alternating who
// goes first. Printed per stream: the median and 99th percentile of the wall time of one
// seek, and the ratios ours / libmpg123 (at most 1.0 is the target).

#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/support/bench_streams.h"
#include "hostapi/host_api.h"
#include "fileio/file_reader.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_source.h"

namespace {

using morbex::bench::encodeLayer2;
using morbex::bench::encodeLayer3;
using morbex::bench::makeSignal;
using Clock = std::chrono::steady_clock;

constexpr int kBlockFrames = 4096;

bool writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Reads the file once so that both start from the page cache.
void warmPageCache(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0) {
  }
}

// One seek through our source: a block of kBlockFrames at sample `target`.
class OurSeeker {
 public:
  explicit OurSeeker(const std::string& name) : source_(std::make_unique<morbex::Mp3Source>()) {
    source_->setFileName(name.c_str(), 0);
    if (source_->isOnline()) {
      rate_ = source_->sampleRate();
      channels_ = source_->channelCount();
      samples_.resize(size_t(kBlockFrames) * size_t(channels_));
    }
  }
  bool ok() const { return channels_ > 0; }
  int64_t lengthSamples() { return int64_t(source_->lengthSeconds() * rate_); }
  const char* readerName() {
    morbex::Mp3DecodeContext* context = source_->acquireDecodeContext();
    const char* name = "?";
    if (context != nullptr && context->reader != nullptr) {
      name = context->reader->bypassesPageCache()
                 ? "O_DIRECT"
                 : (context->reader->strategy() == morbex::FileReader::Strategy::kAsync
                        ? "page cache, read-ahead"
                        : "page cache");
    }
    if (context != nullptr) source_->releaseDecodeContext(context, 0);
    return name;
  }
  // Returns the frames written.
  int seek(int64_t target) {
    morbex::SampleTransfer transfer{};
    transfer.startTime = double(target) / rate_;
    transfer.sampleRate = rate_;
    transfer.channels = channels_;
    transfer.frames = kBlockFrames;
    transfer.samples = samples_.data();
    source_->readSamples(&transfer);
    checksum_ += samples_[size_t(target) % samples_.size()];
    return transfer.framesWritten;
  }
  double checksum() const { return checksum_; }

 private:
  std::unique_ptr<morbex::Mp3Source> source_;
  double rate_ = 0;
  int channels_ = 0;
  std::vector<double> samples_;
  double checksum_ = 0;
};

// One seek through libmpg123 with every frame indexed.
class Mpg123Seeker {
 public:
  Mpg123Seeker(const std::string& name, int encoding) {
    handle_ = mpg123_new(nullptr, nullptr);
    if (handle_ == nullptr) return;
    mpg123_param(handle_, MPG123_FLAGS,
                 MPG123_QUIET | (encoding == MPG123_ENC_FLOAT_32 ? MPG123_FORCE_FLOAT : 0), 0.0);
    // A negative size lets the index grow in steps of that many entries: every frame is in it.
    mpg123_param(handle_, MPG123_INDEX_SIZE, -1000, 0.0);
    if (mpg123_open(handle_, name.c_str()) != MPG123_OK) return;
    long rate = 0;
    int opened = 0;
    if (mpg123_getformat(handle_, &rate, &channels_, &opened) != MPG123_OK) channels_ = 0;
    mpg123_format_none(handle_);
    mpg123_format(handle_, rate, channels_, encoding);
    if (mpg123_scan(handle_) != MPG123_OK) channels_ = 0;
    sampleBytes_ = encoding == MPG123_ENC_FLOAT_32 ? 4 : 2;
    buffer_.resize(size_t(kBlockFrames) * size_t(std::max(channels_, 1)) * sampleBytes_);
  }
  ~Mpg123Seeker() {
    if (handle_ != nullptr) mpg123_delete(handle_);
  }
  bool ok() const { return channels_ > 0; }
  size_t indexEntries() {
    off_t* offsets = nullptr;
    off_t step = 0;
    size_t fill = 0;
    if (mpg123_index(handle_, &offsets, &step, &fill) != MPG123_OK) return 0;
    return step == 1 ? fill : 0;
  }
  int seek(int64_t target) {
    if (mpg123_seek(handle_, off_t(target), SEEK_SET) < 0) return 0;
    const size_t wanted = buffer_.size();
    size_t got = 0;
    unsigned char* out = buffer_.data();
    while (got < wanted) {
      size_t done = 0;
      const int rc = mpg123_read(handle_, out + got, wanted - got, &done);
      got += done;
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
    }
    checksum_ += buffer_[size_t(target) % buffer_.size()];
    return int(got / sampleBytes_ / size_t(channels_));
  }
  double checksum() const { return checksum_; }

 private:
  mpg123_handle* handle_ = nullptr;
  int channels_ = 0;
  size_t sampleBytes_ = 4;
  std::vector<unsigned char> buffer_;
  double checksum_ = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
  return values[at];
}

bool gOursOnly = false;

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figuresOf(const std::vector<double>& times) {
  return {percentile(times, 0.5), percentile(times, 0.99)};
}

void runStream(const char* title, const std::string& name, int seeks, int rounds) {
  warmPageCache(name);
  OurSeeker ours(name);
  Mpg123Seeker peerFloat(name, MPG123_ENC_FLOAT_32);
  Mpg123Seeker peerShort(name, MPG123_ENC_SIGNED_16);
  if (!ours.ok() || (!gOursOnly && (!peerFloat.ok() || !peerShort.ok()))) {
    std::printf("\n%s: could not be opened\n", title);
    return;
  }
  const int64_t length = ours.lengthSamples();
  std::printf("\n%s: %lld samples; our reader: %s; libmpg123 index: %zu frames\n", title,
              static_cast<long long>(length), ours.readerName(),
              gOursOnly ? size_t(0) : peerFloat.indexEntries());
  std::mt19937_64 random(7);
  std::uniform_int_distribution<int64_t> position(0, std::max<int64_t>(0, length - kBlockFrames));
  // [0] ours, [1] libmpg123 float, [2] libmpg123 16-bit.
  std::vector<double> times[3];
  const int runners = gOursOnly ? 1 : 3;
  int shortBlocks = 0;
  // One untimed round first: caches, branch predictors, the decoders' tables.
  for (int round = 0; round <= rounds; ++round) {
    for (int i = 0; i < seeks; ++i) {
      const int64_t target = position(random);
      for (int k = 0; k < runners; ++k) {
        // Who goes first turns with every position.
        const int runner = (k + i) % runners;
        const Clock::time_point start = Clock::now();
        const int frames = runner == 0   ? ours.seek(target)
                           : runner == 1 ? peerFloat.seek(target)
                                         : peerShort.seek(target);
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (frames != kBlockFrames) ++shortBlocks;
        if (round > 0) times[runner].push_back(micros);
      }
    }
  }
  const Figures mine = figuresOf(times[0]);
  std::printf("  %-34s %12s %12s\n", "", "median us", "p99 us");
  std::printf("  %-34s %12.1f %12.1f\n", "morbex (double out)", mine.median, mine.p99);
  if (!gOursOnly) {
    const Figures asFloat = figuresOf(times[1]);
    const Figures asShort = figuresOf(times[2]);
    std::printf("  %-34s %12.1f %12.1f\n", "libmpg123 (float out)", asFloat.median, asFloat.p99);
    std::printf("  %-34s %12.1f %12.1f\n", "libmpg123 (16-bit out)", asShort.median, asShort.p99);
    std::printf("  %-34s %12.2f %12.2f\n", "ours / libmpg123 float", mine.median / asFloat.median,
                mine.p99 / asFloat.p99);
    std::printf("  %-34s %12.2f %12.2f\n", "ours / faster libmpg123",
                mine.median / std::min(asFloat.median, asShort.median),
                mine.p99 / std::min(asFloat.p99, asShort.p99));
  }
  std::printf("  %d seeks x %d rounds%s (checksums %.3f %.3f %.3f)\n", seeks, rounds,
              shortBlocks > 0 ? ", SOME BLOCKS SHORT" : "", ours.checksum(), peerFloat.checksum(),
              peerShort.checksum());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 120.0;
  int seeks = 2000;
  int rounds = 5;
  const char* extraFile = nullptr;
  const char* reader = "default";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ours-only") == 0) gOursOnly = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--file") == 0) extraFile = argv[++i];
    else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
    else if (i + 1 < argc && std::strcmp(argv[i], "--seeks") == 0) seeks = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--reader") == 0) reader = argv[++i];
    else {
      std::fprintf(stderr, "seek_bench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (std::strcmp(reader, "cache") == 0) {
    morbex::hostApi().getPreferredDiskReadMode = [](int* mode, int*, int*) { *mode = 0; };
  } else if (std::strcmp(reader, "direct") == 0) {
    morbex::hostApi().getPreferredDiskReadMode = [](int* mode, int*, int*) { *mode = 1; };
  } else if (std::strcmp(reader, "default") != 0) {
    std::fprintf(stderr, "seek_bench: --reader takes default, cache or direct\n");
    return 2;
  }
  mpg123_init();
  {
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    std::printf("libmpg123 %s core; one seek = a jump plus a block of %d frames; ratios ours / libmpg123, target <= 1.0\n",
                mh ? mpg123_current_decoder(mh) : "?", kBlockFrames);
    if (mh) mpg123_delete(mh);
  }

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("morbex_seek_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Stream {
    const char* title;
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Stream> streams;
  const std::vector<float> signal44 = makeSignal(44100, seconds);
  streams.push_back({"MPEG-1 layer III, 44.1 kHz 128 kbit/s joint stereo", (dir / "cbr128.mp3").string(),
                     encodeLayer3(signal44, 44100, 128, 0, true)});
  streams.push_back({"MPEG-1 layer III, 44.1 kHz VBR V0 joint stereo", (dir / "v0.mp3").string(),
                     encodeLayer3(signal44, 44100, 0, 0, true)});
  streams.push_back({"MPEG-2 layer III, 22.05 kHz 64 kbit/s joint stereo", (dir / "mpeg2.mp3").string(),
                     encodeLayer3(makeSignal(22050, seconds), 22050, 64, 0, true)});
  streams.push_back({"MPEG-1 layer II, 48 kHz 192 kbit/s stereo", (dir / "layer2.mp2").string(),
                     encodeLayer2(makeSignal(48000, seconds), 48000, 192)});
  int status = 0;
  for (const Stream& s : streams) {
    if (s.bytes.empty() || !writeFile(s.name, s.bytes)) {
      std::fprintf(stderr, "seek_bench: encoding or writing %s failed\n", s.name.c_str());
      status = 1;
      continue;
    }
    runStream(s.title, s.name, seeks, rounds);
  }
  if (extraFile != nullptr) runStream(extraFile, extraFile, seeks, rounds);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  mpg123_exit();
  return status;
}
