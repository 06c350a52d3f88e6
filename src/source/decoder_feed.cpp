#include "source/decoder_feed.h"

#include <algorithm>

namespace morbex {

void DecoderFeed::topUp() {
  ByteQueue& input = decoder_.inputQueue();
  if (endOfData_ || input.available() >= static_cast<size_t>(kReadChunkBytes)) return;
  const uint32_t left = readEnd_ > bytePos_ ? readEnd_ - bytePos_ : 0;
  const int64_t got = left > 0 ? reader_.read(chunk_, std::min<int64_t>(kReadChunkBytes, left)) : 0;
  if (got <= 0 || !input.append(chunk_, static_cast<size_t>(got))) {
    endOfData_ = true;
    return;
  }
  bytePos_ += static_cast<uint32_t>(got);
  bytesRead_ += got;
}

bool DecoderFeed::step() {
  ByteQueue& input = decoder_.inputQueue();
  ByteQueue& output = decoder_.outputQueue();
  const size_t before = output.available();
  if (decoder_.decodeStep() < 0) {
    const uint32_t searched = bytePos_ - static_cast<uint32_t>(input.available());
    if (rules_.searchOnBefore == 0 || searched >= rules_.searchOnBefore) return false;
    decoder_.forgetSkippedBytes();
  }
  input.consume(0);
  return !(output.available() <= before && endOfData_);
}

}  // namespace morbex
