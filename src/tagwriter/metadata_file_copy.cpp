#include "tagwriter/metadata_file_copy.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>

#include "base/byte_order.h"
#include "base/heap_buffer.h"
#include "fileio/file_reader.h"
#include "fileio/file_writer.h"
#include "metadata/ape_tag.h"
#include "metadata/find_tags.h"
#include "metadata/id3v1_reader.h"
#include "metadata/id3v2_tag_builder.h"
#include "metadata/id3v2_tag_update.h"
#include "metadata/metadata_map.h"
#include "platform/file_status.h"

namespace morbex {

namespace {

// The reader and writer settings of a copy: read-ahead of 4 x 8 KiB, up to 16 queued writes.
constexpr int kReadMode = 1;
constexpr int kReadBufferSize = 8192;
constexpr int kReadBuffers = 4;
constexpr int kWriteMode = 1;
constexpr int kWriteBufferSize = 8192;
constexpr int kWriteBuffers = 16;
constexpr int64_t kCopyChunk = 32768;
constexpr int kTemporaryNameAttempts = 16;
constexpr uint32_t kApeIsHeaderFlag = 0x20000000;

// A file beside the destination, removed again unless it was given the destination's name.
class TemporaryFile {
 public:
  ~TemporaryFile() {
    writer_.reset();
    if (!name_.empty() && !kept_) deleteFileUtf8(name_.c_str());
  }

  // Creates a new file with an unused name in the folder of target.
  bool create(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, "%016llx",
                    static_cast<unsigned long long>(randomBits()));
      std::string name = folder + ".morbex-" + suffix + ".tmp";
      auto writer =
          std::make_unique<FileWriter>(name.c_str(), kWriteMode, kWriteBufferSize, kWriteBuffers,
                                       kWriteBuffers, FileWriter::Create::kNew);
      if (writer->isOpen()) {
        name_ = std::move(name);
        writer_ = std::move(writer);
        return true;
      }
    }
    return false;
  }

  FileWriter* writer() { return writer_.get(); }
  const std::string& name() const { return name_; }

  // Waits until every byte is on the device, closes the file and gives it the name target.
  bool commit(const std::string& target) {
    const bool written = writer_->syncToDisk();
    writer_.reset();
    if (!written || !renameFileUtf8(name_.c_str(), target.c_str())) return false;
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
  std::unique_ptr<FileWriter> writer_;
  bool kept_ = false;
};

bool writeAll(FileWriter* writer, const HeapBuffer& bytes) {
  return bytes.empty() || writer->write(bytes.data(), static_cast<int64_t>(bytes.size())) ==
                              static_cast<int64_t>(bytes.size());
}

bool writeLeadingTag(const MetadataFileCopy& copy, FileReader* reader, FileWriter* writer) {
  if (!copy.keepExisting) {
    HeapBuffer tag;
    BuildId3v2Tag(&tag, copy.metadata);
    return writeAll(writer, tag);
  }
  Id3v2FrameList frames;
  const int64_t consumed = ReadId3v2Frames(reader, &frames);
  // The tag must have been read whole, and the audio must begin where it ends or behind it (the
  // first frame may stand after padding the tag's size leaves out, or after a v2.4 footer). A
  // file without such a tag passes only when its audio begins at its first byte.
  const bool read = consumed > 0 ? consumed <= copy.audioStart : copy.audioStart == 0;
  if (!read || !MergeId3v2Frames(copy.metadata, &frames)) return false;
  return WriteId3v2Frames(writer, frames) >= 0;
}

// The audio range must hold no APE tag: the copy writes its own behind the audio, and an old
// one carried along would stand as a second tag before it. The tag locator leaves none there,
// but a range recorded before it knew of tags behind an ID3v1 tag, or a file an earlier copy
// gave two tags, may still end in one: its footer (and its header) are left out, as is a lone
// header whose tag follows the range.
int64_t audioEndWithoutApeTags(const MetadataFileCopy& copy, FileReader* reader) {
  int64_t end = copy.audioEnd;
  for (;;) {
    if (end - copy.audioStart < kApeFooterSize) return end;
    uint8_t tag[kApeFooterSize];
    const int64_t at = end - kApeFooterSize;
    if (!reader->setPosition(at) || reader->read(tag, sizeof tag) != kApeFooterSize) return end;
    if (std::memcmp(tag, "APETAGEX", 8) != 0 || readLittleEndian32(tag + 8) != kApeVersion) {
      return end;
    }
    const int64_t size = readLittleEndian32(tag + 12);
    if ((readLittleEndian32(tag + 20) & kApeIsHeaderFlag) != 0) {
      // A header whose items and footer (its size counts them) follow the range.
      uint8_t footer[kApeFooterSize];
      const bool followed = size >= kApeFooterSize && size <= reader->size() - end &&
                            reader->setPosition(end + size - kApeFooterSize) &&
                            reader->read(footer, sizeof footer) == kApeFooterSize &&
                            std::memcmp(footer, "APETAGEX", 8) == 0 &&
                            readLittleEndian32(footer + 12) == static_cast<uint32_t>(size);
      return followed ? at : end;
    }
    // A footer: the items, and a header when one stands before them.
    if (size < kApeFooterSize || end - size < copy.audioStart) return end;
    end -= size;
    if (end - copy.audioStart >= kApeFooterSize && reader->setPosition(end - kApeFooterSize) &&
        reader->read(tag, sizeof tag) == kApeFooterSize && std::memcmp(tag, "APETAGEX", 8) == 0 &&
        (readLittleEndian32(tag + 20) & kApeIsHeaderFlag) != 0) {
      end -= kApeFooterSize;
    }
  }
}

// Keep mode keeps the source's ID3v1 tag, last in the file as before, with the fields the edit
// changed brought up to date.
bool writeKeptId3v1Tag(const MetadataFileCopy& copy, FileReader* reader, FileWriter* writer) {
  MetadataMap before;
  TrailingTag trailing;
  FindTags(reader, &before, nullptr, nullptr, &trailing);
  if (trailing.id3v1Offset < copy.audioStart) return true;
  HeapBuffer block;
  if (!block.resize(kId3v1Size) || !reader->setPosition(trailing.id3v1Offset) ||
      reader->read(block.data(), kId3v1Size) != kId3v1Size) {
    return false;
  }
  UpdateId3v1Tag(block.data(), &before, copy.metadata);
  return writeAll(writer, block);
}

bool copyAudio(const MetadataFileCopy& copy, FileReader* reader, FileWriter* writer) {
  const int64_t end = audioEndWithoutApeTags(copy, reader);
  if (!reader->setPosition(copy.audioStart) || reader->position() != copy.audioStart) return false;
  HeapBuffer chunk;
  if (!chunk.resize(static_cast<size_t>(kCopyChunk))) return false;
  for (int64_t left = end - copy.audioStart; left > 0;) {
    const int64_t n = std::min(left, kCopyChunk);
    if (reader->read(chunk.data(), n) != n || writer->write(chunk.data(), n) != n) return false;
    left -= n;
  }
  return true;
}

}  // namespace

bool WriteFileWithMetadata(const char* destination, const MetadataFileCopy& copy) {
  if (!destination || !*destination || !copy.sourceFileName || !copy.metadata) return false;
  if (copy.audioStart < 0 || copy.audioEnd < copy.audioStart) return false;
  try {
    FileStatus source;
    if (!statUtf8(copy.sourceFileName, &source)) return false;
    // Through a symbolic link the file it leads to is replaced, as writing through the link would.
    std::string target = destination;
    std::string linked;
    if (resolveSymbolicLinkUtf8(destination, &linked) && !linked.empty()) target = linked;
    FileStatus existing;
    const bool exists = statUtf8(target.c_str(), &existing);
    // The copy is read from the source while it is written: it must never be the source.
    if (exists && existing.identity.sameFileAs(source.identity)) return false;
    if (exists && existing.isDirectory) return false;

    FileReader reader(
        copy.sourceFileName,
        {.asyncMode = kReadMode, .bufferSize = kReadBufferSize, .bufferCount = kReadBuffers});
    if (!reader.isOpen() || reader.size() < copy.audioEnd) return false;
    TemporaryFile temporary;
    if (!temporary.create(target)) return false;
    if (exists && !setPermissionsUtf8(temporary.name().c_str(), existing.permissions)) return false;
    FileWriter* writer = temporary.writer();

    if (!writeLeadingTag(copy, &reader, writer) || !copyAudio(copy, &reader, writer)) return false;
    HeapBuffer ape;
    WriteApeTag(&ape, copy.metadata);
    if (!writeAll(writer, ape)) return false;
    if (copy.keepExisting && !writeKeptId3v1Tag(copy, &reader, writer)) return false;
    return temporary.commit(target);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace morbex
