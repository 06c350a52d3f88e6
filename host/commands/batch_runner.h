#pragma once
// Several files of one command at once: the jobs of a batch run on a few threads that share the
// one loaded module (it serves any number of sources at once), finish in any order, and are
// reported in the order the user gave them. Each job writes its standard output and its
// messages to buffers of its own; the runner prints a job's buffers as soon as it and every job
// before it are done, so the output is the one a run of the files one after the other gives. A
// failed job stops nothing: the others carry on, and the batch's status says that some failed.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace morbex::host {

// More threads than this never help a batch (the files' own work is one thread each) and each
// holds an output file in progress, which the interrupt handler's fixed table must hold.
inline constexpr int kMaxBatchThreads = 32;

// [any thread] The threads for count jobs: requested when above 0, else the processors this
// process may run on (its affinity mask, so `taskset` counts); then no more than count, than
// kMaxBatchThreads, and than the available memory holds at bytesPerJob each. At least 1.
int batchThreadCount(int requested, size_t count, size_t bytesPerJob);

// One job: index into the batch, and the buffers it writes its standard output and its
// messages to. Returns its exit status (0 done). Runs on a thread of the batch; must not
// throw.
using BatchJob = std::function<int(size_t index, std::ostream& out, std::ostream& err)>;

struct BatchSettings {
  int threads = 1;
  std::string command;  // "decode": names the command in the closing line
  // The names of the jobs, one each, in their order: a closing line names the first that
  // failed.
  const std::vector<std::string>* names = nullptr;
  bool progress = false;  // one line for the whole batch, files done of the total
};

// [main thread] Runs work for every index below count and returns 0 when every job returned 0,
// else 1. With more than one job and a failure, a closing line on err says how many failed and
// names the first.
int runBatch(size_t count, const BatchJob& work, const BatchSettings& settings, std::ostream& out,
             std::ostream& err);

}  // namespace morbex::host
