#pragma once
// How the sink reads a settings record (the record itself is shared with hosts, in
// <morbex/mp3_encoder_config.h>): the quality it encodes at, the rates it snaps to, the LAME
// channel mode and the ReplayGain flag.

#include <morbex/mp3_encoder_config.h>

#include <cstdint>

namespace morbex {

// [any thread] The record's quality as the sink uses it: 10 or more becomes 0, a negative
// value 2.
int effectiveQuality(int quality);

// [any thread] A sample rate snapped to the next supported one, never down (above 48000:
// 48000).
int snapSampleRate(int rate);

// [any thread] The LAME channel mode for the channel count the sink encodes: mono (3) for one
// channel, else plain stereo (0) when the flags forbid joint stereo, else joint stereo (1).
int channelModeFor(int channels, int32_t flags);

// [any thread] True when the low 16 bits of flags forbid joint stereo.
bool forbidsJointStereo(int32_t flags);

// [any thread] Whether the flags ask for ReplayGain analysis (bits 16-19 equal to 4).
bool wantsReplayGain(int32_t flags);

}  // namespace morbex
