#pragma once
// The properties dialog of an MP3 source (template 120): the file name, the description of the
// file, and the one per-source setting, whether the encoder's delay and padding are removed.

#include <morbex/host_abi.h>

namespace morbex {

class Mp3Source;

// [ui thread] Runs the modal dialog for source over parent (null: none), through the host's
// "__localizePrepareDialog" when it has one; instance is the module's handle. Returns the
// dialog's result: 0 when it was closed, -1 when it could not be shown. Closing it with the
// button, Esc or the close box sets the source's correctLatency from the check box.
int runPropertiesDialog(Mp3Source& source, void* parent, void* instance);

// [ui thread] The dialog's procedure; the creation parameter is the Mp3Source.
intptr_t propertiesDialogProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

}  // namespace morbex
