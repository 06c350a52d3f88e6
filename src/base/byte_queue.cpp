#include "base/byte_queue.h"

#include <cstring>

namespace morbex {

void ByteQueue::emptyIfExhausted() {
  if (readPosition_ > 0 && readPosition_ >= buffer_.size()) {
    buffer_.resize(0);
    readPosition_ = 0;
  }
}

bool ByteQueue::append(const void* bytes, size_t count) {
  emptyIfExhausted();
  return buffer_.append(bytes, count) != nullptr;
}

uint8_t* ByteQueue::appendSpace(size_t count) {
  emptyIfExhausted();
  return buffer_.grow(count);
}

void ByteQueue::consume(size_t count) {
  if (count > available()) count = available();
  readPosition_ += count;
  if (readPosition_ > buffer_.size() / 2) {
    size_t unread = buffer_.size() - readPosition_;
    if (unread) std::memmove(buffer_.data(), buffer_.data() + readPosition_, unread);
    buffer_.resize(unread);
    readPosition_ = 0;
  }
}

void ByteQueue::clear(bool giveBack) {
  buffer_.resize(0, giveBack);
  readPosition_ = 0;
}

}  // namespace morbex
