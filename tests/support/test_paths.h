#pragma once
// Where the tests find the reference data and the build's own outputs.
//
// The ISO/IEC 11172-4 and 13818-4 compliance streams and the standard's tables are looked for,
// each on its own, in tests/data/ of the source tree, then in $MORBEX_SHARED_DIR or, when that
// is not set, in the shared folder beside the repository (../shared); a test that needs one that is in none of
// them skips and says so (tests/data/README.md tells why the streams are not committed).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace morbex::test {

inline std::filesystem::path sourceDir() { return MORBEX_SOURCE_DIR; }
inline std::filesystem::path binaryDir() { return MORBEX_BINARY_DIR; }

// The folders searched, in order: $MORBEX_SHARED_DIR, when set, stands in for ../shared.
inline std::vector<std::filesystem::path> dataFolders() {
  std::vector<std::filesystem::path> folders{sourceDir() / "tests" / "data"};
  const char* overridden = std::getenv("MORBEX_SHARED_DIR");
  folders.emplace_back(overridden != nullptr && *overridden ? overridden : MORBEX_SHARED_DIR);
  return folders;
}

// The first data folder's sub-folder sub that exists; empty when none does.
inline std::filesystem::path dataDir(const char* sub) {
  std::error_code error;
  for (const std::filesystem::path& folder : dataFolders()) {
    if (std::filesystem::is_directory(folder / sub, error)) return folder / sub;
  }
  return {};
}

// The reference streams and the standard's tables.
inline std::filesystem::path vectorsDir() { return dataDir("vectors"); }
inline std::filesystem::path tablesDir() { return dataDir("tables"); }

// The folder that holds the tables (the shared folder's layout: "tables" beside "vectors");
// empty when no folder has them.
inline std::filesystem::path sharedDir() {
  const std::filesystem::path tables = tablesDir();
  return tables.empty() ? tables : tables.parent_path();
}

}  // namespace morbex::test

// The skip messages name what is missing, for the test summary.
#define MORBEX_REQUIRE_VECTORS()                                                              \
  do {                                                                                        \
    if (::morbex::test::vectorsDir().empty())                                                 \
      GTEST_SKIP() << "no ISO reference streams (tests/data, $MORBEX_SHARED_DIR or ../shared)"; \
  } while (0)
#define MORBEX_REQUIRE_TABLES()                                                              \
  do {                                                                                       \
    if (::morbex::test::tablesDir().empty())                                                 \
      GTEST_SKIP() << "no standard's tables (tests/data, $MORBEX_SHARED_DIR or ../shared)";  \
  } while (0)
// Both of them.
#define MORBEX_REQUIRE_SHARED() \
  do {                          \
    MORBEX_REQUIRE_VECTORS();   \
    MORBEX_REQUIRE_TABLES();    \
  } while (0)
