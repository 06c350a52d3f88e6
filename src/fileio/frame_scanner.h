#pragma once
// The frame scanner: reads an MPEG file once, in as many 32768-byte steps as its window has room
// for at a time (up to 512 KiB a read; a smaller file gets a window of its size), skips one
// leading ID3v2 tag,
// accepts the first frame only when a compatible header follows it, records the later frames
// by the decoder's rule (tags inside the stream stepped over, a frame after damage confirmed by
// its successor, the end where a stream of another format starts), and takes the encoder
// delay and padding from the Xing/Info/LAME tag of the first frame. The first frame is looked
// for within 4 MiB past the leading tag only, so a large file without audio is refused
// quickly. For files of 12 MiB and more that hold frames the offsets also go to the index side
// file.

#include "fileio/encoder_tag_info.h"
#include "fileio/file_reader.h"
#include "fileio/frame_index.h"
#include "platform/file_status.h"

namespace morbex {

// The result of the quick scan that stops after the first frame.
struct QuickMpegInfo {
  double lengthSeconds = 0.0;
  int sampleRate = 0;
  int channels = 0;
  int layer = 0;
  bool lameDelay = false;  // the first frame's LAME extension states delay and padding
};

// [one owner] The cache lock's holder, or the index's only user: fills index from reader (its
// position is moved). With quick non-null it stops after the first frame, records nothing
// and fills *quick with the estimated length. A reader that is not open leaves the index
// empty; so does a file of 4 GiB or more (except in quick mode), whose offsets would not fit.
void scanFrames(FrameIndex* index, FileReader* reader, QuickMpegInfo* quick);

// [one owner] The cache lock's holder, or the index's only user: scanFrames through a reader of
// its own on the file fileName names now, in large reads through the page cache, whatever
// reader a caller plays with. False, with index untouched, when that file cannot be opened or
// is not the one identity describes (an unknown identity takes any file).
bool scanFramesByName(FrameIndex* index, const char* fileName, const FileIdentity& identity);

// [one owner] Under the cache lock: sets index's encodingKind and declaredFrameCount from the
// encoder tag of its first frame, read through reader (its position is moved). The side file
// keeps the delay and the padding but not these, so an index loaded from it needs this one
// frame read again.
void readEncodingKind(FrameIndex* index, FileReader* reader);

// [any thread] Quick probe of fileName: scans the first frame with reader (or a reader of its
// own when null) and fills *info. Returns whether the estimated length is above 0.
bool probeMpegFile(const char* fileName, FileReader* reader, QuickMpegInfo* info);

}  // namespace morbex
