#pragma once
// A small io_uring submission/completion ring for the asynchronous file reader and writer,
// and SharedIoRing, one ring that many readers on many threads use together. A ring that
// cannot be set up (kernel without io_uring, a sandbox that refuses it, a build without
// liburing, or setIoRingDisabled) reports !ready() and the caller works synchronously instead.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace morbex {

class IoRing {
 public:
  IoRing() = default;
  ~IoRing();
  IoRing(const IoRing&) = delete;
  IoRing& operator=(const IoRing&) = delete;

  // [one owner] Sets up a ring for up to entries transfers in flight. False when io_uring
  // is unavailable or disabled.
  bool init(unsigned entries);
  bool ready() const { return ring_ != nullptr; }

  // [one owner] Queues and submits one transfer; tag comes back with its completion.
  // False when nothing was queued.
  bool submitRead(int fd, void* buffer, unsigned length, uint64_t offset, uint64_t tag);
  bool submitWrite(int fd, const void* buffer, unsigned length, uint64_t offset, uint64_t tag);

  // [one owner] Takes one finished transfer without waiting. *result is the byte count or
  // -errno. False when none has finished.
  bool poll(uint64_t* tag, int* result);
  // [one owner] Waits for one finished transfer. False only when the ring fails.
  bool wait(uint64_t* tag, int* result);

  // [any thread] Turns io_uring off for rings set up from then on (also when the environment
  // holds MORBEX_NO_URING=1), so the synchronous fallback can be chosen or exercised.
  static void setIoRingDisabled(bool disabled);
  static bool ioRingDisabled();
  // [any thread] Tests: from then on every other poll() reports nothing, so finished transfers
  // show up a call late, as on a loaded machine where they arrive between two looks.
  static void setLateCompletions(bool late);

 private:
  void* ring_ = nullptr;  // struct io_uring, kept out of this header
  bool holdBack_ = false;
};

// One ring for the reads of many owners, so that each open file costs one descriptor, not
// two. Every io_uring is a descriptor of its own: a ring per reader halved the files a process
// could keep open. Submissions take the lock; one thread at a time waits in the ring for
// whatever finishes and hands each completion to the transfer it belongs to, so that a reader
// waiting for its own read is never held up behind another's. The ring is set up at its first
// use: a module whose readers all read synchronously never makes one.
class SharedIoRing {
 public:
  // What a submission reports back; the owner keeps it alive and unmoved until it is done.
  struct Transfer {
    std::atomic<bool> done{false};
    int result = 0;  // byte count or -errno; valid once done
  };

  // Transfers in flight at one time; a submission beyond waits for a completion first.
  static constexpr unsigned kDefaultCapacity = 256;

  explicit SharedIoRing(unsigned capacity = kDefaultCapacity)
      : capacity_(capacity ? capacity : 1) {}
  // Every transfer must be done: its owners wait for theirs before they go.
  ~SharedIoRing() = default;
  SharedIoRing(const SharedIoRing&) = delete;
  SharedIoRing& operator=(const SharedIoRing&) = delete;

  // [any thread] Sets the ring up at the first call; false when io_uring is unavailable or
  // disabled (IoRing::setIoRingDisabled), now or when it was first tried.
  bool ready();
  // [any thread] Queues and submits one read into buffer; *transfer is reset and reports its
  // end. False when nothing was queued.
  bool submitRead(int fd, void* buffer, unsigned length, uint64_t offset, Transfer* transfer);
  // [any thread] Hands out the completions that have arrived, without waiting.
  void poll();
  // [any thread] Waits until *transfer is done. False only when the ring fails.
  bool wait(Transfer* transfer);
  // [any thread] Transfers submitted and not yet handed out (tests, diagnostics).
  unsigned inFlight();

 private:
  // Under mutex_: waits, taking the ring's completions in turn with the other waiters, until
  // done() holds. False when the ring failed.
  template <typename Done>
  bool waitUntil(std::unique_lock<std::mutex>& lock, Done done);
  void handOut(uint64_t tag, int result);
  void drain();

  std::mutex mutex_;
  std::condition_variable handedOut_;
  IoRing ring_;
  const unsigned capacity_;
  unsigned inFlight_ = 0;
  bool tried_ = false;
  bool reaping_ = false;  // a thread waits in the ring; only it touches the completions
  bool failed_ = false;
};

}  // namespace morbex
