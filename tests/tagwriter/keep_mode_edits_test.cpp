// Keep-mode copies edited again and again, and files of other taggers edited once: an edit
// rewrites only the frames of the fields it changes, leaves every other frame byte for byte,
// keeps the iXML and XMP documents well-formed (a standard XML parser accepts them), never
// leaves a second APE tag, and keeps the ID3v1 tag. mp3val checks every file written.

#include <gtest/gtest.h>

#include <morbex/host_abi.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/heap_buffer.h"
#include "copy_fixtures.h"
#include "metadata/ape_tag.h"
#include "metadata/field_key_table.h"
#include "metadata/metadata_map.h"
#include "tag_bytes.h"
#include "tagwriter/host_fields.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::operator+;
using test::ParsedFrame;
using Entries = std::map<std::string, std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

class KeepModeEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (test::plainMp3().empty()) GTEST_SKIP() << "lame not available";
    audio_ = test::readBytes(test::plainMp3());
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  // The copy of source with the host's fields applied to its map (or to an empty one).
  void edit(const std::string& source, const std::string& destination, const Fields& fields,
            bool keep, const Entries& extra = {}) {
    MetadataMap working;
    if (keep) test::audioRange(source, &working);
    for (const auto& [key, value] : extra) ASSERT_TRUE(working.insert(key, value));
    std::vector<MetadataPair> pairs;
    for (const auto& [key, value] : fields) {
      pairs.push_back({const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str())});
    }
    MetadataList list{pairs.data(), static_cast<int>(pairs.size() * sizeof(MetadataPair))};
    ASSERT_TRUE(ApplyHostFields(&list, &working, 44100));
    ASSERT_TRUE(test::copyWithTags(source, destination, working, keep)) << destination;
    if (test::haveTool("mp3val")) {
      EXPECT_EQ(test::mp3valProblems(destination), "") << destination;
    }
  }

  // The frames of a file's leading v2.4 tag.
  static std::vector<ParsedFrame> framesOf(const std::string& file) {
    const Bytes all = test::readBytes(file);
    const test::AudioRange range = test::audioRange(file);
    bool ok = false;
    std::vector<ParsedFrame> frames =
        test::parseV24Tag(Bytes(all.begin(), all.begin() + range.start), &ok);
    EXPECT_TRUE(ok) << file;
    return frames;
  }

  // The document of the private frame of owner, without its closing zero bytes.
  static std::string document(const std::vector<ParsedFrame>& frames, const std::string& owner) {
    for (const ParsedFrame& frame : frames) {
      const std::string content(frame.content.begin(), frame.content.end());
      if (frame.id == "PRIV" && content.compare(0, owner.size() + 1, owner + '\0') == 0) {
        std::string text = content.substr(owner.size() + 1);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
      }
    }
    return std::string();
  }

  // Whether Python's standard XML parser (expat, which knows namespaces) accepts text.
  bool wellFormed(const std::string& text) {
    const std::string file = path("document.xml");
    EXPECT_TRUE(test::writeFile(file, bytes(text)));
    bool ok = false;
    const std::string output =
        test::runCapture(test::debianPython() +
                             " -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' " +
                             test::quote(file) + " 2>&1",
                         &ok);
    EXPECT_TRUE(ok) << output << text;
    return ok;
  }

  static int count(const Bytes& all, const std::string& what) {
    int n = 0;
    for (auto it = all.begin();
         (it = std::search(it, all.end(), what.begin(), what.end())) != all.end(); ++it) {
      ++n;
    }
    return n;
  }

  test::TempDir dir_;
  Bytes audio_;
};

TEST_F(KeepModeEdits, TenEditsRewriteOnlyWhatTheyChange) {
  const std::string first = path("edit0.mp3");
  edit(test::plainMp3(), first,
       {{"TITLE", "Title \xC3\xA9"},
        {"ARTIST", "Artist"},
        {"ALBUM", "Album"},
        {"COMMENT", "Comment"},
        {"DESC", "Description"},
        {"YEAR", "2021"},
        {"GENRE", "Rock"},
        {"TRACKNUMBER", "3"},
        {"BPM", "120"},
        {"KEY", "Am"},
        {"MORBEX", "custom"},
        {"PREFPOS", "1500"}},
       false, {{"ID3:CHAP001", "0:1000:Intro"}, {"ID3:CHAP002", "1000:2000"}});
  struct Edit {
    Fields fields;
    std::set<std::string> frames;  // the identifiers whose frames may change
    bool ixml;                     // whether the iXML and the XMP documents may change
    bool xmp;
  };
  const std::vector<Edit> edits = {
      {{{"TITLE", "Second <title> & more"}}, {"TIT2"}, true, true},
      {{{"ARTIST", "One; Two"}}, {"TPE1"}, false, true},
      {{{"COMMENT", "New comment"}}, {"COMM"}, true, true},
      {{{"TITLE", "Second <title> & more"}}, {}, false, false},  // the same value again
      {{{"DESC", "New description"}}, {"TIT3"}, true, true},
      {{{"YEAR", "2022"}}, {"TYER", "TDRC"}, true, true},
      {{{"PREFPOS", "2500"}}, {"TXXX"}, true, true},
      {{{"BPM", "99"}}, {"TBPM"}, false, true},
      {{{"COMMENT", ""}}, {"COMM"}, true, true},
      {{{"ALBUM", "Third album"}}, {"TALB"}, false, true},
  };
  std::string previous = first;
  for (size_t n = 0; n < edits.size(); ++n) {
    SCOPED_TRACE("edit " + std::to_string(n + 1));
    const std::string next = path("edit" + std::to_string(n + 1) + ".mp3");
    edit(previous, next, edits[n].fields, true);
    EXPECT_EQ(test::audioBytes(next), audio_);
    const std::vector<ParsedFrame> before = framesOf(previous);
    const std::vector<ParsedFrame> after = framesOf(next);
    for (const ParsedFrame& frame : before) {
      if (edits[n].frames.count(frame.id) || frame.id == "PRIV") continue;
      EXPECT_NE(std::find(after.begin(), after.end(), frame), after.end()) << frame.id;
    }
    if (!edits[n].ixml) {
      EXPECT_EQ(document(after, "iXML"), document(before, "iXML"));
    }
    if (!edits[n].xmp) {
      EXPECT_EQ(document(after, "XMP"), document(before, "XMP"));
    }
    EXPECT_TRUE(wellFormed(document(after, "iXML")));
    EXPECT_TRUE(wellFormed(document(after, "XMP")));
    // Text frames come before the chapters.
    size_t firstChapter = after.size();
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].id == "CHAP" || after[i].id == "CTOC") firstChapter = std::min(firstChapter, i);
      if (after[i].id[0] == 'T') {
        EXPECT_LT(i, firstChapter) << after[i].id;
      }
    }
    // One APE tag: a header and a footer.
    EXPECT_EQ(count(test::readBytes(next), "APETAGEX"), 2);
    previous = next;
  }

  MetadataMap last;
  test::audioRange(previous, &last);
  auto field = [&](const char* name) {
    char value[256];
    return GetFieldValue(name, value, sizeof value, &last) ? std::string(value) : std::string();
  };
  EXPECT_EQ(field("TITLE"), "Second <title> & more");
  EXPECT_EQ(field("ARTIST"), "One; Two");
  EXPECT_EQ(field("COMMENT"), "");
  EXPECT_EQ(field("DESC"), "New description");
  EXPECT_STREQ(last.find("IXML:BEXT:BWF_DESCRIPTION"), "New description");
  EXPECT_STREQ(last.find("IXML:BEXT:BWF_TIME_REFERENCE_LOW"), "110250");
  if (test::haveTool("exiftool")) {
    const Entries xmp = test::exiftoolXmp(previous);
    EXPECT_EQ(xmp.count("Title") ? xmp.at("Title") : "", "Second <title> & more");
    EXPECT_EQ(xmp.count("Album") ? xmp.at("Album") : "", "Third album");
  }
  if (test::haveTool("ffprobe")) {
    Entries probe = test::ffprobeFlat(previous);
    EXPECT_EQ(probe["format.tags.title"], "Second <title> & more");
    EXPECT_EQ(probe["format.tags.album"], "Third album");
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Intro");
  }
}

TEST_F(KeepModeEdits, FilesOtherTaggersWrote) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  for (const char* order : {"ape-first", "id3v1-first"}) {
    SCOPED_TRACE(order);
    const std::string source = path(std::string("tagged-") + order + ".mp3");
    ASSERT_TRUE(test::writeFile(source, audio_));
    bool ok = false;
    test::runCapture(test::debianPython() + " " + test::quote(test::peerScript()) +
                         " write-common " + test::quote(source) + " " + order + " 2>&1",
                     &ok);
    ASSERT_TRUE(ok);
    const Entries framesBefore = test::mutagenFrames(source);
    const Entries viewBefore = test::mutagenView(source);

    // The comment set: the "eng" one replaced in its language, the described one kept.
    const std::string set = path("set.mp3");
    edit(source, set, {{"COMMENT", "New \xC3\xA9"}}, true);
    Entries expected = viewBefore;
    expected["ID3:COMM:eng"] = "New \xC3\xA9";
    expected["APE:Comment"] = "New \xC3\xA9";
    // mutagen shows the ID3v1 comment, which the edit brought up to date, as a comment frame.
    expected["ID3:COMM:eng:ID3v1 Comment"] = "New \xC3\xA9";
    // The comment's other keys bring the documents.
    expected["ID3:PRIV:XMP"] = kBinaryDataMarker;
    expected["ID3:PRIV:iXML"] = kBinaryDataMarker;
    EXPECT_EQ(test::mutagenView(set), expected);
    const Entries framesAfter = test::mutagenFrames(set);
    for (const auto& [key, repr] : framesBefore) {
      if (key == "COMM::eng") continue;
      EXPECT_EQ(framesAfter.count(key) ? framesAfter.at(key) : "", repr) << key;
    }
    const Bytes written = test::readBytes(set);
    EXPECT_EQ(count(written, "APETAGEX"), 2);
    EXPECT_EQ(test::audioBytes(set), audio_);
    // The ID3v1 tag stays last, its comment brought up to date in Latin-1.
    ASSERT_GE(written.size(), 128u);
    const Bytes block(written.end() - 128, written.end());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), bytes("TAG"));
    EXPECT_EQ(Bytes(block.begin() + 3, block.begin() + 15), bytes("Caf\xE9 au lait"));
    EXPECT_EQ(Bytes(block.begin() + 97, block.begin() + 103), bytes("New \xE9") + Bytes{0});
    if (test::haveTool("ffprobe")) {
      Entries probe = test::ffprobeFlat(set);
      EXPECT_EQ(probe["format.tags.comment"], "New \xC3\xA9");
      EXPECT_EQ(probe["format.tags.title"], "Caf\xC3\xA9 au lait");
    }
    if (test::haveEyeD3()) {
      Entries eye = test::eyeD3View(set);
      EXPECT_EQ(eye["comment:eng:"], "New \xC3\xA9");
      EXPECT_EQ(eye["comment:eng:iTunNORM"], " 00000A 00000B");
    }

    // The comment cleared: no comment without description is left, the described one stays.
    const std::string cleared = path("cleared.mp3");
    edit(set, cleared, {{"COMMENT", ""}}, true);
    const Entries view = test::mutagenView(cleared);
    EXPECT_EQ(view.count("ID3:COMM:eng"), 0u);
    EXPECT_EQ(view.count("ID3:COMM"), 0u);
    EXPECT_EQ(view.at("ID3:COMM:eng:iTunNORM"), " 00000A 00000B");
    EXPECT_EQ(view.at("APE:REPLAYGAIN_TRACK_GAIN"), "-6.50 dB");

    // A fresh copy: the old APE tag is not carried into the audio, and no ID3v1 tag is made.
    const std::string fresh = path("fresh.mp3");
    edit(source, fresh, {{"TITLE", "Fresh"}}, false);
    EXPECT_EQ(count(test::readBytes(fresh), "APETAGEX"), 2);
    EXPECT_EQ(test::audioBytes(fresh), audio_);
    EXPECT_EQ(test::mutagenView(fresh).count("APE:REPLAYGAIN_TRACK_GAIN"), 0u);
  }
}

TEST_F(KeepModeEdits, AnOldSecondApeTagIsLeftOut) {
  // A file an earlier copy gave two APE tags: the audio, the old tag, the new one.
  MetadataMap map;
  ASSERT_TRUE(map.insert("APE:Title", "Old"));
  HeapBuffer old;
  ASSERT_GT(WriteApeTag(&old, &map), 0u);
  ASSERT_TRUE(map.insert("APE:Title", "Newer"));
  HeapBuffer newer;
  ASSERT_GT(WriteApeTag(&newer, &map), 0u);
  const std::string source = path("two-ape.mp3");
  ASSERT_TRUE(test::writeFile(source, audio_ + Bytes(old.data(), old.data() + old.size()) +
                                          Bytes(newer.data(), newer.data() + newer.size())));
  for (bool keep : {false, true}) {
    const std::string copy = path(keep ? "keep.mp3" : "fresh.mp3");
    edit(source, copy, {{"TITLE", "T"}}, keep);
    EXPECT_EQ(count(test::readBytes(copy), "APETAGEX"), 2) << keep;
    EXPECT_EQ(test::audioBytes(copy), audio_) << keep;
  }
}

}  // namespace
}  // namespace morbex
