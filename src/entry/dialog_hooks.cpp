#include "entry/dialog_hooks.h"

#include "encoder/sink_registration.h"
#include "entry/module_instance.h"
#include "source/properties_dialog_hook.h"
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

}  // namespace

void installDialogs() { setPropertiesDialog(&showPropertiesDialog); }

const SinkRegistration& sinkRegistrationWithDialog() {
  static const SinkRegistration record = [] {
    SinkRegistration r = mp3SinkRegistration();
    return r;
  }();
  return record;
}

}  // namespace morbex
