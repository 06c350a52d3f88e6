/*
 * Resolves the libsndfile functions at run time into one table that lives in a function's static
 * object. The first call loads the library and later calls reuse that outcome, a failure included.
 */
#include "cli/sndfile_api.h"

#include "cli/optional_library.h"

namespace morbex::host {

namespace {

struct Loaded {
  OptionalLibrary library{"libsndfile.so.1"};
  // Members initialise in declaration order, so library and api must stay above complete, whose
  // initialiser uses both.
  SndfileApi api{};
  // The chain stops at the first name that cannot be taken, so one absent function makes the whole
  // table incomplete.
  bool complete = library.take("sf_open", &api.open) && library.take("sf_open_fd", &api.openFd) &&
                  library.take("sf_close", &api.close) &&
                  library.take("sf_format_check", &api.formatCheck) &&
                  library.take("sf_strerror", &api.strerror) &&
                  library.take("sf_readf_double", &api.readDouble) &&
                  library.take("sf_writef_short", &api.writeShort) &&
                  library.take("sf_writef_int", &api.writeInt) &&
                  library.take("sf_writef_float", &api.writeFloat) &&
                  library.take("sf_writef_double", &api.writeDouble) &&
                  library.take("sf_get_string", &api.getString);
};

}  // namespace

const SndfileApi* sndfileApi(std::string* why) {
  static const Loaded loaded;  // thread-safe one-time loading
  return completeOrWhy(loaded.library, loaded.api, loaded.complete, why);
}

}  // namespace morbex::host
