#pragma once
// Where the properties dialog joins the source: the dialogs live in a layer above this one, so
// the entry installs the dialog that Mp3Source::showProperties runs.

namespace morbex {

class Mp3Source;

// [ui thread] Runs the properties dialog of source over parentWindow; returns the dialog's
// result (0: closed, -1: not shown).
using PropertiesDialogFn = int (*)(Mp3Source& source, void* parentWindow);

// [main thread] Installs the dialog (null: none, showProperties then returns -1); called by the
// entry before the host can call anything else.
void setPropertiesDialog(PropertiesDialogFn dialog);

}  // namespace morbex
