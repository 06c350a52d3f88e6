#pragma once
// The offset table of an index side file, left in the side file at the opening and loaded when
// an entry is first asked for. An opening checks the side file's header, its first, middle
// and last entries against the MPEG file (index_side_file.h) and reads nothing more but the
// entries of the first seconds: a reopened file plays from its start without the table, which
// is most of the side file (4 bytes a frame, 550 KB for an hour at 192 kbit/s) and most of a
// reopening's time from a cold cache.
//
// The first entry asked for beyond those loads the whole table in one read, checks that it is
// the one the opening accepted (the same header and the same entries) and that its
// offsets ascend by at least the stream's shortest frame, and keeps it in the compact form of a
// built index. A table that was damaged, cut or replaced meanwhile gives way to a scan of the
// MPEG file: when the scan finds the same frame count and the entries already served, its
// offsets are served (and the scan writes a new side file); otherwise the other entries read
// as 0, an entry that cannot be read. Either way the table is settled once and never changes
// again.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fileio/frame_index.h"
#include "fileio/index_side_file.h"
#include "platform/file_status.h"
#include "platform/recursive_lock.h"

namespace morbex {

// The entries an opening reads from the start of the table: the first 6 to 13 seconds, which a
// read from the start seeks into (the frames its first sample needs, and the bit reservoir's).
constexpr uint32_t kSideFilePrefixEntries = 256;

// What the opening accepted of a side file.
struct SideFileLayout {
  std::string sideFileName;
  uint8_t header[kSideFileHeaderSize] = {};  // the header bytes as read: headerSize of them
  int headerSize = 0;
  uint32_t count = 0;            // frames
  std::vector<uint32_t> prefix;  // the first entries, kSideFilePrefixEntries of them or all
  uint32_t middleOffset = 0;     // entry count / 2
  uint32_t lastOffset = 0;       // entry count - 1
  int64_t shortestGap = 0;       // consecutive offsets lie at least this far apart
};

class SideFileTable {
 public:
  // mpegFileName and mpegFile name and identify the MPEG file the layout was accepted for.
  SideFileTable(std::string mpegFileName, const FileIdentity& mpegFile, SideFileLayout layout)
      : mpegFileName_(std::move(mpegFileName)),
        mpegFile_(mpegFile),
        layout_(std::move(layout)),
        table_(mpegFileName_.c_str()) {}
  SideFileTable(const SideFileTable&) = delete;
  SideFileTable& operator=(const SideFileTable&) = delete;

  // [any thread] Entry f (0 <= f < count): those read at the opening at once, any other
  // from the table, loaded first when it is not yet; 0 when it cannot be read.
  uint32_t entry(int f);

  // [any thread] True once the table has been settled (loaded, replaced by a scan, or given up).
  bool settled() const { return settled_.load(std::memory_order_acquire); }

 private:
  void settle();
  bool loadFromSideFile();
  bool loadByScanning();
  // Whether the table's first entries are those of the prefix.
  bool prefixMatches() const;

  const std::string mpegFileName_;
  const FileIdentity mpegFile_;
  const SideFileLayout layout_;
  RecursiveLock lock_;  // held while the table is settled
  std::atomic<bool> settled_{false};
  FrameIndex table_;  // the offsets once settled; none when they could not be had
};

}  // namespace morbex
