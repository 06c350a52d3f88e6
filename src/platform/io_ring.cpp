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
  if (ring_) return true;
  if (ioRingDisabled()) return false;
  auto* ring = new (std::nothrow) io_uring;
  if (!ring) return false;
  std::memset(ring, 0, sizeof(*ring));
  if (io_uring_queue_init(entries ? entries : 1, ring, 0) != 0) {
    delete ring;
    return false;
  }
  ring_ = ring;
  return true;
}

bool IoRing::submitRead(int fd, void* buffer, unsigned length, uint64_t offset, uint64_t tag) {
  if (!ring_) return false;
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_sqe* sqe = io_uring_get_sqe(ring);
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
    holdBack_ = !holdBack_;
    if (holdBack_) return false;
  }
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_cqe* cqe = nullptr;
  if (io_uring_peek_cqe(ring, &cqe) != 0 || !cqe) return false;
  *tag = io_uring_cqe_get_data64(cqe);
  *result = cqe->res;
  io_uring_cqe_seen(ring, cqe);
  return true;
}

bool IoRing::wait(uint64_t* tag, int* result) {
  if (!ring_) return false;
  auto* ring = static_cast<io_uring*>(ring_);
  io_uring_cqe* cqe = nullptr;
  int error;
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

}  // namespace morbex
