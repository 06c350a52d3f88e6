#include "source/mp3_source.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "hostapi/host_api.h"
#include "metadata/start_time.h"
#include "platform/tick.h"
#include "source/file_info_call.h"
#include "source/file_name_table.h"
#include "source/module_state.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"
#include "source/mp3_shared_file.h"
#include "source/properties_text.h"
#include "source/sample_reading.h"
#include "source/shared_file_table.h"
#include "source/state_line.h"

namespace morbex {

namespace {

using extended::kReleaseOwnedContexts;
using extended::kSetResampleMode;

// Takes the three peak objects out of an emptied info; they are destroyed by the caller
// outside every lock, since the peak source's destruction takes table and name locks.
struct DetachedPeakObjects {
  std::shared_ptr<PeakReader> reader;
  std::shared_ptr<PeakBuilder> builder;
  std::shared_ptr<AudioSource> hires;
  ~DetachedPeakObjects() {
    reader.reset();
    builder.reset();
    hires.reset();
  }
};

}  // namespace

Mp3Source::~Mp3Source() {
  // The contexts this source leaves idle are free for anyone at once: a later source that
  // happens to get this address must not take them for its own positioned ones.
  extendedCall(kReleaseOwnedContexts, nullptr, nullptr, nullptr);
  releaseSharedFile(ReleaseMode::kDrop);
  moduleState().fileNames.release(nameEntry_);
  nameEntry_ = nullptr;
}

Mp3FileInfo* Mp3Source::info() const {
  return sharedFile_ != nullptr ? sharedFile_->info : nullptr;
}

void Mp3Source::releaseSharedFile(ReleaseMode mode) {
  Mp3SharedFile* file = sharedFile_;
  SharedFileTable* table = moduleState().sharedFiles(tableIndex_);
  sharedFile_ = nullptr;
  isOpen_ = false;
  if (file == nullptr || table == nullptr) return;
  // Destroyed when this function returns, outside every lock.
  std::unique_ptr<Mp3SharedFile> dropped;
  DetachedPeakObjects detached;
  {
    LockGuard tableGuard(table->lock());
    if (--file->refCount <= 0) {
      // A detached file has no table to wait in for its next source: it goes now.
      if (mode == ReleaseMode::kKeep && !file->detached) {
        file->empty();
        // Taken while the table's lock still keeps other sources from binding: a source that
        // binds right after makes its own peak reader, which must not be taken with these.
        if (Mp3FileInfo* fileInfo = file->info) {
          LockGuard guard(file->lock);
          detached.reader = std::move(fileInfo->peakReader);
          detached.builder = std::move(fileInfo->peakBuilder);
          detached.hires = std::move(fileInfo->hiresPeakSource);
        }
      } else {
        // Out of the table, so nobody else can reach it any more.
        dropped = table->removeLocked(file);
      }
    }
  }
}

void Mp3Source::bindName(const char* name) {
  FileNameEntry* entry = moduleState().fileNames.acquire(name);
  moduleState().fileNames.release(nameEntry_);
  nameEntry_ = entry;
}

void Mp3Source::setFileName(const char* name, int table) {
  releaseSharedFile(name == nullptr ? ReleaseMode::kKeep : ReleaseMode::kDrop);
  tableIndex_ = table;
  if (name != nullptr && std::strcmp(name, fileName()) != 0) bindName(name);
  SharedFileTable* files = moduleState().sharedFiles(table);
  if (nameEntry_ == nullptr || files == nullptr) return;

  Mp3SharedFile* file;
  // A shared file whose name no longer holds the file it probed is left to the sources that
  // read it (their descriptors keep that file alive); this source starts afresh on what the
  // name holds now. Destroyed, when nobody else holds it, outside the table's lock.
  std::unique_ptr<Mp3SharedFile> stale;
  {
    LockGuard tableGuard(files->lock());
    file = files->acquireLocked(nameEntry_->name);
    if (file != nullptr && file->nameHoldsAnotherFile(nameEntry_->name.c_str())) {
      stale = files->detachLocked(file);
      file = files->acquireLocked(nameEntry_->name);
    }
  }
  stale.reset();
  if (file == nullptr) return;
  sharedFile_ = file;

  // The probe runs under the shared file's lock, so a second source binding at the same
  // moment waits and then finds the file probed instead of probing it again.
  LockGuard guard(file->lock);
  if (!file->probed) {
    if (Mp3DecodeContext* context = acquireDecodeContext()) {
      isOpen_ = true;
      context->holdUntil = 0;
      context->owner = this;
      file->pushIdle(context);
      file->probed = true;
    }
  } else {
    isOpen_ = true;
  }

  Mp3FileInfo* fileInfo = file->info;
  HostApi& host = hostApi();
  if (table == SharedFileTable::kPlayback && fileInfo != nullptr &&
      fileInfo->peakBuilder == nullptr && fileInfo->peakReader == nullptr &&
      host.peakGetCreate != nullptr) {
    int rate = fileInfo->sampleRate;
    int channels = fileInfo->channels;
    if (rate > 0 && channels > 0)
      fileInfo->peakReader.reset(host.peakGetCreate(nameEntry_->name.c_str(), rate, channels));
  }
}

Mp3DecodeContext* Mp3Source::acquireDecodeContext() {
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr) return nullptr;
  LockGuard guard(file->lock);
  uint32_t now = tickCount();
  Mp3DecodeContext** candidate = nullptr;
  bool final = false;
  for (Mp3DecodeContext** link = &file->idleContexts; *link != nullptr; link = &(*link)->next) {
    Mp3DecodeContext* context = *link;
    if (context->owner == this) {
      *link = context->next;
      context->next = nullptr;
      return context;
    }
    if (final) continue;
    // A hold of 0 means free at once, whatever the tick counter reads.
    bool freeNow = context->owner == nullptr || context->holdUntil == 0;
    bool expired = static_cast<int32_t>(now - context->holdUntil) >= 1;
    if (freeNow || expired) {
      candidate = link;
      final = freeNow;
    }
  }
  if (candidate != nullptr) {
    Mp3DecodeContext* context = *candidate;
    *candidate = context->next;
    context->next = nullptr;
    return context;
  }
  if (file->info == nullptr) return nullptr;
  return file->info->openFile(fileName(), tableIndex_, !file->probed);
}

void Mp3Source::releaseDecodeContext(Mp3DecodeContext* context, int hold) {
  if (context == nullptr) return;
  Mp3SharedFile* file = sharedFile_;
  if (file == nullptr) {
    delete context;
    return;
  }
  uint32_t until = 0;
  if (hold > 0) {
    until = tickCount() + static_cast<uint32_t>(hold);
    if (until == 0) until = 1;  // 0 would mean "free at once"
  }
  context->holdUntil = until;
  context->owner = this;
  LockGuard guard(file->lock);
  file->pushIdle(context);
  file->probed = true;
}

void Mp3Source::setCorrectLatency(bool correct) {
  if (correct == correctLatency_) return;
  correctLatency_ = correct;
  extendedCall(kReleaseOwnedContexts, nullptr, nullptr, nullptr);
}

AudioSource* Mp3Source::clone() {
  Mp3Source* copy = new (std::nothrow) Mp3Source();
  if (copy == nullptr) return nullptr;
  if (nameEntry_ != nullptr) {
    // The name is copied first: binding may release the entry this source shares.
    std::string name = nameEntry_->name;
    copy->setFileName(name.c_str(), SharedFileTable::kPlayback);
  }
  copy->correctLatency_ = correctLatency_;
  return copy;
}

bool Mp3Source::isOnline() {
  Mp3FileInfo* fileInfo = info();
  return isOpen_ && fileInfo != nullptr && fileInfo->sampleRate >= 1 && fileInfo->channels != 0 &&
         !fileInfo->replacedByOtherAudio.load(std::memory_order_acquire);
}

void Mp3Source::setOnline(bool online) {
  if (!online) {
    offline_ = true;
    if (isOnline()) releaseSharedFile(ReleaseMode::kKeep);
    return;
  }
  offline_ = false;
  if (!isOnline()) setFileName(nullptr, SharedFileTable::kPlayback);
}

const char* Mp3Source::fileName() {
  if (nameEntry_ != nullptr) return nameEntry_->name.c_str();
  if (sharedFile_ != nullptr) return sharedFile_->name.c_str();
  return "";
}

int Mp3Source::renameFile(const char* name) {
  if (name != nullptr) bindName(name);
  return 1;
}

int Mp3Source::channelCount() {
  Mp3FileInfo* fileInfo = info();
  return fileInfo != nullptr ? fileInfo->channels : 1;
}

double Mp3Source::sampleRate() {
  Mp3FileInfo* fileInfo = info();
  return fileInfo != nullptr ? static_cast<double>(fileInfo->sampleRate) : 0.0;
}

double Mp3Source::lengthSeconds() {
  Mp3FileInfo* fileInfo = info();
  if (fileInfo == nullptr || fileInfo->sampleRate < 1) return 0.0;
  return static_cast<double>(fileInfo->correctedLength(correctLatency_)) / fileInfo->sampleRate;
}

int Mp3Source::bitsPerSample() { return info() != nullptr ? 16 : 0; }

double Mp3Source::startTime() {
  Mp3FileInfo* fileInfo = info();
  if (fileInfo == nullptr) return -1.0;
  return startTimeFromMetadata(&fileInfo->metadata, fileInfo->sampleRate);
}

int Mp3Source::showProperties(void* parentWindow) {
  auto dialog = moduleState().propertiesDialog;
  return dialog != nullptr ? dialog(*this, parentWindow) : -1;
}

void Mp3Source::readSamples(SampleTransfer* transfer) {
  if (transfer == nullptr) return;
  transfer->framesWritten = 0;
  if (!isOnline()) return;
  Mp3DecodeContext* context = acquireDecodeContext();
  if (context == nullptr) return;
  readIntoContext(*this, *context, *transfer);
  releaseDecodeContext(context, tableIndex_ == SharedFileTable::kPlayback ? kReadHoldMs : 0);
}

// readPeaks, the peak build and discardPeaks are in source_peaks.cpp; writeState and readState
// in source_state.cpp.

int Mp3Source::extendedCall(int code, void* a, void* b, void* c) {
  if (code == kReleaseOwnedContexts) {
    if (Mp3SharedFile* file = sharedFile_) {
      LockGuard guard(file->lock);
      for (Mp3DecodeContext* context = file->idleContexts; context != nullptr;
           context = context->next) {
        if (context->owner == this) {
          context->owner = nullptr;
          context->holdUntil = 0;
        }
      }
    }
    return 1;
  }
  if (code == kSetResampleMode) {
    resampleMode_ = static_cast<int>(extendedInt(a));
    return 1;
  }
  if (code == kGetPropertiesText) {
    try {
      std::string text;
      appendPropertiesText(*this, &text);
      auto* buffer = static_cast<char*>(a);
      const intptr_t size = extendedInt(b);
      if (buffer != nullptr && size > 0) {
        size_t copied = std::min(text.size(), static_cast<size_t>(size - 1));
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
      }
      return static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  return FileInfoCall(*this, code, a, b, c);
}

}  // namespace morbex
