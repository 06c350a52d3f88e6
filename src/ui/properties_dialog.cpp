#include "ui/properties_dialog.h"

#include <morbex/interface_names.h>
#include <morbex/windowing.h>

#include <string>

#include "hostapi/host_api.h"
#include "resources/dialog_resources.h"
#include "source/mp3_source.h"
#include "source/properties_text.h"

namespace morbex {

namespace {

namespace ids = properties_dialog;

Mp3Source* sourceOf(void* window) {
  return reinterpret_cast<Mp3Source*>(mwGetWindowUserData(window));
}

void initialise(void* window, Mp3Source& source) {
  // The toolkit takes UTF-8 as it is; the back end shows bytes that are not UTF-8 as
  // replacement characters.
  mwSetDlgItemText(window, ids::kFileName, source.fileName());
  mwCheckDlgButton(window, ids::kCorrectLatency, source.correctLatency() ? 1 : 0);
  std::string text;
  appendPropertiesText(source, &text);
  mwSetDlgItemText(window, ids::kFileInfo, text.c_str());
}

}  // namespace

intptr_t propertiesDialogProc(void* window, unsigned message, uintptr_t wParam, intptr_t lParam) {
  // Called from the windowing layer: nothing may be thrown through it.
  try {
    switch (message) {
      case MW_INITDIALOG:
        mwSetWindowUserData(window, lParam);
        if (Mp3Source* source = sourceOf(window)) initialise(window, *source);
        break;
      case MW_COMMAND: {
        const int id = MW_LOWORD(wParam);
        if (id != ids::kClose && id != MW_IDCANCEL) break;
        // Esc and the close box keep the box's state too: the dialog has nothing to undo.
        if (Mp3Source* source = sourceOf(window)) {
          source->setCorrectLatency(mwIsDlgButtonChecked(window, ids::kCorrectLatency) != 0);
        }
        mwEndDialog(window, 0);
        break;
      }
      default:
        break;
    }
  } catch (...) {
    mwEndDialog(window, -1);
  }
  return 0;
}

int runPropertiesDialog(Mp3Source& source, void* parent, void* instance) {
  DialogProc procedure = &propertiesDialogProc;
  intptr_t parameter = reinterpret_cast<intptr_t>(&source);
  // The host's wrapper keeps what it needs in the area while the dialog runs.
  alignas(16) unsigned char area[dialog::kPrepareAreaBytes] = {};
  if (LocalizePrepareDialogFn prepare = hostApi().localizePrepareDialog) {
    if (DialogProc wrapped = prepare(names::kDialogPrefix, instance, kPropertiesDialogName,
                                     procedure, parameter, area, dialog::kPrepareLastArgument)) {
      procedure = wrapped;
      parameter = reinterpret_cast<intptr_t>(area);
    }
  }
  const intptr_t result =
      mwDialogBoxIndirectParam(instance, &propertiesDialogTemplate(), parent, procedure, parameter);
  return static_cast<int>(result);
}

}  // namespace morbex
