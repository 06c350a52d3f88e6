#include "entry/module_items.h"

#include <new>

#include "entry/source_registration.h"

namespace morbex {

namespace {

// The other subsystems' factories; null until the subsystem is wired in here.
constexpr CreateMpegDecoderFn kCreateMpegDecoder = nullptr;        // &createMpegDecoderApi
constexpr CreateMetadataSourceFn kCreateMetadataSource = nullptr;  // &createMetadataSource

// The factories handed to the host are called by it directly: nothing may throw past them.
MpegDecoderApi* createMpegDecoderGuarded() {
  try {
    return kCreateMpegDecoder ? kCreateMpegDecoder() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

AudioSource* createMetadataSourceGuarded(const char* fileName) {
  try {
    return kCreateMetadataSource && fileName ? kCreateMetadataSource(fileName) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

template <typename Fn>
void* asItem(Fn fn) {
  return fn ? reinterpret_cast<void*>(fn) : nullptr;
}

}  // namespace

AudioSource* newMp3Source() {
  return nullptr;  // wired by the source: return new (std::nothrow) Mp3Source();
}

AudioSource* newMp3SourceForFile(const char* fileName) {
  (void)fileName;
  return nullptr;  // wired by the source: a new Mp3Source bound to fileName in table 0
}

CreateMpegDecoderFn mpegDecoderFactory() {
  return kCreateMpegDecoder ? &createMpegDecoderGuarded : nullptr;
}

CreateMetadataSourceFn metadataSourceFactory() {
  return kCreateMetadataSource ? &createMetadataSourceGuarded : nullptr;
}

int reduceOpenFiles(int flags) {
  try {
    (void)flags;
    return 0;  // wired by the source: return openFileReduce(flags);
  } catch (...) {
    return 0;
  }
}

std::array<ModuleItem, 4> moduleItems() {
  // The host keeps the record but never writes it; the cast only satisfies registerItem.
  return {{
      {"pcmsrc", const_cast<SourceRegistration*>(&sourceRegistration())},
      {"API_CreateMPEGdecoder", asItem(mpegDecoderFactory())},
      {"API_mp3__createMetadataSource", asItem(metadataSourceFactory())},
      {"open_file_reduce", asItem(&reduceOpenFiles)},
  }};
}

}  // namespace morbex
