#pragma once
// The points where the other subsystems' objects join the module. Each function below is
// wired to its subsystem with a one-line change; until then it reports that the item does not
// exist (null, or nothing to close), and the entry registers only the items that exist.

#include <array>

#include <morbex/host_abi.h>

namespace morbex {

// [any thread] A new MP3 source in its initial state, bound to no file; null when the source
// type is not part of this build or memory ran out.
AudioSource* newMp3Source();

// [any thread] A new MP3 source bound to fileName in shared-file table 0 (which opens the
// file); null when the source type is not part of this build or memory ran out. Whether the
// file opened is asked of the source afterwards (isOnline).
AudioSource* newMp3SourceForFile(const char* fileName);

// The decoder factory registered as "API_CreateMPEGdecoder"; null when not part of this build.
CreateMpegDecoderFn mpegDecoderFactory();

// The factory registered as "API_mp3__createMetadataSource"; null when not part of this build.
CreateMetadataSourceFn metadataSourceFactory();

// [any thread] The idle-file reducer registered as "open_file_reduce": returns the number of
// objects it closed (flags: 1 incremental, 2 force).
int reduceOpenFiles(int flags);

struct ModuleItem {
  const char* name;
  void* item;  // null: not part of this build, not registered
};

// [main thread] What the entry registers before the sink, in registration order.
std::array<ModuleItem, 4> moduleItems();

}  // namespace morbex
