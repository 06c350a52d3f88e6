/*
 * Wraps the two dialogs in functions that fit the lower layers' hooks, adding the module handle
 * and turning exceptions into -1 or null. Since the handle is read at each call, setModuleInstance
 * must have run before a dialog opens.
 */
#include "entry/dialog_hooks.h"

#include "encoder/sink_registration.h"
#include "entry/module_instance.h"
#include "source/properties_dialog_hook.h"
#include "ui/encoder_settings_dialog.h"
#include "ui/properties_dialog.h"

namespace morbex {

namespace {

int showPropertiesDialog(Mp3Source& source, void* parentWindow) {
  try {
    return runPropertiesDialog(source, parentWindow, moduleInstance());
  } catch (...) {
    return -1;
  }
}

void* showSinkConfig(const void* config, int size, void* parentWindow) {
  try {
    return showEncoderSettingsDialog(config, size, parentWindow, moduleInstance());
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void installDialogs() { setPropertiesDialog(&showPropertiesDialog); }

const SinkRegistration& sinkRegistrationWithDialog() {
  static const SinkRegistration record = [] {
    // Works on a copy, so the record from mp3SinkRegistration keeps its own showConfig.
    SinkRegistration r = mp3SinkRegistration();
    r.showConfig = &showSinkConfig;
    return r;
  }();
  return record;
}

}  // namespace morbex
