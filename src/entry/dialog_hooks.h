#pragma once
// The module's dialogs joined to the layers below the one they live in: the source's
// properties dialog, and the settings dialog in the sink's registration record.

#include <morbex/host_abi.h>

namespace morbex {

// [main thread] Makes the source's showProperties run the properties dialog; the entry calls
// it before the host can call anything else.
void installDialogs();

// [any thread] The sink's registration record with the settings dialog in its showConfig.
const SinkRegistration& sinkRegistrationWithDialog();

}  // namespace morbex
