#pragma once
// A module's multi-line texts (the properties view, a dialog control's text) as lines.

#include <string>
#include <vector>

namespace morbex::host {

// [any thread] The lines of text without their line breaks ("\r\n" or "\n"); a last line
// break ends the last line and starts no empty one.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace morbex::host
