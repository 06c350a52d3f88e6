#pragma once
// morbex-host info FILE...: the format, length, bitrate, start offset, markers and metadata of
// each file as the module reports them, with what the host reads from the file itself (MPEG
// version, encoder and its mode, the delay and padding removed, nominal bitrate, frame count,
// tags and pictures); --json gives the same as one JSON object per file. A question neither
// answers is left out.

#include "commands/command_table.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace morbex::host {

struct InfoOptions {
  std::string module;
  std::vector<std::string> files;
  bool raw = false;   // report the length with the encoder's delay and padding kept
  bool json = false;       // JSON instead of the text: an object, an array of several
  bool jsonLines = false;  // one JSON object per line, a stream of them
  int jobs = 0;            // files read at once; 0: as many as the processors (batch_runner.h)
};

// [main thread] Returns 0 when every file was read, 1 when one could not be.
int runInfo(const InfoOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "info".
HostCommand infoCommand();

}  // namespace morbex::host
