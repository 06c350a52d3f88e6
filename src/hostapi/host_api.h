#pragma once
// The host functions the module fetched by name at entry, and the localisation helper. The
// ground floor of the module: every layer may use it, and it uses nothing of theirs. Entry
// fills it once, before anything else runs; every optional pointer may be null: test before
// use.

#include <morbex/host_abi.h>
#include <morbex/interface_names.h>

namespace morbex {

// One typed member per host function and hook (see interface_names.h), plus the host's main
// window.
struct HostApi : HostFunctionSet {
  void* mainWindow = nullptr;
};

// [any thread] The module-wide table of host functions; written only by the entry, before
// the host can call anything else of the module.
HostApi& hostApi();

using names::kSectionGenre;
using names::kSectionMp3;
using names::kSectionPropertiesDialog;
using names::kSectionSettingsDialog;

// [any thread] The host's translation of a user-visible text, or the text as written when the
// host has no "__localizeFunc" (or it returns null).
const char* localize(const char* text, const char* section, int flags = 0);

}  // namespace morbex
