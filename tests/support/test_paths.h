#pragma once
// Where the tests find the shared reference data and the build's own outputs.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace morbex::test {

// The folder of reference streams and tables; empty when it is not present, so that the
// tests that need it can skip.
inline std::filesystem::path sharedDir() {
  if (const char* overridden = std::getenv("MORBEX_SHARED_DIR"); overridden && *overridden) {
    return std::filesystem::exists(overridden) ? std::filesystem::path(overridden)
                                               : std::filesystem::path();
  }
  std::filesystem::path dir = MORBEX_SHARED_DIR;
  return std::filesystem::exists(dir) ? dir : std::filesystem::path();
}

inline std::filesystem::path vectorsDir() {
  auto dir = sharedDir();
  return dir.empty() ? dir : dir / "vectors";
}

inline std::filesystem::path sourceDir() { return MORBEX_SOURCE_DIR; }
inline std::filesystem::path binaryDir() { return MORBEX_BINARY_DIR; }

}  // namespace morbex::test

#define MORBEX_REQUIRE_SHARED()                                           \
  do {                                                                    \
    if (::morbex::test::sharedDir().empty()) GTEST_SKIP() << "no shared data"; \
  } while (0)
