/*
 * Stores the dialog callback in the module state, replacing any earlier one.
 */
#include "source/properties_dialog_hook.h"

#include "source/module_state.h"

namespace morbex {

void setPropertiesDialog(PropertiesDialogFn dialog) { moduleState().propertiesDialog = dialog; }

}  // namespace morbex
