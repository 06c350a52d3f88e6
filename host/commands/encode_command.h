#pragma once
// morbex-host encode IN -o OUT.mp3: reads any file libsndfile reads (WAV, FLAC, AIFF, ...) and
// renders it through the module's MP3 sink as a host renders a project: the settings record
// made from the options, the metadata handed out through "EnumCurrentSinkMetadata", the
// format question asked, and blocks of 64-bit samples pushed until the end. Input at a rate
// the sink does not take is resampled to the rate it answers.

#include "cli/output_file.h"
#include "commands/command_table.h"
#include "runtime/source_block.h"

#include <morbex/mp3_encoder_config.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morbex::host {

struct EncodeOptions {
  std::string module;
  std::string input;
  std::string output;
  std::optional<int> cbrKbps;     // --cbr
  std::optional<int> vbrQuality;  // --vbr or -V 0..9 (a fraction of lame's -V is dropped)
  std::optional<int> abrKbps;     // --abr 8..310
  bool maximum = false;           // --max
  int quality = 2;                // --quality (lame's -q N) 0..9
  bool qualityGiven = false;      // --quality was on the command line
  bool noJointStereo = false;
  bool replayGain = false;
  // --record HEX: the settings record as given (by the settings dialog, say) instead of the
  // mode options.
  std::string record;
  std::vector<std::string> metadata;  // NAME=VALUE, names of tag_names.h ("title", "ID3:TIT2")
  bool noTags = false;                // --no-tags: the input's own tags are not carried over
  std::string picture;                // an image for the ID3v2 tag
  OutputOptions writing;
  int blockFrames = kHostBlockFrames;
  bool progress = false;  // a progress bar on err
};

// [main thread] The settings dialog's choice the options make (CBR 128 kbit/s when no mode
// is given); false with the reason in *error for a value the dialog does not offer. An option
// the chosen mode ignores gets a warning in *warnings (one per line).
bool encodeChoiceFor(const EncodeOptions& options, Mp3EncodeChoice* choice, std::string* error,
                     std::string* warnings = nullptr);

// [any thread] lame's name for an output: the input's with its extension replaced by .mp3
// ("take.wav" gives "take.mp3"), in the input's folder.
std::string defaultMp3Name(const std::string& input);

// [main thread] The (key, value) pairs the render's metadata holds: --meta in order (each name
// of tag_names.h as the namespaced keys it stands for), then the picture as "ID3:APIC_FILE".
// False with the reason in *error, naming the key, for an entry that would not be written.
bool sinkMetadataFor(const EncodeOptions& options,
                     std::vector<std::pair<std::string, std::string>>* metadata,
                     std::string* error);

// [main thread] Returns the exit status: 0 done (or the existing output skipped by -n), 1 the
// job failed (no LAME library, input unreadable, output refused or not writable, a write
// failed), 2 bad options. A render that could not complete leaves no file, and an existing
// output as it was. The status lines go to out.
int runEncode(const EncodeOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "encode"; its run shows the progress bar when standard
// error is a terminal and asks before overwriting when standard input is one.
HostCommand encodeCommand();

}  // namespace morbex::host
