// A project state written by a source and read back by a fresh one through the reference
// host's state contexts and name functions: the same file and the same setting, also for
// names with non-ASCII letters, blanks and quote characters, inside the project folder
// (stored relative to it) and outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mp3_fixtures.h"
#include "reference_host.h"
#include "runtime/host_settings.h"
#include "runtime/state_context.h"
#include "source/mp3_source.h"
#include "source_test_util.h"

namespace morbex {
namespace {

namespace fs = std::filesystem;

TEST(StateRoundTripTest, AFreshSourceReadsBackTheFileAndTheSetting) {
  test::ReferenceHost host;
  const test::EncodedFile base =
      test::encodeSignal("round_trip.mp3", "lame", "-b 96", 44100, 44100, 2, 3);
  if (base.path.empty()) GTEST_SKIP() << "lame could not encode the fixture";
  const fs::path project = test::fixtureDir() / "project";
  const fs::path elsewhere = test::fixtureDir() / "elsewhere";
  fs::create_directories(project / "media");
  fs::create_directories(elsewhere);
  const std::string savedProject = host::hostSettings().projectFolder;
  host::hostSettings().projectFolder = project.string();

  struct Case {
    fs::path file;
    std::string storedName;  // as the line holds it
  };
  const Case cases[] = {
      {project / "plain.mp3", "plain.mp3"},
      {project / "media" / "Gr\xC3\xBC\xC3\x9F\x65 \xC3\xA0 Z\xC3\xBCrich \xE2\x99\xAB.mp3",
       "media/Gr\xC3\xBC\xC3\x9F\x65 \xC3\xA0 Z\xC3\xBCrich \xE2\x99\xAB.mp3"},
      {project / "take \"one\".mp3", "take \"one\".mp3"},
      {project / "it's \"the\" take.mp3", "it's \"the\" take.mp3"},
      {elsewhere / "\xE6\x97\xA5\xE6\x9C\xAC \"x\"  two  blanks.mp3",
       (elsewhere / "\xE6\x97\xA5\xE6\x9C\xAC \"x\"  two  blanks.mp3").string()},
  };
  for (const Case& c : cases) {
    for (bool correct : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.file << (correct ? " corrected" : " raw"));
      if (!fs::exists(c.file)) fs::copy_file(base.path, c.file);
      auto written = test::openSource(c.file.string());
      ASSERT_TRUE(written->isOnline());
      written->setCorrectLatency(correct);
      host::StateWriter writer;
      written->writeState(&writer);
      ASSERT_EQ(writer.lines().size(), 1u);
      const std::string& line = writer.lines()[0];
      EXPECT_NE(line.find(c.storedName), std::string::npos) << line;

      // The host frames the block and ends it.
      host::StateReader reader({line, ">"});
      Mp3Source fresh;
      EXPECT_EQ(fresh.readState(nullptr, &reader), 0);
      EXPECT_EQ(reader.remaining(), 0u);
      EXPECT_EQ(fresh.fileName(), c.file.string());
      EXPECT_TRUE(fresh.isOnline());
      EXPECT_EQ(fresh.correctLatency(), correct);
      EXPECT_EQ(fresh.lengthSeconds(), written->lengthSeconds());
    }
  }
  host::hostSettings().projectFolder = savedProject;
}

}  // namespace
}  // namespace morbex
