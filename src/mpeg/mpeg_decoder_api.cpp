/*
 * Adapts the host's decoder interface to one MpegDecoder and its two queues. The host adds stream
 * bytes while input is wanted, calls decode for at most one frame a time, then reads the samples
 * in place and consumes them.
 */
#include "mpeg/mpeg_decoder_api.h"

#include <cstring>
#include <new>

#include "mpeg/mpeg_decoder.h"

namespace morbex {

namespace {

constexpr size_t kWantedInput = 4096;

class MpegDecoderObject final : public MpegDecoderApi {
 public:
  // More while the decoder asks for it: a free-format stream's first frames are measured
  // together.
  bool wantsInput() override {
    const size_t wanted =
        kWantedInput > decoder_.inputWanted() ? kWantedInput : decoder_.inputWanted();
    return decoder_.inputQueue().available() < wanted;
  }

  // With null bytes the space is still queued, for the caller to fill through the returned pointer
  // before decoding.
  void* addInput(const void* bytes, int length) override {
    if (length < 0) return nullptr;
    uint8_t* space = decoder_.inputQueue().appendSpace(size_t(length));
    if (space && bytes && length > 0) std::memcpy(space, bytes, size_t(length));
    return space;
  }

  // Removes nothing: the same values come back until consumeOutput takes them.
  double* getOutput(int* count) override {
    ByteQueue& queue = decoder_.outputQueue();
    const size_t values = queue.available() / sizeof(double);
    if (count) *count = values > size_t(INT32_MAX) ? INT32_MAX : int(values);
    if (values == 0) return nullptr;
    return reinterpret_cast<double*>(queue.readPointer());
  }

  // Counts single values across channels: 1152 stereo samples are 2304 values, 18432 bytes.
  void consumeOutput(int count) override {
    if (count <= 0) return;
    decoder_.outputQueue().consume(size_t(count) * sizeof(double));
  }

  void reset(bool full) override { decoder_.reset(full); }
  bool isSynchronised() override { return decoder_.isSynchronised(); }
  int decode() override { return decoder_.decodeStep(); }
  int sampleRate() override { return decoder_.header().sampleRate(); }
  int channelCount() override { return decoder_.header().channels; }

 private:
  MpegDecoder decoder_;
};

}  // namespace

MpegDecoderApi* createMpegDecoderApi() { return new (std::nothrow) MpegDecoderObject(); }

}  // namespace morbex
