#pragma once
// Peaks of a source (Mp3Source::readPeaks, the peak build and discardPeaks, defined in
// source_peaks.cpp): served by the host's peak file or running build below a threshold
// resolution, above it by the host decoding through the high-resolution peak source.
//
// The peak objects of an Mp3FileInfo (peakReader, peakBuilder, hiresPeakSource) are set,
// replaced and taken out under the shared file's lock, and called without it through a copy
// taken under it: the copies are the use count. Whatever takes an object out of the info (the
// end of a build, a discard, the reducer, an emptied file) therefore never destroys it under a
// call in progress; the last copy destroys it, with no lock held.
//
// The high-resolution peak source is made by the first request that needs it, with no lock
// held: binding it takes table 2's lock and the file names' lock, which must not be taken
// under a shared file's lock. While it is being made, hiresCreating is set and the other
// requests of that file wait on hiresCreated instead of making a second one.

#include <morbex/host_abi.h>

#include <cstdint>
#include <memory>

namespace morbex {

struct Mp3FileInfo;

// Resolutions (peaks per second) from which peaks are decoded rather than taken from the
// peak file or build: without a peak file, and with the extra output of type
// kPeakExtraFineFromForty (with a peak file the file's own finest resolution is the limit).
inline constexpr double kHiresFromPeaksPerSecond = 200.0;
inline constexpr double kHiresFromPeaksPerSecondFine = 40.0;

// "GetPeakFileName" writes a name into this many bytes; discardPeaks asks at most
// kMaxPeakFileNames times, deleting each new name, and stops at the first repeat.
inline constexpr int kPeakFileNameBytes = 2048;
inline constexpr int kMaxPeakFileNames = 8;

// [one owner] With the shared file's lock held: takes the high-resolution peak source out of
// info when no request is using it and it has been unused for more than kHiresPeakIdleMs at
// now, or, with force, whenever there is one (a request still using it keeps its copy).
// Null when there is none to close. The caller lets it go after leaving every lock.
std::shared_ptr<AudioSource> takeIdleHiresPeakSource(Mp3FileInfo& info, uint32_t now, bool force);

}  // namespace morbex
