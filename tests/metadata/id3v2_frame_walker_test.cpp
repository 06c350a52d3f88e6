/*
 * Drives the ID3v2 frame walker over hand-built tags and checks which frames it hands out, where
 * it stops and why. The walk helpers call next() until it returns false, copy each view into a
 * Seen, and keep the end reason, position and limit in a Walk for the tests to compare. The
 * copying matters because the views point into the tag buffer, which lives only as long as the
 * helper call. Offsets count from the start of the tag, so the first frame stands at 10 unless an
 * extended header comes before it.
 */
#include "metadata/id3v2_frame_walker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tag_bytes.h"

namespace morbex {
namespace {

using test::Bytes;
using test::bytes;
using test::id3Frame;
using test::id3Tag;
using test::latin1Text;
using test::operator+;

// What the walker hands out for one frame, in a form that compares whole.
struct Seen {
  std::string id;
  // False when the stored identifier is cut by zero bytes: "TX\0\0" comes out as "TX" with this
  // unset.
  bool idComplete;
  int statusFlags;
  int formatFlags;
  size_t position;
  // The stored bytes after the frame header, with a group byte still in front.
  Bytes data;
  // The data past a group byte. For the compressed v2.3 frame below it is the same bytes as data.
  Bytes content;
  bool transformed;

  bool operator==(const Seen&) const = default;
};

// GoogleTest prints mismatches through this operator. Bytes show only as sizes, so two frames that
// differ in bytes of equal length print alike.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.id << (s.idComplete ? "" : " (short)") << " flags " << s.statusFlags << "/"
             << s.formatFlags << " at " << s.position << " size " << s.data.size() << " content "
             << s.content.size() << (s.transformed ? " transformed" : "");
}

struct Walk {
  bool valid = false;
  std::vector<Seen> frames;
  Id3v2WalkEnd end = Id3v2WalkEnd::kNotEnded;
  size_t position = 0;
  size_t limit = 0;
};

// The tag is taken by value because the walker compacts an un-synchronised body inside the buffer
// it is given; the caller's bytes stay as they were.
Walk walk(Bytes tag, int64_t bodySize) {
  Walk out;
  Id3v2FrameWalker walker(tag.data(), tag.size(), bodySize);
  out.valid = walker.isValid();
  Id3v2FrameView view;
  while (walker.next(&view)) {
    EXPECT_EQ(view.data, tag.data() + view.position + view.headerLength);
    // A frame may be handed out only when its header and its data both end at or below the limit.
    EXPECT_LE(view.position + view.headerLength + view.size, walker.limit());
    out.frames.push_back({view.id, view.idComplete, view.statusFlags, view.formatFlags,
                          view.position, Bytes(view.data, view.data + view.size),
                          Bytes(view.content, view.content + view.contentSize), view.transformed});
  }
  EXPECT_FALSE(walker.next(&view)) << "an ended walk stays ended";
  out.end = walker.end();
  out.position = walker.position();
  out.limit = walker.limit();
  return out;
}

// The body size leaves out the ten bytes of the tag header.
Walk walk(const Bytes& tag) { return walk(tag, static_cast<int64_t>(tag.size()) - 10); }

// Every frame is handed out with its place, flags and bytes, also those a reader skips: the
// tag update copies them unchanged.
TEST(Id3v2FrameWalker, HandsOutEveryFrameWithItsFlagsAndPlace) {
  const Bytes title = latin1Text("Song");
  const Bytes grouped = Bytes{7} + latin1Text("G");
  const Bytes packed = {0, 0, 0, 9, 0x78, 0x9C};
  const Bytes tag = id3Tag(3, id3Frame(3, "TIT2", title) + id3Frame(3, "TALB", grouped, 0x20) +
                                  id3Frame(3, "APIC", packed, 0x80) +
                                  id3Frame(3, std::string("TX\0\0", 4), latin1Text("x")));
  const Walk w = walk(tag);
  ASSERT_TRUE(w.valid);
  // Each position is the one before plus a ten-byte header and the data: 10 + 10 + 5 = 25, 25 + 10
  // + 3 = 38, 38 + 10 + 6 = 54.
  const std::vector<Seen> expected = {
      {"TIT2", true, 0, 0, 10, title, title, false},
      {"TALB", true, 0, 0x20, 25, grouped, latin1Text("G"), false},
      {"APIC", true, 0, 0x80, 38, packed, packed, true},
      {"TX", false, 0, 0, 54, latin1Text("x"), latin1Text("x"), false},
  };
  EXPECT_EQ(w.frames, expected);
  EXPECT_EQ(w.end, Id3v2WalkEnd::kEndOfTag);
  EXPECT_EQ(w.position, tag.size());
  EXPECT_EQ(w.limit, tag.size());
}

TEST(Id3v2FrameWalker, FrameHeadersOfEachVersion) {
  // v2.2: three-byte identifiers and sizes, no flags.
  Walk w =
      walk(id3Tag(2, id3Frame(2, "TT2", latin1Text("ab")) + id3Frame(2, "COM", Bytes(300, 'c'))));
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[0], (Seen{"TT2", true, 0, 0, 10, latin1Text("ab"), latin1Text("ab"), false}));
  // The v2.2 frame header takes six bytes and "ab" with its encoding byte three, so the second
  // frame stands at 19.
  EXPECT_EQ(w.frames[1].position, 10u + 6 + 3);
  EXPECT_EQ(w.frames[1].data.size(), 300u);

  // v2.3: a plain 32-bit size (300 = 00 00 01 2C); both flag bytes as stored.
  Bytes v3 = id3Frame(3, "TXXX", Bytes(300, 'x'));
  // Four identifier bytes and four size bytes come first, so byte 8 holds the status flags and
  // byte 9 the format flags.
  v3[8] = 0x40;  // status: discard on file change
  w = walk(id3Tag(3, v3));
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.frames[0].data.size(), 300u);
  EXPECT_EQ(w.frames[0].statusFlags, 0x40);

  // v2.4: a syncsafe size (300 = 00 00 02 2C); grouping is 0x40, and the data-length
  // indicator and per-frame un-synchronisation count as transformed.
  w = walk(id3Tag(4, id3Frame(4, "TIT2", Bytes(300, 'y')) +
                         id3Frame(4, "TPE1", Bytes{3} + latin1Text("A"), 0x40) +
                         id3Frame(4, "TALB", Bytes{0, 0, 0, 2} + latin1Text("B"), 0x01) +
                         id3Frame(4, "TCON", latin1Text("C"), 0x02)));
  ASSERT_EQ(w.frames.size(), 4u);
  // Taken as a plain number the same size bytes would give 556, so 300 shows that the syncsafe
  // reading was used.
  EXPECT_EQ(w.frames[0].data.size(), 300u);
  EXPECT_EQ(w.frames[1].content, latin1Text("A"));
  EXPECT_FALSE(w.frames[1].transformed);
  EXPECT_TRUE(w.frames[2].transformed);
  EXPECT_TRUE(w.frames[3].transformed);
  EXPECT_EQ(w.end, Id3v2WalkEnd::kEndOfTag);
}

TEST(Id3v2FrameWalker, EachStopRuleEndsTheWalkWhereItStands) {
  const Bytes title = id3Frame(3, "TIT2", latin1Text("Song"));  // 15 bytes
  const size_t afterTitle = 10 + title.size();
  // Each tag holds one good frame and then the reason to stop. The size that is not syncsafe is
  // followed by 0x81 bytes of data, so that the frame would fit if the size were read plainly and
  // only the syncsafe rule can end the walk.
  const struct {
    const char* name;
    Bytes tag;
    Id3v2WalkEnd end;
  } cases[] = {
      {"padding", id3Tag(3, title + Bytes(20, 0)), Id3v2WalkEnd::kPadding},
      {"size 0", id3Tag(3, title + id3Frame(3, "TALB", Bytes{}) + title), Id3v2WalkEnd::kBadSize},
      {"v2.4 size not syncsafe",
       id3Tag(4, id3Frame(4, "TIT2", latin1Text("Song")) +
                     Bytes{'T', 'P', 'E', '1', 0, 0, 0, 0x81, 0, 0} + Bytes(0x81, 'a')),
       Id3v2WalkEnd::kBadSize},
      {"frame past the body",
       id3Tag(3, title + Bytes{'T', 'P', 'E', '1', 0, 0, 0x10, 0, 0, 0, 0, 'x'}),
       Id3v2WalkEnd::kOverrun},
      {"short header left", id3Tag(3, title + bytes("TPE1")), Id3v2WalkEnd::kShortHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.tag);
    ASSERT_TRUE(w.valid);
    ASSERT_EQ(w.frames.size(), 1u);
    EXPECT_EQ(w.frames[0].id, "TIT2");
    EXPECT_EQ(w.end, c.end);
    // The position stays on the header that was not accepted, here 10 + 15 = 25. The v2.4 title is
    // as long as the v2.3 one, so one value serves all cases.
    EXPECT_EQ(w.position, afterTitle);
  }
}

TEST(Id3v2FrameWalker, FrameAreaIsBoundByBodySizeAndBuffer) {
  const Bytes frames =
      id3Frame(3, "TIT2", latin1Text("Song")) + id3Frame(3, "TPE1", latin1Text("A"));
  const Bytes tag = id3Tag(3, frames);
  // A body size one byte short of the buffer: the second frame runs past it.
  Walk w = walk(tag, 15 + 11);
  // The limit counts from the start of the tag: 36 of its 37 bytes.
  EXPECT_EQ(w.limit, 10u + 26);
  EXPECT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.end, Id3v2WalkEnd::kOverrun);
  // A body size beyond the buffer: the buffer bounds the walk.
  w = walk(tag, 1 << 20);
  EXPECT_EQ(w.limit, tag.size());
  EXPECT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.end, Id3v2WalkEnd::kEndOfTag);
}

TEST(Id3v2FrameWalker, ExtendedHeaderIsSteppedOver) {
  const Bytes title = id3Frame(3, "TIT2", latin1Text("Song"));
  // v2.3 counts the extended header without its four size bytes, v2.4 with them.
  Walk w = walk(id3Tag(3, Bytes{0, 0, 0, 6, 0, 0, 0, 0, 0, 0} + title, 0x40));
  ASSERT_EQ(w.frames.size(), 1u);
  // The size bytes say six and are four themselves, so the first frame stands at 20.
  EXPECT_EQ(w.frames[0].position, 10u + 10);
  w = walk(id3Tag(4, Bytes{0, 0, 0, 6, 1, 0} + id3Frame(4, "TIT2", latin1Text("Song")), 0x40));
  ASSERT_EQ(w.frames.size(), 1u);
  // Here the six already include the size bytes, which puts the frame at 16.
  EXPECT_EQ(w.frames[0].position, 10u + 6);
  // v2.2 has no extended header: the flag is not looked at.
  w = walk(id3Tag(2, id3Frame(2, "TT2", latin1Text("x")), 0x40));
  ASSERT_EQ(w.frames.size(), 1u);
  EXPECT_EQ(w.frames[0].position, 10u);
}

TEST(Id3v2FrameWalker, NothingToWalk) {
  const Bytes title = id3Frame(3, "TIT2", latin1Text("Song"));
  Bytes version5 = id3Tag(3, title);
  version5[3] = 5;
  // The body sizes are given by hand so that each case fails for its own reason: three bytes
  // cannot hold the four-byte extended header size, and 0x1000 runs far past a body of 19.
  const struct {
    const char* name;
    Bytes tag;
    int64_t bodySize;
  } cases[] = {
      {"version 5", version5, 15},
      {"version 1", id3Tag(1, title), 15},
      {"header cut short", Bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0}, 0},
      {"negative body size", id3Tag(3, title), -1},
      {"extended header size missing", id3Tag(3, Bytes{0, 0, 0}, 0x40), 3},
      {"v2.4 extended header size not syncsafe",
       id3Tag(4, Bytes{0, 0, 0, 0x86, 1, 0} + title, 0x40), 21},
      {"extended header past the body", id3Tag(3, Bytes{0, 0, 0x10, 0} + title, 0x40), 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk w = walk(c.tag, c.bodySize);
    EXPECT_FALSE(w.valid);
    EXPECT_TRUE(w.frames.empty());
    EXPECT_EQ(w.end, Id3v2WalkEnd::kNoTag);
  }
  // A null buffer is refused even though the sizes passed with it look usable.
  Id3v2FrameWalker none(nullptr, 100, 90);
  EXPECT_FALSE(none.isValid());
}

// Positions and data are those of the compacted body, and the frame area ends where the
// compaction ended.
TEST(Id3v2FrameWalker, UnsynchronisedBodyIsWalkedCompacted) {
  const Bytes text = Bytes{1, 0xFF, 0xFE, 'a', 0};  // UTF-16 with mark: FF FE needs escaping
  const Bytes frames = id3Frame(3, "TIT2", text) + id3Frame(3, "TPE1", latin1Text("A"));
  Bytes escaped;
  for (size_t i = 0; i < frames.size(); ++i) {
    escaped.push_back(frames[i]);
    if (frames[i] == 0xFF) escaped.push_back(0);
  }
  // Exactly one FF occurs in the frames, so the stored body is one byte longer than the compacted
  // one.
  ASSERT_EQ(escaped.size(), frames.size() + 1);
  const Walk w = walk(id3Tag(3, escaped, 0x80));
  ASSERT_EQ(w.frames.size(), 2u);
  EXPECT_EQ(w.frames[0].data, text);
  EXPECT_EQ(w.frames[1].position, 10u + 10 + text.size());
  EXPECT_EQ(w.frames[1].data, latin1Text("A"));
  // The limit is 10 + 27 = 37 although the stored tag has 38 bytes; walking to the old end would
  // read a leftover byte.
  EXPECT_EQ(w.limit, 10u + frames.size());
  EXPECT_EQ(w.end, Id3v2WalkEnd::kEndOfTag);
}

}  // namespace
}  // namespace morbex
