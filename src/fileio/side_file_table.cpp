/*
 * Serves frame offsets from the few entries kept since the opening, and loads the whole table when
 * some other entry is first asked for. The load tries the side file, then a scan of the MPEG file,
 * and takes either only when it agrees with the entries kept. The outcome is final, even when both
 * fail and the table is left empty.
 */
#include "fileio/side_file_table.h"

#include <cstring>

#include "base/byte_order.h"
#include "fileio/file_reader.h"
#include "fileio/frame_scanner.h"

namespace morbex {

namespace {

// Delay and padding follow the table.
constexpr int64_t kTailSize = 8;

}  // namespace

uint32_t SideFileTable::entry(int f) {
  if (f < 0 || uint32_t(f) >= layout_.count) return 0;
  if (uint32_t(f) < layout_.prefix.size()) return layout_.prefix[size_t(f)];
  if (uint32_t(f) == layout_.count / 2) return layout_.middleOffset;
  if (uint32_t(f) == layout_.count - 1) return layout_.lastOffset;
  // The acquire pairs with the release store in settle(): a thread that sees true also sees the
  // finished table_, and reads it without the lock.
  if (!settled_.load(std::memory_order_acquire)) settle();
  return table_.frameOffset(f);
}

void SideFileTable::settle() {
  LockGuard guard(lock_);
  // A thread that waited for the lock finds the work done here; the lock already orders the data,
  // so relaxed is enough.
  if (settled_.load(std::memory_order_relaxed)) return;
  if (!loadFromSideFile() && !loadByScanning()) {
    table_.offsets.clear(true);
    table_.frameCount = 0;
  }
  settled_.store(true, std::memory_order_release);
}

bool SideFileTable::prefixMatches() const {
  for (size_t f = 0; f < layout_.prefix.size(); ++f) {
    if (table_.frameOffset(int(f)) != layout_.prefix[f]) return false;
  }
  return true;
}

bool SideFileTable::loadFromSideFile() {
  // Unbuffered: the table arrives in one read straight into its place.
  FileReader side(layout_.sideFileName.c_str(), {});
  const int64_t tableBytes = 4 * int64_t(layout_.count);
  if (!side.isOpen() || side.size() < layout_.headerSize + tableBytes + kTailSize) return false;
  uint8_t header[sizeof layout_.header];
  // The file is opened again by name and may have been replaced or restamped since, so its header
  // must still match byte for byte.
  if (side.read(header, layout_.headerSize) != layout_.headerSize ||
      std::memcmp(header, layout_.header, size_t(layout_.headerSize)) != 0) {
    return false;
  }
  table_.offsets.clear();
  uint8_t* words = table_.offsets.appendSpace(size_t(tableBytes));
  if (words == nullptr || side.read(words, tableBytes) != tableBytes) return false;
  // Into host order, checking every step on the way.
  int64_t previous = 0;
  for (uint32_t f = 0; f < layout_.count; ++f) {
    const uint32_t value = readLittleEndian32(words + 4 * size_t(f));
    // The signed 64-bit difference turns negative when offsets descend, so that fails too: with a
    // gap of 104, 1417 may follow 1000, but 1050 or 900 may not.
    if (f > 0 && int64_t(value) - previous < layout_.shortestGap) return false;
    std::memcpy(words + 4 * size_t(f), &value, 4);
    previous = value;
  }
  table_.frameCount = static_cast<int>(layout_.count);
  if (!prefixMatches() || table_.frameOffset(int(layout_.count / 2)) != layout_.middleOffset ||
      table_.frameOffset(int(layout_.count - 1)) != layout_.lastOffset) {
    return false;
  }
  table_.compactOffsets();
  return true;
}

bool SideFileTable::loadByScanning() {
  // A side file that failed late has already filled the table, so the scan starts by emptying it.
  table_.offsets.clear();
  table_.frameCount = 0;
  if (!mpegFile_.known() || !scanFramesByName(&table_, mpegFileName_.c_str(), mpegFile_))
    return false;
  // The frames counted and the entries served already must be what the scan found.
  if (table_.frameCount != int(layout_.count) || !table_.isComplete() || !prefixMatches() ||
      table_.frameOffset(int(layout_.count / 2)) != layout_.middleOffset ||
      table_.frameOffset(int(layout_.count - 1)) != layout_.lastOffset) {
    return false;
  }
  table_.compactOffsets();
  return true;
}

}  // namespace morbex
