/*
 * Shows the module's own MP3 settings dialog in a host window and prints the record it ends with.
 * The record from the options, or a bare magic, goes to the module's showConfig, the frame runs
 * until it is done, and the edited bytes are fetched by a window message and printed as
 * hexadecimal, the form that encode's --record takes. The dialog lives inside the frame, so the
 * record has to be fetched before the frame is destroyed.
 */
#include "commands/encoder_settings_command.h"

#include "cli/encoder_level.h"
#include "cli/record_hex.h"
#include "commands/command_support.h"

#include <morbex/interface_names.h>
#include <morbex/mp3_encoder_config.h>
#include <morbex/windowing.h>
#include <CLI/CLI.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace morbex::host {
namespace {

// The settings dialog's size, for the window around it.
constexpr int kDialogWidth = 288;
// The frame adds kEncoderSettingsMargin on both sides of this size, and the dialog is moved in by
// one margin to sit in the middle.
constexpr int kDialogHeight = 52;

}  // namespace

int runEncoderSettings(const EncoderSettingsOptions& options, std::ostream& out,
                       std::ostream& err) {
  std::vector<uint8_t> record;
  if (options.record.empty()) {
    // No record of the host's own: the magic alone, and the dialog takes the stored defaults.
    record = {0x6C, 0x33, 0x70, 0x6D};
  } else if (!bytesOfHex(options.record, &record)) {
    err << "morbex-host: --record takes the record's bytes in hexadecimal\n";
    return kExitUsage;
  } else if (record.size() != kMp3ConfigBytes) {
    err << "morbex-host: --record takes a record of " << kMp3ConfigBytes << " bytes ("
        << 2 * kMp3ConfigBytes << " hexadecimal digits), not " << record.size() << "\n";
    return kExitUsage;
  }
  auto module = openModule(options.module, err);
  if (module == nullptr) return kExitFailure;
  SinkRegistration* registration = module->sinkRegistration();
  if (registration == nullptr || registration->showConfig == nullptr) {
    err << "morbex-host: the module offers no MP3 sink (the LAME encoder library could not be "
           "loaded), so it has no settings dialog\n";
    return kExitFailure;
  }

  // Handed to the shown hook by address, so it has to outlive mwRunFrame; its saved flag is read
  // after the window is gone.
  DialogShow show;
  if (!prepareDialogShow(options.headless, options.screenshot, out, err, &show))
    return kExitFailure;
  void* frame =
      mwCreateFrameWindow(kEncoderSettingsTitle, kDialogWidth + 2 * kEncoderSettingsMargin,
                          kDialogHeight + 2 * kEncoderSettingsMargin);
  if (frame == nullptr) {
    err << "morbex-host: cannot make a window\n";
    return kExitFailure;
  }
  void* settings = registration->showConfig(record.data(), static_cast<int>(record.size()), frame);
  if (settings == nullptr) {
    // The frame is a raw handle that nothing frees by itself, so this early return has to destroy
    // it.
    mwDestroyWindow(frame);
    err << "morbex-host: the module made no settings dialog for that record\n";
    return kExitFailure;
  }
  mwMoveWindow(settings, kEncoderSettingsMargin, kEncoderSettingsMargin);

  // Set before the frame runs, so the hook is in place when the dialog appears, and cleared
  // afterwards, because it holds the address of a local variable.
  mwSetShownHook(&onDialogShown, &show);
  mwRunFrame(frame);
  mwSetShownHook(nullptr, nullptr);

  // Starts at 0 so that a dialog that does not answer the message fails the size check below,
  // instead of having the zeroed buffer printed as a record.
  int size = 0;
  uint8_t edited[kMp3ConfigBytes] = {};
  mwSendMessage(settings, dialog::kGetRecord, reinterpret_cast<uintptr_t>(&size),
                reinterpret_cast<intptr_t>(edited));
  // Closing the window destroys the dialog, which stores the record as the user's defaults.
  mwDestroyWindow(frame);
  // Checked after the window is destroyed: a failed screenshot fails the command and no record is
  // printed, although the dialog has stored its defaults by then.
  if (!options.screenshot.empty() && !show.saved) {
    err << "morbex-host: cannot write " << options.screenshot << "\n";
    return kExitFailure;
  }
  if (size != kMp3ConfigBytes) {
    err << "morbex-host: the dialog gave no record\n";
    return kExitFailure;
  }
  out << "record: " << hexOfBytes(edited, sizeof edited) << "\n";
  char description[sink::kConfigTextBytes] = {};
  // Both lines below are extras: without configInfo, or when it returns 0, the record alone is
  // printed and the command still succeeds.
  if (registration->configInfo != nullptr &&
      registration->configInfo(sink::kConfigShortDescription, edited, kMp3ConfigBytes,
                               description) != 0) {
    description[sizeof description - 1] = '\0';
    out << "description: " << description << "\n";
    // The module's short text says only "VBR MP3": the level as -V and as the dialog show it.
    out << "settings: "
        << encoderSettingsText(readMp3EncoderConfig(edited, static_cast<int>(sizeof edited)))
        << "\n";
  }
  return 0;
}

HostCommand encoderSettingsCommand() {
  // Shared by both lambdas: the first binds the command line to it and the second reads it when
  // the command runs.
  auto options = std::make_shared<EncoderSettingsOptions>();
  return {"encoder-settings", "Show the module's MP3 encoder settings and print the record",
          [options](CLI::App& command) {
            command.add_option("--record", options->record,
                               "The settings record to start from, in hexadecimal");
            command.add_option("--module", options->module, "Module to load");
            command.add_flag("--headless", options->headless,
                             "Print the dialog instead of showing it (also without a display)");
            command.add_option("--screenshot", options->screenshot,
                               "Save a PNG picture of the window, then close it");
          },
          [options](std::ostream& out, std::ostream& err) {
            return runEncoderSettings(*options, out, err);
          }};
}

}  // namespace morbex::host
