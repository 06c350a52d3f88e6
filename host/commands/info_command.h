#pragma once
// morbex-host info FILE: the format, length, bitrate, start offset, markers and metadata of a
// file as the module reports them, then the average bitrate and the simple fields as the
// module answers them one by one (extended calls 0x10012 and 0x10007). A question the module
// does not answer is left out.

#include "host/commands/command_table.h"

#include <iosfwd>
#include <string>

namespace morbex::host {

struct InfoOptions {
  std::string module;
  std::string file;
  bool raw = false;  // report the length with the encoder's delay and padding kept
};

// [main thread] Returns the exit status.
int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "info".
HostCommand infoCommand();

}  // namespace morbex::host
