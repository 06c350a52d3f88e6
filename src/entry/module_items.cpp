#include "entry/module_items.h"

#include <morbex/interface_names.h>

#include <new>

#include "entry/source_registration.h"
#include "metadata/metadata_source.h"
#include "mpeg/mpeg_decoder_api.h"
#include "source/mp3_source.h"
#include "source/open_file_reduce.h"
#include "source/shared_file_table.h"

namespace morbex {

namespace {

// The other subsystems' factories; null until the subsystem is wired in here.
constexpr CreateMpegDecoderFn kCreateMpegDecoder = &createMpegDecoderApi;
constexpr CreateMetadataSourceFn kCreateMetadataSource = &createMetadataSource;

// Through a parameter, so that a wired factory is not a constant address the compiler warns of.
template <typename Fn>
bool wired(Fn fn) {
  return fn != nullptr;
}

// The factories handed to the host are called by it directly: nothing may throw past them.
MpegDecoderApi* createMpegDecoderGuarded() {
  try {
    return wired(kCreateMpegDecoder) ? kCreateMpegDecoder() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

AudioSource* createMetadataSourceGuarded(const char* fileName) {
  try {
    return wired(kCreateMetadataSource) && fileName ? kCreateMetadataSource(fileName) : nullptr;
  } catch (...) {
    return nullptr;
  }
}

template <typename Fn>
void* asItem(Fn fn) {
  return fn ? reinterpret_cast<void*>(fn) : nullptr;
}

}  // namespace

AudioSource* newMp3Source() { return new (std::nothrow) Mp3Source(); }

AudioSource* newMp3SourceForFile(const char* fileName) {
  Mp3Source* source = new (std::nothrow) Mp3Source();
  if (source != nullptr) source->setFileName(fileName, SharedFileTable::kPlayback);
  return source;
}

CreateMpegDecoderFn mpegDecoderFactory() {
  return wired(kCreateMpegDecoder) ? &createMpegDecoderGuarded : nullptr;
}

CreateMetadataSourceFn metadataSourceFactory() {
  return wired(kCreateMetadataSource) ? &createMetadataSourceGuarded : nullptr;
}

int reduceOpenFiles(int flags) {
  try {
    return openFileReduce(flags);
  } catch (...) {
    return 0;
  }
}

std::array<ModuleItem, 4> moduleItems() {
  // The host keeps the record but never writes it; the cast only satisfies registerItem.
  return {{
      {names::kSourceType, const_cast<SourceRegistration*>(&sourceRegistration())},
      {names::kDecoderFactory, asItem(mpegDecoderFactory())},
      {names::kMetadataSourceFactory, asItem(metadataSourceFactory())},
      {names::kOpenFileReduce, asItem(&reduceOpenFiles)},
  }};
}

}  // namespace morbex
