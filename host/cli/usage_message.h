#pragma once
// The command-line parser's complaints in the tool's own voice: "--rate: '44.1x' is not a
// number" rather than "Could not convert: --rate = 44.1x", "unknown option --bogus" rather
// than "The following argument was not expected: --bogus".

#include <string>

namespace morbex::host {

// [any thread] The message for the parser's error of kind errorName (CLI11's error names:
// "ConversionError", "ExtrasError", "RequiredError", "ArgumentMismatch", "ExcludesError", ...)
// with its text; an unknown kind keeps its text, its first letter in lower case.
std::string usageMessage(const std::string& errorName, const std::string& text);

}  // namespace morbex::host
