#pragma once
// Sample rates on the command line, as sox takes them: whole hertz ("48000") or kilohertz with
// a k ("44.1k", "48k"). A rate is a whole number of hertz: "22050.5" is refused rather than
// rounded, since no file can hold it.

#include <string>
#include <string_view>

namespace morbex::host {

// [any thread] The rate in hertz; false with the reason in *error.
bool parseRateArgument(std::string_view text, int* hertz, std::string* error);

}  // namespace morbex::host
