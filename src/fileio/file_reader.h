#pragma once
// The module's sequential file reader, with four strategies chosen by its options:
//   - whole file: a file below mapMaxSize (and below 4 GiB) read synchronously is held in a
//     heap block when it is below mapMinSize, else memory-mapped read-only;
//   - synchronous buffered (asyncMode 0 or -1): one buffer of bufferSize x bufferCount
//     bytes; mode -1 bypasses the page cache (O_DIRECT) and keeps every transfer, and the
//     buffer, 8192-aligned;
//   - synchronous unbuffered: a buffer smaller than 8192 bytes reads straight from the file;
//   - asynchronous read-ahead (asyncMode > 0): bufferCount reads of bufferSize bytes kept in
//     flight through io_uring; mode 1 bypasses the page cache. Without io_uring the reader
//     silently works synchronously with the same buffer sizes. A reader given a shared ring
//     submits through it and holds no ring descriptor of its own.
// A reader belongs to one thread at a time; callers lock around shared readers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/heap_buffer.h"
#include "platform/io_ring.h"
#include "platform/posix_file.h"

namespace morbex {

class FileReader {
 public:
  static constexpr int kAlignment = 8192;
  static constexpr int kMaxBuffers = 64;
  static constexpr int kMaxBufferSize = 16 << 20;
  // Whole-file mode is only for files below 4 GiB.
  static constexpr int64_t kWholeFileLimit = int64_t(1) << 32;

  // How a reader reads (the strategies above). The defaults give the plainest reader:
  // synchronous through the page cache, straight from the file, never the whole file at once.
  struct Options {
    // 0: synchronous; -1: synchronous past the page cache; above 0: reads kept in flight,
    // 1 past the page cache.
    int asyncMode = 0;
    // Bytes of one buffer (rounded up to a multiple of kAlignment, at most kMaxBufferSize) and
    // the number of buffers (at most kMaxBuffers): together under 8192 bytes, no buffer.
    int bufferSize = 0;
    int bufferCount = 0;
    // A file below mapMaxSize read synchronously is read whole: into a heap block below
    // mapMinSize, else mapped. 0 never reads a file whole.
    int64_t mapMinSize = 0;
    int64_t mapMaxSize = 0;
    // The ring the asynchronous modes read through (it must outlive the reader); null for a
    // ring of the reader's own.
    SharedIoRing* sharedRing = nullptr;
  };

  // [any thread] Opens fileName (UTF-8) for reading as options say; check isOpen.
  FileReader(const char* fileName, const Options& options);
  // Waits for the reads in flight, unmaps, closes and frees.
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // [one owner] True when the file was opened.
  bool isOpen() const { return file_.isOpen(); }
  // [one owner] The file size, asked again of the system at every call: a file that grows
  // while it is open is seen at its new size (a whole-file snapshot is then given up).
  int64_t size();
  // [one owner] Device, inode, size and time of the file as opened, taken before any of its
  // bytes were read (unknown when closed): what this reader reads, whatever its name holds
  // now. A description made from the bytes read is then never stamped with the identity of a
  // later version of the file, which a whole-file snapshot taken at the opening would not be.
  FileIdentity identity() const { return identity_; }
  // [one owner] The logical read position.
  int64_t position() const { return position_; }
  // [one owner] Moves the read position, limited to [0, size]. False when the reader is not
  // open or p is negative.
  bool setPosition(int64_t p);
  // [one owner] Copies up to count bytes from the read position and advances it. Returns
  // the bytes read: fewer than count at the end of the file or after a read error, 0 at the
  // end.
  int64_t read(void* destination, int64_t count);
  // [one owner] Tells the system that the file will be read from start to end, so that it
  // reads further ahead into the page cache (a hint; readers past the cache ignore it).
  void adviseSequentialReading();
  // [one owner] Asks the system to start reading length bytes at offset into the page cache
  // now, without waiting, so that a later read finds them there or on their way (a hint;
  // readers past the cache ignore it).
  void prefetch(int64_t offset, int64_t length);

  // What the reader chose, for the callers' diagnostics and the tests.
  enum class Strategy { kClosed, kHeapBlock, kMapped, kSyncBuffered, kSyncUnbuffered, kAsync };
  Strategy strategy() const { return strategy_; }
  // True when another descriptor had the file open for writing at the open, or its size has
  // been seen changing since; setPosition then asks for the size first.
  bool sizeMayChange() const { return sizeMayChange_; }
  int bufferSize() const { return bufferSize_; }
  // True when reads bypass the page cache (O_DIRECT), as modes 1 and -1 ask.
  bool bypassesPageCache() const { return file_.isDirect(); }

 private:
  struct ReadEntry {
    int64_t offset = 0;
    int received = 0;                 // bytes the read delivered; 0 while in flight
    SharedIoRing::Transfer transfer;  // done and the completion's result
    uint8_t* data = nullptr;
  };
  enum List { kFree, kInFlight, kCompleted, kListCount };

  int64_t readWhole(uint8_t* out, int64_t count);
  int64_t readSyncBuffered(uint8_t* out, int64_t count);
  int64_t readSyncUnbuffered(uint8_t* out, int64_t count);
  int64_t readAsync(uint8_t* out, int64_t count);
  bool refillSync();
  void setUpAsync();
  void setUpSync();
  void leaveWholeFile();
  bool runReadAhead();
  // Moves the reads that have finished, in the order they were issued, out of flight.
  void collectCompletions();
  bool waitOldestInFlight();
  int takeFrom(List list, int at);
  void pushTo(List list, int entry);
  bool inFlightCovers(int64_t offset) const;
  void waitAllInFlight();

  PosixFile file_;
  FileIdentity identity_;
  Strategy strategy_ = Strategy::kClosed;
  int64_t fileSize_ = 0;
  bool sizeMayChange_ = false;
  int64_t position_ = 0;
  int asyncMode_ = 0;
  int bufferSize_ = 0;
  int bufferCount_ = 0;
  bool alignTransfers_ = false;

  // Whole file.
  HeapBuffer wholeBlock_;
  void* mapping_ = nullptr;
  size_t mappingLength_ = 0;
  const uint8_t* whole_ = nullptr;

  // The buffer of the synchronous or the asynchronous strategy, of one size for the reader's
  // life: on an 8192 boundary when the reads bypass the page cache, as they then must be.
  struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
  };
  std::unique_ptr<uint8_t, FreeBlock> block_;
  // Allocates block_ (aligned when alignTransfers_); null, reported, when that fails.
  uint8_t* allocateBlock(size_t bytes);

  // Synchronous buffer.
  uint8_t* syncBuffer_ = nullptr;
  size_t syncCapacity_ = 0;
  size_t bufferFill_ = 0;
  size_t bufferPos_ = 0;
  int64_t bufferStart_ = 0;
  bool firstRefill_ = true;

  // Asynchronous read-ahead.
  SharedIoRing* ring_ = nullptr;
  std::unique_ptr<SharedIoRing> ownRing_;
  // Sized to bufferCount_ when the read-ahead is set up: the other strategies hold none.
  std::unique_ptr<ReadEntry[]> entries_;
  std::unique_ptr<int[]> lists_;  // kListCount lists of bufferCount_ entries
  int* listOf(List which) const { return lists_.get() + size_t(which) * size_t(bufferCount_); }
  int listSize_[kListCount] = {};
  int64_t asyncReadPos_ = 0;
  bool asyncHadError_ = false;
};

}  // namespace morbex
