#include "fileio/file_reader.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace morbex {

namespace {

// One process-wide counter staggers the first refills of readers that start together, so
// that they do not all ask the disk for the same large blocks at the same moments. It needs
// no exactness, only to move.
std::atomic<unsigned> gStaggerCounter{0};

int64_t roundDown(int64_t value, int64_t alignment) { return value / alignment * alignment; }

}  // namespace

FileReader::FileReader(const char* fileName, const Options& options)
    : asyncMode_(options.asyncMode), ring_(options.sharedRing) {
  const int asyncMode = options.asyncMode;
  const int64_t mapMinSize = options.mapMinSize;
  const int64_t mapMaxSize = options.mapMaxSize;
  const int bufferSize = std::clamp(options.bufferSize, 1, kMaxBufferSize);
  bufferSize_ = (bufferSize + kAlignment - 1) / kAlignment * kAlignment;
  bufferCount_ = std::clamp(options.bufferCount, 0, kMaxBuffers);
  const int64_t total = int64_t(bufferSize_) * bufferCount_;

  bool direct = asyncMode == 1 || (asyncMode == -1 && total >= kAlignment && mapMaxSize == 0);
  if (!file_.openForReading(fileName, direct)) return;
  // Unbuffered descriptors need aligned transfers; a descriptor that fell back to the page
  // cache keeps the same rule so that both behave alike.
  alignTransfers_ = direct;
  identity_ = file_.identity();
  sizeMayChange_ = file_.mayHaveWriter();
  fileSize_ = std::max<int64_t>(file_.size(), 0);

  // A file someone is writing is not snapshotted: the streaming strategies see it grow.
  if (asyncMode <= 0 && !sizeMayChange_ && fileSize_ < kWholeFileLimit && fileSize_ < mapMaxSize) {
    if (fileSize_ > 0 && fileSize_ < mapMinSize) {
      if (wholeBlock_.resize(static_cast<size_t>(fileSize_)) &&
          file_.readAt(wholeBlock_.data(), wholeBlock_.size(), 0) == fileSize_) {
        whole_ = wholeBlock_.data();
        strategy_ = Strategy::kHeapBlock;
        return;
      }
      wholeBlock_.clear(true);
    } else if (fileSize_ > 0) {
      void* view =
          ::mmap(nullptr, static_cast<size_t>(fileSize_), PROT_READ, MAP_PRIVATE, file_.fd(), 0);
      if (view != MAP_FAILED) {
        mapping_ = view;
        mappingLength_ = static_cast<size_t>(fileSize_);
        whole_ = static_cast<const uint8_t*>(view);
        strategy_ = Strategy::kMapped;
        return;
      }
    }
  }

  if (asyncMode > 0 && bufferCount_ > 0) {
    setUpAsync();
    if (strategy_ == Strategy::kAsync) return;
  }
  // Synchronous, also the fallback of the asynchronous mode, with the same buffer sizes.
  setUpSync();
}

uint8_t* FileReader::allocateBlock(size_t bytes) {
  void* block = nullptr;
  if (alignTransfers_) {
    if (::posix_memalign(&block, kAlignment, bytes) != 0) block = nullptr;
  } else {
    block = std::malloc(bytes);
  }
  if (block == nullptr) HeapBuffer::reportFailure(bytes);
  block_.reset(static_cast<uint8_t*>(block));
  return block_.get();
}

void FileReader::setUpSync() {
  int64_t total = int64_t(bufferSize_) * bufferCount_;
  // A file of a fixed size smaller than the buffer fills only a part of it: the rest is not
  // allocated (the whole file still comes in one read). A file that may grow keeps it all.
  if (!sizeMayChange_) total = std::min(total, roundDown(fileSize_ + kAlignment, kAlignment));
  if (total >= kAlignment && (syncBuffer_ = allocateBlock(static_cast<size_t>(total))) != nullptr) {
    syncCapacity_ = static_cast<size_t>(total);
    strategy_ = Strategy::kSyncBuffered;
  } else {
    strategy_ = Strategy::kSyncUnbuffered;
  }
  bufferFill_ = bufferPos_ = 0;
  firstRefill_ = true;
}

void FileReader::leaveWholeFile() {
  if (mapping_) ::munmap(mapping_, mappingLength_);
  mapping_ = nullptr;
  mappingLength_ = 0;
  whole_ = nullptr;
  wholeBlock_.clear(true);
  setUpSync();
}

FileReader::~FileReader() {
  waitAllInFlight();
  if (mapping_) ::munmap(mapping_, mappingLength_);
}

void FileReader::setUpAsync() {
  const size_t total = size_t(bufferSize_) * bufferCount_;
  if (ring_ == nullptr) {
    ownRing_.reset(new (std::nothrow) SharedIoRing(static_cast<unsigned>(bufferCount_)));
    ring_ = ownRing_.get();
  }
  if (ring_ == nullptr || !ring_->ready()) return;
  uint8_t* base = allocateBlock(total);
  if (base == nullptr) return;
  entries_.reset(new (std::nothrow) ReadEntry[size_t(bufferCount_)]);
  lists_.reset(new (std::nothrow) int[size_t(kListCount) * size_t(bufferCount_)]);
  if (entries_ == nullptr || lists_ == nullptr) {
    block_.reset();
    return;
  }
  for (int i = 0; i < bufferCount_; ++i) {
    entries_[i].offset = 0;
    entries_[i].received = 0;
    entries_[i].data = base + size_t(i) * bufferSize_;
    pushTo(kFree, i);
  }
  strategy_ = Strategy::kAsync;
}

void FileReader::adviseSequentialReading() {
  if (file_.isOpen() && !file_.isDirect()) ::posix_fadvise(file_.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void FileReader::prefetch(int64_t offset, int64_t length) {
  if (!file_.isOpen() || file_.isDirect() || offset < 0 || length <= 0) return;
  ::posix_fadvise(file_.fd(), offset, length, POSIX_FADV_WILLNEED);
}

int64_t FileReader::size() {
  // Nothing stops another process from writing the file after it was opened, so the size is
  // always asked again. A snapshot of the whole file cannot follow a change: from then on the
  // file is read through the descriptor.
  if (!file_.isOpen()) return fileSize_;
  const int64_t now = file_.size();
  if (now >= 0 && now != fileSize_) {
    sizeMayChange_ = true;
    if (whole_) leaveWholeFile();
    fileSize_ = now;
  }
  return fileSize_;
}

bool FileReader::setPosition(int64_t p) {
  if (!file_.isOpen() || p < 0) return false;
  if (sizeMayChange_) size();
  p = std::min(p, fileSize_);
  switch (strategy_) {
    case Strategy::kSyncBuffered:
      if (p >= bufferStart_ && p <= bufferStart_ + int64_t(bufferFill_) && bufferFill_ > 0) {
        bufferPos_ = static_cast<size_t>(p - bufferStart_);
      } else {
        bufferFill_ = bufferPos_ = 0;
        firstRefill_ = true;
      }
      break;
    case Strategy::kAsync: {
      bool keep = p <= asyncReadPos_ && listSize_[kCompleted] > 0 &&
                  entries_[listOf(kCompleted)[0]].offset <= p;
      if (!keep) asyncReadPos_ = p;
      break;
    }
    default:
      break;
  }
  position_ = p;
  return true;
}

int64_t FileReader::read(void* destination, int64_t count) {
  if (!file_.isOpen() || !destination) return 0;
  count = std::min(count, fileSize_ - position_);
  if (count < 1) return 0;
  auto* out = static_cast<uint8_t*>(destination);
  switch (strategy_) {
    case Strategy::kHeapBlock:
    case Strategy::kMapped:
      return readWhole(out, count);
    case Strategy::kSyncBuffered:
      return readSyncBuffered(out, count);
    case Strategy::kAsync:
      return readAsync(out, count);
    default:
      return readSyncUnbuffered(out, count);
  }
}

int64_t FileReader::readWhole(uint8_t* out, int64_t count) {
  std::memcpy(out, whole_ + position_, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t FileReader::readSyncUnbuffered(uint8_t* out, int64_t count) {
  int64_t got = file_.readAt(out, static_cast<size_t>(count), position_);
  if (got <= 0) return 0;
  position_ += got;
  return got;
}

bool FileReader::refillSync() {
  size_t length = syncCapacity_;
  if (firstRefill_) {
    firstRefill_ = false;
    size_t blocks = length / kAlignment;
    unsigned counter = gStaggerCounter.fetch_add(1, std::memory_order_relaxed);
    if (blocks > 7) {
      length >>= counter % 4;
    } else if (blocks > 1) {
      length >>= counter % 2;
    }
  }
  int64_t start = position_;
  size_t leading = 0;
  if (alignTransfers_ || asyncMode_ == -1) {
    leading = static_cast<size_t>(start % kAlignment);
    start -= static_cast<int64_t>(leading);
  }
  int64_t got = file_.readAt(syncBuffer_, length, start);
  bufferStart_ = start;
  if (got <= static_cast<int64_t>(leading)) {
    bufferFill_ = bufferPos_ = 0;
    return false;
  }
  bufferFill_ = static_cast<size_t>(got);
  bufferPos_ = leading;
  return true;
}

int64_t FileReader::readSyncBuffered(uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    if (bufferPos_ >= bufferFill_ && !firstRefill_ && !alignTransfers_ && asyncMode_ != -1 &&
        count - done >= static_cast<int64_t>(syncCapacity_)) {
      // A request of a whole buffer or more goes straight to the destination: passing it
      // through the buffer would copy every byte twice. The system still sees transfers of
      // at least the buffer's size.
      int64_t got = file_.readAt(out + done, static_cast<size_t>(count - done), position_);
      if (got <= 0) break;
      bufferFill_ = bufferPos_ = 0;
      position_ += got;
      done += got;
      continue;
    }
    if (bufferPos_ >= bufferFill_ && !refillSync()) break;
    size_t take = std::min<size_t>(bufferFill_ - bufferPos_, static_cast<size_t>(count - done));
    std::memcpy(out + done, syncBuffer_ + bufferPos_, take);
    bufferPos_ += take;
    position_ += static_cast<int64_t>(take);
    done += static_cast<int64_t>(take);
  }
  return done;
}

// ---- asynchronous read-ahead ----

int FileReader::takeFrom(List list, int at) {
  int entry = listOf(list)[at];
  std::memmove(&listOf(list)[at], &listOf(list)[at + 1],
               sizeof(int) * static_cast<size_t>(listSize_[list] - at - 1));
  --listSize_[list];
  return entry;
}

void FileReader::pushTo(List list, int entry) { listOf(list)[listSize_[list]++] = entry; }

bool FileReader::inFlightCovers(int64_t offset) const {
  for (int i = 0; i < listSize_[kInFlight]; ++i) {
    const ReadEntry& e = entries_[listOf(kInFlight)[i]];
    if (offset >= e.offset && offset < e.offset + bufferSize_) return true;
  }
  return false;
}

void FileReader::collectCompletions() {
  ring_->poll();
  // Finished reads leave the in-flight list in the order they were issued.
  while (listSize_[kInFlight] > 0 &&
         entries_[listOf(kInFlight)[0]].transfer.done.load(std::memory_order_acquire)) {
    int entry = takeFrom(kInFlight, 0);
    ReadEntry& e = entries_[entry];
    const int result = e.transfer.result;
    e.received = result > 0 ? result : 0;
    if (result >= 0 && e.received < bufferSize_ && e.offset + e.received < fileSize_) {
      // A short read is the end of the file: it was cut short since its size was taken. The
      // reads stop there; without this, a read of an aligned block that ends before the
      // position would be issued again and again.
      fileSize_ = e.offset + e.received;
      sizeMayChange_ = true;
    }
    if (result <= 0) {
      if (result < 0) asyncHadError_ = true;
      pushTo(kFree, entry);
    } else {
      pushTo(kCompleted, entry);
    }
  }
}

bool FileReader::runReadAhead() {
  collectCompletions();
  while (listSize_[kFree] > 0) {
    int64_t start = std::max(position_, asyncReadPos_);
    if (asyncMode_ == 1 || alignTransfers_) start = roundDown(start, kAlignment);
    if (start >= fileSize_) break;
    int entry = listOf(kFree)[0];
    ReadEntry& e = entries_[entry];
    e.offset = start;
    e.received = 0;
    if (!ring_->submitRead(file_.fd(), e.data, static_cast<unsigned>(bufferSize_),
                           static_cast<uint64_t>(start), &e.transfer)) {
      asyncHadError_ = true;
      return false;
    }
    takeFrom(kFree, 0);
    pushTo(kInFlight, entry);
    asyncReadPos_ = start + bufferSize_;
  }
  return true;
}

bool FileReader::waitOldestInFlight() {
  if (listSize_[kInFlight] == 0) return false;
  const int oldest = listOf(kInFlight)[0];
  // Completions come in any order: a younger read may finish first.
  if (!ring_->wait(&entries_[oldest].transfer)) {
    // The ring failed: nothing more will complete.
    asyncHadError_ = true;
    return false;
  }
  collectCompletions();
  // A failed or empty read went back to the free list.
  for (int i = 0; i < listSize_[kCompleted]; ++i) {
    if (listOf(kCompleted)[i] == oldest) return true;
  }
  asyncHadError_ = true;
  return false;
}

int64_t FileReader::readAsync(uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count && position_ < fileSize_) {
    runReadAhead();
    // Copy from the completed entry that covers the position; recycle the ones behind it.
    int covering = -1;
    for (int i = 0; i < listSize_[kCompleted];) {
      const ReadEntry& e = entries_[listOf(kCompleted)[i]];
      if (position_ >= e.offset && position_ < e.offset + e.received) {
        covering = listOf(kCompleted)[i];
        ++i;
      } else if (e.offset + e.received <= position_) {
        pushTo(kFree, takeFrom(kCompleted, i));
      } else {
        ++i;
      }
    }
    if (covering >= 0) {
      const ReadEntry& e = entries_[covering];
      int64_t inside = position_ - e.offset;
      int64_t take = std::min<int64_t>(e.received - inside, count - done);
      std::memcpy(out + done, e.data + inside, static_cast<size_t>(take));
      position_ += take;
      done += take;
      continue;
    }
    // Nothing covers the position: make sure a read of it is on its way.
    if (!inFlightCovers(position_)) {
      if (listSize_[kFree] == 0 && listSize_[kInFlight] == 0) {
        // Every entry holds data ahead of a backward seek: give them all back.
        while (listSize_[kCompleted] > 0) pushTo(kFree, takeFrom(kCompleted, 0));
      }
      asyncReadPos_ = position_;
      if (!runReadAhead()) break;
      // The read-ahead first collects what has finished: the read of the position may have
      // arrived just now and left nothing in flight to wait for. Look again.
      if (listSize_[kInFlight] == 0) continue;
    }
    if (!waitOldestInFlight()) break;
  }
  return done;
}

void FileReader::waitAllInFlight() {
  if (strategy_ != Strategy::kAsync) return;
  // The buffers, and the transfers the ring reports into, may only go once the kernel has
  // finished with every one of them.
  for (int i = 0; i < listSize_[kInFlight]; ++i) {
    if (!ring_->wait(&entries_[listOf(kInFlight)[i]].transfer)) break;
  }
  collectCompletions();
}

}  // namespace morbex
