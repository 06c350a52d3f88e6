#pragma once

namespace morbex::host {

// [any thread] The "format_timestr" host function: writes seconds as h:mm:ss.mmm (rounded to
// the millisecond, a leading '-' for negative times, 0:00:00.000 for a value that is not a
// number), truncated to fit size bytes including the terminating NUL.
void format_timestr(double seconds, char* text, int size);

}  // namespace morbex::host
