#pragma once
// morbex-host encoder-settings [--record HEX]: the module's MP3 settings dialog embedded in a
// host window titled "MP3 Encoder Settings", as a render window embeds it; when the window is
// closed (Esc or the close box) the record the dialog gives and its short description are
// printed. Without a display (or with --headless) the dialog is printed as text and closed at
// once. Without a record the dialog starts from the user's stored defaults.

#include "commands/command_table.h"

#include <iosfwd>
#include <string>

namespace morbex::host {

struct EncoderSettingsOptions {
  std::string module;
  std::string record;  // hexadecimal; empty: none
  bool headless = false;
  // On a display: a PNG picture of the window once it is drawn, which then closes.
  std::string screenshot;
};

// The host window's title, and its client area around the dialog, in dialog units.
inline constexpr const char* kEncoderSettingsTitle = "MP3 Encoder Settings";
inline constexpr int kEncoderSettingsMargin = 7;

// [ui thread] Returns the exit status.
int runEncoderSettings(const EncoderSettingsOptions& options, std::ostream& out, std::ostream& err);
// [main thread] The table entry of "encoder-settings".
HostCommand encoderSettingsCommand();

}  // namespace morbex::host
