#pragma once
// The LAME encoder's entry points, bound by name at run time: the module never links the
// library. The types are LAME's own C signatures; the handle is LAME's opaque struct, declared
// here under LAME's name so that a test can hold these types against <lame/lame.h>.

#include <cstddef>
#include <type_traits>

struct lame_global_struct;

namespace morbex {

using LameHandle = lame_global_struct*;

// X(symbol, member, function type, required) for the twenty symbols, in the order they are
// looked up.
// The library is usable when all twelve required ones are present; each optional one only
// switches its feature on.
#define MORBEX_LAME_SYMBOLS(X)                                                            \
  X("lame_close", close, int(LameHandle), true)                                           \
  X("lame_init", init, LameHandle(), true)                                                \
  X("lame_set_in_samplerate", setInSamplerate, int(LameHandle, int), true)                \
  X("lame_set_num_channels", setNumChannels, int(LameHandle, int), true)                  \
  X("lame_set_out_samplerate", setOutSamplerate, int(LameHandle, int), true)              \
  X("lame_set_quality", setQuality, int(LameHandle, int), true)                           \
  X("lame_set_mode", setMode, int(LameHandle, int), true)                                 \
  X("lame_set_brate", setBrate, int(LameHandle, int), true)                               \
  X("lame_init_params", initParams, int(LameHandle), true)                                \
  X("lame_get_framesize", getFramesize, int(const lame_global_struct*), true)             \
  X("lame_encode_buffer_float", encodeBufferFloat,                                        \
    int(LameHandle, const float*, const float*, int, unsigned char*, int), true)          \
  X("lame_encode_flush", encodeFlush, int(LameHandle, unsigned char*, int), true)         \
  X("lame_set_VBR", setVbr, int(LameHandle, int), false)                                  \
  X("lame_set_VBR_q", setVbrQ, int(LameHandle, int), false)                               \
  X("lame_set_VBR_mean_bitrate_kbps", setVbrMeanBitrateKbps, int(LameHandle, int), false) \
  X("lame_set_VBR_min_bitrate_kbps", setVbrMinBitrateKbps, int(LameHandle, int), false)   \
  X("lame_set_VBR_max_bitrate_kbps", setVbrMaxBitrateKbps, int(LameHandle, int), false)   \
  X("lame_get_lametag_frame", getLametagFrame,                                            \
    size_t(const lame_global_struct*, unsigned char*, size_t), false)                     \
  X("lame_set_findReplayGain", setFindReplayGain, int(LameHandle, int), false)            \
  X("get_lame_version", getLameVersion, const char*(), false)

// LAME's channel modes (lame_set_mode) and variable-bitrate methods (lame_set_VBR).
inline constexpr int kLameModeStereo = 0;
inline constexpr int kLameModeJointStereo = 1;
inline constexpr int kLameModeMono = 3;
inline constexpr int kLameVbrAverage = 3;  // vbr_abr
inline constexpr int kLameVbrDefault = 4;  // vbr_mtrh

// The bound entry points; every member null until a binding succeeds.
struct LameApi {
#define MORBEX_LAME_MEMBER(symbol, member, type, required) \
  std::add_pointer_t<type> member = nullptr;
  MORBEX_LAME_SYMBOLS(MORBEX_LAME_MEMBER)
#undef MORBEX_LAME_MEMBER

  // [any thread] True when every required entry point is bound.
  bool hasRequired() const;
};

inline constexpr int kLameSymbolCount = 20;
inline constexpr int kLameRequiredSymbolCount = 12;

}  // namespace morbex
