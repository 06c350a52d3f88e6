#pragma once
// The layer III bit reservoir: the newest main-data bytes of the frames decoded so far. A frame's
// main data may begin in the frames before it (main_data_begin bytes back from its own), so
// those bytes are kept, in a ring that holds the most a frame can ask for and no more.

#include <cstddef>
#include <cstdint>

namespace morbex {

class BitReservoir {
 public:
  // main_data_begin counts back at most 511 bytes (9 bits; 8 in MPEG-2 and 2.5): older bytes
  // are never read, so a ring of 512 holds all a frame can ask for.
  static constexpr size_t kCapacity = 512;

  // [one owner] Forgets every byte held.
  void clear() {
    write_ = 0;
    fill_ = 0;
  }

  // [one owner] Appends the count bytes at bytes (never null, even for none); of a longer run
  // only the newest kCapacity are kept, and the oldest bytes held give way to the new ones.
  void append(const uint8_t* bytes, size_t count);

  // [one owner] Copies the newest count bytes, oldest first, to destination. count must not
  // exceed fill(): bytes never appended are not there to be read.
  void copyNewest(uint8_t* destination, size_t count) const;

  // [one owner] The bytes held, at most kCapacity.
  size_t fill() const { return fill_; }

 private:
  size_t write_ = 0;  // where the next byte goes
  size_t fill_ = 0;
  uint8_t bytes_[kCapacity];
};

}  // namespace morbex
