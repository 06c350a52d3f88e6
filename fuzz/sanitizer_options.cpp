// Linked into every fuzz target: the libraries are built with recoverable UBSan checks, so
// without this an undefined operation would only be printed and the run would count as clean.

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }
