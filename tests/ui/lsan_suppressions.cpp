// The encoder library, once bound, stays loaded for the life of the process and its handle is
// deliberately not kept (the encoder binding's rule); the settings dialog's version label binds
// it, so the leak checker of the AddressSanitizer build is told that this one block is meant.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:SystemLameLoader::open\nleak:encoder/lame_binding.cpp\n";
}
