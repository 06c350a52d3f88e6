#include "cli/usage_message.h"

#include <cctype>
#include <sstream>
#include <vector>

namespace morbex::host {
namespace {

std::string after(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size());
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// CLI11 names an option by all its names ("-o,--output"); the longest is the one to show.
std::string optionName(std::string names) {
  std::string best;
  std::istringstream in(names);
  for (std::string name; std::getline(in, name, ',');) {
    if (name.size() > best.size()) best = name;
  }
  return best.empty() ? names : best;
}

}  // namespace

std::string usageMessage(const std::string& errorName, const std::string& text) {
  if (errorName == "ConversionError" || text.rfind("Could not convert: ", 0) == 0) {
    // "Could not convert: --rate = 44.1k"
    const std::string rest = after(text, "Could not convert: ");
    const size_t equals = rest.find(" = ");
    if (equals != std::string::npos) {
      return optionName(rest.substr(0, equals)) + ": '" + rest.substr(equals + 3) +
             "' is not a number";
    }
    // "The value x is not an allowed value for --width" and other forms
    return text;
  }
  // Raised for a command, the error is named after the command: its text tells the kind.
  if (errorName == "ExtrasError" || text.find(" not expected: ") != std::string::npos) {
    // "The following argument(s) was/were not expected: --bogus --wrong"
    const std::vector<std::string> extras = words(after(text, "expected: "));
    std::string options, others;
    for (const std::string& extra : extras) {
      std::string& list = extra.rfind("-", 0) == 0 && extra.size() > 1 ? options : others;
      list += (list.empty() ? "" : ", ") + extra;
    }
    std::string message;
    if (!options.empty())
      message = "unknown option" +
                std::string(options.find(',') != std::string::npos ? "s " : " ") + options;
    if (!others.empty()) {
      message += (message.empty() ? "" : "; ") + std::string("unexpected argument") +
                 (others.find(',') != std::string::npos ? "s " : " ") + others;
    }
    return message.empty() ? text : message;
  }
  if (errorName == "RequiredError") {
    // "file is required", "--output is required"
    const size_t at = text.find(" is required");
    if (at != std::string::npos) {
      const std::string what = text.substr(0, at);
      if (what == "file") return "no input file";
      if (what.rfind("-", 0) == 0) return optionName(what) + " is needed";
      return what + " is needed";
    }
    // "A subcommand is required"
    return "no command given";
  }
  if (errorName == "ArgumentMismatch") {
    // "--output: 1 required TEXT missing"; "--rate: too many arguments"
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find("missing") != std::string::npos)
      return optionName(text.substr(0, colon)) + " needs a value";
    if (colon != std::string::npos) return optionName(text.substr(0, colon)) + " takes one value";
    return text;
  }
  if (errorName == "ExcludesError") {
    // "--cbr excludes --vbr"
    const size_t at = text.find(" excludes ");
    if (at != std::string::npos) {
      return optionName(text.substr(0, at)) + " and " + optionName(text.substr(at + 10)) +
             " cannot be used together";
    }
    return text;
  }
  if (errorName == "ValidationError") return text;
  std::string message = text;
  if (!message.empty())
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  return message;
}

}  // namespace morbex::host
