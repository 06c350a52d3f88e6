#include "source/decoder_feed.h"

#include <algorithm>

namespace morbex {

void DecoderFeed::topUp() {
  ByteQueue& input = decoder_.inputQueue();
  // A free-format stream's first frames are measured together: the decoder asks for more.
  const size_t wanted = std::max(static_cast<size_t>(kReadChunkBytes), decoder_.inputWanted());
  if (endOfData_ || input.available() >= wanted) return;
  const uint32_t left = readEnd_ > bytePos_ ? readEnd_ - bytePos_ : 0;
  const int64_t got = left > 0 ? reader_.read(chunk_, std::min<int64_t>(kReadChunkBytes, left)) : 0;
  // Less than a chunk waits when one is added, and the queue moves it to the front rather
  // than grow: two chunks is all it ever holds (more only while a measure asks for it).
  if (got <= 0 || !input.reserve(wanted + kReadChunkBytes) ||
      !input.append(chunk_, static_cast<size_t>(got))) {
    endOfData_ = true;
    return;
  }
  bytePos_ += static_cast<uint32_t>(got);
  bytesRead_ += got;
}

void DecoderFeed::passFollowingBytes() {
  if (decoder_.knowsFollowingBytes()) return;
  uint8_t following[kInlineTagProbeBytes];
  int64_t got = 0;
  const int64_t standing = reader_.position();
  const int64_t end = readEnd_ + shift_;
  if (standing == end || reader_.setPosition(end)) {
    got = reader_.read(following, static_cast<int64_t>(sizeof following));
    reader_.setPosition(standing);
  }
  if (got > 0) bytesRead_ += got;
  decoder_.setFollowingBytes(following, static_cast<size_t>(std::max<int64_t>(got, 0)));
}

bool DecoderFeed::step() {
  ByteQueue& input = decoder_.inputQueue();
  ByteQueue& output = decoder_.outputQueue();
  const size_t outputBefore = output.available();
  const uint64_t directBefore = decoder_.directValues();
  const size_t inputBefore = input.available();
  // The feed knows where its data ends: the decoder waits for what follows a frame, and at
  // the end takes the data as it stands.
  const bool allQueued = endOfData_ || bytePos_ >= readEnd_;
  if (allQueued && bytePos_ == readEnd_) passFollowingBytes();
  decoder_.setInputEnd(allQueued ? MpegDecoder::InputEnd::kReached
                                 : MpegDecoder::InputEnd::kMoreComing);
  if (decoder_.decodeStep() < 0) {
    const uint32_t searched = bytePos_ - static_cast<uint32_t>(input.available());
    if (rules_.searchOnBefore == 0 || searched >= rules_.searchOnBefore) return false;
    decoder_.forgetSkippedBytes();
  }
  // A step that only passes over bytes (damage, a tag, a header that proved to be none) is
  // progress too: at the end of the data the frames behind them are still to come.
  const bool progressed = output.available() > outputBefore || input.available() < inputBefore ||
                          decoder_.directValues() != directBefore;
  input.consume(0);
  return progressed || !endOfData_;
}

}  // namespace morbex
