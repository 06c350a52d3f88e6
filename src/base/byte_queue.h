#pragma once
// A HeapBuffer with a read position: bytes are appended at the end and consumed from the
// front. An exhausted queue is emptied before the next append, a consumption that leaves
// the read position past half the size moves the unread bytes to the front, and so does an
// append that would otherwise outgrow the allocation: a queue that is topped up as it is
// consumed stays within what it holds at most.

#include <cstddef>
#include <cstdint>

#include "base/heap_buffer.h"

namespace morbex {

class ByteQueue {
 public:
  explicit ByteQueue(size_t granularity = HeapBuffer::kDefaultGranularity) : buffer_(granularity) {}

  // [one owner] Returns false when the allocation fails (the queue is unchanged).
  bool append(const void* bytes, size_t count);
  // [one owner] Makes room for count bytes at the end; returns their start or null.
  uint8_t* appendSpace(size_t count);

  const uint8_t* readPointer() const { return buffer_.data() + readPosition_; }
  uint8_t* readPointer() { return buffer_.data() + readPosition_; }
  size_t available() const { return buffer_.size() - readPosition_; }
  size_t readPosition() const { return readPosition_; }
  size_t size() const { return buffer_.size(); }
  size_t allocated() const { return buffer_.allocated(); }

  // [one owner] Makes room for bytes queued at once without a growth reserve (see
  // HeapBuffer::reserve); false when the allocation fails.
  bool reserve(size_t bytes) { return buffer_.reserve(bytes); }
  // [one owner] Moves the unread bytes to the front and hands back the rest of the
  // allocation: for a queue that is complete and only read from now on.
  void shrinkToFit();

  // [one owner] Consumes up to count bytes (never more than are available).
  void consume(size_t count);
  // [one owner] Drops everything, optionally giving memory back.
  void clear(bool giveBack = false);

 private:
  void emptyIfExhausted();
  void moveUnreadToFront();
  // Moves the unread bytes to the front when count more would not fit behind them.
  void makeRoomFor(size_t count);

  HeapBuffer buffer_;
  size_t readPosition_ = 0;
};

}  // namespace morbex
