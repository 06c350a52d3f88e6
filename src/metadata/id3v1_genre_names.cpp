/*
 * Turns genre numbers, and texts that begin with one, into names to show. The table's index is the
 * genre number: LocalizedGenreName checks the range and hands the table's name to the host for
 * translation, and GenreNameFromText parses a number and ends there when it is in range. A text
 * without a usable number comes back as the caller's own pointer, so that result lives no longer
 * than the input.
 */
#include "metadata/id3v1_genre_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "hostapi/host_api.h"

namespace morbex {

// The names stand in rows, in the order of their numbers.
// clang-format off
const char* const Id3v1GenreNames[kId3v1GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhytmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "Acapella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Anotherpunk", "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Trash Metal", "Anime", "JPop", "SynthPop",
};
// clang-format on

namespace {

constexpr int kGenreLocalizeFlags = 2;

// The decimal number at the start of text: blanks and a sign allowed, stops at the first
// non-digit, saturates instead of overflowing.
long leadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f') {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long value = 0;
  while (*text >= '0' && *text <= '9') {
    // From 1000000 on, further digits are consumed but no longer added, so value peaks at 9999999:
    // that fits a 32-bit long and still lies far outside the genre range.
    if (value < 1000000) value = value * 10 + (*text - '0');
    ++text;
  }
  return negative ? -value : value;
}

}  // namespace

const char* LocalizedGenreName(int number) {
  if (number < 0 || number >= kId3v1GenreCount) return nullptr;
  return localize(Id3v1GenreNames[number], kSectionGenre, kGenreLocalizeFlags);
}

const char* GenreNameFromText(const char* text) {
  if (!text) return nullptr;
  long number = leadingNumber(text);
  // For "(17)Rock" the first parse stops at the bracket with 0, and this second one, begun after
  // it, gives 17.
  if (number == 0 && text[0] == '(') number = leadingNumber(text + 1);
  // 0 means either genre 0 or that no digits were found. "0" and texts that begin with "(0" count
  // as genre 0 (Blues); a plain name such as "Rock" also parses to 0 and is returned as it is.
  if (number == 0 && !(std::strcmp(text, "0") == 0 || std::strncmp(text, "(0", 2) == 0))
    return text;
  // A number outside the table, such as "200" or "-5", stays as text.
  if (number < 0 || number >= kId3v1GenreCount) return text;
  return LocalizedGenreName(static_cast<int>(number));
}

}  // namespace morbex
