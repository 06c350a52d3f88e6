/*
 * Checks that the owning thread can take a RecursiveLock repeatedly and that other threads get it
 * only after as many releases as acquisitions.
 */
#include "platform/recursive_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace morbex {
namespace {

// The attempt needs its own thread, since the owner's tryLock would succeed. The join comes before
// the read of taken, so a plain bool is enough.
bool tryFromAnotherThread(RecursiveLock& lock) {
  bool taken = false;
  std::thread other([&] {
    taken = lock.tryLock();
    if (taken) lock.unlock();
  });
  other.join();
  return taken;
}

TEST(RecursiveLock, SameThreadTakesItAgain) {
  RecursiveLock lock;
  lock.lock();
  {
    LockGuard again(lock);
    EXPECT_TRUE(lock.tryLock());
    lock.unlock();
  }
  // Still held once: another thread must not get it.
  EXPECT_FALSE(tryFromAnotherThread(lock));
  lock.unlock();
  EXPECT_TRUE(tryFromAnotherThread(lock));
}

TEST(RecursiveLock, SecondThreadWaitsForTheLastRelease) {
  RecursiveLock lock;
  std::atomic<bool> released{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> sawReleased{false};
  lock.lock();
  lock.lock();
  std::thread waiter([&] {
    std::lock_guard<RecursiveLock> hold(lock);
    entered = true;
    sawReleased = released.load();
  });
  lock.unlock();
  // One level is still held, so the waiter cannot have entered.
  EXPECT_FALSE(tryFromAnotherThread(lock));
  EXPECT_FALSE(entered.load());
  // Set before the last unlock, so a waiter that gets in only after that release must read true.
  released = true;
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
  EXPECT_TRUE(sawReleased.load()) << "the waiter ran before the lock was released";
}

}  // namespace
}  // namespace morbex
