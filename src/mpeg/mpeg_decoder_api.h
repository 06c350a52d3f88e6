#pragma once
// The decoder object the host creates by name ("API_CreateMPEGdecoder"): an MpegDecoder
// behind the host's MpegDecoderApi interface.

#include <morbex/host_abi.h>

namespace morbex {

// [any thread] Returns a new decoder object (the caller owns it and deletes it through its
// virtual destructor), or null when it cannot be allocated.
MpegDecoderApi* createMpegDecoderApi();

}  // namespace morbex
