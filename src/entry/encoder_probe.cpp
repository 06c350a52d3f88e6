/*
 * Chooses between the built-in LAME probe and a replacement held in one atomic pointer, where null
 * means the built-in one.
 */
#include "entry/encoder_probe.h"

#include <atomic>

#include "encoder/lame_binding.h"
#include "entry/dialog_hooks.h"

namespace morbex {

namespace {

std::atomic<const EncoderProbe*> gTestProbe{nullptr};

}  // namespace

const EncoderProbe& defaultEncoderProbe() {
  static const EncoderProbe probe{&LoadLameFromDirectory, &IsLameAvailable,
                                  &sinkRegistrationWithDialog()};
  return probe;
}

const EncoderProbe& encoderProbe() {
  const EncoderProbe* probe = gTestProbe.load(std::memory_order_acquire);
  return probe ? *probe : defaultEncoderProbe();
}

void setEncoderProbeForTesting(const EncoderProbe* probe) {
  // Only the pointer is stored, so the probe must outlive its use; release makes its fields
  // visible to the acquiring load.
  gTestProbe.store(probe, std::memory_order_release);
}

}  // namespace morbex
