#pragma once
// The source-type record ("pcmsrc"): how the host asks the module for MPEG audio sources.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

namespace morbex {

// The type name of the module's sources (byte-wise, case-sensitive).
inline constexpr const char* kMp3TypeName = "MP3";

// [any thread] Whether createSourceForType makes a source for this request.
bool acceptsTypeName(const char* typeName, int pass);
// [any thread] Whether createSourceForFile tries to open this file: the name must be longer
// than four bytes and end in ".mp3" or ".mp2" in any case; nothing else is examined.
bool acceptsFileName(const char* fileName, int pass);

// [any thread] A new unopened source for the type "MP3", else null.
AudioSource* createSourceForType(const char* typeName, int pass);
// [any thread] A new source that has opened the file, else null (not an MPEG file name, or the
// file could not be opened).
AudioSource* createSourceForFile(const char* fileName, int pass);
// [any thread] Index 0: "MP1;MP2;MP3;MPA", with the localised "MPEG Audio files" in description;
// 4096: "MORBINDEX", the side-file extension; otherwise null. description may be null; when
// given and there is no text for the index, null is stored in it.
const char* listFileExtensions(int index, const char** description);

// [any thread] The record registered as "pcmsrc".
const SourceRegistration& sourceRegistration();

}  // namespace morbex
