#include "cli/audio_writer.h"

#include "cli/output_file.h"
#include "cli/sndfile_api.h"

#include <emmintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace morbex::host {
namespace {

constexpr int kBytesPerSample[] = {2, 3, 4, 4, 8};  // by SampleEncoding
int bytesPerSample(SampleEncoding encoding) { return kBytesPerSample[static_cast<int>(encoding)]; }
bool isFloat(SampleEncoding encoding) {
  return encoding == SampleEncoding::kFloat32 || encoding == SampleEncoding::kFloat64;
}

int bitsOf(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kPcm16:
      return 16;
    case SampleEncoding::kPcm24:
      return 24;
    case SampleEncoding::kPcm32:
      return 32;
    case SampleEncoding::kFloat32:
      return 32;
    case SampleEncoding::kFloat64:
      return 64;
  }
  return 0;
}

void putLittle(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Integers of `bits` bits from samples: full scale is 2^(bits-1), rounded to the nearest,
// ties to even, and values beyond it clip instead of wrapping around (NaN to the top). Two at
// a time in SSE2: minpd gives its second operand when the first is NaN, as the scalar clip
// does; the clip comes first (a value clipped before rounding rounds to the same limit), and
// adding and taking away 1.5 * 2^52 rounds as nearbyint does in the default rounding mode.
template <typename Integer>
void toIntegers(const double* samples, size_t count, int bits, Integer* out) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double top = scale - 1.0;
  const double bottom = -scale;
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  const __m128d scales = _mm_set1_pd(scale);
  const __m128d tops = _mm_set1_pd(top);
  const __m128d bottoms = _mm_set1_pd(bottom);
  const __m128d rounds = _mm_set1_pd(kRound);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    __m128d value = _mm_mul_pd(_mm_loadu_pd(samples + i), scales);
    value = _mm_max_pd(_mm_min_pd(value, tops), bottoms);
    value = _mm_sub_pd(_mm_add_pd(value, rounds), rounds);
    const __m128i integers = _mm_cvttpd_epi32(value);
    out[i] = static_cast<Integer>(_mm_cvtsi128_si32(integers));
    out[i + 1] = static_cast<Integer>(_mm_cvtsi128_si32(_mm_srli_si128(integers, 4)));
  }
  for (; i < count; ++i) {
    double value = samples[i] * scale;
    value = value < top ? value : top;
    value = value > bottom ? value : bottom;
    value = (value + kRound) - kRound;
    out[i] = static_cast<Integer>(static_cast<int32_t>(value));
  }
}

// Converts samples a chunk at a time through a stack buffer and stores each value in width
// little-endian bytes: as it lies in memory when the widths agree, else byte by byte.
template <typename Value, typename Convert>
void packInChunks(const double* samples, size_t count, size_t width, uint8_t* out,
                  Convert convert) {
  Value values[1024];
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(count - done, std::size(values));
    convert(samples + done, n, values);
    uint8_t* p = out + done * width;
    if (width == sizeof(Value)) {
      std::memcpy(p, values, n * width);
    } else if constexpr (std::is_integral_v<Value>) {
      for (size_t i = 0; i < n; ++i, p += width)
        putLittle(p, static_cast<uint32_t>(values[i]), int(width));
    }
    done += n;
  }
}

// Little-endian samples of encoding, as WAV and raw hold them (this machine is little-endian:
// the integers and floats are stored as they lie in memory).
void packSamples(const double* samples, size_t count, SampleEncoding encoding, uint8_t* out) {
  const auto integers = [](int bits) {
    return [bits](const double* from, size_t n, auto* to) { toIntegers(from, n, bits, to); };
  };
  switch (encoding) {
    case SampleEncoding::kPcm16:
      packInChunks<int16_t>(samples, count, 2, out, integers(16));
      return;
    case SampleEncoding::kPcm24:
      packInChunks<int32_t>(samples, count, 3, out, integers(24));
      return;
    case SampleEncoding::kPcm32:
      packInChunks<int32_t>(samples, count, 4, out, integers(32));
      return;
    case SampleEncoding::kFloat32:
      packInChunks<float>(samples, count, 4, out, [](const double* from, size_t n, float* to) {
        for (size_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
      });
      return;
    case SampleEncoding::kFloat64:
      std::memcpy(out, samples, count * 8);
      return;
  }
}

bool writeAll(int fd, const uint8_t* data, size_t size, std::string* error) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// WAV and raw samples written by us, converted in one pass into a buffer that goes out in
// large writes. The WAV header goes first with the sizes of the expected length; a file that
// can be rewound gets the sizes of what was written when it is finished, a pipe keeps them.
class PackedWriter final : public AudioWriter {
 public:
  // Samples gather up to this many bytes before a write.
  static constexpr size_t kWriteBytes = 256 * 1024;

  PackedWriter(const AudioFormat& format, int fd, bool seekable)
      : format_(format), fd_(fd), seekable_(seekable) {}

  bool writeHeader(int64_t expectedFrames) {
    if (format_.container != AudioContainer::kWav) return true;
    const std::vector<uint8_t> header = wavHeader(expectedFrames);
    return writeAll(fd_, header.data(), header.size(), &error_);
  }

  bool write(const double* samples, int frames) override {
    if (frames <= 0) return true;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(format_.channels);
    const size_t bytes = count * static_cast<size_t>(bytesPerSample(format_.encoding));
    if (!makeRoom(bytes)) return false;
    packSamples(samples, count, format_.encoding, pending_.get() + pendingBytes_);
    pendingBytes_ += bytes;
    framesWritten_ += frames;
    return pendingBytes_ < kWriteBytes || flush();
  }

  bool finish() override {
    if (!flush()) return false;
    if (format_.container != AudioContainer::kWav || !seekable_) return true;
    const std::vector<uint8_t> header = wavHeader(framesWritten_);
    size_t done = 0;
    while (done < header.size()) {
      const ssize_t written =
          ::pwrite(fd_, header.data() + done, header.size() - done, static_cast<off_t>(done));
      if (written < 0) {
        if (errno == EINTR) continue;
        error_ = std::strerror(errno);
        return false;
      }
      done += static_cast<size_t>(written);
    }
    return true;
  }
  std::string error() const override { return error_; }

 private:
  bool flush() {
    const bool ok = writeAll(fd_, pending_.get(), pendingBytes_, &error_);
    pendingBytes_ = 0;
    return ok;
  }

  // Room for bytes more behind the pending ones; the buffer is not cleared, since every byte
  // is written before it goes out.
  bool makeRoom(size_t bytes) {
    if (pendingBytes_ + bytes <= capacity_) return true;
    const size_t capacity = std::max(pendingBytes_ + bytes, kWriteBytes);
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[capacity]);
    if (larger == nullptr) {
      error_ = "out of memory";
      return false;
    }
    if (pendingBytes_ > 0) std::memcpy(larger.get(), pending_.get(), pendingBytes_);
    pending_ = std::move(larger);
    capacity_ = capacity;
    return true;
  }

  // A length the header cannot hold, or does not know (frames < 0), reads as "to the end", as
  // ffmpeg writes it.
  std::vector<uint8_t> wavHeader(int64_t frames) const {
    const int size = bytesPerSample(format_.encoding);
    const uint32_t blockAlign = static_cast<uint32_t>(size * format_.channels);
    const bool floating = isFloat(format_.encoding);
    const uint32_t fmtSize = floating ? 18 : 16;
    // Float WAV carries a fact chunk; the header before the samples is this long.
    const uint64_t headerBytes = 12 + 8 + fmtSize + (floating ? 12 : 0) + 8;
    uint32_t dataSize = 0xFFFFFFFF;
    uint32_t riffSize = 0xFFFFFFFF;
    if (frames >= 0) {
      const uint64_t bytes = static_cast<uint64_t>(frames) * blockAlign;
      if (bytes + headerBytes - 8 < 0xFFFFFFFFull) {
        dataSize = static_cast<uint32_t>(bytes);
        riffSize = static_cast<uint32_t>(bytes + headerBytes - 8);
      }
    }
    std::vector<uint8_t> header(static_cast<size_t>(headerBytes), 0);
    uint8_t* p = header.data();
    std::memcpy(p, "RIFF", 4);
    putLittle(p + 4, riffSize, 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    putLittle(p + 16, fmtSize, 4);
    putLittle(p + 20, floating ? 3 : 1, 2);
    putLittle(p + 22, static_cast<uint32_t>(format_.channels), 2);
    putLittle(p + 24, static_cast<uint32_t>(format_.rate), 4);
    putLittle(p + 28, static_cast<uint32_t>(format_.rate) * blockAlign, 4);
    putLittle(p + 32, blockAlign, 2);
    putLittle(p + 34, static_cast<uint32_t>(bitsOf(format_.encoding)), 2);
    p += 20 + fmtSize;  // cbSize 0 of the float form is already there
    if (floating) {
      std::memcpy(p, "fact", 4);
      putLittle(p + 4, 4, 4);
      putLittle(p + 8,
                frames >= 0 && frames <= 0xFFFFFFFF ? static_cast<uint32_t>(frames) : 0xFFFFFFFFu,
                4);
      p += 12;
    }
    std::memcpy(p, "data", 4);
    putLittle(p + 4, dataSize, 4);
    return header;
  }

  AudioFormat format_;
  int fd_;
  bool seekable_;
  int64_t framesWritten_ = 0;
  std::unique_ptr<uint8_t[]> pending_;
  size_t pendingBytes_ = 0;
  size_t capacity_ = 0;
  std::string error_;
};

class SndfileWriter final : public AudioWriter {
 public:
  SndfileWriter(const SndfileApi* sndfile, SNDFILE* file, SampleEncoding encoding, int channels)
      : sndfile_(sndfile), file_(file), encoding_(encoding), channels_(channels) {}
  ~SndfileWriter() override {
    if (file_ != nullptr) sndfile_->close(file_);
  }

  bool write(const double* samples, int frames) override {
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    sf_count_t written = 0;
    switch (encoding_) {
      case SampleEncoding::kPcm16:
        shorts_.resize(count);
        toIntegers(samples, count, 16, shorts_.data());
        written = sndfile_->writeShort(file_, shorts_.data(), frames);
        break;
      case SampleEncoding::kPcm24:
      case SampleEncoding::kPcm32: {
        // libsndfile keeps the top bits of an int: a 24-bit value goes in shifted up by 8.
        const int bits = bitsOf(encoding_);
        ints_.resize(count);
        toIntegers(samples, count, bits, ints_.data());
        for (int& value : ints_)
          value = static_cast<int>(static_cast<uint32_t>(value) << (32 - bits));
        written = sndfile_->writeInt(file_, ints_.data(), frames);
        break;
      }
      case SampleEncoding::kFloat32:
        floats_.resize(count);
        for (size_t i = 0; i < count; ++i) floats_[i] = static_cast<float>(samples[i]);
        written = sndfile_->writeFloat(file_, floats_.data(), frames);
        break;
      case SampleEncoding::kFloat64:
        written = sndfile_->writeDouble(file_, samples, frames);
        break;
    }
    return written == frames;
  }
  bool finish() override {
    const int result = sndfile_->close(file_);
    file_ = nullptr;
    return result == 0;
  }
  std::string error() const override {
    return file_ != nullptr ? sndfile_->strerror(file_) : "the encoder could not complete the file";
  }

 private:
  const SndfileApi* sndfile_;
  SNDFILE* file_;
  SampleEncoding encoding_;
  int channels_;
  std::vector<short> shorts_;
  std::vector<int> ints_;
  std::vector<float> floats_;
};

int sndfileSubtype(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::kPcm16:
      return SF_FORMAT_PCM_16;
    case SampleEncoding::kPcm24:
      return SF_FORMAT_PCM_24;
    case SampleEncoding::kPcm32:
      return SF_FORMAT_PCM_32;
    case SampleEncoding::kFloat32:
      return SF_FORMAT_FLOAT;
    case SampleEncoding::kFloat64:
      return SF_FORMAT_DOUBLE;
  }
  return 0;
}

int sndfileContainer(AudioContainer container) {
  switch (container) {
    case AudioContainer::kWav:
      return SF_FORMAT_WAV;
    case AudioContainer::kFlac:
      return SF_FORMAT_FLAC;
    case AudioContainer::kAiff:
      return SF_FORMAT_AIFF;
    case AudioContainer::kRaw:
      return SF_FORMAT_RAW;
  }
  return 0;
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<AudioContainer> containerNamed(std::string_view name) {
  const std::string n = lowerCase(name);
  if (n == "wav") return AudioContainer::kWav;
  if (n == "flac") return AudioContainer::kFlac;
  if (n == "aiff" || n == "aif") return AudioContainer::kAiff;
  if (n == "raw") return AudioContainer::kRaw;
  return std::nullopt;
}

std::optional<AudioContainer> containerOfFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = lowerCase(name.substr(dot + 1));
  if (extension == "aifc") return AudioContainer::kAiff;
  if (extension == "pcm") return AudioContainer::kRaw;
  return containerNamed(extension);
}

const char* containerName(AudioContainer container) {
  switch (container) {
    case AudioContainer::kWav:
      return "wav";
    case AudioContainer::kFlac:
      return "flac";
    case AudioContainer::kAiff:
      return "aiff";
    case AudioContainer::kRaw:
      return "raw";
  }
  return "?";
}

bool chooseEncoding(AudioContainer container, int bits, bool floating, SampleEncoding* encoding,
                    std::string* error) {
  if (floating) {
    if (container == AudioContainer::kFlac) {
      *error = "FLAC holds integer samples only (--bits 16 or 24, without --float)";
      return false;
    }
    if (bits == 0 || bits == 32) {
      *encoding = SampleEncoding::kFloat32;
    } else if (bits == 64) {
      *encoding = SampleEncoding::kFloat64;
    } else {
      *error = "--float takes --bits 32 or 64";
      return false;
    }
    return true;
  }
  switch (bits) {
    case 0:
      *encoding =
          container == AudioContainer::kFlac ? SampleEncoding::kPcm24 : SampleEncoding::kFloat32;
      return true;
    case 16:
      *encoding = SampleEncoding::kPcm16;
      return true;
    case 24:
      *encoding = SampleEncoding::kPcm24;
      return true;
    case 32:
      if (container == AudioContainer::kFlac) {
        *error = "FLAC holds at most 24 bits (--bits 16 or 24)";
        return false;
      }
      *encoding = SampleEncoding::kPcm32;
      return true;
    default:
      *error = "--bits must be 16, 24 or 32 (or 64 with --float)";
      return false;
  }
}

std::string encodingText(SampleEncoding encoding) {
  return std::to_string(bitsOf(encoding)) + (isFloat(encoding) ? "-bit float" : "-bit PCM");
}

std::unique_ptr<AudioWriter> makeAudioWriter(const AudioFormat& format, OutputFile& file,
                                             int64_t expectedFrames, std::string* error) {
  // WAV and raw are ours, to a file or a pipe: one conversion pass and large writes cost far
  // less than libsndfile's conversion and buffering.
  const bool ownFormat =
      format.container == AudioContainer::kRaw || format.container == AudioContainer::kWav;
  if (ownFormat) {
    auto writer = std::make_unique<PackedWriter>(format, file.fd(), file.seekable());
    if (!writer->writeHeader(expectedFrames)) {
      *error = writer->error();
      return nullptr;
    }
    return writer;
  }
  if (format.container == AudioContainer::kAiff && !file.seekable()) {
    *error = "AIFF cannot be written to a pipe; use --format wav, flac or raw";
    return nullptr;
  }
  std::string why;
  const SndfileApi* sndfile = sndfileApi(&why);
  if (sndfile == nullptr) {
    *error = std::string(containerName(format.container)) + " cannot be written: " + why;
    return nullptr;
  }
  SF_INFO info{};
  info.samplerate = format.rate;
  info.channels = format.channels;
  info.format = sndfileContainer(format.container) | sndfileSubtype(format.encoding);
  if (sndfile->formatCheck(&info) == 0) {
    *error = std::string(containerName(format.container)) + " cannot hold " +
             encodingText(format.encoding) + " samples";
    return nullptr;
  }
  SNDFILE* opened = sndfile->openFd(file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (opened == nullptr) {
    *error = sndfile->strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileWriter>(sndfile, opened, format.encoding, format.channels);
}

}  // namespace morbex::host
