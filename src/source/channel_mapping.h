#pragma once
// How decoded channels become the channels the host asks for.

namespace morbex {

// [any thread] Writes frames interleaved frames of wanted channels from frames of decoded
// channels: copied when equal, mono spread to every channel, stereo averaged to mono, stereo
// followed by silent channels when more are wanted. Writes nothing when wanted <= 0.
void mapChannels(const double* decoded, int decodedChannels, double* out, int wantedChannels,
                 int frames);

}  // namespace morbex
