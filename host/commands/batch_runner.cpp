#include "commands/batch_runner.h"

#include "cli/progress_bar.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>

namespace morbex::host {
namespace {

int processorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// What the system could give without swapping: MemAvailable (the page cache counts, being
// reclaimable), else the free pages.
size_t memoryAvailable() {
  if (FILE* meminfo = std::fopen("/proc/meminfo", "r")) {
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, meminfo) != nullptr) {
      found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    }
    std::fclose(meminfo);
    if (found) return static_cast<size_t>(kib) * 1024;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<size_t>(pages) * static_cast<size_t>(pageSize) : 0;
}

// What the threads share: the next job to take, and what each finished one left.
struct BatchState {
  explicit BatchState(size_t count) : outs(count), errs(count), statuses(count, 0), done(count) {}

  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<std::ostringstream> outs;
  std::vector<std::ostringstream> errs;
  std::vector<int> statuses;
  std::vector<char> done;  // under mutex
  size_t doneCount = 0;    // under mutex
};

void runJobs(BatchState& state, const BatchJob& work) {
  const size_t count = state.statuses.size();
  for (;;) {
    const size_t index = state.next.fetch_add(1, std::memory_order_relaxed);
    if (index >= count) return;
    int status = 1;
    try {
      status = work(index, state.outs[index], state.errs[index]);
    } catch (const std::exception& e) {
      // A job is not to throw; if one does, it is that job's failure, not the batch's end.
      state.errs[index] << "morbex-host: " << e.what() << "\n";
    }
    {
      const std::lock_guard<std::mutex> lock(state.mutex);
      state.statuses[index] = status;
      state.done[index] = 1;
      ++state.doneCount;
    }
    state.finished.notify_one();
  }
}

}  // namespace

int batchThreadCount(int requested, size_t count, size_t bytesPerJob) {
  size_t threads =
      requested > 0 ? static_cast<size_t>(requested) : static_cast<size_t>(processorsAvailable());
  threads = std::min({threads, count, static_cast<size_t>(kMaxBatchThreads)});
  if (bytesPerJob > 0 && requested <= 0) {
    // Half of what is available, leaving the rest to the page cache the outputs go through.
    threads = std::min(threads, std::max<size_t>(1, memoryAvailable() / 2 / bytesPerJob));
  }
  return static_cast<int>(std::max<size_t>(threads, 1));
}

int runBatch(size_t count, const BatchJob& work, const BatchSettings& settings, std::ostream& out,
             std::ostream& err) {
  if (count == 0) return 0;
  BatchState state(count);
  std::vector<std::thread> threads;
  const int wanted = std::clamp(settings.threads, 1, kMaxBatchThreads);
  for (int i = 0; i < wanted; ++i) {
    try {
      threads.emplace_back(runJobs, std::ref(state), std::cref(work));
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, the jobs run here below
    }
  }

  auto progress = std::make_unique<ProgressBar>(settings.progress, err);
  size_t printed = 0;  // the jobs before this one have been printed
  size_t failed = 0;
  size_t firstFailed = count;
  const auto printReady = [&](std::unique_lock<std::mutex>& lock) {
    while (printed < count && state.done[printed] != 0) {
      const size_t index = printed++;
      lock.unlock();
      const std::string outText = state.outs[index].str();
      const std::string errText = state.errs[index].str();
      std::ostringstream().swap(state.outs[index]);  // a long batch keeps no finished text
      std::ostringstream().swap(state.errs[index]);
      if (!outText.empty() || !errText.empty()) {
        // The batch's line is redrawn below what the job says.
        if (settings.progress) err << "\r\033[K" << std::flush;
        progress = std::make_unique<ProgressBar>(settings.progress, err);
        out << outText << std::flush;
        err << errText << std::flush;
      }
      if (state.statuses[index] != 0) {
        ++failed;
        firstFailed = std::min(firstFailed, index);
      }
      lock.lock();
    }
  };

  progress->show(0, static_cast<int64_t>(count));  // drawn from the start of a long batch
  if (threads.empty()) {
    runJobs(state, work);
  }
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (printed < count) {
      state.finished.wait(lock,
                          [&] { return state.done[printed] != 0 || state.doneCount == count; });
      printReady(lock);
      const size_t doneCount = state.doneCount;
      lock.unlock();
      progress->show(static_cast<int64_t>(doneCount), static_cast<int64_t>(count));
      lock.lock();
    }
  }
  for (std::thread& thread : threads) thread.join();
  progress->end();

  if (failed == 0) return 0;
  if (count > 1) {
    err << "morbex-host: " << (settings.command.empty() ? "" : settings.command + ": ") << failed
        << " of " << count << " files failed";
    if (settings.names != nullptr && firstFailed < settings.names->size()) {
      err << ", the first '" << (*settings.names)[firstFailed] << "'";
    }
    err << "\n";
  }
  return 1;
}

}  // namespace morbex::host
