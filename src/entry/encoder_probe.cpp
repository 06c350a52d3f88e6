#include "entry/encoder_probe.h"

#include <atomic>

namespace morbex {

namespace {

void loadNoEncoder(const char*) {}
bool noEncoderAvailable() { return false; }

std::atomic<const EncoderProbe*> gTestProbe{nullptr};

}  // namespace

const EncoderProbe& defaultEncoderProbe() {
  // The encoder binding replaces these with its LoadLameFromDirectory, IsLameAvailable and
  // the sink's registration record.
  static const EncoderProbe probe{&loadNoEncoder, &noEncoderAvailable, nullptr};
  return probe;
}

const EncoderProbe& encoderProbe() {
  const EncoderProbe* probe = gTestProbe.load(std::memory_order_acquire);
  return probe ? *probe : defaultEncoderProbe();
}

void setEncoderProbeForTesting(const EncoderProbe* probe) {
  gTestProbe.store(probe, std::memory_order_release);
}

}  // namespace morbex
