#pragma once
// The functions of libsndfile that the host uses, loaded when a command first needs them: the
// library and those it pulls in (FLAC, Vorbis, Opus, MPEG) cost every start of the program a
// few milliseconds when linked, and most commands (decoding to WAV or raw, info, tags) never
// call them.

#include <sndfile.h>

#include <string>

namespace morbex::host {

struct SndfileApi {
  decltype(&::sf_open) open;
  decltype(&::sf_open_fd) openFd;
  decltype(&::sf_close) close;
  decltype(&::sf_format_check) formatCheck;
  decltype(&::sf_strerror) strerror;
  decltype(&::sf_readf_double) readDouble;
  decltype(&::sf_writef_short) writeShort;
  decltype(&::sf_writef_int) writeInt;
  decltype(&::sf_writef_float) writeFloat;
  decltype(&::sf_writef_double) writeDouble;
  decltype(&::sf_get_string) getString;
};

// [any thread] The functions; null when libsndfile cannot be loaded, and then *why says so.
const SndfileApi* sndfileApi(std::string* why);

}  // namespace morbex::host
