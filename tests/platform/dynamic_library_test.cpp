/*
 * Loads the shared library at MORBEX_TEST_LIBRARY and follows a DynamicLibrary from closed to
 * open, moved and closed again. A load counts as proven once callAnswer has looked up a function
 * in the library, run it and got 4242. The remaining tests load a copy from a folder with
 * non-ASCII names and go through names that must be refused.
 */
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace morbex {
namespace {

namespace fs = std::filesystem;

using AnswerFn = int (*)();

int callAnswer(const DynamicLibrary& library) {
  // A missing symbol comes back as -1, so a failed lookup fails the comparison with 4242 instead
  // of calling through null.
  auto answer = reinterpret_cast<AnswerFn>(library.symbol("morbexTestLibraryAnswer"));
  return answer ? answer() : -1;
}

TEST(DynamicLibrary, LoadsAndLooksUpByName) {
  DynamicLibrary library;
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(library.symbol("morbexTestLibraryAnswer"), nullptr);
  ASSERT_TRUE(library.open(MORBEX_TEST_LIBRARY));
  EXPECT_TRUE(library.isOpen());
  EXPECT_EQ(callAnswer(library), 4242);
  EXPECT_EQ(library.symbol("noSuchSymbol"), nullptr);
  EXPECT_EQ(library.symbol(nullptr), nullptr);

  // The move hands the open library over: the source must report closed while the symbol still
  // resolves through the new object.
  DynamicLibrary moved(std::move(library));
  EXPECT_FALSE(library.isOpen());
  EXPECT_EQ(callAnswer(moved), 4242);
  moved.close();
  EXPECT_FALSE(moved.isOpen());
  EXPECT_EQ(moved.symbol("morbexTestLibraryAnswer"), nullptr);
}

TEST(DynamicLibrary, OpensFromANonAsciiFolder) {
  fs::path dir = fs::temp_directory_path() /
                 fs::u8path("morbex_\xC3\xA9\xE3\x83\x95_" + std::to_string(::getpid()));
  fs::create_directories(dir / "Plugins");
  fs::path copy = dir / "Plugins" / fs::u8path("lib\xC3\xBC.so");
  fs::copy_file(MORBEX_TEST_LIBRARY, copy, fs::copy_options::overwrite_existing);
  {
    // The inner scope destroys the library object before its file and folder are removed.
    DynamicLibrary library;
    ASSERT_TRUE(library.open(copy.string().c_str()));
    EXPECT_EQ(callAnswer(library), 4242);
  }
  fs::remove_all(dir);
}

TEST(DynamicLibrary, MissingOrBrokenFilesDoNotLoad) {
  DynamicLibrary library;
  EXPECT_FALSE(library.open("/nonexistent/libnothing.so"));
  EXPECT_FALSE(library.open("libmorbex_no_such_library.so"));
  EXPECT_FALSE(library.open(""));
  EXPECT_FALSE(library.open(nullptr));
  // A file that is not a shared library: this source file itself.
  EXPECT_FALSE(library.open(__FILE__));
  EXPECT_FALSE(library.isOpen());
  // A failed open after a good one leaves nothing half-open.
  ASSERT_TRUE(library.open(MORBEX_TEST_LIBRARY));
  EXPECT_FALSE(library.open("/nonexistent/libnothing.so"));
  EXPECT_FALSE(library.isOpen());
}

}  // namespace
}  // namespace morbex
