/*
 * Rests decode contexts between reads in a last-in, first-out list under the file's lock, and
 * checks whether the name still holds the file that was probed.
 */
#include "source/mp3_shared_file.h"

#include <new>

#include "platform/file_status.h"
#include "source/mp3_decode_context.h"
#include "source/mp3_file_info.h"

namespace morbex {

std::unique_ptr<Mp3SharedFile> Mp3SharedFile::create(std::string_view name) {
  std::unique_ptr<Mp3SharedFile> file;
  try {
    file.reset(new Mp3SharedFile());
    file->name.assign(name);
    // If this throws, file already owns the half-built object, and its destructor copes with a
    // null info.
    file->info = new Mp3FileInfo();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return file;
}

Mp3SharedFile::~Mp3SharedFile() {
  Mp3DecodeContext* context = idleContexts;
  idleContexts = nullptr;
  while (context != nullptr) {
    Mp3DecodeContext* next = context->next;
    delete context;
    context = next;
  }
  delete info;
}

void Mp3SharedFile::pushIdle(Mp3DecodeContext* context) {
  LockGuard guard(lock);
  context->next = idleContexts;
  idleContexts = context;
}

void Mp3SharedFile::empty() {
  Mp3DecodeContext* contexts;
  {
    LockGuard guard(lock);
    // The list is unhooked under the lock so that the contexts can be destroyed after it is
    // released.
    contexts = idleContexts;
    idleContexts = nullptr;
    // The next source to bind then probes the file again.
    probed = false;
  }
  while (contexts != nullptr) {
    Mp3DecodeContext* next = contexts->next;
    delete contexts;
    contexts = next;
  }
}

bool Mp3SharedFile::nameHoldsAnotherFile(const char* fileName) {
  LockGuard guard(lock);
  // With no known identity to compare, the caller keeps sharing this file.
  if (!probed || info == nullptr || !info->identity.known()) return false;
  FileStatus status;
  return !statUtf8(fileName, &status) || !(status.identity == info->identity);
}

}  // namespace morbex
