/*
 * Turns the parsed encode options into an MP3 file. encodeCommand fills an EncodeOptions from the
 * command line and hands it to runEncode, which checks it, opens the input, settles whether the
 * output may be written, loads the module and pushes blocks from InputReader into the sink the
 * module made. The sink writes to an OutputFile's temporary path; keys the render leaves out are
 * edited into that file before commit puts it in place. Metadata and write-failure counts pass
 * through shared host state, so the metadata must be set and the counters reset before the sink is
 * created.
 */
#include "commands/encode_command.h"

#include "cli/encoder_level.h"
#include "cli/progress_bar.h"
#include "cli/record_hex.h"
#include "cli/sndfile_api.h"
#include "commands/command_support.h"
#include "commands/tag_names.h"
#include "runtime/host_settings.h"
#include "runtime/localization.h"
#include "runtime/soxr_resampler.h"

#include <morbex/interface_names.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <ostream>
#include <vector>

namespace morbex::host {
namespace {

// Bounds the block buffer of runEncode: with the largest block, 1 << 20 frames, 64 channels of
// 8-byte samples already take 512 MiB. The error text there spells out 64, so the two change
// together.
constexpr int kMaxInputChannels = 64;
// Upper end of both --quality and --vbr, counted from 0 as the best. The error texts in
// encodeChoiceFor and the help texts in encodeCommand repeat the 9 as plain text.
constexpr int kMaxQuality = 9;
// lame's range for --abr.
constexpr int kMaxAbrKbps = 310;
// sinkMetadataFor stores the picture under this key; the value is a file path, not image data.
constexpr const char* kPictureKey = "ID3:APIC_FILE";

// Closes through the function table the file was opened with, so the table has to outlive the
// handle. unique_ptr does not call the deleter for null, so a failed open closes nothing.
struct SndFileCloser {
  const SndfileApi* sndfile;
  void operator()(SNDFILE* file) const { sndfile->close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// The host owns the sink that createSink returns. Deleting it ends the render, so runEncode calls
// reset() at a chosen point once the last block is in, and leaves it to the scope on early
// returns.
struct SinkDeleter {
  void operator()(AudioSink* sink) const { delete sink; }
};
using SinkPtr = std::unique_ptr<AudioSink, SinkDeleter>;

// A constant bitrate has to be a step of the table; encodeChoiceFor checks an average bitrate
// against a range instead.
bool isOfferedBitrate(int kbps) {
  return std::find(std::begin(kMp3BitrateTable), std::end(kMp3BitrateTable), kbps) !=
         std::end(kMp3BitrateTable);
}

// Built from the table isOfferedBitrate searches, so the list in the error text cannot drift from
// the check.
std::string offeredBitrates() {
  std::string text;
  for (int kbps : kMp3BitrateTable) text += (text.empty() ? "" : ", ") + std::to_string(kbps);
  return text;
}

// Judges by the name alone and in either case: "Cover.JPG" becomes ".jpg" and passes. The image
// itself is not opened.
bool hasPictureExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  // Without the cast, a negative char from a non-ASCII name would be undefined behaviour in
  // tolower.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png";
}

void explainMissingSink(std::ostream& err) {
  err << "morbex-host: the module offers no MP3 sink: the LAME encoder library ("
      << kLameLibraryName << ") could not be loaded";
  // An empty variable counts as unset, so the text then names the default places.
  if (const char* folder = std::getenv(kLameDirectoryVariable); folder && *folder) {
    err << " from " << folder << " (" << kLameDirectoryVariable
        << " names the only folder it is looked for in)";
  } else {
    err << " from the Plugins folder beside morbex-host nor through the system's library path"
           " (on Debian: apt install libmp3lame0)";
  }
  err << "\n";
}

// Pulls blocks of the input at the sink's rate: straight from the file, or through the
// host's resampler when the rates differ.
class InputReader {
 public:
  InputReader(const SndfileApi* sndfile, SNDFILE* file, int channels, double inRate, double outRate)
      : sndfile_(sndfile), file_(file), channels_(channels), resample_(inRate != outRate) {
    // With equal rates the resampler stays unconfigured, so read() must test resample_ before
    // touching it. Exact comparison works because both rates start as whole numbers.
    if (resample_) {
      resampler_.configure(kHostBlockFrames, 3, 0, 0);
      resampler_.setRates(inRate, outRate);
    }
  }
  // Fills up to frames frames of block; returns how many (0 at the end).
  int read(double* block, int frames) {
    if (!resample_) return static_cast<int>(sndfile_->readDouble(file_, block, frames));
    if (drained_) return 0;
    double* input = nullptr;
    // prepare says how many input frames the wanted output needs and supplies the buffer to read
    // them into. From 44100 Hz to 48000 Hz, 480 output frames stand for about 441 input frames.
    const int need = resampler_.prepare(frames, channels_, &input);
    if (need < 0 || input == nullptr) return 0;
    int got = 0;
    if (need > 0 && !ended_) {
      got = static_cast<int>(sndfile_->readDouble(file_, input, need));
      // A short read marks the end of the file; a file that ends exactly on a request is noticed
      // one call later, with got at 0. Later calls no longer read and pass got as 0, taking what
      // out() still gives until it gives nothing and drained_ is set.
      if (got < need) ended_ = true;
    }
    const int made = resampler_.out(block, got, frames, channels_);
    if (made <= 0 && ended_) drained_ = true;
    return std::max(made, 0);
  }

 private:
  const SndfileApi* sndfile_;
  SNDFILE* file_;
  int channels_;
  bool resample_;
  bool ended_ = false;
  bool drained_ = false;
  SoxrResampler resampler_;
};

// The input's own tags, as libsndfile reads them (FLAC and Ogg comments, WAV INFO and BWF,
// AIFF text chunks), in the render's keys; names receives the vocabulary name of each.
TagFieldPairs carriedTags(const SndfileApi* sndfile, SNDFILE* input, std::vector<std::string>* names) {
  struct Carried {
    int type;
    const char* name;
  };
  static constexpr Carried kCarried[] = {
      {SF_STR_TITLE, "title"},     {SF_STR_ARTIST, "artist"},   {SF_STR_ALBUM, "album"},
      {SF_STR_TRACKNUMBER, "track"}, {SF_STR_DATE, "year"},     {SF_STR_GENRE, "genre"},
      {SF_STR_COMMENT, "comment"}, {SF_STR_COPYRIGHT, "ID3:TCOP"},
  };
  TagFieldPairs pairs;
  for (const Carried& carried : kCarried) {
    const char* value = sndfile->getString(input, carried.type);
    std::string ignored;
    // A tag that is absent, empty or refused by sinkFieldsFor is passed over without a message: an
    // unusable tag in the input does not stop the encode.
    if (value == nullptr || *value == 0 || !sinkFieldsFor(carried.name, value, &pairs, &ignored)) {
      continue;
    }
    names->push_back(carried.type == SF_STR_COPYRIGHT ? "copyright" : carried.name);
  }
  return pairs;
}

// The render's file edited in place for the keys its tag builder leaves out. False after
// writing the reason to err.
bool addKeysAfterTheRender(const EncodeOptions& options, const LoadedModule& module,
                           const std::string& path, const TagFieldPairs& metadata,
                           std::ostream& err) {
  // The pairs point into the strings of metadata instead of copying them, so metadata must stay
  // unchanged until the edit call has returned.
  std::vector<MetadataPair> pairs;
  for (const auto& [key, value] : metadata) {
    if (isWrittenAfterTheRender(key)) {
      pairs.push_back({const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str())});
    }
  }
  if (pairs.empty()) return true;
  // The module takes files by their extension: the unfinished output is opened through a link
  // named as an MP3 file, beside it.
  const std::string linkName = path + ".mp3";
  // A relative link target is resolved from the link's own folder, so the bare file name is right:
  // "out/x" gets the link "out/x.mp3" pointing at "x". With the whole path as target, the system
  // would look for "out/out/x".
  const std::string target = std::filesystem::path(path).filename().string();
  if (::symlink(target.c_str(), linkName.c_str()) != 0) {
    err << "morbex-host: writing the tags of '" << options.output << "' failed: "
        << std::strerror(errno) << "\n";
    return false;
  }
  // Declared before source and therefore destroyed after it: the link stays while the source is
  // open and is removed on each return from here on.
  struct LinkRemover {
    const std::string& name;
    ~LinkRemover() { ::unlink(name.c_str()); }
  } remover{linkName};
  SourcePtr source = openSource(module, linkName, false, err);
  if (source == nullptr) return false;
  // The second member is a size in bytes, not a count: two pairs give 2 * sizeof(MetadataPair).
  MetadataList fields{pairs.data(), static_cast<int>(pairs.size() * sizeof(MetadataPair))};
  TagEditRequest request;
  request.fields = &fields;
  request.flags = tag_edit::kKeepExisting;
  // A result of 0 means failure. If request.error is still 0 then, EIO stands in, so the message
  // does not end in the text for "no error".
  if (source->extendedCall(extended::kEditTags, &request, nullptr, nullptr) == 0) {
    err << "morbex-host: writing the tags of '" << options.output
        << "' failed: " << std::strerror(request.error != 0 ? request.error : EIO) << "\n";
    return false;
  }
  return true;
}

}  // namespace

std::string defaultMp3Name(const std::string& input) {
  const size_t slash = input.rfind('/');
  // The last dot starts an extension when it lies in the last part of the path: in "a.b/take" the
  // dot at 1 comes before the slash at 3, so the name becomes "a.b/take.mp3". A dot right after a
  // slash starts a hidden file's name: "in/.take" gives "in/.take.mp3".
  const size_t dot = input.rfind('.');
  const bool hasExtension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? input.substr(0, dot) : input) + ".mp3";
}

bool encodeChoiceFor(const EncodeOptions& options, Mp3EncodeChoice* choice, std::string* error,
                     std::string* warnings) {
  const auto warn = [&](const std::string& text) {
    if (warnings != nullptr) *warnings += text + "\n";
  };
  // An optional counts when it holds a value, so --vbr 0 is a mode like any other. The command
  // line already refuses two modes together; this covers callers that fill EncodeOptions
  // themselves.
  const int modes = (options.cbrKbps ? 1 : 0) + (options.vbrQuality ? 1 : 0) +
                    (options.abrKbps ? 1 : 0) + (options.maximum ? 1 : 0);
  if (modes > 1) {
    *error = "choose one of --cbr, --vbr, --abr and --max";
    return false;
  }
  if (options.quality < 0 || options.quality > kMaxQuality) {
    *error = "--quality must lie between 0 (best) and 9 (fastest)";
    return false;
  }
  // Filled on the side and copied out at the end, so *choice is untouched when a check below
  // fails.
  Mp3EncodeChoice c;
  c.quality = options.quality;
  c.jointStereo = !options.noJointStereo;
  c.replayGain = options.replayGain;
  if (options.maximum) {
    c.mode = Mp3EncodeMode::kMaximum;
    // qualityGiven keeps the default of 2 from causing a warning the user did nothing to earn, and
    // --quality 0 asks for what --max does anyway.
    if (options.qualityGiven && options.quality != 0)
      warn("--max always encodes at quality 0; --quality " + std::to_string(options.quality) +
           " is ignored");
    if (options.noJointStereo) warn("--max always allows joint stereo; --no-joint is ignored");
  } else if (options.vbrQuality) {
    if (*options.vbrQuality < 0 || *options.vbrQuality > kMaxQuality) {
      *error = "--vbr must lie between 0 (best) and 9";
      return false;
    }
    c.mode = Mp3EncodeMode::kVbr;
    c.vbrQuality = *options.vbrQuality;
  } else if (options.abrKbps) {
    // Any average lame takes, not only the dialog's steps.
    if (*options.abrKbps < kMp3MinBitrateKbps || *options.abrKbps > kMaxAbrKbps) {
      *error = "--abr takes an average bitrate from " + std::to_string(kMp3MinBitrateKbps) +
               " to " + std::to_string(kMaxAbrKbps) + " kbit/s, as lame does";
      return false;
    }
    c.mode = Mp3EncodeMode::kAbr;
    c.bitrateKbps = *options.abrKbps;
  } else {
    // Having no mode option at all also ends here, at 128 kbit/s.
    const int kbps = options.cbrKbps.value_or(128);
    if (!isOfferedBitrate(kbps)) {
      *error = "--cbr takes one of " + offeredBitrates() + " kbit/s";
      return false;
    }
    c.mode = Mp3EncodeMode::kCbr;
    c.bitrateKbps = kbps;
  }
  *choice = c;
  return true;
}

// Replaces what *metadata held. After a failure it may keep the entries taken before the bad one,
// so a caller should not use it then.
bool sinkMetadataFor(const EncodeOptions& options,
                     std::vector<std::pair<std::string, std::string>>* metadata,
                     std::string* error) {
  metadata->clear();
  for (const std::string& entry : options.metadata) {
    // The first '=' splits the entry, so a value may contain more of them: "comment=a=b" gives the
    // name "comment" and the value "a=b".
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = "--meta takes NAME=VALUE (title=Song, ID3:TPE2=Band), not '" + entry + "'";
      return false;
    }
    std::string problem;
    if (!sinkFieldsFor(entry.substr(0, equals), entry.substr(equals + 1), metadata, &problem)) {
      *error = "--meta: " + problem;
      return false;
    }
  }
  if (!options.picture.empty()) {
    if (!hasPictureExtension(options.picture)) {
      *error = "--picture takes a .jpg, .jpeg or .png image";
      return false;
    }
    // Tested here so that a mistyped path is a usage error before any rendering starts.
    if (::access(options.picture.c_str(), R_OK) != 0) {
      *error = "cannot read picture '" + options.picture + "': " + std::strerror(errno);
      return false;
    }
    // The module reads the image while it renders, possibly from another folder.
    metadata->emplace_back(kPictureKey, std::filesystem::absolute(options.picture).string());
  }
  return true;
}

// The order of steps limits what a failure costs: options are checked before a file is opened, the
// input and the overwrite question come before the module is loaded, and the output is opened
// after these. The order of the locals matters as well: the sink is declared after the OutputFile
// and the module, so on an early return it is destroyed before both.
int runEncode(const EncodeOptions& options, std::ostream& out, std::ostream& err) {
  Mp3EncodeChoice choice;
  std::vector<std::pair<std::string, std::string>> metadata;
  std::string problem;
  std::vector<uint8_t> recordBytes;
  if (!options.record.empty() && !bytesOfHex(options.record, &recordBytes)) {
    err << "morbex-host: --record takes the record's bytes in hexadecimal\n";
    return kExitUsage;
  }
  if (!options.record.empty() && recordBytes.size() != kMp3ConfigBytes) {
    err << "morbex-host: --record takes a record of " << kMp3ConfigBytes << " bytes ("
        << 2 * kMp3ConfigBytes << " hexadecimal digits, as encoder-settings prints it), not "
        << recordBytes.size() << "\n";
    return kExitUsage;
  }
  std::string warnings;
  // Warnings are printed once both checks have passed; after a usage error the user sees that
  // reason alone.
  if (!encodeChoiceFor(options, &choice, &problem, &warnings) ||
      !sinkMetadataFor(options, &metadata, &problem)) {
    err << "morbex-host: " << problem << "\n";
    return kExitUsage;
  }
  // The command line refuses --record together with a mode option, but lets these three through,
  // so they get a warning instead of being dropped silently.
  if (!options.record.empty() && (options.qualityGiven || options.noJointStereo ||
                                  options.replayGain)) {
    warnings += "--record holds every setting; --quality, --no-joint and --replaygain are "
                "ignored\n";
  }
  // Prints one line per warning and relies on each ending in a newline. Without it, find would
  // return npos, end + 1 would wrap to 0 and the loop would start over for ever.
  for (size_t at = 0; at < warnings.size();) {
    const size_t end = warnings.find('\n', at);
    err << "morbex-host: warning: " << warnings.substr(at, end - at) << "\n";
    at = end + 1;
  }
  // The sink opens its file by name: it cannot write to a descriptor.
  if (options.output == kStandardOutputName) {
    err << "morbex-host: encode writes a file; standard output (-o -) cannot take the MP3\n";
    return kExitUsage;
  }
  // A block of 0 frames would make the first read return 0 and end the render without audio, hence
  // the lower limit of 1.
  const int blockFrames = std::clamp(options.blockFrames, 1, 1 << 20);

  std::string why;
  const SndfileApi* sndfile = sndfileApi(&why);
  if (sndfile == nullptr) {
    err << "morbex-host: cannot read '" << options.input << "': " << why << "\n";
    return kExitFailure;
  }
  SF_INFO format{};
  SndFilePtr input(sndfile->open(options.input.c_str(), SFM_READ, &format), SndFileCloser{sndfile});
  if (input == nullptr) {
    // There is no handle to ask after a failed open; strerror(nullptr) gives libsndfile's reason
    // for it.
    err << "morbex-host: cannot read '" << options.input << "': " << sndfile->strerror(nullptr)
        << "\n";
    return kExitFailure;
  }
  if (format.channels < 1 || format.channels > kMaxInputChannels || format.samplerate < 1) {
    err << "morbex-host: '" << options.input << "' has " << format.channels << " channels at "
        << format.samplerate << " Hz; 1 to 64 channels at a positive rate are needed\n";
    return kExitFailure;
  }
  std::vector<std::string> carriedNames;
  if (!options.noTags) {
    // The input's tags first: what --meta gives takes their place.
    TagFieldPairs carried = carriedTags(sndfile, input.get(), &carriedNames);
    metadata.insert(metadata.begin(), carried.begin(), carried.end());
  }
  // Carries the outcome of the overwrite check on to OutputFile::open.
  bool replace = false;
  const OutputDecision decision =
      checkOutput(options.output, {options.input}, options.writing, err, &replace);
  if (decision != OutputDecision::kWrite) return exitStatusWithout(decision);

  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SinkRegistration* registration = module->sinkRegistration();
  if (registration == nullptr || registration->createSink == nullptr) {
    explainMissingSink(err);
    return kExitFailure;
  }

  // Kept to the end of the run, because the closing report reads the settings back from it.
  std::vector<uint8_t> record(kMp3ConfigBytes);
  if (!options.record.empty()) {
    bytesOfHex(options.record, &record);  // checked with the other options
  } else {
    writeMp3EncoderConfig(makeMp3EncoderConfig(choice), record.data());
  }
  std::unique_ptr<OutputFile> file = OutputFile::open(options.output, replace, err);
  if (file == nullptr) return kExitFailure;
  // The sink takes the render's metadata from the host when it is made.
  hostSettings().sinkMetadata = metadata;
  // Failures left in the counters from earlier work would stop the loop below after its first
  // block and fail this render.
  resetHostCounters();
  SinkPtr sink(registration->createSink(file->writePath().c_str(), record.data(),
                                        static_cast<int>(record.size()), format.channels,
                                        format.samplerate, false));
  if (sink == nullptr) {
    err << "morbex-host: the MP3 sink could not start an encoder for '" << options.output
        << "' with these settings\n";
    return kExitFailure;
  }
  // The format question: the rate and channel count the sink encodes.
  int rate = format.samplerate;
  int channels = format.channels;
  // A result of 0 means the question was not answered. Both variables are then set again, as the
  // call had their addresses: the input's rate, and at most two channels.
  if (sink->extendedCall(sink::kFormatQuestion, &rate, &channels, nullptr) == 0) {
    rate = format.samplerate;
    channels = std::min(format.channels, 2);
  }
  // The expected length at the sink's rate, used for the progress bar: 960000 frames at 96000 Hz
  // rendered at 48000 Hz make 480000. The loop itself ends on what the reader returns, not on this
  // number.
  const int64_t total =
      rate == format.samplerate
          ? format.frames
          : std::llround(static_cast<double>(format.frames) * rate / format.samplerate);

  std::vector<double> block;
  std::vector<double*> pointers;
  try {
    block.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(format.channels));
    pointers.resize(static_cast<size_t>(format.channels));
  } catch (const std::bad_alloc&) {
    err << "morbex-host: out of memory\n";
    return kExitFailure;  // the sink closes its file before the OutputFile removes it
  }
  // One interleaved block: channel c starts at element c, its frames one block row apart.
  for (int c = 0; c < format.channels; ++c) pointers[static_cast<size_t>(c)] = block.data() + c;

  InputReader reader(sndfile, input.get(), format.channels, format.samplerate, rate);
  ProgressBar progress(options.progress && !options.writing.quiet, err, fileLabel(options.input));
  progress.setSampleRate(rate);
  int64_t done = 0;
  for (;;) {
    const int got = reader.read(block.data(), blockFrames);
    if (got <= 0) break;
    sink->writeSamples(pointers.data(), got, format.channels, 0, format.channels);
    // Counted in frames at the sink's rate, since the reader delivers them there, so done / rate
    // is the length in seconds.
    done += got;
    progress.show(done, total);
    // Going on after a failed write, on a full disk say, would encode the rest of a long input for
    // nothing. The failure is reported after the sink has been closed.
    if (hostCounters().writeFailures > 0) break;
  }
  progress.end();
  char description[512] = {};
  // Has to be asked while the sink still exists; the reset below destroys it.
  sink->describeOutput(description, sizeof description);
  sink.reset();  // the end of the render: the sink finishes and closes the file

  // Tested again after the loop because finishing the file can write too, and so can fail after
  // the last block went well.
  if (hostCounters().writeFailures > 0) {
    err << "morbex-host: writing '" << options.output << "' failed"
        << (hostCounters().diskFullFailures > 0 ? ": the disk is full" : "") << "\n";
    return kExitFailure;  // the temporary file goes with the OutputFile
  }
  // Edits the finished file at its temporary path and before commit, so a failed edit does not
  // leave a half-tagged output.
  if (!addKeysAfterTheRender(options, *module, file->writePath(), metadata, err)) {
    return kExitFailure;
  }
  if (!file->commit(err)) return kExitFailure;
  if (options.writing.quiet) return 0;
  // Read from the record and not from choice, which does not describe the render when --record was
  // given.
  const Mp3EncoderConfig used = readMp3EncoderConfig(record.data(), static_cast<int>(record.size()));
  out << "Wrote " << done << " frames (" << timeText(static_cast<double>(done) / rate) << ") as "
      << describedWithLevel(description, used, hostLocalizeFunc("VBR", "mp3", 0)) << " to "
      << options.output << "\n";
  if (format.channels > channels) {
    out << "The MP3 holds the first " << channels << " of the input's " << format.channels
        << " channels\n";
  }
  if (rate != format.samplerate) {
    out << "Resampled from " << format.samplerate << " Hz to " << rate << " Hz\n";
  }
  if (!carriedNames.empty()) {
    out << "Carried the input's tags:";
    for (size_t i = 0; i < carriedNames.size(); ++i) out << (i ? ", " : " ") << carriedNames[i];
    out << "\n";
  }
  return 0;
}

HostCommand encodeCommand() {
  // Both lambdas share one Parsed: the first binds the CLI options to its members, the second
  // reads them after parsing. Each captures the shared pointer, which keeps the raw options
  // pointer beside it valid.
  struct Parsed {
    EncodeOptions options;
    OverwriteFlags flags;
    std::string vbrLevel;
    CLI::Option* quality = nullptr;
  };
  auto parsed = std::make_shared<Parsed>();
  EncodeOptions* options = &parsed->options;
  return {"encode", "Encode a WAV, FLAC, AIFF ... file to MP3 through the module's sink",
          [parsed, options](CLI::App& command) {
            command.add_option("file", options->input, "Audio file libsndfile reads")->required();
            command.add_option("-o,--output", options->output,
                               "MP3 file to write (default: the input's name with .mp3)");
            command.add_option("--module", options->module, "Module to load");
            auto* cbr = command.add_option("-b,--cbr", options->cbrKbps,
                                           "Constant bitrate in kbit/s (default: 128)");
            auto* vbr = command
                            .add_option("-V,--vbr", parsed->vbrLevel,
                                        "Variable bitrate at level 0 (best) to 9, as lame's -V "
                                        "(the dialog's quality 100 to 10)")
                            ->type_name("LEVEL");
            auto* abr = command.add_option("--abr", options->abrKbps,
                                           "Average bitrate in kbit/s, 8 to 310");
            auto* max = command.add_flag("--max", options->maximum,
                                         "Maximum bitrate and quality (320 kbit/s, quality 0)");
            auto* record = command.add_option(
                "--record", options->record,
                "The settings record in hexadecimal, as encoder-settings prints it");
            // Excluding works in both directions in CLI11, so these four lines cover each pair
            // among --record and the four modes once.
            record->excludes(cbr)->excludes(vbr)->excludes(abr)->excludes(max);
            cbr->excludes(vbr)->excludes(abr)->excludes(max);
            vbr->excludes(abr)->excludes(max);
            abr->excludes(max);
            parsed->quality = command.add_option("--quality", options->quality,
                               "Encoder quality 0 (best, slowest) to 9 (fastest); default 2 "
                               "(lame's -q N is taken for it; -q alone is --quiet)");
            command.add_flag("--no-joint", options->noJointStereo, "Plain stereo, no joint stereo");
            command.add_flag("--replaygain", options->replayGain,
                             "Analyse and store ReplayGain in LAME's tag");
            // Each --meta takes one value and repeats are collected. Without expected(1), a vector
            // option would also swallow the arguments that follow, such as the input file.
            command
                .add_option("--meta", options->metadata,
                            std::string("Metadata NAME=VALUE (title=Song, ID3:TPE2=Band); "
                                        "repeat for more. NAME: ") + tagNameSummary())
                ->expected(1)
                ->take_all();
            command.add_option("--picture", options->picture, "Front cover (.jpg or .png)");
            command.add_flag("--no-tags", options->noTags,
                             "Do not carry the input's own tags (title, artist, ...) over");
            addOverwriteFlags(command, &parsed->flags);
          },
          [parsed, options](std::ostream& out, std::ostream& err) {
            if (!parsed->vbrLevel.empty()) {
              // lame takes fractional levels (-V 2.5); the record holds whole ones, and the
              // level is the whole part, as lame's own header of such a file says.
              char* end = nullptr;
              const double level = std::strtod(parsed->vbrLevel.c_str(), &end);
              // Refuses text without a number, text after the number and values outside 0 up to
              // but not including 10. Written as negated comparisons, the range test also refuses
              // "nan", for which both comparisons are false.
              if (end == parsed->vbrLevel.c_str() || *end != '\0' || !(level >= 0) ||
                  !(level < 10)) {
                err << "morbex-host: encode: --vbr must lie between 0 (best) and 9 (lame's -V), "
                       "not '"
                    << parsed->vbrLevel << "'\n";
                return kExitUsage;
              }
              // The cast drops the fraction: 2.5 becomes 2 and 9.7 becomes 9, which is why the
              // test above is level < 10 and not level <= 9.
              options->vbrQuality = static_cast<int>(level);
              if (level != std::floor(level)) {
                err << "morbex-host: warning: -V " << parsed->vbrLevel << " is encoded at V"
                    << static_cast<int>(level)
                    << "; the settings record holds whole levels\n";
              }
            }
            // Standard input has no name to derive an output from, so it falls through to the
            // error below.
            if (options->output.empty() && options->input != kStandardOutputName)
              options->output = defaultMp3Name(options->input);
            if (options->output.empty()) {
              err << "morbex-host: encode: standard input needs -o FILE\n";
              return kExitUsage;
            }
            // A typed --quality 2 looks the same as the default in options->quality; the option's
            // count tells them apart.
            options->qualityGiven = parsed->quality != nullptr && parsed->quality->count() > 0;
            options->writing = outputOptionsOf(parsed->flags);
            options->progress = progressWanted();
            return runEncode(*options, out, err);
          }};
}

}  // namespace morbex::host
