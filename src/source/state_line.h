#pragma once
// The project state a source writes and reads back: one line "FILE \"name\" flag" inside a
// block the host frames. Reading splits lines into tokens by the host's quoting rules.

#include <string>
#include <string_view>
#include <vector>

namespace morbex {

// The line a source writes, as a printf format for the host's state writer.
inline constexpr const char* kStateFileLineFormat = "FILE \"%s\" %d";
// The same for a name that holds a double quote, which would end the token early; such a name
// goes between the first of the two other quote characters that it does not hold.
inline constexpr const char* kStateFileLineFormatSingle = "FILE '%s' %d";
inline constexpr const char* kStateFileLineFormatBacktick = "FILE `%s` %d";
inline constexpr const char* kStateFileKeyword = "FILE";
// The size of the buffer one state line is read into.
inline constexpr int kStateLineBytes = 4096;

// [any thread] The format of the line for name: kStateFileLineFormat unless the name holds a
// double quote. A name that holds all three quote characters cannot be read back by any
// quoting; it keeps the double quotes.
const char* stateFileLineFormat(std::string_view name);

// [any thread] Splits a state line into tokens: separated by blanks and tabs (line breaks too);
// a token that begins with ", ' or ` runs to the next occurrence of that character, which is
// dropped; a token that begins with # or ; ends the line. False, with no tokens, when a quote
// is not closed: such a line is ignored as a whole.
bool tokenizeStateLine(std::string_view line, std::vector<std::string>* tokens);

// [any thread] Whether a token reads as a non-zero integer: 0x for hexadecimal, a leading 0 for
// octal, otherwise decimal, a leading '-' allowed; an empty or non-numeric token is 0.
bool stateTokenIsNonZero(const std::string& token);

}  // namespace morbex
