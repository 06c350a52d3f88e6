#pragma once
// What morbex-host info reads from an MPEG audio file itself, beside what the module reports:
// the first frame's header (MPEG version, layer, nominal bitrate, channel mode, a free-format
// length), the encoder's information frame (Xing/Info and LAME's extension: encoder, mode,
// delay, padding; or a VBRI header), the tags around the audio (ID3v2 version, ID3v1, APE), the
// pictures of the ID3v2 tag and iTunes' gapless comment in it. The module's
// interface has no call for these; a tool beside ffprobe and mediainfo must show them.

#include "cli/itunes_gapless_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morbex::host {

struct PictureFacts {
  int type = 0;             // the ID3v2 picture type, 0 to 20 (3: front cover)
  std::string mime;         // "image/jpeg"; "-->" for a link; a v2.2 format such as "JPG"
  std::string description;  // in UTF-8
  uint64_t bytes = 0;       // the picture data
};

struct EncoderTagFacts {
  std::string tag;                // "Xing", "Info" or "VBRI"
  std::string encoder;            // LAME's 9-byte version string ("LAME3.100"), when present
  std::string mode;               // "CBR", "ABR" or "VBR"
  int vbrMethod = -1;             // LAME's method number, -1 without the extension
  int lowpassHz = 0;              // 0: not recorded
  int bitrateKbps = 0;            // ABR target or VBR minimum from LAME's extension; 0: none
  std::optional<int64_t> frames;  // the tag's frame count (without the tag frame)
  std::optional<int> delay;       // LAME's encoder delay and padding, in samples
  std::optional<int> padding;     // none in a VBRI header
  // LAME's extension states the delay and padding (its version string "LAME", "Lavc" or
  // "Lavf", or values other than 0): iTunes' gapless comment is then not used.
  bool lameDelay = false;
  // The header's quality indicator (0 to 100), which LAME writes as 100 - 10 x its VBR level
  // - its quality (-q); the VBR level (0 best to 9) of a VBR file from it.
  std::optional<int> qualityIndicator;
  std::optional<int> vbrLevel;
  // ReplayGain from LAME's extension: the track's (radio) and album's (audiophile) gain in dB,
  // and the peak sample amplitude (1.0 full scale).
  std::optional<double> trackGainDb;
  std::optional<double> albumGainDb;
  std::optional<double> peakAmplitude;
};

struct FileFacts {
  uint64_t fileSize = 0;
  // ID3v2 at the start: "2.3.0"; empty without one.
  std::string id3v2Version;
  uint64_t id3v2Bytes = 0;  // header, body and footer
  bool id3v1 = false;
  bool ape = false;
  // The bytes between the leading tag and the trailing ones, as the module counts them (an
  // APE tag's own header stays inside).
  uint64_t audioBytes = 0;
  std::vector<PictureFacts> pictures;
  std::optional<ItunesGaplessFacts> itunesGapless;  // the first iTunSMPB comment that reads

  // The first frame; found = false when no frame was found in the first bytes after the tag.
  bool found = false;
  uint64_t firstFrameOffset = 0;
  std::string mpegVersion;  // "1", "2" or "2.5"
  int layer = 0;
  int sampleRate = 0;
  int samplesPerFrame = 0;
  std::string channelMode;  // "stereo", "joint stereo", "dual channel", "mono"
  bool crc = false;
  int freeFormatBytes = 0;   // a free-format stream's frame length, padding not counted; 0: none
  int firstBitrateKbps = 0;  // of the first frame (the tag frame when there is one)
  int audioBitrateKbps = 0;  // of the first frame after the tag frame
  std::optional<EncoderTagFacts> encoderTag;
};

// [any thread] The facts of path; false with the reason in *error when it cannot be read.
// Sizes read from the file are checked against what is there; at most the leading tag and
// the first frames are read.
bool readFileFacts(const std::string& path, FileFacts* facts, std::string* error);

// [any thread] The ID3v2 name of a picture type ("front cover"); "other" beyond the table.
const char* pictureTypeName(int type);

}  // namespace morbex::host
