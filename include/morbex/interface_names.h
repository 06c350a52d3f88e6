#pragma once
// The one list of the names and codes the host and this module exchange: the host functions
// with their types, the registration names, the extended-call codes and the shared constants.
// The module's lookup table and order, the reference host's table and the tests'
// expectations are all made from it, so a name is written once.

#include <morbex/host_abi.h>

#include <cstddef>

// X(name, type, member, required) for every host function, in the order the module looks
// them up: a host may answer by position, so the order is part of the protocol. required:
// the module refuses a host that lacks it.
#define MORBEX_HOST_FUNCTIONS(X)                                                              \
  X("Resampler_Create", ResamplerCreateFn, resamplerCreate, true)                             \
  X("format_timestr", FormatTimeStrFn, formatTimeStr, true)                                   \
  X("PeakGet_Create", PeakGetCreateFn, peakGetCreate, true)                                   \
  X("PeakBuild_CreateEx", PeakBuildCreateExFn, peakBuildCreateEx, true)                       \
  X("resolve_fn", ResolveFnFn, resolveFn, true)                                               \
  X("relative_fn", RelativeFnFn, relativeFn, false)                                           \
  X("GetPeakFileName", GetPeakFileNameFn, getPeakFileName, false)                             \
  X("GetPeakFileNameEx2", GetPeakFileNameEx2Fn, getPeakFileNameEx2, false)                    \
  X("update_disk_counters", UpdateDiskCountersFn, updateDiskCounters, false)                  \
  X("get_ini_file", GetIniFileFn, getIniFile, false)                                          \
  X("GetResourcePath", UnusedHostFn, getResourcePath, false)                                  \
  X("GetExePath", UnusedHostFn, getExePath, false)                                            \
  X("EnumCurrentSinkMetadata", EnumCurrentSinkMetadataFn, enumCurrentSinkMetadata, false)     \
  X("__mergesort", MergeSortFn, mergeSort, false)                                             \
  X("GetPreferredDiskReadMode", GetPreferredDiskReadModeFn, getPreferredDiskReadMode, false)  \
  X("GetPreferredDiskReadModePeak", GetPreferredDiskReadModeFn, getPreferredDiskReadModePeak, \
    false)                                                                                    \
  X("HiresPeaksFromSource", HiresPeaksFromSourceFn, hiresPeaksFromSource, false)              \
  X("gOnMallocFail", OnMallocFailFn, onMallocFail, false)

// X(name, type, member) for the localisation hooks, looked up after the host functions and
// only when the host was accepted.
#define MORBEX_LOCALISATION_HOOKS(X)                                      \
  X("__localizeFunc", LocalizeFuncFn, localizeFunc)                       \
  X("__localizeMenu", UnusedHostFn, localizeMenu)                         \
  X("__localizeInitializeDialog", UnusedHostFn, localizeInitializeDialog) \
  X("__localizePrepareDialog", LocalizePrepareDialogFn, localizePrepareDialog)

namespace morbex {

// The typed pointers of every host function and hook, one member per name above. The module
// keeps one filled from the host's lookups; a host can fill one with its own functions and
// have every pointer checked against the type its name requires.
struct HostFunctionSet {
#define MORBEX_HOST_FUNCTION_MEMBER(name, type, member, ...) type member = nullptr;
  MORBEX_HOST_FUNCTIONS(MORBEX_HOST_FUNCTION_MEMBER)
  MORBEX_LOCALISATION_HOOKS(MORBEX_HOST_FUNCTION_MEMBER)
#undef MORBEX_HOST_FUNCTION_MEMBER
};

namespace names {

#define MORBEX_NAME_OF(name, ...) name,
// The host functions in lookup order, then the hooks in lookup order.
inline constexpr const char* kHostFunctions[] = {MORBEX_HOST_FUNCTIONS(MORBEX_NAME_OF)};
inline constexpr const char* kLocalisationHooks[] = {MORBEX_LOCALISATION_HOOKS(MORBEX_NAME_OF)};
#undef MORBEX_NAME_OF
inline constexpr size_t kHostFunctionCount = sizeof(kHostFunctions) / sizeof(kHostFunctions[0]);
inline constexpr size_t kLocalisationHookCount =
    sizeof(kLocalisationHooks) / sizeof(kLocalisationHooks[0]);

// Registration names, in the order the module registers its items.
inline constexpr const char* kSourceType = "pcmsrc";                     // SourceRegistration
inline constexpr const char* kDecoderFactory = "API_CreateMPEGdecoder";  // CreateMpegDecoderFn
inline constexpr const char* kMetadataSourceFactory = "API_mp3__createMetadataSource";
inline constexpr const char* kOpenFileReduce = "open_file_reduce";  // OpenFileReduceFn
// The sink goes under the extended name, or under the plain one when the host refuses it.
inline constexpr const char* kSinkExtended = "pcmsink_ext";  // SinkRegistration
inline constexpr const char* kSink = "pcmsink";

// Localisation sections.
inline constexpr const char* kSectionMp3 = "mp3";
inline constexpr const char* kSectionPropertiesDialog = "mp3dec_DLG_120";
inline constexpr const char* kSectionSettingsDialog = "mp3dec_DLG_155";
inline constexpr const char* kSectionGenre = "tag_genre";

// The prefix the module passes to "__localizePrepareDialog" with its dialogs' template names.
inline constexpr const char* kDialogPrefix = "mp3dec_";

}  // namespace names

// The module's dialogs and the host's hook for them.
namespace dialog {

// The work area the module lends "__localizePrepareDialog" for the life of a dialog, and the
// hook's last argument, which the module always passes as 5.
inline constexpr int kPrepareAreaBytes = 256;
inline constexpr int kPrepareLastArgument = 5;

// The settings dialog's private messages (windowing.h's MW_USER and up). The host sends
// kGetRecord; the dialog sends itself the others, and a host may too.
// wParam: int* receiving the record's size (32), lParam: 32-byte area receiving the record;
// either may be null.
inline constexpr unsigned kGetRecord = 0x800;
// Brings the controls' enabling and showing, and the followed quality or bitrate, up to date.
inline constexpr unsigned kRefresh = 0x7E8;
// Shows the encoder library's version text.
inline constexpr unsigned kShowVersion = 0x4C9;
// wParam: kbit/s; selects the first bitrate not below it (the highest when all are).
inline constexpr unsigned kSelectBitrate = 0x4C8;

}  // namespace dialog

// The lowest pass at which the module's source type answers createSourceForType/File.
inline constexpr int kFirstSourcePass = 5;

// PeakTransfer::extraType of an extra output that makes a source decode its peaks from 40
// peaks per second on instead of 200.
inline constexpr int kPeakExtraFineFromForty = 0x67;

// Write-failure codes passed to "update_disk_counters" as the written byte count.
inline constexpr int kDiskFullCounter = static_cast<int>(0xF9FAB541u);
inline constexpr int kDiskErrorCounter = static_cast<int>(0xF9FAB542u);

// The MP3 sink. Its format code is also the first word of its settings record
// (Mp3EncoderConfig): the character codes m, p, 3, l from the most significant byte down.
inline constexpr unsigned kMp3SinkFormatCode = 0x6D70336Cu;

namespace sink {

// SinkRegistration::configInfo codes.
// The record's short description into buffer, which holds kConfigTextBytes; returns 1.
inline constexpr int kConfigShortDescription = 0x80000;
// Returns the data rate the record is expected to give, in bytes per second.
inline constexpr int kConfigDataRate = 0x80001;
// The size of the buffer the host passes with kConfigShortDescription.
inline constexpr int kConfigTextBytes = 256;

// AudioSink::extendedCall, the format question: a (int*, the sample rate) and b (int*, the
// channel count) are replaced by the rate and count the sink encodes; returns 1.
inline constexpr int kFormatQuestion = 0x80002;

}  // namespace sink

// The encoder library, loaded at run time (Debian's libmp3lame0): its file name, looked for
// first in the host's plug-in folder, then through the system's library search.
inline constexpr const char* kLameLibraryName = "libmp3lame.so.0";
// An environment variable naming the one folder the encoder library is looked for in,
// instead of the plug-in folder and the system's search (a host or a test without LAME).
inline constexpr const char* kLameDirectoryVariable = "MORBEX_LAME_DIR";

// The codes of AudioSource::extendedCall. Integer arguments travel in the pointer-sized
// arguments.
namespace extended {

// a: simple field name ("TITLE"), b: text buffer, c: its size; returns the text's length.
inline constexpr int kGetFieldValue = 0x10007;
// a: MetadataList** receiving the source's key/value pairs, read in place; 0 when it has none.
inline constexpr int kGetMetadataMap = 0x10011;
// a: double receiving the average bitrate in bits per second; returns 1.
inline constexpr int kGetAverageBitrate = 0x10012;
// a: destination file name (UTF-8), b: MetadataList* of the host's fields (see fields below),
// c: nonzero to keep the existing tags. Writes a copy of the file with the new tags; 1 when
// the copy is complete, 0 otherwise (the source file and any earlier destination untouched).
inline constexpr int kWriteFileWithMetadata = 0x20007;
// Leaves the decode contexts this source reserved free for any other source.
inline constexpr int kReleaseOwnedContexts = 0x90007;
// a: the resampling mode asked of the host's resampler.
inline constexpr int kSetResampleMode = 0x9000a;
// a: marker index, b: MarkerTransfer to fill; 0 past the last marker.
inline constexpr int kEnumerateMarkers = 0x90016;
// MarkerTransfer::markerKind of a chapter; every other marker has 0.
inline constexpr int kMarkerKindChapter = 4;

// This module's own (not one of the host's codes): the text the properties view shows, into
// a (char buffer) of b (size) bytes, NUL-terminated and cut to fit; returns the length of the
// whole text, so a caller can ask again with a larger buffer.
inline constexpr int kGetPropertiesText = 0x4D503301;

// This module's own: the edit of a file's tags that a tag editor makes. a: TagEditRequest*
// (below); b, c: unused. Writes the tags of request->fields either into a copy at
// request->destination, as kWriteFileWithMetadata does, or, with a null destination, into the
// source's file itself: in the leading tag's own space when the new tag fits it (same file,
// audio bytes untouched, the end tags rewritten behind the audio), else through a complete copy
// that then takes the file's name. Returns 1 when the tags are written (request->outcome says
// how), 0 otherwise (request->error says why; the file as it was).
inline constexpr int kEditTags = 0x4D503302;

}  // namespace extended

// The record of extended::kEditTags, filled by the host; the module sets outcome and error.
struct TagEditRequest {
  // The copy to write (UTF-8), or null to edit the source's file itself.
  const char* destination = nullptr;
  // The host's field list: the keys of kWriteFileWithMetadata, and also namespaced keys
  // ("ID3:TPE2", "ID3:TXXX:mood", "ID3:COMM:deu", "ID3:USLT", "ID3:WOAR", "APE:Composer",
  // "XMP:dc/rights", "ID3:CHAP001" = "start ms:end ms:title") set or, with an empty value,
  // removed as they stand. "ID3:APIC" with an empty value removes every picture; any
  // "ID3:CHAP" key makes the chapters of the map (with their table of contents) replace the
  // file's.
  const MetadataList* fields = nullptr;
  int flags = 0;    // tag_edit::kKeepExisting
  int outcome = 0;  // tag_edit::kInTagSpace, kThroughCopy or kThroughCopyLinksSplit
  int error = 0;    // the errno of a failure (EACCES: the file may not be written), else 0
};
static_assert(sizeof(TagEditRequest) == 32, "TagEditRequest is 32 bytes on x86-64");

namespace tag_edit {

// TagEditRequest::flags: start from the file's own tags (managed fields replaced, every other
// frame kept); without it the new tags hold only the fields given.
inline constexpr int kKeepExisting = 1;
// TagEditRequest::outcome.
inline constexpr int kInTagSpace = 1;            // written over the old tag in the same file
inline constexpr int kThroughCopy = 2;           // a new file took the name
inline constexpr int kThroughCopyLinksSplit = 3; // the same, and other names of the file kept
                                                 // the old one (a hard link was split)
// The space left after a new leading tag (so that the next edit fits it): a thousandth of the
// file, no less than kMinPadding and no more than kMaxPadding.
inline constexpr int kMinPadding = 2048;
inline constexpr int kMaxPadding = 65536;

}  // namespace tag_edit

namespace extended {

}  // namespace extended

// The keys of the host's field list for kWriteFileWithMetadata, besides the simple field names
// ("TITLE", "ARTIST", ... as GetFieldValue knows them; "DATE" and "MORBEX" as aliases).
namespace fields {

// The simple field names the host reads one by one (kGetFieldValue) and writes, in the order the
// module lists them; "DATE" and "MORBEX" are accepted as other names of "YEAR" and "DB_CUSTOM".
inline constexpr const char* kSimpleNames[] = {"TITLE", "ARTIST", "ALBUM",    "TRACKNUMBER",
                                               "YEAR",  "GENRE",  "COMMENT",  "DESC",
                                               "BPM",   "KEY",    "DB_CUSTOM"};
inline constexpr const char* kSimpleNameAliases[] = {"DATE", "MORBEX"};

// The recorded start position, in milliseconds (decimal digits); anything else clears it.
inline constexpr const char* kPreferredPosition = "PREFPOS";
// A picture for the new tag: an image file (.jpg, .jpeg or .png) read when the copy is written,
// its ID3v2 picture type (0-15, default 3, the front cover) and its description.
inline constexpr const char* kPictureFile = "ID3:APIC_FILE";
inline constexpr const char* kPictureType = "ID3:APIC_TYPE";
inline constexpr const char* kPictureDescription = "ID3:APIC_DESC";

}  // namespace fields

}  // namespace morbex
