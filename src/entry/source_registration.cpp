/*
 * Answers the host's requests for an MPEG source by type name or by file name. Each create
 * function runs its matching accept check before it constructs anything, and reports refusal and
 * failure alike as null.
 */
#include "entry/source_registration.h"

#include <cstring>

#include "base/text.h"
#include "entry/module_items.h"
#include "hostapi/host_api.h"

namespace morbex {

namespace {

constexpr int kSideFileExtensionIndex = 4096;
constexpr size_t kExtensionBytes = 4;

}  // namespace

bool acceptsTypeName(const char* typeName, int pass) {
  // The null test must stay ahead of strcmp, which cannot take a null pointer.
  return pass >= kFirstSourcePass && typeName && std::strcmp(typeName, kMp3TypeName) == 0;
}

bool acceptsFileName(const char* fileName, int pass) {
  if (pass < kFirstSourcePass || !fileName) return false;
  std::string_view name(fileName);
  // A bare ".mp3" has four bytes and is refused; "a.mp3" has five and goes on to the suffix test.
  if (name.size() <= kExtensionBytes) return false;
  for (const char* extension : {".mp1", ".mp2", ".mp3", ".mpa"}) {
    if (endsWithIgnoreCase(name, extension)) return true;
  }
  return false;
}

AudioSource* createSourceForType(const char* typeName, int pass) {
  if (!acceptsTypeName(typeName, pass)) return nullptr;
  try {
    return newMp3Source();
  } catch (...) {
    // Exceptions end here as null, so none reaches the host through the registered function
    // pointer.
    return nullptr;
  }
}

AudioSource* createSourceForFile(const char* fileName, int pass) {
  if (!acceptsFileName(fileName, pass)) return nullptr;
  try {
    AudioSource* source = newMp3SourceForFile(fileName);
    if (source && !source->isOnline()) {
      // Its opening error goes with it: the host only learns that the module declined.
      delete source;
      return nullptr;
    }
    return source;
  } catch (...) {
    return nullptr;
  }
}

const char* listFileExtensions(int index, const char** description) {
  if (index == 0) {
    if (description) *description = localize("MPEG Audio files", kSectionMp3, 0);
    return "MP1;MP2;MP3;MPA";
  }
  // Cleared before the index is tested, so 4096 also leaves a null description.
  if (description) *description = nullptr;
  if (index == kSideFileExtensionIndex) return "MORBINDEX";
  return nullptr;
}

const SourceRegistration& sourceRegistration() {
  // Static, so the returned reference stays valid, and concurrent first calls initialise it once.
  static const SourceRegistration record{&createSourceForType, &createSourceForFile,
                                         &listFileExtensions};
  return record;
}

}  // namespace morbex
