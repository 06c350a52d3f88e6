/*
 * Picks the quoting for a state line to be written and splits a line read back into tokens. A name
 * is wrapped in a quote character it does not contain where there is one, because the tokenizer
 * knows no escapes and ends a quoted token at the next same character.
 */
#include "source/state_line.h"

#include <cstdlib>

namespace morbex {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

}  // namespace

const char* stateFileLineFormat(std::string_view name) {
  if (name.find('"') == std::string_view::npos) return kStateFileLineFormat;
  if (name.find('\'') == std::string_view::npos) return kStateFileLineFormatSingle;
  if (name.find('`') == std::string_view::npos) return kStateFileLineFormatBacktick;
  return kStateFileLineFormat;
}

bool tokenizeStateLine(std::string_view line, std::vector<std::string>* tokens) {
  tokens->clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSeparator(line[i])) ++i;
    if (i >= line.size()) break;
    const char first = line[i];
    // Only at the start of a token: a#b stays one token.
    if (first == '#' || first == ';') break;
    if (isQuote(first)) {
      const size_t close = line.find(first, i + 1);
      if (close == std::string_view::npos) {
        tokens->clear();
        return false;
      }
      // An empty pair of quotes still yields a token, an empty one.
      tokens->emplace_back(line.substr(i + 1, close - i - 1));
      // The next token may follow the closing quote directly.
      i = close + 1;
      continue;
    }
    // A quote inside an unquoted token is plain text: ab"c d gives ab"c and d.
    const size_t start = i;
    while (i < line.size() && !isSeparator(line[i])) ++i;
    tokens->emplace_back(line.substr(start, i - start));
  }
  return true;
}

bool stateTokenIsNonZero(const std::string& token) {
  // strtoll with base 0 reads exactly this syntax; what does not parse is 0.
  return std::strtoll(token.c_str(), nullptr, 0) != 0;
}

}  // namespace morbex
