#pragma once
// morbex-host tag FILE (-o OUT | --in-place) [--set KEY=VALUE ...] [--clear KEY ...] [--keep]
// [--picture IMAGE]: a copy of FILE with changed metadata, written by the module (extended call
// 0x20007) as a host writes one. KEY is a simple field name (TITLE, ARTIST, ALBUM, TRACKNUMBER,
// YEAR or DATE, GENRE, COMMENT, DESC, BPM, KEY, DB_CUSTOM or MORBEX) or PREFPOS (the start
// position in milliseconds). Without --keep the new tags hold only what is given; with it the
// file's own tags are kept and the given fields replaced. --in-place replaces FILE by the copy
// the way the host replaces a source: the copy goes to a new file beside FILE, which then takes
// FILE's name. Both go through OutputFile: -o never writes over FILE, nor over an existing file
// unless allowed (-y, a yes on a terminal; -n skips it), and an error or Ctrl-C leaves neither
// a half-written copy nor a damaged FILE.

#include "cli/output_file.h"
#include "commands/command_table.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace morbex::host {

struct TagOptions {
  std::string module;
  std::string file;
  std::string output;  // empty with inPlace
  bool inPlace = false;
  std::vector<std::string> set;    // KEY=VALUE
  std::vector<std::string> clear;  // KEY
  bool keep = false;
  std::string picture;    // a .jpg, .jpeg or .png file for the new tag
  OutputOptions writing;  // the overwrite policy for -o; --in-place asks nothing
};

// [main thread] Returns the exit status: 0 written (or the existing output skipped by -n), 1
// the module or a file failed or the output was refused, 2 the options are wrong (nothing is
// written). The status line goes to out.
int runTag(const TagOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "tag"; its run asks before overwriting when standard input
// is a terminal.
HostCommand tagCommand();

}  // namespace morbex::host
