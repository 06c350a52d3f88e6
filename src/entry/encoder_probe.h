#pragma once
// The entry's view of the encoder library: whether the MP3 sink can be offered, and the
// record it is offered with. The default probe is the encoder subsystem's LAME binding; a
// test may put its own in its place.

#include <morbex/host_abi.h>

namespace morbex {

struct EncoderProbe {
  // An ordinary (not forced) attempt to load the encoder library, looking first in directory.
  void (*loadFromDirectory)(const char* directory);
  // Whether the library is loaded and bound.
  bool (*isAvailable)();
  // The record registered as "pcmsink_ext" (or "pcmsink"); null when there is no sink.
  const SinkRegistration* registration;
};

// [any thread] The probe of this build.
const EncoderProbe& defaultEncoderProbe();

// [main thread] The probe the entry uses: the default one unless a test replaced it.
const EncoderProbe& encoderProbe();

// [main thread] Replaces the probe (null restores the default). Internal to the module's
// libraries: the plug-in exports nothing but its entry point.
void setEncoderProbeForTesting(const EncoderProbe* probe);

}  // namespace morbex
