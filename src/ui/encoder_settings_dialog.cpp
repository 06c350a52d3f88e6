/*
 * Builds and runs a child dialog whose controls are the only place the user's current choices are
 * kept. Creation passes a record to the procedure, which fills the lists, selects rows and then
 * derives the dependent controls from the chosen mode. Later selection changes run that same
 * derivation again. When the host asks for the record, or the window is destroyed, a new record is
 * assembled from the controls as they stand. A heap block lent to the host's dialog preparation
 * travels with the window as a property and is freed on destruction.
 */
#include "ui/encoder_settings_dialog.h"

#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>
#include <morbex/windowing.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "encoder/lame_binding.h"
#include "encoder/mp3_encoder_config.h"
#include "hostapi/host_api.h"
#include "resources/dialog_resources.h"
#include "ui/encoder_settings_rules.h"
#include "ui/encoder_settings_texts.h"

namespace morbex {

namespace {

namespace ids = encoder_settings_dialog;

// The values are row numbers of the mode list: refresh compares them with the selected row, so
// they must keep the order in which fillLists adds the modes.
enum Mode { kMaximum = 0, kVbr = 1, kAbr = 2, kCbr = 3 };

// The work area lent to the host's dialog preparation, kept with the window until it is
// destroyed.
struct PreparedArea {
  // When the host wraps the procedure, this address becomes the dialog's creation parameter, so
  // the block has to outlive the call that creates the window.
  alignas(16) unsigned char bytes[dialog::kPrepareAreaBytes] = {};
};
constexpr const char* kPreparedAreaProperty = "MorbexEncoderSettingsArea";

void* control(void* window, int id) { return mwGetDlgItem(window, id); }

const char* iniPath() {
  GetIniFileFn get = hostApi().getIniFile;
  return get != nullptr ? get() : nullptr;
}

// Clears the lists first, so that a repeated fill adds no duplicate rows. The bitrate rows follow
// kMp3BitrateTable, which lets refresh use a row as an index into that table.
void fillLists(void* window) {
  void* modes = control(window, ids::kMode);
  void* presets = control(window, ids::kPreset);
  void* bitrates = control(window, ids::kBitrate);
  void* steps = control(window, ids::kQuality);
  for (void* list : {modes, presets, bitrates, steps}) mwListResetContent(list);
  for (int i = 0; i < kModeCount; ++i) mwListAddString(modes, modeItemText(i));
  for (int i = 0; i < kPresetCount; ++i) mwListAddString(presets, presetItemText(i));
  for (int kbps : kMp3BitrateTable) mwListAddString(bitrates, bitrateItemText(kbps).c_str());
  for (int i = 0; i < kQualityStepCount; ++i) {
    mwListAddString(steps, qualityStepItemText(i).c_str());
  }
}

// The lists are filled before any row is selected, and kRefresh comes last because it reads the
// selected mode and may replace the quality or bitrate row set here.
void initialise(void* window, const EncoderSettingsParameter* pair) {
  const Mp3EncoderConfig record = initialRecord(pair != nullptr ? pair->config : nullptr,
                                                pair != nullptr ? pair->size : 0, iniPath());
  fillLists(window);
  mwCheckDlgButton(window, ids::kNoJointStereo, forbidsJointStereo(record.flags) ? 1 : 0);
  mwCheckDlgButton(window, ids::kReplayGain, wantsReplayGain(record.flags) ? 1 : 0);
  mwListSetCurSel(control(window, ids::kPreset), presetIndexForQuality(record.quality));
  const int mode = modeIndexOfRecord(record);
  mwListSetCurSel(control(window, ids::kMode), mode);
  // The quality list runs opposite to the record's value: vbrQuality 0 selects the last row. A
  // value outside the range is limited first, so -3 also selects the last row.
  const int vbrQuality = std::clamp(record.vbrQuality, 0, kQualityStepCount - 1);
  mwListSetCurSel(control(window, ids::kQuality), kQualityStepCount - 1 - vbrQuality);
  // ABR passes its stored mean on unclamped, while the other modes limit the bitrate to the MP3
  // range. Widening through intptr_t keeps the sign, so clampedKbps gets a negative value back
  // unchanged.
  const int kbps = mode == kAbr
                       ? record.abrMeanKbps
                       : std::clamp(record.bitrateKbps, kMp3MinBitrateKbps, kMp3MaxBitrateKbps);
  mwSendMessage(window, dialog::kSelectBitrate, static_cast<uintptr_t>(static_cast<intptr_t>(kbps)),
                0);
  mwSendMessage(window, dialog::kShowVersion, 0, 0);
  mwSendMessage(window, dialog::kRefresh, 0, 0);
}

void enableGroup(void* window, int label, int list, int mark, bool enabled, bool markShown) {
  for (int id : {label, list, mark}) mwEnableWindow(control(window, id), enabled ? 1 : 0);
  mwShowWindow(control(window, mark), markShown ? 1 : 0);
}

// Recomputes everything that depends on the mode. In VBR the quality row drives the bitrate, in
// ABR and CBR the bitrate row drives the quality, and the driven list is disabled.
void refresh(void* window) {
  void* steps = control(window, ids::kQuality);
  void* bitrates = control(window, ids::kBitrate);
  const int mode = mwListGetCurSel(control(window, ids::kMode));
  bool qualityEnabled = true;
  bool bitrateEnabled = true;
  switch (mode) {
    case kMaximum:
      mwListSetCurSel(steps, kQualityStepCount - 1);
      mwListSetCurSel(bitrates, kMp3BitrateCount - 1);
      qualityEnabled = false;
      bitrateEnabled = false;
      break;
    case kVbr: {
      // The bitrate only follows the quality.
      const int step = mwListGetCurSel(steps);
      // A negative row means nothing is selected; the bitrate row then stays as it is.
      if (step >= 0) mwListSetCurSel(bitrates, bitrateIndexFor(bitrateFollowingQualityStep(step)));
      bitrateEnabled = false;
      break;
    }
    case kAbr:
    case kCbr: {
      // The quality only follows the bitrate.
      const int index = mwListGetCurSel(bitrates);
      // Without a valid row the quality is derived from 128 kbps, which also keeps the table index
      // in range.
      const int kbps = index >= 0 && index < kMp3BitrateCount ? kMp3BitrateTable[index] : 128;
      mwListSetCurSel(steps, qualityStepFollowingBitrate(kbps));
      qualityEnabled = false;
      break;
    }
    default:
      break;
  }
  const bool maximum = mode == kMaximum;
  mwShowWindow(control(window, ids::kPreset), maximum ? 0 : 1);
  mwShowWindow(control(window, ids::kNoJointStereo), maximum ? 0 : 1);
  // False for kMaximum and for a missing selection (-1). The approximate marks thus appear only
  // beside a value derived from the other list: in VBR beside the bitrate, in maximum mode beside
  // neither, though both lists are disabled.
  const bool modeChosen = mode > kMaximum;
  enableGroup(window, ids::kQualityLabel, ids::kQuality, ids::kQualityApproximate, qualityEnabled,
              modeChosen && !qualityEnabled);
  enableGroup(window, ids::kBitrateLabel, ids::kBitrate, ids::kBitrateApproximate, bitrateEnabled,
              modeChosen && !bitrateEnabled);
}

void showVersion(void* window) {
  const char* version = GetLameVersionText();
  mwSetDlgItemText(window, ids::kLameVersion, version != nullptr ? version : lameUnavailableText());
}

EncoderSettingsControls controlsOf(void* window) {
  EncoderSettingsControls controls;
  controls.mode = mwListGetCurSel(control(window, ids::kMode));
  controls.preset = mwListGetCurSel(control(window, ids::kPreset));
  controls.qualityStep = mwListGetCurSel(control(window, ids::kQuality));
  controls.bitrate = mwListGetCurSel(control(window, ids::kBitrate));
  controls.noJointStereo = mwIsDlgButtonChecked(window, ids::kNoJointStereo) != 0;
  controls.replayGain = mwIsDlgButtonChecked(window, ids::kReplayGain) != 0;
  return controls;
}

// Limits the value before narrowing it. With a 64-bit parameter, 4294967424 would otherwise
// typically wrap to 128 and select an ordinary bitrate; here it becomes INT32_MAX.
int clampedKbps(uintptr_t wParam) {
  const intptr_t value = static_cast<intptr_t>(wParam);
  return static_cast<int>(std::clamp<intptr_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

intptr_t encoderSettingsDialogProc(void* window, unsigned message, uintptr_t wParam,
                                   intptr_t lParam) {
  // Called from the windowing layer and by the host: nothing may be thrown through it.
  try {
    switch (message) {
      case MW_INITDIALOG:
        initialise(window, reinterpret_cast<const EncoderSettingsParameter*>(lParam));
        break;
      case dialog::kRefresh:
        refresh(window);
        break;
      case dialog::kShowVersion:
        showVersion(window);
        break;
      case dialog::kSelectBitrate:
        mwListSetCurSel(control(window, ids::kBitrate), bitrateIndexFor(clampedKbps(wParam)));
        break;
      case dialog::kGetRecord: {
        // Each pointer may be null, so a caller can ask for the size alone. The incoming size is
        // not read: the buffer behind lParam must already have room for the record.
        if (auto* size = reinterpret_cast<int*>(wParam)) *size = kMp3ConfigBytes;
        if (auto* bytes = reinterpret_cast<uint8_t*>(lParam)) {
          writeMp3EncoderConfig(recordFromControls(controlsOf(window)), bytes);
        }
        break;
      }
      case MW_COMMAND:
        if (MW_HIWORD(wParam) == MW_CBN_SELCHANGE) mwSendMessage(window, dialog::kRefresh, 0, 0);
        break;
      case MW_DESTROY:
        // The defaults are written whenever a dialog closes, whatever it shows.
        saveDefaults(recordFromControls(controlsOf(window)), iniPath());
        // Runs after the controls were read for the defaults. Removing the property first leaves
        // the window without a pointer to the freed block.
        delete static_cast<PreparedArea*>(mwRemoveProp(window, kPreparedAreaProperty));
        break;
      default:
        break;
    }
  } catch (...) {}
  return 0;
}

void* showEncoderSettingsDialog(const void* config, int size, void* parent, void* instance) {
  if (!isMp3EncoderRecord(config, size)) return nullptr;
  auto* area = new (std::nothrow) PreparedArea();
  if (area == nullptr) return nullptr;
  // Lives on this stack frame, so its address is good only until this function returns; initialise
  // keeps no pointer to it.
  EncoderSettingsParameter pair{config, size};
  DialogProc procedure = &encoderSettingsDialogProc;
  intptr_t parameter = reinterpret_cast<intptr_t>(&pair);
  // Without the host function, or when it returns null, the dialog runs on its own procedure with
  // the pair as its parameter.
  if (LocalizePrepareDialogFn prepare = hostApi().localizePrepareDialog) {
    if (DialogProc wrapped =
            prepare(names::kDialogPrefix, instance, kEncoderSettingsDialogName, procedure,
                    parameter, area->bytes, dialog::kPrepareLastArgument)) {
      procedure = wrapped;
      parameter = reinterpret_cast<intptr_t>(area->bytes);
    }
  }
  void* window = mwCreateDialogIndirectParam(instance, &encoderSettingsDialogTemplate(), parent,
                                             procedure, parameter);
  // The property is attempted only on a window that exists. Once it is set, the window owns the
  // area and MW_DESTROY frees it.
  if (window == nullptr || mwSetProp(window, kPreparedAreaProperty, area) == 0) {
    // Without the property the area stays with the dialog for good rather than going early.
    if (window == nullptr) delete area;
    return window;
  }
  return window;
}

}  // namespace morbex
