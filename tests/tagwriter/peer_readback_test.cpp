// What the peer tools read from the files we write: mp3val finds nothing wrong, mutagen, eyeD3
// and ffprobe read back the values we set, exiftool the XMP values; and in keep mode every
// frame of a file tagged by mutagen or eyeD3 that the update does not manage comes through with
// the content mutagen reads in it.

#include <gtest/gtest.h>

#include <morbex/host_abi.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/heap_buffer.h"
#include "copy_fixtures.h"
#include "metadata/ape_tag.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/metadata_map.h"
#include "tag_bytes.h"
#include "tagwriter/host_fields.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::operator+;
using Entries = std::map<std::string, std::string>;

// The literal is split after \x9F because a hex escape takes in as many hex digits as follow it,
// and the next letter, e, is one. The last character lies outside the Basic Multilingual Plane and
// takes four bytes in UTF-8, so the title also exercises text that needs a surrogate pair in
// UTF-16.
const char* const kTitle =
    "Sch\xC3\xB6ne Gr\xC3\xBC\xC3\x9F"
    "e \xF0\x9F\x98\x80";
const char* const kArtist = "\xC3\x84rtist & Co";
// Cyrillic has no place in Latin-1, so this value survives only if the tag is written and read in
// a Unicode encoding.
const char* const kAlbum = "\xD0\x90\xD0\xBB\xD1\x8C\xD0\xB1\xD0\xBE\xD0\xBC";
const char* const kComment = "Ein Kommentar \xC3\xA9";
// Stands for the value of the PRIV frames in the expected entries: the tests check that such a
// frame is there and is binary, not what its bytes are.
const std::string kBinary = kBinaryDataMarker;

// SetUp prepares the untagged audio and a cover picture; the tests write tagged files around that
// audio and hand them to expectSoundFile and expectEntries. Tools that are not installed are
// passed over, so a run checks as much as the machine allows.
class PeerReadback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (test::plainMp3().empty()) GTEST_SKIP() << "lame not available";
    audio_ = test::readBytes(test::plainMp3());
    // A real 4 x 4 PNG, so that the readers that decode pictures accept it.
    cover_ = dir_.path() + "/cover.png";
    // The picture has 8-bit RGB pixels. Each row is a zero filter byte and four red pixels, 1 + 4
    // * 3 = 13 bytes, so 52 bytes go into the compressed data. The CRC of a chunk covers its type
    // and data but not its length. Doubled backslashes leave the escapes for Python to interpret.
    const std::string script =
        "import struct, zlib, sys\n"
        "def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', "
        "zlib.crc32(t + d))\n"
        "raw = b''.join(b'\\x00' + b'\\xff\\x00\\x00' * 4 for _ in range(4))\n"
        "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, "
        "0, 0))"
        " + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')\n"
        "open(sys.argv[1], 'wb').write(png)\n";
    ASSERT_TRUE(test::writeFile(dir_.path() + "/png.py", bytes(script)));
    bool ok = false;
    test::runCapture(test::debianPython() + " " + test::quote(dir_.path() + "/png.py") + " " +
                         test::quote(cover_),
                     &ok);
    ASSERT_TRUE(ok);
    // eyeD3 reports a picture with its byte count, so the expected picture entries are put
    // together from this size.
    coverSize_ = test::readBytes(cover_).size();
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  // Every check of a file we wrote: mp3val, and the audio bytes as they were.
  void expectSoundFile(const std::string& file) {
    // Without mp3val only the tool's own verdict is dropped; the comparison of the audio bytes
    // below runs in any case.
    if (test::haveTool("mp3val")) {
      EXPECT_EQ(test::mp3valProblems(file), "") << file;
    }
    EXPECT_EQ(test::audioBytes(file), audio_) << file;
  }
  // Checks a subset: keys in got that expected lacks are ignored, since the tools report more than
  // the tests set. A missing key ends this helper through FAIL, but the calling test goes on; a
  // wrong value is recorded and the remaining keys are still compared.
  void expectEntries(const Entries& got, const Entries& expected, const std::string& tool) {
    for (const auto& [key, value] : expected) {
      auto it = got.find(key);
      if (it == got.end()) {
        std::string all;
        for (const auto& [k, v] : got) all += "\n  " + k + " = " + v;
        FAIL() << tool << " has no " << key << "; it has:" << all;
      }
      EXPECT_EQ(it->second, value) << tool << ": " << key;
    }
  }

  test::TempDir dir_;
  // The encoded audio without tags, the reference for the audio bytes of the written files.
  Bytes audio_;
  std::string cover_;
  size_t coverSize_ = 0;
};

// A file as the sink writes one: the ID3v2 tag built from the map, the audio, the APE tag.
TEST_F(PeerReadback, RenderedFileWithEveryFrameKind) {
  MetadataMap map;
  // The entry ID3:TXXX with the value mood=calm carries the description inside the value: the
  // readers below are expected to see a user text frame described as mood that holds calm.
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"ID3:TIT2", kTitle},
                                                        {"ID3:TPE1", kArtist},
                                                        {"ID3:TALB", kAlbum},
                                                        {"ID3:TRCK", "3/12"},
                                                        {"ID3:TCON", "Rock"},
                                                        {"ID3:TDRC", "2024"},
                                                        {"ID3:COMM", kComment},
                                                        {"ID3:TXXX:MORBEX", "custom tags"},
                                                        {"ID3:TXXX", "mood=calm"},
                                                        {"ID3:CHAP001", "0:1000:Intro"},
                                                        {"ID3:CHAP002", "1000:2000:Verse \xC3\xA9"},
                                                        {"ID3:APIC_FILE", cover_},
                                                        {"ID3:APIC_DESC", "Cover"},
                                                        {"XMP:dc/title", "Xmp \xC3\xA9"},
                                                        {"XMP:dm/artist", "Xmp Artist"},
                                                        {"IXML:PROJECT", "Project"},
                                                        {"APE:Title", kTitle}}) {
    ASSERT_TRUE(map.insert(key, value));
  }
  HeapBuffer id3;
  HeapBuffer ape;
  ASSERT_GT(BuildId3v2Tag(&id3, &map), 0u);
  ASSERT_GT(WriteApeTag(&ape, &map), 0u);
  const std::string file = path("rendered.mp3");
  // The file is put together here by hand, not by WriteFileWithMetadata, so a failure in this test
  // points at the two tag builders and not at the copying.
  ASSERT_TRUE(test::writeFile(file, Bytes(id3.data(), id3.data() + id3.size()) + audio_ +
                                        Bytes(ape.data(), ape.data() + ape.size())));
  expectSoundFile(file);

  if (test::haveMutagen()) {
    // Some expected frames have no entry of their own in the map: the two chapters bring a CTOC
    // frame, and the XMP and IXML entries each end up in one PRIV frame.
    expectEntries(test::mutagenView(file),
                  {{"ID3:TIT2", kTitle},
                   {"ID3:TPE1", kArtist},
                   {"ID3:TALB", kAlbum},
                   {"ID3:TRCK", "3/12"},
                   {"ID3:TCON", "Rock"},
                   {"ID3:TDRC", "2024"},
                   {"ID3:COMM", kComment},
                   {"ID3:TXXX:MORBEX", "custom tags"},
                   {"ID3:TXXX:mood", "calm"},
                   {"ID3:CHAP001", "0:1000:Intro"},
                   {"ID3:CHAP002", "1000:2000:Verse \xC3\xA9"},
                   {"ID3:CTOC", "2 chapters"},
                   {"ID3:APIC:Cover", "image/png"},
                   {"ID3:PRIV:XMP", kBinary},
                   {"ID3:PRIV:iXML", kBinary},
                   {"APE:Title", kTitle}},
                  "mutagen");
  }
  if (test::haveEyeD3()) {
    expectEntries(test::eyeD3View(file),
                  {{"version", "2.4"},
                   {"title", kTitle},
                   {"artist", kArtist},
                   {"album", kAlbum},
                   {"comment:XXX:", kComment},
                   {"usertext:MORBEX", "custom tags"},
                   {"usertext:mood", "calm"},
                   {"chapter:CHAP001", "0:1000:Intro"},
                   {"chapter:CHAP002", "1000:2000:Verse \xC3\xA9"},
                   {"toc:TOC", "CHAP001,CHAP002"},
                   {"picture:3", "image/png:Cover:" + std::to_string(coverSize_)}},
                  "eyeD3");
  }
  if (test::haveTool("ffprobe")) {
    // ffprobe presents the cover as a second stream, a PNG marked as an attached picture, next to
    // the mp3 stream. Chapter bounds come back as the same numbers the CHAP entries were given, 0
    // to 1000 for the first.
    expectEntries(test::ffprobeFlat(file),
                  {{"format.tags.title", kTitle},
                   {"format.tags.artist", kArtist},
                   {"format.tags.album", kAlbum},
                   {"format.tags.comment", kComment},
                   {"format.tags.MORBEX", "custom tags"},
                   {"chapters.chapter.0.start", "0"},
                   {"chapters.chapter.0.end", "1000"},
                   {"chapters.chapter.0.tags.title", "Intro"},
                   {"chapters.chapter.1.start", "1000"},
                   {"chapters.chapter.1.tags.title", "Verse \xC3\xA9"},
                   {"streams.stream.0.codec_name", "mp3"},
                   {"streams.stream.1.codec_name", "png"},
                   {"streams.stream.1.disposition.attached_pic", "1"}},
                  "ffprobe");
  }
  if (test::haveTool("exiftool")) {
    // The XMP title and artist differ from the ID3 ones on purpose of the check: a match shows
    // that the values came out of the XMP document and not from TIT2 or TPE1.
    expectEntries(test::exiftoolXmp(file), {{"Title", "Xmp \xC3\xA9"}, {"Artist", "Xmp Artist"}},
                  "exiftool");
  }
}

// The host's fields, through a copy that builds its tags anew.
TEST_F(PeerReadback, CopyWithTheHostsFields) {
  const std::string from = path("source.mp3");
  ASSERT_TRUE(test::writeFile(from, audio_));
  const std::string coverName = cover_;
  std::vector<MetadataPair> pairs;
  // The pairs hold bare pointers, so the strings behind them must live until ApplyHostFields has
  // run; literals, the constants above and coverName do. The casts are there because the pair's
  // members are not const.
  auto add = [&](const char* key, const char* value) {
    pairs.push_back({const_cast<char*>(key), const_cast<char*>(value)});
  };
  add("TITLE", kTitle);
  add("ARTIST", kArtist);
  add("COMMENT", kComment);
  add("MORBEX", "custom tags");
  add("PREFPOS", "1500");
  add("ID3:APIC_FILE", coverName.c_str());
  add("ID3:APIC_DESC", "Front");
  // The list gives its size in bytes, not in pairs: here seven times sizeof(MetadataPair).
  MetadataList fields{pairs.data(), static_cast<int>(pairs.size() * sizeof(MetadataPair))};
  MetadataMap working;
  // The sample rate turns PREFPOS into the time reference expected below: 1500 ms at 44100 samples
  // a second is 1500 * 44100 / 1000 = 66150 samples.
  ASSERT_TRUE(ApplyHostFields(&fields, &working, 44100));
  const std::string file = path("copy.mp3");
  ASSERT_TRUE(test::copyWithTags(from, file, working, false));
  expectSoundFile(file);

  if (test::haveMutagen()) {
    // A single host field fans out to several tags: TITLE is expected as TIT2 here, as the APE
    // title, and as the XMP title in the exiftool check further down.
    expectEntries(test::mutagenView(file),
                  {{"ID3:TIT2", kTitle},
                   {"ID3:TPE1", kArtist},
                   {"ID3:COMM", kComment},
                   {"ID3:TXXX:MORBEX", "custom tags"},
                   {"ID3:TXXX:TIME_REFERENCE", "66150"},
                   {"ID3:APIC:Front", "image/png"},
                   {"APE:Title", kTitle},
                   {"APE:Artist", kArtist},
                   {"APE:Comment", kComment},
                   {"APE:MORBEX", "custom tags"}},
                  "mutagen");
  }
  if (test::haveEyeD3()) {
    expectEntries(test::eyeD3View(file),
                  {{"title", kTitle},
                   {"artist", kArtist},
                   {"comment:XXX:", kComment},
                   {"usertext:MORBEX", "custom tags"},
                   {"usertext:TIME_REFERENCE", "66150"},
                   {"picture:3", "image/png:Front:" + std::to_string(coverSize_)}},
                  "eyeD3");
  }
  if (test::haveTool("ffprobe")) {
    expectEntries(test::ffprobeFlat(file),
                  {{"format.tags.title", kTitle},
                   {"format.tags.artist", kArtist},
                   {"format.tags.comment", kComment},
                   {"streams.stream.1.disposition.attached_pic", "1"}},
                  "ffprobe");
  }
  if (test::haveTool("exiftool")) {
    const Entries xmp = test::exiftoolXmp(file);
    expectEntries(xmp, {{"Title", kTitle}, {"Artist", kArtist}, {"LogComment", kComment}},
                  "exiftool");
  }
}

// ---- keep mode on files other taggers wrote -------------------------------------------------

uint32_t syncsafe(const uint8_t* p) {
  // Each byte carries seven bits, most significant first, so the bytes 00 00 02 01 give 2 * 128 +
  // 1 = 257. The top bits are not masked off; the input must be a valid syncsafe number.
  return (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | p[3];
}

Bytes syncsafeBytes(uint32_t v) {
  Bytes out;
  test::putSize(&out, v, 4, true);
  return out;
}

// The file with its v2.3 tag unsynchronised as a whole, the way v2.3 defines it.
Bytes unsynchroniseV23(const Bytes& file) {
  // The file must begin with an ID3v2 tag. The size at bytes 6 to 9 leaves out the 10-byte header,
  // so the body runs from 10 to 10 + size and the audio starts there.
  const uint32_t size = syncsafe(file.data() + 6);
  // The frame headers are transformed along with the frame data, and their sizes stay as they
  // were: a v2.3 reader first undoes the whole body and then walks the frames.
  const Bytes body = test::unsynchronised(Bytes(file.begin() + 10, file.begin() + 10 + size));
  Bytes out(file.begin(), file.begin() + 10);
  out[5] |= 0x80;
  Bytes sizeBytes = syncsafeBytes(static_cast<uint32_t>(body.size()));
  // Inserted zero bytes make the body longer, so the header needs the new size. The rest of the
  // file is still cut at the old size, because that is where the audio begins in the input.
  std::copy(sizeBytes.begin(), sizeBytes.end(), out.begin() + 6);
  return out + body + Bytes(file.begin() + 10 + size, file.end());
}

// The file with every frame of its v2.4 tag unsynchronised on its own, with a data-length
// indicator, and the header flag set, the way v2.4 defines it.
Bytes unsynchroniseV24(const Bytes& file) {
  const uint32_t size = syncsafe(file.data() + 6);
  Bytes body;
  size_t at = 10;
  // Stops at padding, where a frame ID would begin with a zero byte, or when fewer than ten bytes
  // of the tag remain for a frame header.
  while (at + 10 <= 10 + size && file[at] != 0) {
    const uint32_t frameSize = syncsafe(file.data() + at + 4);
    const Bytes data(file.begin() + static_cast<std::ptrdiff_t>(at + 10),
                     file.begin() + static_cast<std::ptrdiff_t>(at + 10 + frameSize));
    // The data-length indicator holds the size before unsynchronisation. It is syncsafe, so it
    // contains no 0xFF byte and can stand in front of the transformed data as it is.
    const Bytes stored = syncsafeBytes(frameSize) + test::unsynchronised(data);
    // The frame's size counts the indicator too: 20 bytes of data that gain one zero byte are
    // stored as 4 + 21 = 25. Of the flags, 0x02 marks the frame as unsynchronised and 0x01 says
    // that an indicator is present.
    body = body +
           Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 4)) +
           syncsafeBytes(static_cast<uint32_t>(stored.size())) +
           Bytes{file[at + 8], static_cast<uint8_t>(file[at + 9] | 0x03)} + stored;
    // Moves by the size in the input, not the stored one, since at is a position in the old file.
    at += 10 + frameSize;
  }
  // Only frames were gathered in body, so padding of the old tag is dropped, and the size written
  // below covers the frames alone.
  Bytes out(file.begin(), file.begin() + 10);
  out[5] |= 0x80;
  Bytes sizeBytes = syncsafeBytes(static_cast<uint32_t>(body.size()));
  std::copy(sizeBytes.begin(), sizeBytes.end(), out.begin() + 6);
  return out + body + Bytes(file.begin() + 10 + size, file.end());
}

// Collects files tagged by mutagen and eyeD3, changes just the title of each through a keep-mode
// copy, and compares what the readers see before and after.
TEST_F(PeerReadback, KeepModeOnFilesOtherTaggersWrote) {
  if (!test::haveMutagen()) GTEST_SKIP() << "python3-mutagen not installed";
  struct Source {
    std::string name;
    std::string file;
  };
  std::vector<Source> sources;
  const std::string script = test::debianPython() + " " + test::quote(test::peerScript());
  // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a lambda
  // returning a string does not allow.
  auto mutagenFile = [&](const std::string& name, int version) {
    const std::string file = path(name);
    EXPECT_TRUE(test::writeFile(file, audio_));
    bool ok = false;
    test::runCapture(
        script + " write-id3 " + test::quote(file) + " " + std::to_string(version) + " 2>&1", &ok);
    EXPECT_TRUE(ok);
    return file;
  };
  sources.push_back({"mutagen v2.3", mutagenFile("m23.mp3", 3)});
  sources.push_back({"mutagen v2.4", mutagenFile("m24.mp3", 4)});
  const std::string u23 = path("u23.mp3");
  // Relies on the order of the two calls above: sources[0] is the v2.3 file and sources[1] the
  // v2.4 one, and each transformation fits only its own version.
  ASSERT_TRUE(test::writeFile(u23, unsynchroniseV23(test::readBytes(sources[0].file))));
  sources.push_back({"mutagen v2.3, unsynchronised tag", u23});
  const std::string u24 = path("u24.mp3");
  ASSERT_TRUE(test::writeFile(u24, unsynchroniseV24(test::readBytes(sources[1].file))));
  sources.push_back({"mutagen v2.4, unsynchronised frames", u24});
  // The unsynchronised files are the same tags to mutagen: our transformation is a sound one.
  EXPECT_EQ(test::mutagenFrames(u23), test::mutagenFrames(sources[0].file));
  EXPECT_EQ(test::mutagenFrames(u24), test::mutagenFrames(sources[1].file));
  if (test::haveTool("eyeD3")) {
    ASSERT_TRUE(test::writeFile(path("lyrics.txt"), bytes("La la la\nLa la")));
    const std::string image = path("eye.png");
    ASSERT_TRUE(test::writeFile(image, test::readBytes(cover_)));
    for (const char* version : {"--to-v2.3", "--to-v2.4"}) {
      const std::string file = path(std::string("eyed3") + version + ".mp3");
      ASSERT_TRUE(test::writeFile(file, audio_));
      bool ok = false;
      const std::string output = test::runCapture(
          std::string("eyeD3 -Q ") + version +
              " -t 'Eye Title' -a 'Eye Artist' -A 'Eye Album' -n 4 -G Rock --add-comment 'Plain "
              "comment'"
              " --add-comment 'Beschreibung:desc:deu' --add-comment 'Commentaire \xC3\xA9:note:fra'"
              " --add-lyrics " +
              test::quote(path("lyrics.txt")) +
              " --user-text-frame 'MORBEX:eye custom' --user-text-frame 'other:text'"
              " --add-image " +
              test::quote(image) + ":FRONT_COVER:Cover --add-image " + test::quote(image) +
              ":BACK_COVER:Back --text-frame 'TBPM:99' " + test::quote(file) + " 2>&1",
          &ok);
      sources.push_back({std::string("eyeD3 ") + version, file});
      EXPECT_TRUE(ok) << output;
    }
  }

  const char* const newTitle = "Neuer Titel \xC3\xBC";
  MetadataPair pair{const_cast<char*>("TITLE"), const_cast<char*>(newTitle)};
  MetadataList fields{&pair, static_cast<int>(sizeof pair)};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    MetadataMap working;
    // Fills the working map with the tags already in the file, so the host's title is laid over
    // them, and gives the audio range that the copy is compared with below.
    const test::AudioRange range = test::audioRange(source.file, &working);
    ASSERT_TRUE(ApplyHostFields(&fields, &working, 44100));
    const std::string copy = path("keep.mp3");
    ASSERT_TRUE(test::copyWithTags(source.file, copy, working, true));
    expectSoundFile(copy);
    const std::vector<uint8_t> sourceBytes = test::readBytes(source.file);
    EXPECT_EQ(test::audioBytes(copy), std::vector<uint8_t>(sourceBytes.begin() + range.start,
                                                           sourceBytes.begin() + range.end));

    // Every frame but the title's and the documents', managed or not, exactly as mutagen reads
    // it: the edit changed only the title.
    const Entries framesBefore = test::mutagenFrames(source.file);
    const Entries framesAfter = test::mutagenFrames(copy);
    // Guards against an empty or poor reading of the source, with which the loop below would pass
    // without checking much.
    ASSERT_GT(framesBefore.size(), 8u);
    for (const auto& [key, repr] : framesBefore) {
      // The PRIV keys have more text after the owner, so they are matched by prefix. These frames
      // may differ because the new title is written into both documents.
      if (key == "TIT2" || key.rfind("PRIV:iXML:", 0) == 0 || key.rfind("PRIV:XMP:", 0) == 0) {
        continue;
      }
      auto it = framesAfter.find(key);
      ASSERT_NE(it, framesAfter.end()) << "lost " << key;
      EXPECT_EQ(it->second, repr) << key;
    }
    // And every value, the managed ones included, save the new title and the documents the
    // title's other keys bring.
    Entries expected = test::mutagenView(source.file);
    expected["ID3:TIT2"] = newTitle;
    expected["APE:Title"] = newTitle;
    expected["ID3:PRIV:XMP"] = kBinary;
    expected["ID3:PRIV:iXML"] = kBinary;
    // Compares the whole maps, so an entry the copy adds fails here as much as one it loses; the
    // loop above notices only lost or altered frames.
    EXPECT_EQ(test::mutagenView(copy), expected);
    if (test::haveEyeD3()) {
      Entries eyeExpected = test::eyeD3View(source.file);
      eyeExpected["title"] = newTitle;
      // The copy's tag is written as v2.4 even when the source had v2.3, so the version is the one
      // other entry that may change.
      eyeExpected["version"] = "2.4";
      EXPECT_EQ(test::eyeD3View(copy), eyeExpected);
    }
    std::filesystem::remove(copy);
  }
}

}  // namespace
}  // namespace morbex
