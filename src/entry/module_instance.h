#pragma once
// The handle the host gave the module at entry (the dlopen handle); the dialogs load their
// templates through it.

namespace morbex {

// [main thread] Records the handle; the entry stores it before anything else, even when it
// then refuses the host.
void setModuleInstance(void* instance);
// [any thread] The recorded handle, null before the entry ran.
void* moduleInstance();

}  // namespace morbex
