/*
 * Submits reads and writes to the kernel through io_uring and brings back their results, first as
 * a thin wrapper for one owner, then as a ring shared by many threads. In the shared ring a
 * transfer's address travels as the tag of its request, and the completion carrying that tag is
 * written back into the transfer. One mutex guards the counters and flags, and it is released
 * while one thread, the reaper, blocks in the kernel. ready() has to set the shared ring up before
 * a submission can succeed.
 */
#include "platform/io_ring.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(MORBEX_HAVE_URING)
#include <liburing.h>
#endif

namespace morbex {

namespace {
std::atomic<bool> gDisabled{false};
std::atomic<bool> gLateCompletions{false};

// A non-empty value other than exactly "0" disables the ring, so "1", "no" and "00" all do. The
// variable is looked up again at each call.
bool environmentDisables() {
  const char* value = std::getenv("MORBEX_NO_URING");
  return value && *value && std::strcmp(value, "0") != 0;
}
}  // namespace

void IoRing::setIoRingDisabled(bool disabled) { gDisabled.store(disabled); }
bool IoRing::ioRingDisabled() { return gDisabled.load() || environmentDisables(); }
void IoRing::setLateCompletions(bool late) { gLateCompletions.store(late); }

#if defined(MORBEX_HAVE_URING)

IoRing::~IoRing() {
  if (ring_) {
    io_uring_queue_exit(static_cast<io_uring*>(ring_));
    delete static_cast<io_uring*>(ring_);
  }
}

bool IoRing::init(unsigned entries) {
  // A second call keeps the existing ring and ignores the new entries.
  if (ring_) return true;
  if (ioRingDisabled()) return false;
  auto* ring = new (std::nothrow) io_uring;
  if (!ring) return false;
  std::memset(ring, 0, sizeof(*ring));
  // The kernel refuses a queue of zero entries, so 0 is raised to 1.
  if (io_uring_queue_init(entries ? entries : 1, ring, 0) != 0) {
    delete ring;
    return false;
  }
  // Stored only after a successful set-up, so the destructor never tears down a ring that was not
  // initialised.
  ring_ = ring;
  return true;
}

bool IoRing::submitRead(int fd, void* buffer, unsigned length, uint64_t offset, uint64_t tag) {
  if (!ring_) return false;
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  // liburing gives no entry when the submission queue is full.
  if (!sqe) return false;
  io_uring_prep_read(sqe, fd, buffer, length, offset);
  io_uring_sqe_set_data64(sqe, tag);
  return io_uring_submit(ring) >= 1;
}

bool IoRing::submitWrite(int fd, const void* buffer, unsigned length, uint64_t offset,
                         uint64_t tag) {
  if (!ring_) return false;
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
  if (!sqe) return false;
  io_uring_prep_write(sqe, fd, buffer, length, offset);
  io_uring_sqe_set_data64(sqe, tag);
  return io_uring_submit(ring) >= 1;
}

bool IoRing::poll(uint64_t* tag, int* result) {
  if (!ring_) return false;
  if (gLateCompletions.load(std::memory_order_relaxed)) {
    // The flag flips at each call: the first call reports nothing, the second looks, the third
    // reports nothing again. A completion passed over stays queued in the ring.
    holdBack_ = !holdBack_;
    if (holdBack_) return false;
  }
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_cqe* cqe = nullptr;
  if (io_uring_peek_cqe(ring, &cqe) != 0 || !cqe) return false;
  *tag = io_uring_cqe_get_data64(cqe);
  *result = cqe->res;
  // Tag and result must be copied before this call, which gives the slot back to the kernel to be
  // overwritten.
  io_uring_cqe_seen(ring, cqe);
  return true;
}

bool IoRing::wait(uint64_t* tag, int* result) {
  if (!ring_) return false;
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_cqe* cqe = nullptr;
  int error;
  // A signal may interrupt the wait without a completion; that is no failure of the ring, so the
  // wait starts again.
  do {
    error = io_uring_wait_cqe(ring, &cqe);
  } while (error == -EINTR);
  if (error != 0 || !cqe) return false;
  *tag = io_uring_cqe_get_data64(cqe);
  *result = cqe->res;
  io_uring_cqe_seen(ring, cqe);
  return true;
}

#else  // no liburing at build time: every ring reports !ready()

IoRing::~IoRing() = default;
bool IoRing::init(unsigned) { return false; }
bool IoRing::submitRead(int, void*, unsigned, uint64_t, uint64_t) { return false; }
bool IoRing::submitWrite(int, const void*, unsigned, uint64_t, uint64_t) { return false; }
bool IoRing::poll(uint64_t*, int*) { return false; }
bool IoRing::wait(uint64_t*, int*) { return false; }

#endif

bool SharedIoRing::ready() {
  std::lock_guard<std::mutex> guard(mutex_);
  // While io_uring is disabled tried_ stays false, so a later call can still set the ring up once
  // it is enabled. A set-up that failed is not repeated.
  if (!tried_ && !IoRing::ioRingDisabled()) {
    tried_ = true;
    // The completion queue has twice the entries: room for every transfer in flight.
    failed_ = !ring_.init(capacity_);
  }
  return tried_ && !failed_ && !IoRing::ioRingDisabled();
}

// Called with mutex_ held, which protects inFlight_.
void SharedIoRing::handOut(uint64_t tag, int result) {
  auto* transfer = reinterpret_cast<Transfer*>(static_cast<uintptr_t>(tag));
  if (transfer == nullptr) return;
  transfer->result = result;
  // The release store publishes result to a thread that sees done with an acquire load. The
  // transfer is not touched afterwards, since its owner may reuse or destroy it from here on.
  transfer->done.store(true, std::memory_order_release);
  if (inFlight_ > 0) --inFlight_;
}

void SharedIoRing::drain() {
  uint64_t tag = 0;
  int result = 0;
  while (ring_.poll(&tag, &result)) handOut(tag, result);
}

template <typename Done>
bool SharedIoRing::waitUntil(std::unique_lock<std::mutex>& lock, Done done) {
  // done() is tested with the lock held and again after each round, because a round may have
  // finished only other threads' transfers.
  while (!done()) {
    // With nothing in flight nothing can come.
    if (failed_ || inFlight_ == 0) return false;
    if (reaping_) {
      // Another thread waits in the ring and wakes us with every completion it hands out.
      handedOut_.wait(lock);
      continue;
    }
    reaping_ = true;
    // The kernel wait may be long; holding the mutex through it would stop submissions and the
    // other waiters.
    lock.unlock();
    // Only the reaper touches the completion side; submissions go on meanwhile.
    uint64_t tag = 0;
    int result = 0;
    const bool got = ring_.wait(&tag, &result);
    lock.lock();
    if (got) {
      handOut(tag, result);
      // Completions that arrived together with the first are handed out now, so one wake-up serves
      // all their owners.
      drain();
    } else {
      // A failed wait marks the whole ring as failed, so the other waiters give up too instead of
      // sleeping on.
      failed_ = true;
    }
    // Cleared before the wake-up, so that a waiter whose own transfer is still open can become the
    // next reaper.
    reaping_ = false;
    handedOut_.notify_all();
  }
  return true;
}

bool SharedIoRing::submitRead(int fd, void* buffer, unsigned length, uint64_t offset,
                              Transfer* transfer) {
  if (transfer == nullptr) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // Does not set the ring up itself: without an earlier ready() it queues nothing.
  if (!tried_ || failed_) return false;
  // The completion queue must never overflow: past the capacity the submitter waits.
  if (!waitUntil(lock, [this] { return inFlight_ < capacity_; })) return false;
  transfer->result = 0;
  transfer->done.store(false, std::memory_order_relaxed);
  if (!ring_.submitRead(fd, buffer, length, offset,
                        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(transfer)))) {
    return false;
  }
  // The lock has been held since the submission, so the reaper cannot hand out this completion
  // before it is counted.
  ++inFlight_;
  return true;
}

void SharedIoRing::poll() {
  std::lock_guard<std::mutex> guard(mutex_);
  // While a thread waits in the ring it hands out what arrives.
  if (tried_ && !failed_ && !reaping_) drain();
}

bool SharedIoRing::wait(Transfer* transfer) {
  if (transfer == nullptr) return false;
  // A finished transfer is recognised without taking the lock.
  if (transfer->done.load(std::memory_order_acquire)) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  return waitUntil(lock, [transfer] { return transfer->done.load(std::memory_order_acquire); });
}

unsigned SharedIoRing::inFlight() {
  std::lock_guard<std::mutex> guard(mutex_);
  return inFlight_;
}

}  // namespace morbex
