/*
 * Answers the host's questions about the MP3 sink through free functions whose addresses sit in
 * one constant record. Settings arrive as untyped bytes with a size, so the extension and info
 * queries test them with isMp3EncoderRecord first, while sink creation passes them on to
 * Mp3Sink::create with the process-wide LAME binding.
 */
#include "encoder/sink_registration.h"

#include <morbex/interface_names.h>

#include "encoder/lame_binding.h"
#include "encoder/mp3_encoder_config.h"
#include "encoder/mp3_sink.h"
#include "encoder/sink_texts.h"
#include "hostapi/host_api.h"

namespace morbex {

static_assert(kMp3SinkFormatCode == static_cast<uint32_t>(kMp3ConfigMagic),
              "the format code is the settings record's magic");

unsigned GetSinkFormatCode(const char** description) {
  if (description) *description = localize(kMp3FormatName, kSectionMp3, 0);
  return kMp3SinkFormatCode;
}

const char* GetSinkExtension(const void* config, int size) {
  return isMp3EncoderRecord(config, size) ? "mp3" : nullptr;
}

// sinkRegistrationWithDialog puts another function in this slot of its own copy of the record.
void* ShowSinkConfig(const void*, int, void*) { return nullptr; }

AudioSink* CreateMp3Sink(const char* fileName, const void* config, int size, int channels,
                         int sampleRate, bool buildPeaks) {
  // The host calls in directly: nothing may be thrown past this point.
  try {
    return Mp3Sink::create(processLameBinding(), fileName, config, size, channels, sampleRate,
                           buildPeaks);
  } catch (...) {
    return nullptr;
  }
}

int SinkConfigInfo(int code, const void* config, int size, char* buffer) {
  if (!isMp3EncoderRecord(config, size)) return 0;
  const Mp3EncoderConfig record = readMp3EncoderConfig(config, size);
  if (code == sink::kConfigShortDescription) {
    if (!buffer) return 0;
    // The call carries no buffer length, so the caller's buffer must hold kConfigTextBytes bytes.
    writeShortDescription(record, buffer, sink::kConfigTextBytes);
    return 1;
  }
  // The rate is the return value itself and buffer is not touched.
  if (code == sink::kConfigDataRate) return expectedDataRate(record);
  return 0;
}

const SinkRegistration& mp3SinkRegistration() {
  static const SinkRegistration record{&GetSinkFormatCode, &GetSinkExtension, &ShowSinkConfig,
                                       &CreateMp3Sink, &SinkConfigInfo};
  return record;
}

}  // namespace morbex
