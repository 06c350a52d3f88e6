#pragma once
// Mp3Sink: the render target the host makes through the sink registration. The host pushes
// blocks of 64-bit samples from its render thread; the sink converts them to floats, hands
// them to its LameEncoder and writes what comes out through a FileWriter. The file is the
// ID3v2 tag, LAME's frames (the first one, LAME's information frame, rewritten at the end)
// and the APE tag. With buildPeaks the host's peak builder sees every block as well.
//
// A file that did not get all its audio (a write failed, or memory ran out) is left as it
// stands: its information frame is not rewritten to describe a whole stream and it gets no
// APE tag, and the host has been told through its disk counters.
//
// LAME aborts the whole process on samples it cannot quantise (NaN, infinities, values far
// beyond full scale: an assertion in its psychoacoustic model or its bit allocation). The sink
// therefore sets every non-finite sample to 0 and clips the rest to full scale before LAME
// sees them, counts what it changed, and says so in its description of the output.

#include <morbex/host_abi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/heap_buffer.h"
#include "encoder/lame_encoder.h"

namespace morbex {

class FileWriter;
class LameBinding;

class Mp3Sink final : public AudioSink {
 public:
  // Bytes per write buffer, and the writer's buffer counts.
  static constexpr int kWriterBufferBytes = 8192;
  static constexpr int kWriterBuffers = 16;

  // [any thread] A sink writing fileName with the record's settings, or null: the record is
  // not this module's, no encoder can be made (the library is unavailable, or LAME refuses
  // the settings; the file is then not touched), or the file cannot be created.
  static Mp3Sink* create(LameBinding& binding, const char* fileName, const void* config, int size,
                         int channels, int sampleRate, bool buildPeaks);

  // [one owner] Flushes the encoder, writes the rest, closes the file and finishes it.
  ~Mp3Sink() override;
  Mp3Sink(const Mp3Sink&) = delete;
  Mp3Sink& operator=(const Mp3Sink&) = delete;

  // The AudioSink slots, each [one owner]: the host calls them from its render thread, one at
  // a time (host_abi.h says what each means).
  void describeOutput(char* text, int size) override;
  double getHostValue() override { return hostValue_; }
  void setHostValue(double value) override { hostValue_ = value; }
  const char* getFileName() override { return fileName_.c_str(); }
  int getChannelCount() override { return channelCount_; }
  double getLengthSeconds() override;
  // Bytes the file took so far; the information frame and the APE tag come at the end.
  int64_t getFileSize() override { return bytesWritten_; }
  void reservedWriter(void*, void*, void*, void*) override {}
  // [one owner] Encodes the sink's one or two channels from the first one or two of the
  // host's (a single host channel fills both).
  void writeSamples(double** channels, int frames, int channelCount, int offset,
                    int spacing) override;
  int reservedQuery() override { return 0; }
  int peakBuilderQuery(int count, double* buffer) override;
  void readPeaks(PeakTransfer* transfer) override;
  // [one owner] The format question (sink::kFormatQuestion); 0 for every other code.
  int extendedCall(int code, void* a, void* b, void* c) override;

  // What the sink made of its record, for tests and the host's listing.
  int sampleRate() const { return sampleRate_; }
  int channelMode() const { return channelMode_; }
  int quality() const { return quality_; }
  const LameEncoder* encoder() const { return encoder_.get(); }
  // Samples the guard changed so far: non-finite ones set to 0, and ones clipped to full scale.
  int64_t nonFiniteSamples() const { return nonFiniteSamples_; }
  int64_t clippedSamples() const { return clippedSamples_; }
  // [one owner] True once audio could not reach the file (a write failed, or memory ran
  // out): the file will not be finished.
  bool incomplete() const { return incomplete_; }

 private:
  Mp3Sink() = default;
  void drain();

  double hostValue_ = 0.0;
  std::unique_ptr<FileWriter> writer_;
  int bitrateKbps_ = 128;
  int vbrQuality_ = 2;
  int abrMeanKbps_ = 128;
  int vbrMaxKbps_ = 320;
  int vbrMethod_ = -1;
  int quality_ = 2;
  int channelMode_ = kLameModeJointStereo;
  int channelCount_ = 2;
  int sampleRate_ = 44100;
  int64_t bytesWritten_ = 0;
  int64_t framesWritten_ = 0;
  int64_t nonFiniteSamples_ = 0;
  int64_t clippedSamples_ = 0;
  bool incomplete_ = false;
  HeapBuffer sampleBuffer_;
  std::string fileName_;
  std::unique_ptr<LameEncoder> encoder_;
  std::unique_ptr<PeakBuilder> peakBuilder_;
};

// [any thread] The sample rate the sink uses for a host's rate, and the channel count for a
// host's count: what the format question answers.
int sinkSampleRate(int hostRate);
int sinkChannelCount(int hostChannels);

// The largest magnitude the sink hands LAME, in host units (1.0 is full scale). LAME 3.100
// aborts on patterns at 1.25 times full scale, in CBR and in VBR.
inline constexpr double kSinkSampleLimit = 1.0;

}  // namespace morbex
