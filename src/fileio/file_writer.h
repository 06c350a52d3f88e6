#pragma once
// The module's file writer: synchronous, or asynchronous with queued io_uring writes of
// bufferSize-byte entries (between minBuffers and maxBuffers of them). The file is always
// created empty. Failed writes are reported to the host's "update_disk_counters" with
// kDiskFullCounter (disk full) or kDiskErrorCounter as the written count. A writer belongs to
// one thread at a time.

#include <cstddef>
#include <cstdint>

#include "base/heap_buffer.h"
#include "platform/io_ring.h"
#include "platform/posix_file.h"

namespace morbex {

class FileWriter {
 public:
  static constexpr int kMaxBuffers = 256;
  static constexpr int kMaxBufferSize = 16 << 20;

  // How the file is created: emptied when it exists, or only when the name is new.
  enum class Create { kTruncate, kNew };

  // [any thread] Creates fileName (UTF-8) empty; check isOpen. asyncMode > 0 queues the
  // writes (asyncMode > 1 also writes through to the device); 0 or below writes directly.
  // With Create::kNew the open fails when the name exists (a temporary file's name that
  // someone else took meanwhile).
  FileWriter(const char* fileName, int asyncMode, int bufferSize, int minBuffers, int maxBuffers,
             Create create = Create::kTruncate);
  // Flushes, waits for every queued write and closes.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // [one owner] True when the file was created.
  bool isOpen() const { return file_.isOpen(); }
  // [one owner] Writes or queues count bytes at the write position. Returns the bytes
  // accepted: for a synchronous writer the bytes really written; for an asynchronous one a
  // later failure shows in hadError and in the host's disk counters.
  int64_t write(const void* source, int64_t count);
  int64_t position() const { return position_; }
  // [one owner] The highest position written so far.
  int64_t maxPosition() const { return maxPosition_; }
  // [one owner] Moves the write position; an asynchronous writer first flushes and waits.
  bool setPosition(int64_t p);
  // [one owner] Queues the partly filled buffer and, with wait, waits for all queued
  // writes. False when a write has failed since the writer was created.
  bool flush(bool wait);
  // [one owner] Flushes and waits, then waits until the device holds every byte written.
  // False when any write has failed or the device did not confirm them.
  bool syncToDisk();
  // [one owner] True once any write has failed.
  bool hadError() const { return hadError_; }
  bool isAsync() const { return async_; }

 private:
  struct WriteEntry {
    int64_t offset = 0;
    int fill = 0;
    bool submitted = false;
    HeapBuffer block;
    uint8_t* data = nullptr;
  };

  bool addEntry();
  int takeFreeEntry();
  void submit(int entry);
  void finishWrite(int entry, int result);
  void collect(bool waitOne);
  void waitAll();
  int64_t writeSync(const void* source, int64_t count);
  void reportFailure(int error);

  PosixFile file_;
  IoRing ring_;
  bool async_ = false;
  bool hadError_ = false;
  int64_t position_ = 0;
  int64_t maxPosition_ = 0;
  int bufferSize_ = 0;
  int minBuffers_ = 0;
  int maxBuffers_ = 0;
  int entryCount_ = 0;
  WriteEntry* entries_ = nullptr;
  // Entry numbers: free ones, and queued ones in order (the last may still be filling).
  int freeList_[kMaxBuffers] = {};
  int freeCount_ = 0;
  int queued_[kMaxBuffers] = {};
  int queuedCount_ = 0;
  int inFlight_ = 0;
};

// [any thread] Tells the host's disk counters that a write failed with errno error.
void reportDiskWriteFailure(int error);

}  // namespace morbex
