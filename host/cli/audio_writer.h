#pragma once
// The audio files morbex-host writes: WAV and headerless raw samples by our own writer, to a
// file or a pipe (libsndfile cannot write WAV to one, and its conversion and buffering cost a
// decode more than the writing), FLAC and AIFF through libsndfile. The samples are converted
// to integers here for every container, so every container of the same decode holds the same
// values.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morbex::host {

class OutputFile;

enum class AudioContainer { kWav, kFlac, kAiff, kRaw };
enum class SampleEncoding { kPcm16, kPcm24, kPcm32, kFloat32, kFloat64 };

struct AudioFormat {
  AudioContainer container = AudioContainer::kWav;
  SampleEncoding encoding = SampleEncoding::kFloat32;
  int rate = 0;
  int channels = 0;
};

// [any thread] "wav", "flac", "aiff" (or "aif"), "raw"; nullopt for any other name.
std::optional<AudioContainer> containerNamed(std::string_view name);
// [any thread] The container an output name's extension asks for; nullopt when it names none.
std::optional<AudioContainer> containerOfFileName(std::string_view path);
// [any thread] "wav", "flac", "aiff", "raw".
const char* containerName(AudioContainer container);

// [any thread] The encoding for --bits (0: not given) and --float in container: integers of
// 16, 24 or 32 bits, or floats of 32 or 64 bits; without either, 32-bit float (24-bit PCM for
// FLAC, which holds no floats). False with the reason in *error.
bool chooseEncoding(AudioContainer container, int bits, bool floating, SampleEncoding* encoding,
                    std::string* error);
// [any thread] "16-bit PCM", "32-bit float".
std::string encodingText(SampleEncoding encoding);

// Writes interleaved samples of one format. [one owner]
class AudioWriter {
 public:
  virtual ~AudioWriter() = default;
  // [one owner] Writes frames of interleaved samples; false on a write error.
  virtual bool write(const double* samples, int frames) = 0;
  // [one owner] Completes the file (headers, the encoder's last block); false on an error.
  virtual bool finish() = 0;
  // What went wrong, for a message.
  virtual std::string error() const = 0;
};

// [main thread] A writer of format into file; expectedFrames (-1: unknown) goes into the
// header of a WAV stream, which cannot be patched afterwards. Null with the reason in *error,
// as for AIFF to a pipe.
std::unique_ptr<AudioWriter> makeAudioWriter(const AudioFormat& format, OutputFile& file,
                                             int64_t expectedFrames, std::string* error);

}  // namespace morbex::host
