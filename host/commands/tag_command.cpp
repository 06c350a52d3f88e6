#include "commands/tag_command.h"

#include "cli/time_argument.h"
#include "commands/command_support.h"
#include "commands/tag_names.h"

#include <morbex/interface_names.h>
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace morbex::host {
namespace {

using extended::kEditTags;

// The chapters a table of contents can list, and the time a chapter may stand past the end
// the source reports (its last frame is counted whole by some taggers).
constexpr int kMaxChapters = 255;
constexpr double kLengthTolerance = 0.0005;
// The first bytes of the images a tag may carry.
constexpr unsigned char kJpegMagic[] = {0xFF, 0xD8, 0xFF};
constexpr unsigned char kPngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool equalsIgnoreCase(const std::string& a, const char* b) {
  return ::strcasecmp(a.c_str(), b) == 0;
}

// The host's field list: the pairs, in the order given, and the texts they point to.
class FieldList {
 public:
  explicit FieldList(TagFieldPairs pairs) : texts_(std::move(pairs)) {}
  MetadataList* list() {
    pairs_.clear();
    for (auto& [key, value] : texts_) pairs_.push_back({key.data(), value.data()});
    list_.pairs = pairs_.data();
    list_.sizeBytes = static_cast<int>(pairs_.size() * sizeof(MetadataPair));
    return &list_;
  }

 private:
  TagFieldPairs texts_;
  std::vector<MetadataPair> pairs_;
  MetadataList list_{};
};

bool addField(const std::string& name, const std::string& value, TagFieldPairs* pairs,
              std::ostream& err, const char* option) {
  if (equalsIgnoreCase(name, fields::kPreferredPosition)) {
    pairs->emplace_back(fields::kPreferredPosition, value);
    return true;
  }
  std::string problem;
  if (!tagFieldsFor(name, value, pairs, &problem)) {
    err << "morbex-host: " << option << ": " << problem << "\n";
    return false;
  }
  return true;
}

// A picture is taken by what it holds: a JPEG or a PNG image, whatever its name says. *png
// tells which.
bool checkPicture(const std::string& name, bool* isPng, std::ostream& err) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err << "morbex-host: cannot use picture '" << name << "': " << std::strerror(errno) << "\n";
    return false;
  }
  unsigned char head[sizeof kPngMagic] = {};
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const ssize_t got = regular ? ::read(fd, head, sizeof head) : -1;
  ::close(fd);
  const bool jpeg = got >= static_cast<ssize_t>(sizeof kJpegMagic) &&
                    std::memcmp(head, kJpegMagic, sizeof kJpegMagic) == 0;
  const bool png = got == static_cast<ssize_t>(sizeof kPngMagic) &&
                   std::memcmp(head, kPngMagic, sizeof kPngMagic) == 0;
  if (!jpeg && !png) {
    err << "morbex-host: cannot use picture '" << name << "': not a JPEG or PNG image\n";
    return false;
  }
  *isPng = png;
  return true;
}

bool hasExtension(const std::string& name, const char* extension) {
  const size_t n = std::strlen(extension);
  return name.size() > n && ::strcasecmp(name.c_str() + name.size() - n, extension) == 0;
}

// The module takes the picture's type from its file name: an image whose name says otherwise
// (or nothing) goes to the module through a link named after what it holds, removed after.
class PictureName {
 public:
  ~PictureName() {
    if (!link_.empty()) ::unlink(link_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
  }
  // The name to give the module; empty when no link could be made.
  std::string forModule(const std::string& absolute, bool isPng) {
    if (isPng ? hasExtension(absolute, ".png")
              : hasExtension(absolute, ".jpg") || hasExtension(absolute, ".jpeg")) {
      return absolute;
    }
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base ? base : "/tmp") + "/morbex-picture-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    folder_ = pattern;
    std::string link = folder_ + (isPng ? "/picture.png" : "/picture.jpg");
    if (::symlink(absolute.c_str(), link.c_str()) != 0) return {};
    link_ = link;
    return link_;
  }

 private:
  std::string folder_;
  std::string link_;
};

bool buildFields(const TagOptions& options, TagFieldPairs* pairs, std::ostream& err) {
  for (const std::string& assignment : options.set) {
    const size_t equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0) {
      err << "morbex-host: --set takes NAME=VALUE (got '" << assignment << "')\n";
      return false;
    }
    if (!addField(assignment.substr(0, equals), assignment.substr(equals + 1), pairs, err,
                  "--set")) {
      return false;
    }
  }
  for (const std::string& name : options.clear) {
    if (!addField(name, "", pairs, err, "--clear")) return false;
  }
  if (!options.picture.empty() && options.clearPicture) {
    err << "morbex-host: give either --picture or --clear-picture\n";
    return false;
  }
  if (!options.chapters.empty() && options.clearChapters) {
    err << "morbex-host: give either --chapter or --clear-chapters\n";
    return false;
  }
  if (options.clearPicture) pairs->emplace_back("ID3:APIC", "");
  return true;
}

// A time of a chapter, in the syntax of the other time options.
bool chapterTime(std::string_view text, double rate, double* seconds) {
  TimeArgument time;
  std::string ignored;
  if (text.empty() || !parseTimeArgument(text, &time, &ignored)) return false;
  *seconds = time.secondsAt(rate);
  return true;
}

// "START[-END]" at the front of value, as long as it reads as times.
bool chapterSpan(std::string_view span, double rate, ChapterArgument* chapter) {
  const size_t dash = span.find('-');
  if (!chapterTime(span.substr(0, dash), rate, &chapter->start)) return false;
  chapter->end = -1.0;
  return dash == std::string_view::npos || chapterTime(span.substr(dash + 1), rate, &chapter->end);
}

std::string chapterName(size_t index, const std::string& title) {
  std::string name = "chapter " + std::to_string(index + 1);
  if (!title.empty()) name += " ('" + title + "')";
  return name;
}

}  // namespace

bool parseChapters(const std::vector<std::string>& values, double lengthSeconds, double rate,
                   std::vector<ChapterArgument>* chapters, std::string* error) {
  chapters->clear();
  if (values.size() > static_cast<size_t>(kMaxChapters)) {
    *error = "at most " + std::to_string(kMaxChapters) + " chapters fit a table of contents";
    return false;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    // The times end at the last ":" after which they still read as times: "1:02.5:Intro" is
    // 1:02.5 and Intro, "0:0:01.5-0:10:Verse 2: the end" is 1.5 s to 10 s and "Verse 2: the end".
    ChapterArgument chapter;
    bool found = false;
    for (size_t colon = value.find(':'); colon != std::string::npos;
         colon = value.find(':', colon + 1)) {
      ChapterArgument candidate;
      if (chapterSpan(std::string_view(value).substr(0, colon), rate, &candidate)) {
        candidate.title = value.substr(colon + 1);
        chapter = candidate;
        found = true;
      }
    }
    ChapterArgument whole;
    if (chapterSpan(value, rate, &whole)) {
      chapter = whole;  // times alone, no title
      found = true;
    }
    if (!found) {
      *error = "chapter " + std::to_string(i + 1) + " ('" + value +
               "'): give START[-END]:TITLE with times such as 90, 1:30 or 1:02:03.5";
      return false;
    }
    chapters->push_back(chapter);
  }
  // The starts first: a chapter past the end is named as such, not as the end of the one
  // before it.
  for (size_t i = 0; i < chapters->size(); ++i) {
    const ChapterArgument& chapter = (*chapters)[i];
    if (chapter.start >= lengthSeconds) {
      *error = chapterName(i, chapter.title) + " starts at " + timeText(chapter.start) +
               ", at or past the end of the file (" + timeText(lengthSeconds) + ")";
      return false;
    }
  }
  for (size_t i = 0; i < chapters->size(); ++i) {
    ChapterArgument& chapter = (*chapters)[i];
    const std::string name = chapterName(i, chapter.title);
    if (chapter.end < 0) {
      chapter.end = i + 1 < chapters->size() ? (*chapters)[i + 1].start : lengthSeconds;
    }
    if (chapter.end <= chapter.start) {
      *error = name + " ends at " + timeText(chapter.end) + ", not after its start " +
               timeText(chapter.start);
      return false;
    }
    if (chapter.end > lengthSeconds + kLengthTolerance) {
      *error = name + " ends at " + timeText(chapter.end) + ", past the end of the file (" +
               timeText(lengthSeconds) + ")";
      return false;
    }
  }
  return true;
}

int runTag(const TagOptions& options, std::ostream& out, std::ostream& err) {
  if (options.inPlace == !options.output.empty()) {
    err << "morbex-host: give either -o OUT or --in-place\n";
    return kExitUsage;
  }
  if (options.keep && options.replaceAll) {
    err << "morbex-host: give either --keep or --replace-all\n";
    return kExitUsage;
  }
  TagFieldPairs pairs;
  if (!buildFields(options, &pairs, err)) return kExitUsage;
  bool pictureIsPng = false;
  if (!options.picture.empty() && !checkPicture(options.picture, &pictureIsPng, err)) {
    return kExitUsage;
  }
  // The module writes its copy by name: it cannot write to a descriptor.
  if (options.output == kStandardOutputName) {
    err << "morbex-host: tag writes a file; standard output (-o -) cannot take the copy\n";
    return kExitUsage;
  }
  if (!options.inPlace && inputFileAt(options.output, {options.file}) != nullptr) {
    err << "morbex-host: '" << options.output
        << "' is the file itself; use --in-place to edit it\n";
    return kExitUsage;
  }
  bool replace = true;
  if (!options.inPlace) {
    const OutputDecision decision =
        checkOutput(options.output, {options.file}, options.writing, err, &replace);
    if (decision != OutputDecision::kWrite) return exitStatusWithout(decision);
  }

  // An edit that names nothing to change would only rewrite the file as it is.
  const bool changes = !pairs.empty() || !options.picture.empty() || !options.chapters.empty() ||
                       options.clearChapters || options.replaceAll;
  if (options.inPlace && !changes) {
    err << "morbex-host: nothing to change; give --set, --clear, --picture, --clear-picture, "
           "--chapter, --clear-chapters or --strip\n";
    return kExitUsage;
  }

  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SourcePtr source = openSource(*module, options.file, false, err);
  if (source == nullptr) return kExitFailure;

  std::string problem;
  std::vector<ChapterArgument> chapters;
  if (!parseChapters(options.chapters, source->lengthSeconds(), source->sampleRate(), &chapters,
                     &problem)) {
    err << "morbex-host: --chapter: " << problem << "\n";
    return kExitUsage;
  }
  if (!options.chapters.empty() || options.clearChapters) {
    // The chapters given replace the file's, all of them.
    for (int n = 1; n <= kMaxChapters; ++n) {
      char key[24];
      std::snprintf(key, sizeof key, "ID3:CHAP%03d", n);
      std::string value;
      if (static_cast<size_t>(n) <= chapters.size()) {
        const ChapterArgument& c = chapters[static_cast<size_t>(n - 1)];
        value = std::to_string(std::llround(c.start * 1000.0)) + ":" +
                std::to_string(std::llround(c.end * 1000.0)) + ":" + c.title;
      }
      pairs.emplace_back(key, value);
    }
  }
  PictureName picture;
  if (!options.picture.empty()) {
    // The module opens the picture by name when it writes the tag.
    char* absolute = ::realpath(options.picture.c_str(), nullptr);
    const std::string name =
        picture.forModule(absolute != nullptr ? absolute : options.picture, pictureIsPng);
    std::free(absolute);
    if (name.empty()) {
      err << "morbex-host: cannot use picture '" << options.picture << "': " << std::strerror(errno)
          << "\n";
      return kExitFailure;
    }
    pairs.emplace_back(fields::kPictureFile, name);
  }

  FieldList fields(std::move(pairs));
  TagEditRequest request;
  request.fields = fields.list();
  request.flags = options.replaceAll ? 0 : tag_edit::kKeepExisting;
  std::unique_ptr<OutputFile> file;
  if (!options.inPlace) {
    file = OutputFile::open(options.output, replace, err);
    if (file == nullptr) return kExitFailure;
    request.destination = file->writePath().c_str();
  }
  const std::string& target = options.inPlace ? options.file : options.output;
  // The names a copy and rename would leave with the old contents.
  struct stat before {};
  const nlink_t linksBefore = ::stat(target.c_str(), &before) == 0 ? before.st_nlink : 1;
  int written = 0;
  {
    // The module may make a temporary file of its own beside the one it writes, which no
    // handler here could remove: an interrupt waits until the call is over.
    DeferredInterrupts deferred;
    written = source->extendedCall(kEditTags, &request, nullptr, nullptr);
  }
  if (written == 0) {
    err << "morbex-host: cannot write '" << target << "': ";
    if (request.error == ESTALE) {
      err << "the file changed while it was read (replaced, grown or cut); nothing was written\n";
    } else if (request.error == ENOTSUP) {
      err << "its tag cannot be read and kept (an ID3v2.3 or 2.4 tag, or none, is needed; "
             "--replace-all writes new tags)\n";
    } else {
      err << std::strerror(request.error != 0 ? request.error : EIO) << "\n";
    }
    return kExitFailure;  // a temporary file goes with the OutputFile
  }
  source.reset();
  if (file != nullptr && !file->commit(err)) return kExitFailure;
  if (request.outcome == tag_edit::kThroughCopyLinksSplit) {
    err << "morbex-host: warning: the new tag did not fit the old one's space; '" << target
        << "' was rewritten and had " << (linksBefore > 1 ? linksBefore - 1 : 1)
        << " other hard link(s); they keep the old contents\n";
  }
  if (!options.writing.quiet) {
    if (!options.inPlace) {
      out << "Wrote " << target << "\n";
    } else if (request.outcome == tag_edit::kInTagSpace) {
      out << "Updated " << target << " (in the tag's own space)\n";
    } else {
      out << "Updated " << target << " (rewritten: the new tag did not fit the old one's space)\n";
    }
  }
  return 0;
}

HostCommand tagCommand() {
  struct Parsed {
    TagOptions options;
    OverwriteFlags flags;
  };
  auto parsed = std::make_shared<Parsed>();
  TagOptions* options = &parsed->options;
  return {"tag", "Edit the tags of a file, or write a copy with changed tags, through the module",
          [parsed, options](CLI::App& command) {
            command.add_option("file", options->file, "MPEG audio file")->required();
            command.add_option("-o,--output", options->output, "File to write the copy to");
            command.add_flag("--in-place", options->inPlace, "Edit FILE itself");
            command
                .add_option("--set", options->set,
                            std::string("NAME=VALUE: a tag to set; NAME: ") + tagNameSummary() +
                                ", or PREFPOS (milliseconds)")
                ->allow_extra_args(false);
            command.add_option("--clear", options->clear, "NAME: a tag to remove")
                ->allow_extra_args(false);
            command.add_flag("--replace-all,--strip", options->replaceAll,
                             "Start from no tags: the new tags hold only what is given");
            command.add_flag("--keep", options->keep,
                             "Keep the file's own tags, changing only what is given (the default)");
            command.add_option("--picture", options->picture, "A JPEG or PNG image for the tag");
            command.add_flag("--clear-picture", options->clearPicture, "Remove every picture");
            command
                .add_option("--chapter", options->chapters,
                            "START[-END]:TITLE, times as 90, 1:30 or 1:02:03.5 (END: the next "
                            "chapter's start, or the end); the chapters given replace the file's")
                ->allow_extra_args(false);
            command.add_flag("--clear-chapters", options->clearChapters, "Remove every chapter");
            command.add_option("--module", options->module, "Module to load");
            addOverwriteFlags(command, &parsed->flags);
          },
          [parsed, options](std::ostream& out, std::ostream& err) {
            options->writing = outputOptionsOf(parsed->flags);
            return runTag(*options, out, err);
          }};
}

}  // namespace morbex::host
