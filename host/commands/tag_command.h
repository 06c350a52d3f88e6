#pragma once
// morbex-host tag FILE (--in-place | -o OUT) [--set NAME=VALUE ...] [--clear NAME ...]
// [--replace-all | --strip] [--picture IMAGE | --clear-picture] [--chapter START[-END]:TITLE ...
// | --clear-chapters]: edits the tags of FILE through the module (extended::kEditTags), as a
// tag editor does. It starts from the file's own tags and changes only what it is told
// (managed fields replaced, every other frame kept, an ID3v1 tag updated); --replace-all (or
// --strip) starts from nothing. NAME is one of the vocabulary of tag_names.h, or PREFPOS (the
// start position in milliseconds). --in-place edits FILE itself: inside the space its tag
// already takes when the new tag fits (same file: links, owner and mode kept, the audio bytes
// untouched), else through a copy that takes its name (said on the status line, and when that
// splits a hard link). A file the user may not write is refused ("Permission denied"), whatever
// its folder allows. -o writes a copy through OutputFile: never over FILE, nor over an existing
// file unless allowed (-y, a yes on a terminal; -n skips it).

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
  std::vector<std::string> set;    // NAME=VALUE
  std::vector<std::string> clear;  // NAME
  bool replaceAll = false;         // --replace-all, --strip: start from no tags
  bool keep = false;               // --keep: the default; accepted for older scripts
  std::string picture;             // a JPEG or PNG image for the tag
  bool clearPicture = false;
  std::vector<std::string> chapters;  // START[-END]:TITLE
  bool clearChapters = false;
  OutputOptions writing;  // the overwrite policy for -o; --in-place asks nothing
};

// [main thread] Returns the exit status: 0 written (or the existing output skipped by -n), 1
// the module or a file failed or the output was refused, 2 the options are wrong (nothing is
// written). The status line goes to out.
int runTag(const TagOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "tag"; its run asks before overwriting when standard input
// is a terminal.
HostCommand tagCommand();

// One chapter of --chapter, checked against the file's length.
struct ChapterArgument {
  double start = 0.0;  // seconds
  double end = -1.0;   // seconds; below 0 until given or taken from the next chapter
  std::string title;
};

// [main thread] Reads the --chapter values in order ("START[-END]:TITLE", each time in the
// syntax of time_argument.h, the title after the last ":" that ends a time): an END left out is
// the next chapter's start, or the file's end for the last. False with the reason, naming the
// chapter, when a time is no time, an end is not after its start, or a chapter reaches past
// lengthSeconds.
bool parseChapters(const std::vector<std::string>& values, double lengthSeconds, double rate,
                   std::vector<ChapterArgument>* chapters, std::string* error);

}  // namespace morbex::host
