#pragma once
// A peer (or our own program) run as a process of its own, for the benchmarks that time whole
// commands beside each other.

#include <string>
#include <vector>

namespace morbex::bench {

// Runs args (the program found on PATH) with standard input read from `input` and its output
// discarded; its wall time in seconds, negative when it could not start or did not exit 0.
double timedRun(const std::vector<std::string>& args, const char* input = "/dev/null");

}  // namespace morbex::bench
