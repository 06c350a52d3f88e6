/*
 * Pulls decoded audio out of a source for the tests, one SampleTransfer at a time. readBlock lends
 * the source a buffer and cuts it to the frames reported as written; readAll joins such blocks
 * from time zero on, turning frame positions into seconds.
 */
#pragma once
// Reading helpers shared by the source tests.

#include <morbex/host_abi.h>

#include <memory>
#include <string>
#include <vector>

#include "source/mp3_source.h"
#include "source/shared_file_table.h"

namespace morbex::test {

struct Block {
  std::vector<double> samples;
  int framesWritten = 0;
};

inline Block readBlock(AudioSource& source, double startTime, int frames, int channels,
                       double rate, bool discontinuous = false) {
  Block block;
  // Prefilled with 1e9, far outside normal sample values, so a frame counted as written but never
  // filled stands out in comparisons.
  block.samples.assign(static_cast<size_t>(frames) * (channels > 0 ? channels : 1), 1e9);
  SampleTransfer transfer{};
  transfer.startTime = startTime;
  transfer.sampleRate = rate;
  transfer.channels = channels;
  transfer.frames = frames;
  transfer.samples = block.samples.data();
  transfer.continuityMarker = discontinuous ? kDiscontinuousBlock : 0.0;
  source.readSamples(&transfer);
  block.framesWritten = transfer.framesWritten;
  block.samples.resize(static_cast<size_t>(transfer.framesWritten) * (channels > 0 ? channels : 1));
  return block;
}

inline std::unique_ptr<Mp3Source> openSource(const std::string& path, int table = 0) {
  auto source = std::make_unique<Mp3Source>();
  source->setFileName(path.c_str(), table);
  return source;
}

// Everything the file decodes to at its own rate and channel count, in blocks of blockFrames.
inline std::vector<double> readAll(Mp3Source& source, int blockFrames = 4096) {
  std::vector<double> all;
  const double rate = source.sampleRate();
  const int channels = source.channelCount();
  for (int64_t frame = 0;; frame += blockFrames) {
    Block block = readBlock(source, static_cast<double>(frame) / rate, blockFrames, channels, rate);
    all.insert(all.end(), block.samples.begin(), block.samples.end());
    // A short block marks the end, so a length of exactly 8192 frames takes a third read that
    // returns 0.
    if (block.framesWritten < blockFrames) break;
  }
  return all;
}

}  // namespace morbex::test
