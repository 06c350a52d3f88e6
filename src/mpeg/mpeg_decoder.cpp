#include "mpeg/mpeg_decoder.h"

#include <cstring>

#include "base/byte_order.h"

namespace morbex {

namespace {

constexpr uint32_t kStreamIdentityBits = 0x180000u | 0x60000u | 0xC00u;
constexpr uint32_t kModeBits = 0xC0u;

bool sameStreamIdentity(uint32_t a, uint32_t b) {
  if ((a ^ b) & kStreamIdentityBits) return false;
  return ((a & kModeBits) == kModeBits) == ((b & kModeBits) == kModeBits);
}

// An ID3v1, ID3v2 or APE tag right behind a frame ends its stream as the end of the data
// does: where two files were joined, the first one's last frame is audio, not a false sync.
bool startsWithTag(const uint8_t* p) {
  return std::memcmp(p, "TAG", 3) == 0 || std::memcmp(p, "ID3", 3) == 0 ||
         std::memcmp(p, "APET", 4) == 0;
}

}  // namespace

MpegDecoder::MpegDecoder() : outputQueue_(4096), inputQueue_(4096), frameBuffer_(4096) {}

int MpegDecoder::decodeStep() {
  if (skippedBytes_ > kSkipLimit) return -1;

  if (header_.frameBodySize == 0) {
    for (;;) {
      if (inputQueue_.available() < 5) return 0;
      const uint32_t word = readHeaderWord(inputQueue_.readPointer());
      MpegFrameHeader candidate;
      const bool accepted = (referenceHeader_ == 0 || mpegHeadersCompatible(word, referenceHeader_)) &&
                            candidate.parse(word);
      if (accepted) {
        header_ = candidate;
        syncCount_ = 1;
        inputQueue_.consume(4);
        referenceHeader_ = word;
        break;
      }
      syncCount_ = 0;
      inputQueue_.consume(1);
      if (skippedBytes_++ > kSkipLimit) return -1;
      if (inputQueue_.available() <= 4) return 0;
    }
  }

  const size_t bodySize = size_t(header_.frameBodySize);
  if (inputQueue_.available() < bodySize) return 0;

  if (syncCount_ < requiredSyncCount_) {
    if (inputQueue_.available() >= bodySize + 4) {
      // The successor's first byte carries only sync bits and is not examined.
      const uint8_t* next = inputQueue_.readPointer() + bodySize;
      const uint32_t nextWord = 0xFF000000u | readBigEndian24(next + 1);
      if (!sameStreamIdentity(nextWord, referenceHeader_) && !startsWithTag(next)) {
        header_.frameBodySize = 0;
        return 0;
      }
    }
    syncCount_ = requiredSyncCount_;
  }

  const int samplesPerFrame = header_.samplesPerFrame();
  const size_t valueCount = size_t(samplesPerFrame) * size_t(header_.channels);
  const size_t byteCount = valueCount * sizeof(double);
  if (!frameBuffer_.resize(byteCount)) {
    // The allocation failure was reported; the frame is passed over without output.
    inputQueue_.consume(bodySize);
    header_.frameBodySize = 0;
    return 0;
  }
  double* samples = frameBuffer_.as<double>();
  int written = 0;
  const int result = state_.decodeFrame(referenceHeader_, header_, inputQueue_.readPointer(),
                                        header_.frameBodySize, samples, samplesPerFrame, &written);
  if (result < 0) {
    // The body stays in the queue and is searched for the next header.
    header_.frameBodySize = 0;
    return 0;
  }
  if (result == 1) {
    std::memset(samples, 0, byteCount);
  } else if (size_t(written) < valueCount) {
    std::memset(samples + written, 0, (valueCount - size_t(written)) * sizeof(double));
  }
  inputQueue_.consume(bodySize);
  outputQueue_.append(samples, byteCount);
  header_.frameBodySize = 0;
  return 0;
}

void MpegDecoder::reset(bool full) {
  inputQueue_.clear();
  outputQueue_.clear();
  skippedBytes_ = 0;
  header_.frameBodySize = 0;
  state_.init();
  if (full) {
    header_ = MpegFrameHeader();
    referenceHeader_ = 0;
    syncCount_ = 0;
  }
}

}  // namespace morbex
