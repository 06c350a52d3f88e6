// Files tagged by peer tools read as those tools wrote them: our map against mutagen's reading
// of the same file.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "fileio/file_reader.h"
#include "metadata/field_key_table.h"
#include "metadata/find_tags.h"
#include "metadata/metadata_map.h"
#include "peer_tools.h"
#include "tag_bytes.h"

namespace morbex {
namespace {

using Entries = std::map<std::string, std::string>;

constexpr int kAudioFrames = 20;

// The -1 defaults differ from a real count or offset, so a value that FindTags left unset does not
// pass for a result.
struct ReadResult {
  Entries entries;
  Entries fields;  // the host's fields by simple name
  int tags = -1;
  int64_t start = -1;
  int64_t end = -1;
};

// Runs the full read: FindTags fills the map and reports the number of tags and the audio range,
// then the entries are copied out because the map's strings end with this function. Opening is
// checked with EXPECT_TRUE, as a function returning a value cannot use ASSERT_TRUE.
ReadResult readFile(const std::string& path) {
  ReadResult result;
  FileReader reader(path.c_str(), {.bufferSize = 8192, .bufferCount = 1});
  EXPECT_TRUE(reader.isOpen()) << path;
  MetadataMap map;
  result.tags = FindTags(&reader, &map, &result.start, &result.end);
  for (int i = 0; i < map.count(); ++i) result.entries[map.keyAt(i)] = map.valueAt(i);
  for (const char* name : {"TITLE", "ARTIST", "GENRE", "COMMENT", "TRACKNUMBER"}) {
    char value[256];
    // A field that is not found gets no entry, so it stays distinct from one with empty text.
    if (GetFieldValue(name, value, sizeof value, &map)) result.fields[name] = value;
  }
  return result;
}

class PeerTags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    audio_ = test::mpegFrames(kAudioFrames);
  }
  // Writes bare audio. The tools then tag this file in place, which is why the tests call them
  // after it and read the path afterwards.
  std::string makeFile(const std::string& name) {
    std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(test::writeFile(path, audio_));
    return path;
  }
  // The tool's error text is captured with its output and printed when the command fails; the
  // result lets callers stop with ASSERT_TRUE.
  bool run(const std::string& command) {
    bool ok = false;
    std::string output = test::runCapture(command + " 2>&1", &ok);
    EXPECT_TRUE(ok) << command << "\n" << output;
    return ok;
  }
  bool mutagen(const std::string& arguments) {
    return run(test::debianPython() + " " + test::quote(test::peerScript()) + " " + arguments);
  }
  // The audio bytes are where we put them, whatever the tags around them.
  void expectAudioRange(const ReadResult& result, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    // The length is asserted first because std::equal reads as many bytes as audio_ holds,
    // starting at result.start; a failure leaves this helper but not the test.
    ASSERT_EQ(result.end - result.start, static_cast<int64_t>(audio_.size()));
    EXPECT_TRUE(std::equal(audio_.begin(), audio_.end(), bytes.begin() + result.start));
  }

  test::TempDir dir_;
  test::Bytes audio_;
};

TEST_F(PeerTags, MutagenId3v2FrameKinds) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  for (int version : {3, 4}) {
    std::string path = makeFile("mutagen" + std::to_string(version) + ".mp3");
    ASSERT_TRUE(mutagen("write-id3 " + test::quote(path) + " " + std::to_string(version)));
    Entries expected = test::mutagenView(path);
    // The expectation is itself read from the file, so a tool that wrote little or nothing would
    // make an empty result look right. This bound prevents that.
    ASSERT_GT(expected.size(), 20u);
    ReadResult result = readFile(path);
    EXPECT_EQ(result.tags, 1);
    EXPECT_EQ(result.entries, expected) << "version 2." << version;
    expectAudioRange(result, path);
  }
}

TEST_F(PeerTags, MutagenApeAfterId3v2) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  std::string path = makeFile("ape.mp3");
  ASSERT_TRUE(mutagen("write-id3 " + test::quote(path) + " 4"));
  // The second command adds to the same file: ID3v2 stays in front of the audio and APE goes
  // behind it, giving two tags.
  ASSERT_TRUE(mutagen("write-ape " + test::quote(path)));
  Entries expected = test::mutagenView(path);
  ASSERT_EQ(expected.count("APE:Title"), 1u);
  ReadResult result = readFile(path);
  EXPECT_EQ(result.tags, 2);
  EXPECT_EQ(result.entries, expected);
  // The APE tag, its header included, lies outside the audio range.
  expectAudioRange(result, path);
}

TEST_F(PeerTags, MutagenAsCommonTaggersWrite) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  // Several values, an "eng" comment beside a described one, UTF-16 link descriptions, and an
  // ID3v1 and an APE tag at the end in either order.
  for (const char* order : {"ape-first", "id3v1-first"}) {
    std::string path = makeFile(std::string("common-") + order + ".mp3");
    ASSERT_TRUE(mutagen("write-common " + test::quote(path) + " " + order));
    Entries expected = test::mutagenView(path);
    ASSERT_EQ(expected["ID3:TPE1"], "One; Two");
    ReadResult result = readFile(path);
    // ID3v2, ID3v1 and APE count one each, and the count must not depend on which of the two at
    // the end comes first.
    EXPECT_EQ(result.tags, 3) << order;
    EXPECT_EQ(result.entries, expected) << order;
    // Two values of one frame are joined with a semicolon and a space, and the comment chosen is
    // the one without a description.
    EXPECT_EQ(result.fields, (Entries{{"TITLE", "Caf\xC3\xA9 au lait"},
                                      {"ARTIST", "One; Two"},
                                      {"GENRE", "Rock; Rock"},
                                      {"COMMENT", "Tagger comment \xC3\xA9"},
                                      {"TRACKNUMBER", "3"}}))
        << order;
    expectAudioRange(result, path);
  }
}

TEST_F(PeerTags, MutagenReadsTheV22TagsWeRead) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  using test::Bytes;
  using test::bytes;
  using test::id3Frame;
  using test::latin1Text;
  using test::operator+;
  // Writes the byte order mark FF FE, then each character as its low byte and a zero. That is
  // right for ASCII input but not for wider text.
  auto utf16 = [](const std::string& ascii) {
    Bytes out{0xFF, 0xFE};
    for (char c : ascii) out = out + Bytes{static_cast<uint8_t>(c), 0};
    return out;
  };
  // The leading byte 1 announces UTF-16 text. In COM the language is followed by an empty
  // description, ended by the single zero, and then the comment. In WXX the UTF-16 description
  // ends with two zero bytes, while the link after it is plain single-byte text.
  const Bytes tag = test::id3Tag(
      2,
      id3Frame(2, "TT2", latin1Text("Old title")) + id3Frame(2, "TP1", latin1Text("Old artist")) +
          id3Frame(2, "TAL", Bytes{1} + utf16("Album")) + id3Frame(2, "TCO", latin1Text("(17)")) +
          id3Frame(2, "COM", latin1Text("eng") + Bytes{0} + bytes("v2.2 comment")) +
          id3Frame(2, "WXX", Bytes{1} + utf16("site") + Bytes{0, 0} + bytes("http://x.example/")) +
          id3Frame(2, "TRK", latin1Text("2/5")));
  const std::string path = dir_.path() + "/v22.mp3";
  ASSERT_TRUE(test::writeFile(path, tag + audio_));
  // mutagen names the frames by their v2.3 identifiers; we keep the v2.2 ones as keys.
  const Entries view = test::mutagenView(path);
  ASSERT_EQ(view.count("ID3:TIT2"), 1u);
  const std::map<std::string, std::string> v23 = {{"TT2", "TIT2"}, {"TP1", "TPE1"}, {"TAL", "TALB"},
                                                  {"TCO", "TCON"}, {"COM", "COMM"}, {"WXX", "WXXX"},
                                                  {"TRK", "TRCK"}};
  ReadResult result = readFile(path);
  Entries renamed;
  for (const auto& [key, value] : result.entries) {
    // The search starts at 4 to pass the colon of ID3:. For ID3:COM:eng it finds 7, so the
    // identifier is COM, 7 - 4 = 3 letters, and :eng is put back behind COMM. Without a second
    // colon npos makes substr run to the end.
    const size_t end = key.find(':', 4);
    const std::string id = key.substr(4, end == std::string::npos ? end : end - 4);
    // An identifier missing from the table fails here with its key, before at() below would throw.
    ASSERT_EQ(v23.count(id), 1u) << key;
    renamed["ID3:" + v23.at(id) + (end == std::string::npos ? "" : key.substr(end))] = value;
  }
  EXPECT_EQ(renamed, view);
  EXPECT_EQ(result.fields, (Entries{{"TITLE", "Old title"},
                                    {"ARTIST", "Old artist"},
                                    {"GENRE", "Rock"},
                                    {"COMMENT", "v2.2 comment"},
                                    {"TRACKNUMBER", "2/5"}}));
  expectAudioRange(result, path);
}

TEST_F(PeerTags, MutagenReadsTheCompressedFramesWeRead) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  for (int version : {3, 4}) {
    std::string path = makeFile("compressed" + std::to_string(version) + ".mp3");
    ASSERT_TRUE(mutagen("write-compressed " + test::quote(path) + " " + std::to_string(version)));
    Entries expected = test::mutagenView(path);
    // Guards against a view in which mutagen skipped the compressed frames, which a reader
    // skipping them too would match.
    ASSERT_EQ(expected.size(), 3u);
    ReadResult result = readFile(path);
    EXPECT_EQ(result.entries, expected) << version;
    expectAudioRange(result, path);
  }
}

TEST_F(PeerTags, EyeD3Tags) {
  if (!test::haveTool("eyeD3") || !test::haveMutagen())
    GTEST_SKIP() << "eyeD3 or mutagen not installed";
  std::string image = dir_.path() + "/cover.png";
  // A PNG signature and filler bytes, enough for an attached picture but not an image that can be
  // decoded.
  ASSERT_TRUE(test::writeFile(image, test::bytes("\x89PNG\r\n\x1a\nxxxxxxxx")));
  for (const char* version : {"--to-v2.3", "--to-v2.4"}) {
    std::string path = makeFile(std::string("eyed3") + version + ".mp3");
    // eyeD3 takes a comment as text, description and language, while the key has the language
    // before the description: the French one is expected as ID3:COMM:fra:note.
    ASSERT_TRUE(
        run(std::string("eyeD3 -Q ") + version +
            " -t 'Eye Title' -a 'Eye Artist' -A 'Eye Album' -n 4 -G Rock"
            " --add-comment 'Plain comment' --add-comment 'Beschreibung:desc:deu'"
            " --add-comment 'Commentaire \xC3\xA9:note:fra' --user-text-frame 'MORBEX:eye custom'"
            " --user-url-frame 'site:http://e.example/' --url-frame 'WOAR:http://w.example/'"
            " --add-image " +
            test::quote(image) + ":FRONT_COVER:Cover --text-frame 'TBPM:99' " + test::quote(path)));
    Entries expected = test::mutagenView(path);
    ASSERT_EQ(expected["ID3:COMM:fra:note"], "Commentaire \xC3\xA9");
    ReadResult result = readFile(path);
    EXPECT_EQ(result.entries, expected) << version;
    expectAudioRange(result, path);
  }
}

TEST_F(PeerTags, Id3v2ToolTags) {
  if (!test::haveTool("id3v2") || !test::haveMutagen())
    GTEST_SKIP() << "id3v2 or mutagen not installed";
  std::string path = makeFile("id3v2.mp3");
  // The shell joins the quoted pieces around the colons into one argument, desc:A comment:eng,
  // giving description, text and language.
  ASSERT_TRUE(
      run("id3v2 -2 -t 'Tool Title' -a 'Tool Artist' -A 'Tool Album' -y 1998 -g 17 -c 'desc':'A "
          "comment':'eng'"
          " -T 7/9 --TXXX 'MORBEX:tool custom' " +
          test::quote(path)));
  Entries expected = test::mutagenView(path);
  ASSERT_EQ(expected["ID3:TIT2"], "Tool Title");
  ReadResult result = readFile(path);
  EXPECT_EQ(result.tags, 1);
  EXPECT_EQ(result.entries, expected);
  expectAudioRange(result, path);
}

TEST_F(PeerTags, Id3v1ToolTags) {
  if (!test::haveTool("id3v2")) GTEST_SKIP() << "id3v2 not installed";
  std::string path = makeFile("id3v1.mp3");
  ASSERT_TRUE(run(
      "id3v2 -1 -t 'V1 Title' -a 'V1 Artist' -A 'V1 Album' -y 1998 -g 17 -c 'v1 comment' -T 7 " +
      test::quote(path)));
  ReadResult result = readFile(path);
  EXPECT_EQ(result.tags, 1);
  // Literal expectations let this test run without mutagen. The block stores the genre as a
  // number, so 17 has to come back as the name Rock, and the track byte as the text 7.
  EXPECT_EQ(result.entries, (Entries{{"ID3:TIT2", "V1 Title"},
                                     {"ID3:TPE1", "V1 Artist"},
                                     {"ID3:TALB", "V1 Album"},
                                     {"ID3:TYER", "1998"},
                                     {"ID3:COMM", "v1 comment"},
                                     {"ID3:TCON", "Rock"},
                                     {"ID3:TRCK", "7"}}));
  expectAudioRange(result, path);
  if (test::haveMutagen()) {
    // mutagen turns the block into ID3v2 frames; the texts must agree.
    Entries view = test::mutagenView(path);
    // The year and the comment are left out of this comparison with mutagen; the literal map above
    // covers both.
    for (const char* key : {"ID3:TIT2", "ID3:TPE1", "ID3:TALB", "ID3:TCON", "ID3:TRCK"}) {
      EXPECT_EQ(result.entries[key], view[key]) << key;
    }
  }
}

}  // namespace
}  // namespace morbex
