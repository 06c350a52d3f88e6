#pragma once
// The metadata-only source: tags and basic format of an MPEG file, without keeping it open.
// Everything is read when the source is made; afterwards it answers from memory and declines
// every operation that needs audio.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include "metadata/metadata_map.h"

namespace morbex {

class MetadataSource final : public AudioSource {
 public:
  // Extended calls answered here, with the same meaning as on the MP3 source.
  // a: simple field name, b: text buffer, c: its size; returns the length of the text.
  static constexpr int kGetFieldValue = extended::kGetFieldValue;
  // a: double* receiving the average bitrate in bits per second; returns 1.
  static constexpr int kGetAverageBitrate = extended::kGetAverageBitrate;

  MetadataSource() = default;
  ~MetadataSource() override = default;  // 0
  MetadataSource(const MetadataSource&) = delete;
  MetadataSource& operator=(const MetadataSource&) = delete;

  AudioSource* clone() override { return nullptr; }                  // 1
  bool isOnline() override { return !metadata_.empty(); }            // 2
  void setOnline(bool) override {}                                   // 3
  const char* typeName() override { return "mp3_metadata"; }         // 4
  const char* fileName() override { return nullptr; }                // 5
  int renameFile(const char*) override { return 0; }                 // 6
  void* reservedQuery() override { return nullptr; }                 // 7
  void reservedSetter(void*) override {}                             // 8
  int channelCount() override { return channelCount_; }              // 9
  double sampleRate() override { return sampleRate_; }               // 10
  double lengthSeconds() override { return lengthSeconds_; }         // 11
  double reservedLength() override { return -1.0; }                  // 12
  int bitsPerSample() override { return 0; }                         // 13
  double startTime() override;                                       // 14
  int showProperties(void*) override { return -1; }                  // 15
  void readSamples(SampleTransfer*) override {}                      // 16
  void readPeaks(PeakTransfer*) override {}                          // 17
  void writeState(StateContext*) override {}                         // 18
  int readState(const char*, StateContext*) override { return -1; }  // 19
  void discardPeaks(bool) override {}                                // 20
  int beginPeakBuild() override { return 0; }                        // 21
  int runPeakBuild() override { return 0; }                          // 22
  void endPeakBuild() override {}                                    // 23
  int extendedCall(int code, void* a, void* b, void* c) override;    // 24

  // [one owner] Reads the tags and probes the format of fileName; false when the file
  // cannot be opened, holds no audio between its tags or is not MPEG audio.
  bool load(const char* fileName);

  const MetadataMap& metadata() const { return metadata_; }
  double averageBitrate() const { return averageBitrate_; }

 private:
  MetadataMap metadata_;
  int channelCount_ = 0;
  int sampleRate_ = 0;
  double lengthSeconds_ = 0.0;
  double averageBitrate_ = 0.0;  // bits per second over the audio between the tags
  bool valid_ = false;
};

// [any thread] Opens the file, reads its tags and probes its format, closes it again and
// returns a source that answers format and metadata questions from memory. Null when the name
// is null, the file cannot be opened, holds no audio between its tags or is not MPEG audio.
// Registered with the host as "API_mp3__createMetadataSource".
AudioSource* createMetadataSource(const char* fileName);

}  // namespace morbex
