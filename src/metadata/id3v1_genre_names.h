#pragma once
// The ID3v1 genre list with the Winamp extensions, numbers 0 to 147, as shown to the user.

namespace morbex {

inline constexpr int kId3v1GenreCount = 148;
extern const char* const Id3v1GenreNames[kId3v1GenreCount];

// [any thread] The display name of genre number (localised through the host, section
// "tag_genre", flags 2), or null outside 0..147.
const char* LocalizedGenreName(int number);

// [any thread] The display name for an ID3 genre text such as "17" or "(17)Rock", or text
// itself when it names no genre number we know. Null gives null.
const char* GenreNameFromText(const char* text);

}  // namespace morbex
