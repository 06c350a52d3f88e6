#pragma once
// The module-wide state of the files it has open, all of it in one owner: built when the
// module is loaded, before its entry runs, and destroyed when it is unloaded, after the host
// has destroyed its sources. Members are destroyed in the reverse order of their declaration,
// which is the order their dependencies need: the shared-file tables first (the files left in
// them release their frame indexes), then the file names, then the frame-index cache, and the
// ring the readers of the decode contexts share last.
//
// The few other process-wide objects live beside the code they serve, most of it in layers
// below this one that cannot see ModuleState. None refers to a file, and each is
// constant-initialised or an atomic, or built at first use and never destroyed, so none needs
// a place in the order above:
// - the host functions, hostApi() (hostapi/host_api.cpp), filled once by the entry;
// - the host's allocation-failure hook, set by the entry (base/heap_buffer.cpp);
// - the LAME binding and its loader, processLameBinding() and systemLameLoader()
//   (encoder/lame_binding.cpp), never destroyed because a sink may outlive the statics;
// - the module's instance handle (entry/module_instance.cpp);
// - the SIMD level in use (mpeg/simd_level.cpp);
// - what tests switch: the io_uring switches (platform/io_ring.cpp) and the encoder probe
//   (entry/encoder_probe.cpp);
// - three counters that only keep names and timings apart: the readers' refill stagger
//   (fileio/file_reader.cpp), the side file's temporary names (fileio/index_side_file.cpp) and
//   the tagged copy's temporary names (tagwriter/metadata_file_copy.cpp).
// Tables built once at first use (the decoder's, the registration records) are constants, not
// state. The windowing layer, a library of its own, keeps its windows in its own state.

#include "fileio/frame_index_cache.h"
#include "platform/io_ring.h"
#include "source/file_name_table.h"
#include "source/shared_file_table.h"

namespace morbex {

class Mp3Source;

class ModuleState {
 public:
  ModuleState() = default;
  ModuleState(const ModuleState&) = delete;
  ModuleState& operator=(const ModuleState&) = delete;

  // [any thread] Table 0, 1 or 2 (SharedFileTable::kPlayback, kPeakBuild, kHiresPeaks); null
  // for any other index.
  SharedFileTable* sharedFiles(int table) {
    return table >= 0 && table < SharedFileTable::kTableCount ? &sharedFileTables_[table] : nullptr;
  }

  // The properties dialog of this build, installed by the entry before the host can call in
  // (the dialogs live in a layer above this one); null: there is none to show.
  int (*propertiesDialog)(Mp3Source& source, void* parentWindow) = nullptr;

  // The one io_uring of the playback readers a host asks to read asynchronously: a ring per
  // reader would cost every open source a second descriptor. Set up at its first use.
  SharedIoRing ioRing;
  FrameIndexCache frameIndexes;
  FileNameTable fileNames;
  // Where the incremental reducer goes on from; guarded by table 0's lock.
  int reduceCursor = 0;

 private:
  SharedFileTable sharedFileTables_[SharedFileTable::kTableCount];
};

// [any thread] The module's one instance.
ModuleState& moduleState();

}  // namespace morbex
