/*
 * Keeps unread bytes between the read position and the used size of one HeapBuffer. Adding and
 * consuming can both slide them to the front, so a pointer into the queue holds only until the
 * next such call.
 */
#include "base/byte_queue.h"

#include <cstring>

namespace morbex {

void ByteQueue::emptyIfExhausted() {
  if (readPosition_ > 0 && readPosition_ >= buffer_.size()) {
    buffer_.resize(0);
    readPosition_ = 0;
  }
}

void ByteQueue::moveUnreadToFront() {
  if (readPosition_ == 0) return;
  const size_t unread = available();
  if (unread) std::memmove(buffer_.data(), buffer_.data() + readPosition_, unread);
  buffer_.resize(unread);
  readPosition_ = 0;
}

void ByteQueue::makeRoomFor(size_t count) {
  // The used size never exceeds the allocation, so this subtraction cannot wrap, whereas adding
  // count to the size could.
  if (count > buffer_.allocated() - buffer_.size()) moveUnreadToFront();
}

bool ByteQueue::append(const void* bytes, size_t count) {
  emptyIfExhausted();
  // Bytes taken from the queue itself stay where they are until HeapBuffer has copied them.
  const auto* from = static_cast<const uint8_t*>(bytes);
  const bool inside =
      buffer_.data() != nullptr && from >= buffer_.data() && from < buffer_.data() + buffer_.size();
  if (!inside) makeRoomFor(count);
  return buffer_.append(bytes, count) != nullptr;
}

uint8_t* ByteQueue::appendSpace(size_t count) {
  emptyIfExhausted();
  makeRoomFor(count);
  return buffer_.grow(count);
}

void ByteQueue::shrinkToFit() {
  moveUnreadToFront();
  buffer_.shrinkToFit();
}

void ByteQueue::consume(size_t count) {
  if (count > available()) count = available();
  readPosition_ += count;
  // With 100 bytes held and 51 consumed, the other 49 move; a move here copies fewer bytes than
  // were consumed since the last one.
  if (readPosition_ > buffer_.size() / 2) moveUnreadToFront();
}

void ByteQueue::clear(bool giveBack) {
  buffer_.resize(0, giveBack);
  readPosition_ = 0;
}

}  // namespace morbex
