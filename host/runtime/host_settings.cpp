/*
 * Holds the process-wide settings and counters and the small host functions that read or update
 * them. Settings are plain data without a lock, while the counters are atomics that module threads
 * can bump concurrently.
 */
#include "runtime/host_settings.h"

namespace morbex::host {

HostSettings& hostSettings() {
  static HostSettings settings;
  return settings;
}

HostCounters& hostCounters() {
  static HostCounters counters;
  return counters;
}

// The counters are cleared one by one, so a report arriving meanwhile may survive in some and not
// in others.
void resetHostCounters() {
  HostCounters& c = hostCounters();
  c.bytesRead = 0;
  c.bytesWritten = 0;
  c.writeFailures = 0;
  c.diskFullFailures = 0;
  c.mallocFailures = 0;
  c.lastMallocFailBytes = 0;
}

void update_disk_counters(int bytesRead, int bytesWritten) {
  HostCounters& c = hostCounters();
  if (bytesRead > 0) c.bytesRead += bytesRead;
  // Bytes read still count when the write failed: (4096, kDiskFullCounter) adds 4096 to bytesRead
  // and 1 to both failure counters.
  if (bytesWritten == kDiskFullCounter || bytesWritten == kDiskErrorCounter) {
    ++c.writeFailures;
    if (bytesWritten == kDiskFullCounter) ++c.diskFullFailures;
  } else if (bytesWritten > 0) {
    c.bytesWritten += bytesWritten;
  }
}

const char* EnumCurrentSinkMetadata(int index, const char** key) {
  const auto& list = hostSettings().sinkMetadata;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    if (key != nullptr) *key = nullptr;
    return nullptr;
  }
  // Both pointers refer to strings inside the settings, so they hold until sinkMetadata is
  // changed.
  const auto& entry = list[static_cast<size_t>(index)];
  if (key != nullptr) *key = entry.first.c_str();
  return entry.second.c_str();
}

namespace {
void applyPreference(const DiskReadPreference& p, int* mode, int* bufferCount, int* bufferSize) {
  // A null pointer skips that value; an unset preference leaves the caller's number in place.
  if (mode != nullptr && p.mode) *mode = *p.mode;
  if (bufferCount != nullptr && p.bufferCount) *bufferCount = *p.bufferCount;
  if (bufferSize != nullptr && p.bufferSize) *bufferSize = *p.bufferSize;
}
}  // namespace

void GetPreferredDiskReadMode(int* mode, int* bufferCount, int* bufferSize) {
  applyPreference(hostSettings().diskReadMode, mode, bufferCount, bufferSize);
}

void GetPreferredDiskReadModePeak(int* mode, int* bufferCount, int* bufferSize) {
  applyPreference(hostSettings().diskReadModePeak, mode, bufferCount, bufferSize);
}

void gOnMallocFail(int bytes) {
  HostCounters& c = hostCounters();
  ++c.mallocFailures;
  c.lastMallocFailBytes = bytes;
}

}  // namespace morbex::host
