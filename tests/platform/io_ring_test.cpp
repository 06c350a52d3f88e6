#include "platform/io_ring.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace morbex {
namespace {

// A file of numbered 4 KiB blocks: block b holds the byte b everywhere.
class NumberedFile {
 public:
  explicit NumberedFile(int blocks) {
    path_ = std::filesystem::temp_directory_path() /
            ("morbex_ring_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::FILE* out = std::fopen(path_.c_str(), "wb");
    std::vector<unsigned char> block(kBlock);
    for (int b = 0; b < blocks; ++b) {
      std::memset(block.data(), b, block.size());
      std::fwrite(block.data(), 1, block.size(), out);
    }
    std::fclose(out);
    fd_ = ::open(path_.c_str(), O_RDONLY);
  }
  ~NumberedFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  int fd() const { return fd_; }
  static constexpr unsigned kBlock = 4096;

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
  int fd_ = -1;
};

struct Read {
  SharedIoRing::Transfer transfer;
  std::vector<unsigned char> data = std::vector<unsigned char>(NumberedFile::kBlock);
};

bool holdsBlock(const Read& read, int block) {
  if (read.transfer.result != int(NumberedFile::kBlock)) return false;
  for (unsigned char byte : read.data) {
    if (byte != static_cast<unsigned char>(block)) return false;
  }
  return true;
}

// More reads than the ring holds: a submission past its capacity waits for one to finish
// instead of failing or overflowing the completion queue, and every read reports into its own
// transfer.
TEST(SharedIoRing, SubmissionsPastTheCapacityWaitAndEveryReadReportsToItsOwner) {
  SharedIoRing ring(2);
  if (!ring.ready()) GTEST_SKIP() << "io_uring is not available";
  const int blocks = 12;
  NumberedFile file(blocks);
  ASSERT_GE(file.fd(), 0);
  std::vector<std::unique_ptr<Read>> reads;
  for (int b = 0; b < blocks; ++b) {
    reads.push_back(std::make_unique<Read>());
    ASSERT_TRUE(ring.submitRead(file.fd(), reads.back()->data.data(), NumberedFile::kBlock,
                                uint64_t(b) * NumberedFile::kBlock, &reads.back()->transfer));
    EXPECT_LE(ring.inFlight(), 2u);
  }
  // The last ones are waited for in the opposite order to their submission.
  for (int b = blocks - 1; b >= 0; --b) {
    ASSERT_TRUE(ring.wait(&reads[size_t(b)]->transfer));
    EXPECT_TRUE(holdsBlock(*reads[size_t(b)], b)) << "block " << b;
  }
  EXPECT_EQ(ring.inFlight(), 0u);
  // Nothing in flight: waiting for a transfer never submitted does not hang.
  SharedIoRing::Transfer never;
  EXPECT_FALSE(ring.wait(&never));
}

// Threads that submit and wait at the same time each get their own blocks back.
TEST(SharedIoRing, ThreadsWaitInTurnForTheirOwnReads) {
  SharedIoRing ring(8);
  if (!ring.ready()) GTEST_SKIP() << "io_uring is not available";
  const int blocks = 64;
  NumberedFile file(blocks);
  ASSERT_GE(file.fd(), 0);
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        Read reads[3];
        int block[3];
        for (int i = 0; i < 3; ++i) {
          block[i] = (t * 17 + round * 5 + i * 3) % blocks;
          if (!ring.submitRead(file.fd(), reads[i].data.data(), NumberedFile::kBlock,
                               uint64_t(block[i]) * NumberedFile::kBlock, &reads[i].transfer)) {
            ++wrong[size_t(t)];
            block[i] = -1;
          }
        }
        ring.poll();
        for (int i = 0; i < 3; ++i) {
          if (block[i] < 0) continue;
          if (!ring.wait(&reads[i].transfer) || !holdsBlock(reads[i], block[i])) ++wrong[size_t(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
  EXPECT_EQ(ring.inFlight(), 0u);
}

}  // namespace
}  // namespace morbex
