#pragma once
// The last step of the entry: offering the MP3 sink when the encoder library can be used.

#include <cstddef>

#include <morbex/host_abi.h>

namespace morbex {

// Longest plug-in directory path, in bytes, without the terminating NUL.
constexpr size_t kMaxPluginPathBytes = 1023;

// [main thread] Writes the directory in which the encoder library is looked for first: the
// host executable's directory followed by "/Plugins", cut to kMaxPluginPathBytes. The text is
// empty when the executable's path cannot be read. Returns the length.
size_t pluginDirectory(char* text, size_t size);

// [main thread] Loads the encoder library through the probe and, when it is usable, registers
// the sink under "pcmsink_ext", or under "pcmsink" when the host refuses the first name.
// Returns the number of registrations the host accepted (0 or 1).
int offerSink(int (*registerItem)(const char* name, void* item));

}  // namespace morbex
