#include "source/file_info_call.h"

#include <morbex/interface_names.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/text.h"
#include "hostapi/host_api.h"
#include "metadata/etco_event_names.h"
#include "metadata/field_key_table.h"
#include "metadata/metadata_map.h"
#include "platform/file_edit_lock.h"
#include "platform/recursive_lock.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"
#include "tagwriter/host_fields.h"
#include "tagwriter/metadata_file_copy.h"

namespace morbex {

namespace {

using extended::kEnumerateMarkers;
using extended::kGetAverageBitrate;
using extended::kGetFieldValue;
using extended::kGetMetadataMap;
using extended::kMarkerKindChapter;
using extended::kWriteFileWithMetadata;

constexpr double kSecondsPerMillisecond = 0.001;
// A chapter without a title is named by this constant text.
constexpr const char* kNoName = "";

// "time:name" entries separated by ","; a name must be one of the event names, in any case.
bool addEventMarkers(std::string_view etco, HeapBuffer* markers) {
  size_t start = 0;
  // Without a further comma the entry runs to the end and start becomes size + 1, which ends the
  // loop.
  while (start <= etco.size()) {
    const size_t comma = std::min(etco.find(',', start), etco.size());
    const std::string_view entry = etco.substr(start, comma - start);
    const size_t colon = entry.find(':');
    // An entry without a time or a colon ends the scan and keeps the markers found so far, while
    // an unknown event name only skips its own entry.
    if (colon == std::string_view::npos || colon == 0) break;
    const std::string_view name = entry.substr(colon + 1);
    for (const char* eventName : EtcoEventNames) {
      if (!equalsIgnoreCase(name, eventName)) continue;
      Mp3Marker marker;
      marker.position = static_cast<uint32_t>(leadingInteger(entry)) * kSecondsPerMillisecond;
      // Points to the constant name, not into the entry, which is a slice with no terminator of
      // its own.
      marker.name = eventName;
      if (!markers->append(&marker, sizeof marker)) return false;
      break;
    }
    start = comma + 1;
  }
  return true;
}

// "start:end" or "start:end:title" under "ID3:CHAP001", "ID3:CHAP002", ... up to the first
// number that is missing or empty.
bool addChapterMarkers(const MetadataMap& metadata, HeapBuffer* markers) {
  // A value without a colon or with a negative start is skipped and the numbering goes on. For
  // "1000:5000:Intro" the marker runs from 1.0 to 5.0 seconds and is named "Intro".
  for (int n = 1;; ++n) {
    char key[32];
    std::snprintf(key, sizeof key, "ID3:CHAP%03d", n);
    const char* value = metadata.find(key);
    if (!value || !*value) return true;
    const std::string_view text = value;
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    const int64_t start = leadingInteger(text.substr(0, colon));
    const int64_t end = leadingInteger(text.substr(colon + 1));
    if (start < 0) continue;
    const size_t second = text.find(':', colon + 1);
    Mp3Marker marker;
    marker.position = static_cast<double>(start) * kSecondsPerMillisecond;
    // An end at or before the start gives a point marker, so "2000:2000" keeps position 2.0 and
    // end 0.
    marker.endPosition = end > start ? static_cast<double>(end) * kSecondsPerMillisecond : 0.0;
    marker.markerFlags = (end > start ? Mp3Marker::kIsRegion : 0) | Mp3Marker::kFromChapter;
    // The title is the rest of the value after the second colon, so it may hold colons itself and
    // ends at the value's own terminator.
    marker.name = second == std::string_view::npos ? kNoName : value + second + 1;
    if (!markers->append(&marker, sizeof marker)) return false;
  }
}

// Compares instead of subtracting: 1.2 - 1.5 turned into an int would be 0 and make two different
// positions equal.
int comparePositions(const void* a, const void* b) {
  const double left = static_cast<const Mp3Marker*>(a)->position;
  const double right = static_cast<const Mp3Marker*>(b)->position;
  return left < right ? -1 : (left > right ? 1 : 0);
}

// Under the shared file's lock. An empty list is built again at the next call.
void buildMarkers(Mp3FileInfo* info) {
  HeapBuffer& markers = info->markers;
  if (!markers.empty()) return;
  const char* etco = info->metadata.find("ID3:ETCO");
  const char* chapter = info->metadata.find("ID3:CHAP001");
  const bool haveEvents = etco && *etco;
  if (!haveEvents && !(chapter && *chapter)) return;
  if ((haveEvents && !addEventMarkers(etco, &markers)) ||
      !addChapterMarkers(info->metadata, &markers)) {
    markers.clear();
    return;
  }
  const size_t count = markers.size() / sizeof(Mp3Marker);
  auto* first = markers.as<Mp3Marker>();
  // Stable: equal positions keep events before chapters, each in file order.
  if (MergeSortFn sort = hostApi().mergeSort) {
    sort(first, count, sizeof(Mp3Marker), &comparePositions, nullptr);
  } else {
    std::stable_sort(first, first + count, [](const Mp3Marker& a, const Mp3Marker& b) {
      return a.position < b.position;
    });
  }
}

int enumerateMarkers(Mp3SharedFile* file, intptr_t index, MarkerTransfer* record) {
  if (!record) return 0;
  // Cleared before the index is checked, so a call that finds no marker leaves zeros rather than
  // old contents.
  std::memset(record, 0, sizeof *record);
  LockGuard guard(file->lock);
  Mp3FileInfo* info = file->info;
  buildMarkers(info);
  const intptr_t count = static_cast<intptr_t>(info->markers.size() / sizeof(Mp3Marker));
  // An index past the end answers 0, which tells a caller counting up from 0 that the list is
  // finished.
  if (index < 0 || index >= count) return 0;
  const Mp3Marker& marker = info->markers.as<Mp3Marker>()[index];
  record->index = static_cast<int>(index);
  record->position = marker.position;
  record->endPosition = marker.endPosition;
  record->isRegion = marker.position < marker.endPosition;
  // The name is lent, not copied: a chapter's title lies in the file's metadata.
  record->name = marker.name;
  record->markerKind = (marker.markerFlags & Mp3Marker::kFromChapter) ? kMarkerKindChapter : 0;
  return 1;
}

int averageBitrate(Mp3Source& source, Mp3SharedFile* file, double* out) {
  if (!out) return 0;
  LockGuard guard(file->lock);
  const Mp3FileInfo& info = *file->info;
  // Converted before subtracting, so the difference is taken in floating point.
  const double bytes = static_cast<double>(info.audioEnd) - static_cast<double>(info.audioStart);
  const int64_t samples = info.correctedLength(source.correctLatency());
  // Without a usable length or rate the call still returns 1 and leaves the caller's value as it
  // was. Otherwise 960000 bytes over 60 seconds give 128000 bits per second.
  if (bytes != 0 && samples > 0 && info.sampleRate > 0) {
    const double seconds = static_cast<double>(samples) / info.sampleRate;
    *out = bytes * 8.0 / seconds;
  }
  return 1;
}

// What an edit starts from: the file's tags and audio range as measured on the file it
// locked. The shared description serves when it describes that very file; a file replaced or
// changed since the source measured it (another edit's result) is measured afresh, so that an
// edit never starts from a state another one has already replaced.
struct EditStart {
  MetadataMap metadata;
  int sampleRate = 0;
  int64_t audioStart = 0;
  // Where the source's reads stop: past its last frame. What lies between that and the tags (a
  // frame cut short, junk) is not audio the source plays; carried into the copy, in front of
  // the new APE tag, it could complete a frame there and make the copy a frame longer.
  int64_t audioEnd = 0;
  FileIdentity measured;
};

bool measureLockedFile(const char* fileName, Mp3SharedFile* file, const FileIdentity& locked,
                       bool keepExisting, EditStart* start) {
  {
    LockGuard guard(file->lock);
    const Mp3FileInfo& info = *file->info;
    if (info.identity == locked) {
      if (keepExisting && !start->metadata.copyFrom(info.metadata)) return false;
      start->sampleRate = info.sampleRate;
      start->audioStart = info.audioStart;
      start->audioEnd = info.readEnd();
      start->measured = info.identity;
      return true;
    }
  }
  Mp3FileInfo fresh;
  std::unique_ptr<Mp3DecodeContext> context(
      fresh.openFile(fileName, SharedFileTable::kPlayback, true));
  if (!context || !(fresh.identity == locked)) return false;
  if (keepExisting && !start->metadata.copyFrom(fresh.metadata)) return false;
  start->sampleRate = fresh.sampleRate;
  start->audioStart = fresh.audioStart;
  start->audioEnd = fresh.readEnd();
  start->measured = fresh.identity;
  return true;
}

// The edit's entry: every edit of a file (a copy elsewhere, or the file replaced by its copy)
// holds the file's edit lock from its first read to its rename, so that two edits at once,
// from two threads or two processes, run one after the other and the second keeps the first
// one's changes. On failure errno tells why (metadata_file_copy.h). With a tag editor's request
// (extended::kEditTags) the fields may also name namespaced keys, the new tags leave padding,
// an ID3v1 tag is kept, and the file itself (a null destination) is edited in its tag's space
// when the new tag fits.
int writeFileWithMetadata(Mp3Source& source, Mp3SharedFile* file, const char* destination,
                          const MetadataList* hostFields, bool keepExisting,
                          TagEditRequest* edit = nullptr) {
  const char* fileName = source.fileName();
  if (edit && !destination) destination = fileName;
  if (!destination || !hostFields) return 0;
  FileEditLock lock(fileName, FileEditLock::Mode::kExclusive);
  if (!lock.locked()) {
    errno = lock.error();
    return 0;
  }
  EditStart start;
  if (!measureLockedFile(fileName, file, lock.identity(), keepExisting, &start)) {
    errno = kCopySourceChanged;
    return 0;
  }
  MetadataFileCopy copy;
  const bool applied =
      edit ? ApplyEditFields(hostFields, &start.metadata, start.sampleRate, &copy.editedFrameKeys)
           : ApplyHostFields(hostFields, &start.metadata, start.sampleRate);
  if (!applied) {
    errno = ENOMEM;
    return 0;
  }
  copy.sourceFileName = fileName;
  copy.audioStart = start.audioStart;
  copy.audioEnd = start.audioEnd;
  copy.metadata = &start.metadata;
  copy.keepExisting = keepExisting;
  copy.measured = start.measured;
  copy.sourceDescriptor = lock.fd();
  if (edit) {
    copy.keepId3v1 = keepExisting;
    copy.editSource = edit->destination == nullptr;
    // A thousandth of the file, within bounds: room for the next edits of a tag in place.
    const int64_t size = start.measured.known() ? start.measured.size : 0;
    copy.padding = std::clamp<int64_t>(size / 1000, tag_edit::kMinPadding, tag_edit::kMaxPadding);
  }
  CopyOutcome outcome;
  const bool written = WriteFileWithMetadata(destination, copy, &outcome);
  errno = written ? 0 : outcome.error;
  if (edit) {
    edit->error = outcome.error;
    edit->outcome = !written                ? 0
                    : outcome.inTagSpace    ? tag_edit::kInTagSpace
                    : outcome.otherNames > 0 ? tag_edit::kThroughCopyLinksSplit
                                             : tag_edit::kThroughCopy;
  }
  return written ? 1 : 0;
}

// A tag editor's edit: a copy as writeFileWithMetadata writes it, or the file itself edited.
int editTags(Mp3Source& source, Mp3SharedFile* file, TagEditRequest* request) {
  if (!request || !request->fields) return 0;
  request->outcome = 0;
  request->error = 0;
  const int written =
      writeFileWithMetadata(source, file, request->destination, request->fields,
                            (request->flags & tag_edit::kKeepExisting) != 0, request);
  if (!written && request->error == 0) request->error = errno != 0 ? errno : EIO;
  return written;
}

}  // namespace

int FileInfoCall(Mp3Source& source, int code, void* a, void* b, void* c) {
  Mp3SharedFile* file = source.sharedFile();
  if (!file || !file->info) return 0;
  try {
    switch (code) {
      case kGetFieldValue: {
        LockGuard guard(file->lock);
        return FieldValueCallResult(&file->info->metadata, static_cast<const char*>(a),
                                    static_cast<char*>(b), reinterpret_cast<intptr_t>(c));
      }
      case kGetMetadataMap:
        if (!a) return 0;
        // Read in place by the host for as long as the source lives.
        *static_cast<MetadataList**>(a) = file->info->metadata.list();
        return 1;
      case kGetAverageBitrate:
        return averageBitrate(source, file, static_cast<double*>(a));
      case kEnumerateMarkers:
        return enumerateMarkers(file, reinterpret_cast<intptr_t>(a),
                                static_cast<MarkerTransfer*>(b));
      case kWriteFileWithMetadata:
        return writeFileWithMetadata(source, file, static_cast<const char*>(a),
                                     static_cast<const MetadataList*>(b), c != nullptr);
      case extended::kEditTags:
        return editTags(source, file, static_cast<TagEditRequest*>(a));
      default:
        return 0;
    }
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return 0;
  }
}

}  // namespace morbex
