// The decoder object on arbitrary bytes (stream sync, layer I, II and III frames, free-format
// streams, resets), or (bit 4 of the first byte) every frame the header parse accepts (a
// free-format one at the length measured from it) decoded from a block of exactly its own
// size, so that a read past the frame trips the address sanitizer. A step that cannot progress
// although a whole frame's worth of bytes is waiting (or what the free-format measure asks
// for) is a hang and aborts, also when the decoder is told that more input is coming (and
// waits for what follows a frame).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "mpeg/free_format.h"
#include "mpeg/mpeg_decoder.h"
#include "mpeg/mpeg_frame_decoder.h"

namespace {

constexpr size_t kEnoughForAnyFrame = 4096;

void decodeThroughObject(const uint8_t* data, size_t size) {
  morbex::MpegDecoder decoder;
  // The first byte picks the chunk size (1..256 bytes), whether a reset interrupts and
  // whether the decoder is told where the input ends.
  const size_t chunk = size ? size_t(data[0]) + 1 : 1;
  const bool resetHalfway = size && (data[0] & 0x80);
  const bool tellEnd = size && (data[0] & 0x20);
  size_t fed = 0;
  bool didReset = false;
  for (;;) {
    // More than a frame only while the decoder asks for it (a free-format stream's measure).
    const size_t enough = std::max(kEnoughForAnyFrame, decoder.inputWanted());
    while (fed < size && decoder.inputQueue().available() < enough) {
      const size_t n = size - fed < chunk ? size - fed : chunk;
      decoder.inputQueue().append(data + fed, n);
      fed += n;
    }
    if (resetHalfway && !didReset && fed * 2 >= size) {
      decoder.reset((data[0] & 0x40) != 0);
      didReset = true;
    }
    if (tellEnd) {
      decoder.setInputEnd(fed < size ? morbex::MpegDecoder::InputEnd::kMoreComing
                                     : morbex::MpegDecoder::InputEnd::kReached);
    }
    const size_t before = decoder.inputQueue().available();
    const size_t outBefore = decoder.outputQueue().available();
    const int pending = decoder.header().frameBodySize;
    if (decoder.decodeStep() < 0) break;
    const size_t produced = decoder.outputQueue().available();
    if (produced) {
      const size_t perFrame = size_t(decoder.header().samplesPerFrame()) *
                              size_t(decoder.header().channels) * sizeof(double);
      if (perFrame == 0 || (produced - outBefore) % perFrame != 0) std::abort();
      decoder.outputQueue().consume(produced);
    }
    const bool progress = decoder.inputQueue().available() != before || produced != outBefore ||
                          decoder.header().frameBodySize != pending;
    if (progress) continue;
    if (decoder.inputQueue().available() >= std::max(kEnoughForAnyFrame, decoder.inputWanted()))
      std::abort();
    if (fed >= size) break;
  }
}

void decodeFramesInOwnBlocks(const uint8_t* data, size_t size) {
  morbex::MpegFrameDecoder state;
  std::vector<double> output(1152 * 2);
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint32_t word = morbex::readHeaderWord(data + pos);
    morbex::MpegFrameHeader header;
    // A free-format header takes the length measured from it, as the decoder takes it.
    const int freeLength =
        morbex::isFreeFormatWord(word)
            ? std::max(0, morbex::measureFreeFormatLength(data + pos, size - pos, true))
            : 0;
    if (!header.parse(word, freeLength)) {
      ++pos;
      continue;
    }
    const size_t left = size - pos - 4;
    const size_t body = size_t(header.frameBodySize) < left ? size_t(header.frameBodySize) : left;
    std::vector<uint8_t> block(data + pos + 4, data + pos + 4 + body);
    int written = 0;
    state.decodeFrame(word, header, block.data(), int(block.size()), output.data(),
                      header.samplesPerFrame(), &written);
    if (written < 0 || written > header.samplesPerFrame() * header.channels) std::abort();
    pos += 4 + body;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One decode an input: bit 4 of the first byte picks the way (it also counts in the chunk
  // size of the object's way, which the other bits already spread).
  if (size > 0 && (data[0] & 0x10) != 0) {
    decodeFramesInOwnBlocks(data, size);
  } else {
    decodeThroughObject(data, size);
  }
  return 0;
}
