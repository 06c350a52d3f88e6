#pragma once
// The record the module registers as "pcmsink_ext" (or "pcmsink"): five functions through
// which the host names the MP3 format, asks about a settings record, opens its settings
// dialog and creates sinks. Every function answers only records of this module (at least 4
// bytes starting with the magic) and gives null or 0 for any other.

#include <morbex/host_abi.h>

namespace morbex {

// [any thread] kMp3SinkFormatCode; *description (when given) the format's localised name.
unsigned GetSinkFormatCode(const char** description);
// [any thread] "mp3" for a record of this module, else null.
const char* GetSinkExtension(const void* config, int size);
// [ui thread] The settings dialog as a modeless child of parent. The dialog is not part of
// this build yet, so there is none to make: null, as when a dialog cannot be created.
void* ShowSinkConfig(const void* config, int size, void* parent);
// [any thread] A new Mp3Sink (the caller's to destroy), or null: not this module's record,
// the encoder library unavailable or refusing the settings, or the file not creatable.
AudioSink* CreateMp3Sink(const char* fileName, const void* config, int size, int channels,
                         int sampleRate, bool buildPeaks);
// [any thread] sink::kConfigShortDescription: the record's short description into buffer,
// returns 1; sink::kConfigDataRate: returns the expected bytes per second; else 0.
int SinkConfigInfo(int code, const void* config, int size, char* buffer);

// [any thread] The registered record.
const SinkRegistration& mp3SinkRegistration();

}  // namespace morbex
