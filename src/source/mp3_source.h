#pragma once
// The module's AudioSource for one MPEG audio file. The expensive state lives in an
// Mp3SharedFile shared with every source bound to the same name in the same table; a source
// only holds its name, its table and its settings. A source has no lock of its own: the host
// never overlaps the calls that rebind it (renaming, online/offline, state loading,
// destruction) with other calls on it.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

#include <cstdint>

namespace morbex {

struct FileNameEntry;
struct Mp3SharedFile;
struct Mp3DecodeContext;
struct Mp3FileInfo;

class Mp3Source final : public AudioSource {
 public:
  Mp3Source() = default;
  ~Mp3Source() override;  // 0
  Mp3Source(const Mp3Source&) = delete;
  Mp3Source& operator=(const Mp3Source&) = delete;

  AudioSource* clone() override;                                        // 1
  bool isOnline() override;                                             // 2
  void setOnline(bool online) override;                                 // 3
  const char* typeName() override { return "MP3"; }                     // 4
  const char* fileName() override;                                      // 5
  int renameFile(const char* name) override;                            // 6
  void* reservedQuery() override { return nullptr; }                    // 7
  void reservedSetter(void*) override {}                                // 8
  int channelCount() override;                                          // 9
  double sampleRate() override;                                         // 10
  double lengthSeconds() override;                                      // 11
  double reservedLength() override { return -1.0; }                     // 12
  int bitsPerSample() override;                                         // 13
  double startTime() override;                                          // 14
  int showProperties(void* parentWindow) override;                      // 15
  void readSamples(SampleTransfer* transfer) override;                  // 16
  void readPeaks(PeakTransfer* transfer) override;                      // 17
  void writeState(StateContext* writer) override;                       // 18
  int readState(const char* firstLine, StateContext* reader) override;  // 19
  void discardPeaks(bool deleteFiles) override;                         // 20
  int beginPeakBuild() override;                                        // 21
  int runPeakBuild() override;                                          // 22
  void endPeakBuild() override;                                         // 23
  int extendedCall(int code, void* a, void* b, void* c) override;       // 24

  // [one owner] Binds the source to name (null: the present name) in table 0, 1 or 2 and
  // opens it; the source stays closed when the file cannot be opened or probed.
  void setFileName(const char* name, int table);
  // [any thread] A context for one read, taken from the idle list or newly opened; null when
  // the source is closed or the file cannot be opened.
  Mp3DecodeContext* acquireDecodeContext();
  // [any thread] Gives a context back, reserved for this source for hold milliseconds.
  void releaseDecodeContext(Mp3DecodeContext* context, int hold);

  // The shared state, for the other parts of the source subsystem and for tests.
  Mp3SharedFile* sharedFile() const { return sharedFile_; }
  Mp3FileInfo* info() const;
  int tableIndex() const { return tableIndex_; }
  bool offline() const { return offline_; }
  bool correctLatency() const { return correctLatency_; }
  // [one owner] Changing it moves this source's timeline: its resting contexts are freed, so
  // that the next read repositions instead of going on in the old timeline.
  void setCorrectLatency(bool correct);
  int resampleMode() const { return resampleMode_; }

  // This module's own extended call for the properties text (interface_names.h, extended::).
  static constexpr int kGetPropertiesText = extended::kGetPropertiesText;

  // The reservation a table-0 read keeps on its context, in milliseconds.
  static constexpr int kReadHoldMs = 3000;

 private:
  enum class ReleaseMode { kKeep, kDrop };
  void releaseSharedFile(ReleaseMode mode);
  void bindName(const char* name);
  // The lines of a state block after the first; 0 at the block's end, -1 when they run out.
  int readStateLines(StateContext& reader);

  FileNameEntry* nameEntry_ = nullptr;
  Mp3SharedFile* sharedFile_ = nullptr;
  bool offline_ = false;
  int tableIndex_ = 0;
  int resampleMode_ = -1;
  bool isOpen_ = false;
  bool correctLatency_ = true;
};

}  // namespace morbex
