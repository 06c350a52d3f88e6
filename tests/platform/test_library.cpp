// Loaded by the platform tests through DynamicLibrary.
extern "C" __attribute__((visibility("default"))) int morbexTestLibraryAnswer() { return 4242; }
