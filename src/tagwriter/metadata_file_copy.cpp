#include "tagwriter/metadata_file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "fileio/file_reader.h"
#include "metadata/ape_tag.h"
#include "metadata/find_tags.h"
#include "metadata/id3v1_reader.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "platform/descriptor_copy.h"
#include "tagwriter/edit_end_tags.h"
#include "tagwriter/edited_tag_frames.h"
#include "tagwriter/in_place_tag_edit.h"

namespace morbex {

namespace {

// The tag reader's settings: one buffer through the page cache (the tag is read once, and a
// cached file is not read from the device again).
constexpr int kTagReadBufferSize = 65536;
constexpr int kTemporaryNameAttempts = 16;
constexpr unsigned kNewFileMode = 0666;

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    close();
    fd_ = fd;
  }
  // Closes it; the error of the close, 0 when it went well.
  int close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_ = -1;
};

// A file beside the destination, removed again unless it was given the destination's name.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    file_.close();
    if (!name_.empty() && !kept_) ::unlink(name_.c_str());
  }

  // Creates a new file with an unused name in the folder of target; false with *error set.
  bool create(const std::string& target, int* error) {
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%016llx",
                    static_cast<unsigned long long>(randomBits()));
      std::string name = folder + ".morbex-" + suffix + ".tmp";
      const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            kNewFileMode);  // less the umask
      if (fd >= 0) {
        name_ = std::move(name);
        file_.reset(fd);
        return true;
      }
      *error = errno;
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return file_.get(); }

  // Waits until every byte (and the size) is on the device and closes the file; false with
  // *error set.
  bool finish(int* error) {
    if (::fdatasync(file_.get()) != 0) {
      *error = errno;
      return false;
    }
    if (const int closed = file_.close()) {
      *error = closed;
      return false;
    }
    return true;
  }

  // Gives the finished file the name target.
  bool rename(const std::string& target, int* error) {
    if (::rename(name_.c_str(), target.c_str()) != 0) {
      *error = errno;
      return false;
    }
    kept_ = true;
    return true;
  }

 private:
  static uint64_t randomBits() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits =
        counter.fetch_add(0x9E3779B97F4A7C15ull) ^ reinterpret_cast<uintptr_t>(&counter);
    try {
      std::random_device device;
      bits ^= (uint64_t{device()} << 32) | device();
    } catch (...) {
      // The counter alone still gives every attempt of this process another name.
    }
    return bits;
  }

  std::string name_;
  Descriptor file_;
  bool kept_ = false;
};

bool writeAll(int fd, const HeapBuffer& bytes, int* error) {
  return bytes.empty() ||
         writeDescriptorAll(fd, bytes.data(), static_cast<int64_t>(bytes.size()), error);
}

// The host's plain copy: nothing of a tag edit asked for.
bool isPlainCopy(const MetadataFileCopy& copy) {
  return copy.editedFrameKeys.empty() && copy.padding == 0 && !copy.keepId3v1;
}

bool writeLeadingTag(const MetadataFileCopy& copy, FileReader* reader, int fd, int* error) {
  HeapBuffer tag;
  if (!isPlainCopy(copy)) {
    if (!BuildLeadingTag(copy, reader, copy.padding, &tag)) {
      *error = kCopyTagUnreadable;
      return false;
    }
    return writeAll(fd, tag, error);
  }
  if (!copy.keepExisting) {
    BuildId3v2Tag(&tag, copy.metadata);
    return writeAll(fd, tag, error);
  }
  Id3v2FrameList frames;
  const int64_t consumed = ReadId3v2Frames(reader, &frames);
  // The tag must have been read whole, and the audio must begin where it ends or behind it (the
  // first frame may stand after padding the tag's size leaves out, or after a v2.4 footer). A
  // file without such a tag passes only when its audio begins at its first byte.
  const bool read = consumed > 0 ? consumed <= copy.audioStart : copy.audioStart == 0;
  if (!read || !MergeId3v2Frames(copy.metadata, &frames) ||
      (!frames.empty() && RenderId3v2Frames(frames, &tag) < 0)) {
    *error = kCopyTagUnreadable;
    return false;
  }
  return writeAll(fd, tag, error);
}

// Keep mode keeps the source's ID3v1 tag, last in the file as before, with the fields the edit
// changed brought up to date.
bool writeKeptId3v1Tag(const MetadataFileCopy& copy, FileReader* reader, int fd, int* error) {
  MetadataMap before;
  TrailingTag trailing;
  FindTags(reader, &before, nullptr, nullptr, &trailing);
  if (trailing.id3v1Offset < copy.audioStart) return true;
  HeapBuffer block;
  if (!block.resize(kId3v1Size) || !reader->setPosition(trailing.id3v1Offset) ||
      reader->read(block.data(), kId3v1Size) != kId3v1Size) {
    *error = EIO;
    return false;
  }
  UpdateId3v1Tag(block.data(), &before, copy.metadata);
  return writeAll(fd, block, error);
}

// A reader of the open source itself (not of whatever its name holds by now).
std::unique_ptr<FileReader> readerOn(int fd, const FileIdentity& identity) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  auto reader = std::make_unique<FileReader>(
      self.c_str(), FileReader::Options{.bufferSize = kTagReadBufferSize, .bufferCount = 1});
  if (!reader->isOpen() || !reader->identity().sameFileAs(identity)) return nullptr;
  return reader;
}

// The end tags of a tag edit, with the source's ID3v1 tag when it is kept.
bool appendEditEndTags(const MetadataFileCopy& copy, FileReader* reader, HeapBuffer* out) {
  constexpr int64_t kId3v1Size = 128;
  uint8_t id3v1[kId3v1Size];
  const int64_t at = reader->size() - kId3v1Size;
  const bool hasId3v1 = copy.keepId3v1 && at >= copy.audioEnd && reader->setPosition(at) &&
                        reader->read(id3v1, kId3v1Size) == kId3v1Size && IsId3v1Tag(id3v1);
  return AppendEditEndTags(copy.metadata, copy.editedFrameKeys, hasId3v1 ? id3v1 : nullptr, out);
}

void reachPhase(const MetadataFileCopy& copy, CopyPhase phase) {
  if (copy.phaseHook) copy.phaseHook(phase, copy.hookContext);
}

bool copyFile(const char* destination, const MetadataFileCopy& copy, CopyOutcome* outcome) {
  int& error = outcome->error;
  Descriptor opened;
  int sourceFd = copy.sourceDescriptor;
  if (sourceFd < 0) {
    opened.reset(::open(copy.sourceFileName, O_RDONLY | O_CLOEXEC));
    if (opened.get() < 0) {
      error = errno;
      return false;
    }
    sourceFd = opened.get();
  }
  FileStatus source;
  if (!statDescriptor(sourceFd, &source)) {
    error = errno;
    return false;
  }
  const FileIdentity measured = copy.measured.known() ? copy.measured : source.identity;
  // The range and the tags describe the file measured: another one, or the same one grown or
  // cut since, would be copied wrong.
  if (!(source.identity == measured) || source.size < copy.audioEnd) {
    error = kCopySourceChanged;
    return false;
  }

  // Through a symbolic link the file it leads to is replaced, as writing through the link would.
  std::string target = destination;
  std::string linked;
  if (resolveSymbolicLinkUtf8(destination, &linked) && !linked.empty()) target = linked;
  FileStatus existing;
  const bool exists = statUtf8(target.c_str(), &existing);
  if (exists && existing.isDirectory) {
    error = EISDIR;
    return false;
  }
  const bool inPlace = exists && existing.identity.sameFileAs(source.identity);
  outcome->replacedSource = inPlace;

  std::unique_ptr<FileReader> reader = readerOn(sourceFd, source.identity);
  if (!reader) {
    error = EIO;
    return false;
  }
  TemporaryFile temporary;
  if (!temporary.create(target, &error)) return false;
  if (inPlace) {
    outcome->attributes = copyFileAttributes(sourceFd, temporary.fd());
  } else if (exists && ::fchmod(temporary.fd(), existing.permissions & 07777) != 0) {
    error = errno;
    return false;
  }

  if (!writeLeadingTag(copy, reader.get(), temporary.fd(), &error)) return false;
  reachPhase(copy, CopyPhase::kSourceChecked);
  const int64_t end = AudioEndWithoutApeTags(sourceFd, copy.audioStart, copy.audioEnd, source.size);
  if (!copyDescriptorRange(sourceFd, copy.audioStart, temporary.fd(), end - copy.audioStart,
                           &error)) {
    // A file cut meanwhile ends before the range does: that is the reason, not the read.
    FileStatus now;
    if (statDescriptor(sourceFd, &now) && !(now.identity == measured)) error = kCopySourceChanged;
    return false;
  }
  reachPhase(copy, CopyPhase::kAudioCopied);
  HeapBuffer ape;
  if (isPlainCopy(copy)) {
    WriteApeTag(&ape, copy.metadata);
  } else if (!appendEditEndTags(copy, reader.get(), &ape)) {
    error = ENOMEM;
    return false;
  }
  if (!writeAll(temporary.fd(), ape, &error)) return false;
  if (copy.keepExisting && !writeKeptId3v1Tag(copy, reader.get(), temporary.fd(), &error)) {
    return false;
  }

  // The same file under the same name, neither grown nor cut while it was read: else the copy
  // holds bytes of two files, or replaces a file nobody read.
  FileStatus after;
  FileStatus named;
  if (!statDescriptor(sourceFd, &after) || !(after.identity == measured) ||
      !statUtf8(copy.sourceFileName, &named) || !(named.identity == measured)) {
    error = kCopySourceChanged;
    return false;
  }
  if (!temporary.finish(&error)) return false;
  if (inPlace) {
    // Checked once more just before the rename, which replaces what the name holds then.
    if (!statUtf8(target.c_str(), &named) || !(named.identity == measured)) {
      error = kCopySourceChanged;
      return false;
    }
    const unsigned long names = linkCount(sourceFd);
    outcome->otherNames = names > 1 ? names - 1 : 0;
  }
  return temporary.rename(target, &error);
}

}  // namespace

bool WriteFileWithMetadata(const char* destination, const MetadataFileCopy& copy,
                           CopyOutcome* outcome) {
  CopyOutcome local;
  CopyOutcome& out = outcome ? *outcome : local;
  out = CopyOutcome{};
  if (!destination || !*destination || !copy.sourceFileName || !copy.metadata ||
      copy.audioStart < 0 || copy.audioEnd < copy.audioStart) {
    out.error = EINVAL;
    return false;
  }
  try {
    if (copy.editSource) {
      const InPlaceEditResult edited = EditTagsInPlace(destination, copy, &out);
      if (edited == InPlaceEditResult::kWritten) return true;
      if (edited == InPlaceEditResult::kFailed) {
        if (out.error == 0) out.error = EIO;
        return false;
      }
    }
    if (copyFile(destination, copy, &out)) {
      out.error = 0;
      return true;
    }
  } catch (const std::bad_alloc&) {
    out.error = ENOMEM;
  }
  if (out.error == 0) out.error = EIO;
  return false;
}

}  // namespace morbex
