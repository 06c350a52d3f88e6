#pragma once
// A small io_uring submission/completion ring for the asynchronous file reader and writer.
// Each user owns its ring; a ring that cannot be set up (kernel without io_uring, a sandbox
// that refuses it, a build without liburing, or setIoRingDisabled) reports !ready() and the
// caller works synchronously instead.

#include <cstddef>
#include <cstdint>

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

}  // namespace morbex
