#pragma once
// Calls that must not wait on a FIFO, tested so that they cannot hang the suite: a watchdog
// thread frees the call if it is still running after a second, by opening the FIFO for
// writing (which releases an open that waits for a writer) and by draining it (which releases
// a write that waits for a reader), and reports that it had to.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace morbex::test {

// True when call returned within a second without help.
inline bool returnsWithinASecond(const std::string& fifo, const std::function<void()>& call) {
  std::atomic<bool> done{false};
  std::atomic<bool> rescued{false};
  std::thread watchdog([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!done) {
      if (std::chrono::steady_clock::now() >= deadline) {
        if (int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
          rescued = true;
          ::close(writer);
        }
        if (int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK); reader >= 0) {
          char sink[65536];
          while (::read(reader, sink, sizeof sink) > 0) rescued = true;
          ::close(reader);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  call();
  done = true;
  watchdog.join();
  return !rescued;
}

}  // namespace morbex::test
