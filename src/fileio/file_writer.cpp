/*
 * Writes a file either directly at the current position or by filling fixed-size buffers that are
 * handed to an io_uring ring. In asynchronous mode a buffer entry cycles from the free list to the
 * queue, is filled by write, submitted when full or flushed, and returns to the free list once its
 * result is collected. At most the last queued entry is still filling, and the appending logic
 * depends on that. Errors surface after write has returned, through a sticky flag and the host's
 * counters, so callers need a waiting flush before trusting the outcome.
 */
#include "fileio/file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "hostapi/host_api.h"

namespace morbex {

namespace {
constexpr size_t kEntryAlignment = 4096;

uint8_t* alignUp(uint8_t* p, size_t alignment) {
  // Rounds up by integer division: address 4097 gives 8192, while 8192 stays as it is.
  auto value = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<uint8_t*>((value + alignment - 1) / alignment * alignment);
}

// Cancelled, interrupted and still-pending results are not failures of the disk.
bool isTransient(int error) {
  return error == ECANCELED || error == EINTR || error == EAGAIN || error == EINPROGRESS;
}
}  // namespace

void reportDiskWriteFailure(int error) {
  // The host may not supply this callback, in which case the failure goes uncounted.
  if (UpdateDiskCountersFn update = hostApi().updateDiskCounters) {
    update(0, (error == ENOSPC || error == EDQUOT) ? kDiskFullCounter : kDiskErrorCounter);
  }
}

FileWriter::FileWriter(const char* fileName, int asyncMode, int bufferSize, int minBuffers,
                       int maxBuffers, Create create) {
  async_ = asyncMode > 0;
  bufferSize_ = std::clamp(bufferSize, 1, kMaxBufferSize);
  // Bounds the entry numbers to what freeList_ and queued_ can hold, and must precede the next
  // line, which uses it as upper limit: a minimum of 8 with a maximum of 4 gives 4 and 4.
  maxBuffers_ = std::clamp(maxBuffers, 1, kMaxBuffers);
  minBuffers_ = std::clamp(minBuffers, 1, maxBuffers_);
  if (!file_.createForWriting(fileName, async_, asyncMode > 1, create == Create::kNew)) return;
  if (!async_) return;
  entries_ = new (std::nothrow) WriteEntry[static_cast<size_t>(maxBuffers_)];
  // Without io_uring (or memory for the entries) the writer writes synchronously.
  if (!entries_ || !ring_.init(static_cast<unsigned>(maxBuffers_))) {
    async_ = false;
    return;
  }
  // Getting fewer entries than the minimum is accepted; only having none at all switches to
  // synchronous writing.
  for (int i = 0; i < minBuffers_; ++i) {
    if (!addEntry()) break;
  }
  if (entryCount_ == 0) async_ = false;
}

FileWriter::~FileWriter() {
  // Must finish before the entries are deleted, because writes in flight still read from their
  // buffers.
  if (file_.isOpen() && async_) flush(true);
  delete[] entries_;
}

bool FileWriter::addEntry() {
  if (entryCount_ >= maxBuffers_) return false;
  WriteEntry& e = entries_[entryCount_];
  // The extra 4095 bytes leave a full bufferSize_ after the start is moved up to an aligned
  // address.
  if (!e.block.resize(size_t(bufferSize_) + kEntryAlignment - 1)) return false;
  e.data = alignUp(e.block.data(), kEntryAlignment);
  freeList_[freeCount_++] = entryCount_;
  ++entryCount_;
  return true;
}

void FileWriter::reportFailure(int error) {
  if (isTransient(error)) return;
  hadError_ = true;
  reportDiskWriteFailure(error);
}

int64_t FileWriter::writeSync(const void* source, int64_t count) {
  int error = 0;
  int64_t put = file_.writeAt(source, static_cast<size_t>(count), position_, &error);
  // A short write that set no errno is still a failure and is counted as EIO.
  if (put < count) reportFailure(error ? error : EIO);
  position_ += put;
  maxPosition_ = std::max(maxPosition_, position_);
  return put;
}

void FileWriter::finishWrite(int entry, int result) {
  WriteEntry& e = entries_[entry];
  if (result < 0 && isTransient(-result)) {
    // Nothing was written, and nothing is wrong with the disk: write it now.
    int error = 0;
    if (file_.writeAt(e.data, static_cast<size_t>(e.fill), e.offset, &error) < e.fill) {
      reportFailure(error ? error : EIO);
    }
  } else if (result < 0) {
    reportFailure(-result);
  } else if (result < e.fill) {
    // A short write: finish it directly to learn why it stopped (or to complete it).
    int error = 0;
    int64_t rest = e.fill - result;
    // With fill 4096 and result 1000, this writes the remaining 3096 bytes from data + 1000 at
    // offset + 1000.
    if (file_.writeAt(e.data + result, static_cast<size_t>(rest), e.offset + result, &error) <
        rest) {
      reportFailure(error ? error : EIO);
    }
  }
  e.submitted = false;
  e.fill = 0;
}

void FileWriter::collect(bool waitOne) {
  uint64_t tag = 0;
  int result = 0;
  // Blocks for the first completion at most; the loop below then drains whatever else is ready by
  // polling.
  bool got = waitOne ? ring_.wait(&tag, &result) : ring_.poll(&tag, &result);
  if (waitOne && !got) {
    // The ring failed; nothing queued will complete. Count every submitted write as lost.
    for (int i = 0; i < queuedCount_; ++i) {
      // An entry still being filled was never given to the ring, so it keeps its data and its
      // place in the queue.
      if (entries_[queued_[i]].submitted) {
        reportFailure(EIO);
        entries_[queued_[i]].submitted = false;
        entries_[queued_[i]].fill = 0;
        freeList_[freeCount_++] = queued_[i];
        queued_[i] = -1;
      }
    }
    inFlight_ = 0;
  }
  while (got) {
    // The tag is the entry number given at submission; completions may arrive in any order, so the
    // entry is searched for in the queue.
    if (tag < static_cast<uint64_t>(entryCount_)) {
      int entry = static_cast<int>(tag);
      finishWrite(entry, result);
      --inFlight_;
      for (int i = 0; i < queuedCount_; ++i) {
        if (queued_[i] == entry) {
          queued_[i] = -1;
          break;
        }
      }
      freeList_[freeCount_++] = entry;
    }
    got = ring_.poll(&tag, &result);
  }
  // Closes the gaps marked -1 without reordering, so 3, -1, 5 becomes 3, 5 and a filling entry
  // stays last.
  int kept = 0;
  for (int i = 0; i < queuedCount_; ++i) {
    if (queued_[i] >= 0) queued_[kept++] = queued_[i];
  }
  queuedCount_ = kept;
}

void FileWriter::submit(int entry) {
  WriteEntry& e = entries_[entry];
  // Lets flush pass the last queued entry without checking whether it has already gone out.
  if (e.submitted || e.fill == 0) return;
  if (ring_.submitWrite(file_.fd(), e.data, static_cast<unsigned>(e.fill),
                        static_cast<uint64_t>(e.offset), static_cast<uint64_t>(entry))) {
    e.submitted = true;
    ++inFlight_;
    return;
  }
  // The ring is full or failed: write it directly, the entry is free again at once.
  int error = 0;
  if (file_.writeAt(e.data, static_cast<size_t>(e.fill), e.offset, &error) < e.fill) {
    reportFailure(error ? error : EIO);
  }
  e.fill = 0;
  for (int i = 0; i < queuedCount_; ++i) {
    if (queued_[i] == entry) {
      std::memmove(&queued_[i], &queued_[i + 1],
                   sizeof(int) * static_cast<size_t>(queuedCount_ - i - 1));
      --queuedCount_;
      break;
    }
  }
  freeList_[freeCount_++] = entry;
}

int FileWriter::takeFreeEntry() {
  collect(false);
  // Grows the pool before waiting, so the writer blocks only at maxBuffers_ or when memory for
  // another entry runs out.
  if (freeCount_ == 0 && !addEntry()) {
    while (freeCount_ == 0 && inFlight_ > 0) collect(true);
    if (freeCount_ == 0) return -1;
  }
  return freeList_[--freeCount_];
}

// Copies the data into entries, so the caller may reuse source on return. With 4096-byte buffers
// and none partly filled, 10000 bytes submit two entries and leave 1808 bytes in a third until
// more data or a flush arrives.
int64_t FileWriter::write(const void* source, int64_t count) {
  if (!file_.isOpen() || !source || count <= 0) return 0;
  if (!async_) return writeSync(source, count);
  const auto* in = static_cast<const uint8_t*>(source);
  int64_t done = 0;
  while (done < count) {
    int entry = -1;
    // The partly filled entry ends exactly at position_, since setPosition flushes before moving,
    // so new bytes can simply be appended.
    if (queuedCount_ > 0 && !entries_[queued_[queuedCount_ - 1]].submitted) {
      entry = queued_[queuedCount_ - 1];
    } else {
      entry = takeFreeEntry();
      if (entry < 0) {
        // No entry can be had: write the rest directly.
        return done + writeSync(in + done, count - done);
      }
      entries_[entry].offset = position_;
      entries_[entry].fill = 0;
      entries_[entry].submitted = false;
      queued_[queuedCount_++] = entry;
    }
    WriteEntry& e = entries_[entry];
    int64_t take = std::min<int64_t>(bufferSize_ - e.fill, count - done);
    std::memcpy(e.data + e.fill, in + done, static_cast<size_t>(take));
    e.fill += static_cast<int>(take);
    done += take;
    position_ += take;
    maxPosition_ = std::max(maxPosition_, position_);
    if (e.fill == bufferSize_) submit(entry);
  }
  return done;
}

// Ends even if the ring fails, because collect then sets inFlight_ to zero.
void FileWriter::waitAll() {
  while (inFlight_ > 0) collect(true);
}

bool FileWriter::flush(bool wait) {
  if (file_.isOpen() && async_) {
    // Earlier queued entries are already submitted, so only the last can need it.
    if (queuedCount_ > 0) submit(queued_[queuedCount_ - 1]);
    if (wait)
      waitAll();
    else
      collect(false);
  }
  return !hadError_;
}

bool FileWriter::syncToDisk() {
  if (!file_.isOpen()) return false;
  // Runs before the sync so that buffered bytes have reached the file; the sync is attempted even
  // if a write failed.
  const bool written = flush(true);
  return file_.syncData() && written;
}

bool FileWriter::setPosition(int64_t p) {
  if (!file_.isOpen() || p < 0) return false;
  // Without this, later bytes would be appended to an entry whose offset belongs to the old
  // position.
  if (async_) flush(true);
  // maxPosition_ is left alone: after writing 100 bytes, moving to 10 and writing 20, the position
  // is 30 and the maximum still 100.
  position_ = p;
  return true;
}

}  // namespace morbex
