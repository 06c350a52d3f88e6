#pragma once
// The encoder settings dialog (template 155): a borderless child that the host embeds in its
// render window. It shows the encoding mode, the VBR quality, the bitrate, the encoder preset,
// the joint-stereo and ReplayGain options and the encoder library's version; it gives the
// host the record its controls stand for (message dialog::kGetRecord) and, when it closes,
// stores that record as the user's defaults in the host's settings file.

#include <morbex/host_abi.h>

namespace morbex {

// The creation parameter: the host's record as ShowSinkConfig received it.
struct EncoderSettingsParameter {
  const void* config;
  int size;
};

// [ui thread] ShowSinkConfig: the dialog for the record as a modeless child of parent, through
// the host's "__localizePrepareDialog" when it has one; instance is the module's handle. Null
// for a record that is not this module's, or when the dialog cannot be made.
void* showEncoderSettingsDialog(const void* config, int size, void* parent, void* instance);

// [ui thread] The dialog's procedure; the creation parameter is an EncoderSettingsParameter*.
intptr_t encoderSettingsDialogProc(void* window, unsigned message, uintptr_t wParam,
                                   intptr_t lParam);

}  // namespace morbex
