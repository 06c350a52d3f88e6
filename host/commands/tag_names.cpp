/*
 * Turns a tag name as a user types it into the keys the module takes, and refuses names that no
 * tag here can hold. tagFieldsFor splits the name at its first ":", looks bare names up in two
 * tables and checks namespaced ones with the isWritten... tests. sinkFieldsFor builds on it for a
 * render: it takes chapters itself and replaces simple field names by an ID3v2 and an APE key.
 * Both append to the caller's list on success; on failure they leave it as it was and set the
 * error.
 */
#include "commands/tag_names.h"

#include <morbex/interface_names.h>

#include <cctype>
#include <string_view>

namespace morbex::host {
namespace {

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: toupper is undefined for a negative char, which a UTF-8
  // byte can be.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Lower case without blanks, "_" and "-": "Album Artist", "album_artist" and "ALBUMARTIST"
// are one name.
std::string folded(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' || c == '_' || c == '-') continue;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// A name that stands for one simple field. It must be stored folded, since the lookup folds the
// typed name and compares exactly: an entry "album artist" would never match.
struct SimpleName {
  const char* name;   // folded
  const char* field;  // the module's simple field name
};
constexpr SimpleName kSimpleNames[] = {
    {"title", "TITLE"},
    {"artist", "ARTIST"},
    {"album", "ALBUM"},
    {"track", "TRACKNUMBER"},
    {"tracknumber", "TRACKNUMBER"},
    {"year", "YEAR"},
    {"date", "YEAR"},
    {"genre", "GENRE"},
    {"comment", "COMMENT"},
    {"description", "DESC"},
    {"desc", "DESC"},
    {"bpm", "BPM"},
    {"key", "KEY"},
    {"morbex", "DB_CUSTOM"},
    {"dbcustom", "DB_CUSTOM"},
};

// A name without a simple field, so it yields two pairs with the same value, one for each tag
// format.
struct Extra {
  const char* name;  // folded
  const char* id3;
  const char* ape;
};
constexpr Extra kExtras[] = {
    {"albumartist", "ID3:TPE2", "APE:Album Artist"},
    {"disc", "ID3:TPOS", "APE:Disc"},
    {"discnumber", "ID3:TPOS", "APE:Disc"},
    {"composer", "ID3:TCOM", "APE:Composer"},
    {"lyrics", "ID3:USLT", "APE:Lyrics"},
};

bool isFrameIdByte(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isLanguage(std::string_view text) {
  if (text.size() != 3) return false;
  for (char c : text) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// ":LANG" or ":LANG:DESCRIPTION" after a comment or lyrics identifier.
bool isLanguageQualifier(std::string_view rest) {
  if (rest.empty() || rest[0] != ':') return false;
  rest.remove_prefix(1);
  // Without a second ":" the find gives npos and the whole rest is the language: ":eng" and
  // ":eng:Live" pass, ":english" fails on its length.
  return isLanguage(rest.substr(0, rest.find(':')));
}

// The link frames of ID3v2.3 and 2.4 (WXXX, the user link, aside).
bool isLinkFrame(std::string_view id) {
  for (const char* link : {"WCOM", "WCOP", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"}) {
    if (id == link) return true;
  }
  return false;
}

// The "ID3:" keys the module makes a frame from; the identifier is given in capitals.
bool isWrittenId3Key(std::string_view key) {
  // The key must already start with "ID3:"; the caller builds it so. A key shorter than four
  // characters would make substr throw.
  const std::string_view name = key.substr(4);
  if (name.size() < 4) return false;
  const std::string_view id = name.substr(0, 4);
  for (char c : id) {
    if (!isFrameIdByte(c)) return false;
  }
  const std::string_view rest = name.substr(4);
  // A user text needs a description: "ID3:TXXX:a" passes, "ID3:TXXX:" does not. This test and the
  // one for WXXX must come before the general T and W rules, which refuse anything after the
  // identifier.
  if (id == "TXXX") return rest.size() > 1 && rest[0] == ':';
  if (id == "COMM") return rest.empty() || isLanguageQualifier(rest);
  if (id == "USLT") return rest.empty() || isLanguageQualifier(rest);
  if (id == "WXXX") return rest.empty() || rest[0] == ':';
  if (id == "TIME") return rest.empty();
  if (id[0] == 'W') return rest.empty() && isLinkFrame(id);
  if (id[0] == 'T') return rest.empty();
  return false;
}

// APE item names: 2 to 255 printable ASCII characters, and not the names the format keeps.
bool isWrittenApeKey(std::string_view key) {
  const std::string_view item = key.substr(4);
  if (item.size() < 2 || item.size() > 255) return false;
  for (char c : item) {
    // Bytes of 0x80 and up fail whether char is signed or not: they are either negative, so below
    // 0x20, or above 0x7E.
    if (c < 0x20 || c > 0x7E) return false;
  }
  // Compared in capitals, so "Tag" and "tag" are refused like "TAG".
  const std::string reserved = upper(item);
  return reserved != "ID3" && reserved != "TAG" && reserved != "OGGS" && reserved != "MP+";
}

// A ":" is not accepted, so a name cannot carry a further namespace or level: "USER:A:B" fails
// once "USER:" is taken off.
bool isXmlName(std::string_view name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// "IXML:NAME" and "IXML:USER:NAME", NAME an XML name (an element of the iXML document).
bool isWrittenIxmlKey(std::string_view key) {
  std::string_view name = key.substr(5);
  // "IXML:USER:" leaves an empty name, which isXmlName refuses; "IXML:USER" has no second ":" and
  // counts as a plain element name.
  if (name.rfind("USER:", 0) == 0) name.remove_prefix(5);
  return isXmlName(name);
}

// A chapter of a render: "ID3:CHAPnnn" = "START ms:END ms[:TITLE]", the end after the start.
bool isChapterKey(std::string_view key) {
  // Eight characters of prefix and exactly three digits, as in "ID3:CHAP001". The match is
  // case-sensitive; "id3:chap001" goes on to tagFieldsFor, which refuses it.
  if (key.size() != 11 || key.substr(0, 8) != "ID3:CHAP") return false;
  for (char c : key.substr(8)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool isChapterValue(std::string_view value) {
  const size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  // Without a title the second find gives npos, and the size takes its place: in "0:500" second is
  // 5, so the end is the three characters after the colon.
  const size_t second = std::min(value.find(':', colon + 1), value.size());
  const std::string_view start = value.substr(0, colon);
  const std::string_view end = value.substr(colon + 1, second - colon - 1);
  // At most nine digits keep each time below 1,000,000,000, which fits even a 32-bit long. With
  // the digit check below, stol can then neither overflow nor meet text it cannot read.
  if (end.empty() || start.size() > 9 || end.size() > 9) return false;
  for (std::string_view digits : {start, end}) {
    for (char c : digits) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
  }
  // Equal times are refused too: "1500:10000:Verse" passes, "1500:1500" does not.
  return std::stol(std::string(end)) > std::stol(std::string(start));
}

// "XMP:dc/NAME" and "XMP:dm/NAME" (Dublin Core and the dynamic-media schema), NAME an XML name.
bool isWrittenXmpKey(std::string_view key) {
  // "XMP:dc/" alone is seven characters, so a longer key is sure to have the name[0] read below.
  if (key.size() <= 7) return false;
  const std::string_view schema = key.substr(4, 3);
  if (schema != "dc/" && schema != "dm/") return false;
  const std::string_view name = key.substr(7);
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
      return false;
    }
  }
  return true;
}

// The ID3v2 frame and the APE item of each simple field, as the module's field rows hold them.
struct SinkKeys {
  // The field must be spelled as in kSimpleNames, because sinkFieldsFor matches it against what
  // tagFieldsFor returned. A simple field without a row here would go through under its simple
  // name.
  const char* field;
  const char* id3;
  const char* ape;
};
constexpr SinkKeys kSinkKeys[] = {
    {"TITLE", "ID3:TIT2", "APE:Title"},
    {"ARTIST", "ID3:TPE1", "APE:Artist"},
    {"ALBUM", "ID3:TALB", "APE:Album"},
    {"TRACKNUMBER", "ID3:TRCK", "APE:Track"},
    {"YEAR", "ID3:TDRC", "APE:Year"},
    {"GENRE", "ID3:TCON", "APE:Genre"},
    {"COMMENT", "ID3:COMM", "APE:Comment"},
    {"DESC", "ID3:TIT3", "APE:Subtitle"},
    {"BPM", "ID3:TBPM", "APE:BPM"},
    {"KEY", "ID3:TKEY", "APE:Key"},
    {"DB_CUSTOM", "ID3:TXXX:MORBEX", "APE:MORBEX"},
};

}  // namespace

bool sinkFieldsFor(const std::string& name, const std::string& value, TagFieldPairs* pairs,
                   std::string* error) {
  // A render takes its chapters as the sink does: in milliseconds, checked here.
  if (isChapterKey(name)) {
    // An empty value skips the format check and is passed on as it is.
    if (!value.empty() && !isChapterValue(value)) {
      *error = "chapter " + name + " ('" + value +
               "'): give START:END[:TITLE] in milliseconds, the end after the start";
      return false;
    }
    pairs->emplace_back(name, value);
    return true;
  }
  // Collected apart from the caller's list, because simple names still have to be replaced: "date"
  // with 1999 comes back as YEAR and leaves as ID3:TDRC and APE:Year, both 1999.
  TagFieldPairs found;
  if (!tagFieldsFor(name, value, &found, error)) return false;
  for (auto& [key, text] : found) {
    bool simple = false;
    for (const SinkKeys& keys : kSinkKeys) {
      if (key == keys.field) {
        pairs->emplace_back(keys.id3, text);
        pairs->emplace_back(keys.ape, text);
        simple = true;
      }
    }
    // Already a namespaced key, such as the ID3:TPE2 and APE:Album Artist pair of "albumartist".
    if (!simple) pairs->emplace_back(key, text);
  }
  return true;
}

// Works on a resolved key, with its identifier in capitals, not on a typed name. The ":" after
// COMM counts: "ID3:COMM:eng" matches and the plain "ID3:COMM" does not, while USLT matches with
// or without a language.
bool isWrittenAfterTheRender(const std::string& key) {
  return key.rfind("ID3:COMM:", 0) == 0 || key.rfind("ID3:USLT", 0) == 0 ||
         key.rfind("ID3:W", 0) == 0;
}

// Written by hand, not built from the tables, so a name added there must be added here as well to
// appear in the help and the error text.
const char* tagNameSummary() {
  return "title, artist, album, track, year (date), genre, comment, description, bpm, key, "
         "albumartist, disc, composer, lyrics[:LANG], comment:LANG[:DESC], TXXX:DESC, or a "
         "namespaced key (ID3:TPE2, ID3:WOAR, APE:Title, XMP:dc/rights, IXML:NOTE)";
}

bool tagFieldsFor(const std::string& name, const std::string& value, TagFieldPairs* pairs,
                  std::string* error) {
  const size_t colon = name.find(':');
  const std::string head = folded(name.substr(0, colon));
  // Keeps its leading ":" and the typed case, so a size above 1 means that something follows the
  // colon. It is a view into name and copies nothing.
  const std::string_view rest =
      colon == std::string::npos ? std::string_view() : std::string_view(name).substr(colon);
  if (colon == std::string::npos) {
    for (const SimpleName& simple : kSimpleNames) {
      if (head == simple.name) {
        pairs->emplace_back(simple.field, value);
        return true;
      }
    }
    for (const Extra& extra : kExtras) {
      if (head == extra.name) {
        pairs->emplace_back(extra.id3, value);
        pairs->emplace_back(extra.ape, value);
        return true;
      }
    }
  } else if ((head == "comment" || head == "lyrics") && isLanguageQualifier(rest)) {
    // A comment or lyrics in a language is an ID3v2 frame of its own.
    const std::string_view language = rest.substr(1, 3);
    // "Lyrics:ENG:Live" becomes "ID3:USLT:eng:Live": the language goes to lower case, the
    // description stays as typed.
    std::string key = head == "comment" ? "ID3:COMM:" : "ID3:USLT:";
    for (char c : language) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    key += rest.substr(4);
    pairs->emplace_back(key, value);
    return true;
  } else if (head == "txxx" && rest.size() > 1) {
    pairs->emplace_back("ID3:TXXX" + std::string(rest), value);
    return true;
  } else if (head == "id3" && rest.size() > 1) {
    // The identifier in capitals; a description or language as given.
    std::string key = "ID3:" + upper(rest.substr(1, 4)) +
                      std::string(rest.substr(std::min<size_t>(5, rest.size())));
    // Pictures and chapters are caught before the general check, which would refuse them too but
    // without pointing to the right option. A short identifier such as "id3:tp" gets this far
    // because the min above keeps substr within rest; isWrittenId3Key then refuses it.
    if (key.rfind("ID3:APIC", 0) == 0) {
      *error = "'" + name + "' is not set by name: give the picture with --picture";
      return false;
    }
    if (key.rfind("ID3:CHAP", 0) == 0 || key.rfind("ID3:CTOC", 0) == 0) {
      *error = "'" + name + "' is not set by name: give chapters with --chapter";
      return false;
    }
    if (!isWrittenId3Key(key)) {
      *error = "'" + name +
               "' is no ID3v2 frame this program writes (text frames T..., "
               "TXXX:DESC, COMM:LANG, USLT, link frames W...)";
      return false;
    }
    pairs->emplace_back(key, value);
    return true;
  } else if (head == "ape" && rest.size() > 1) {
    // Only the prefix is put in capitals; the item name keeps its case.
    const std::string key = "APE:" + std::string(rest.substr(1));
    if (!isWrittenApeKey(key)) {
      *error = "'" + name + "' is no APE item name (2 to 255 printable ASCII characters)";
      return false;
    }
    pairs->emplace_back(key, value);
    return true;
  } else if (head == "xmp" && rest.size() > 1) {
    const std::string key = "XMP:" + std::string(rest.substr(1));
    if (!isWrittenXmpKey(key)) {
      *error = "'" + name + "' is no XMP property this program writes (XMP:dc/NAME, XMP:dm/NAME)";
      return false;
    }
    pairs->emplace_back(key, value);
    return true;
  } else if (head == "ixml" && rest.size() > 1) {
    const std::string key = "IXML:" + std::string(rest.substr(1));
    if (!isWrittenIxmlKey(key)) {
      *error = "'" + name + "' is no iXML element name";
      return false;
    }
    pairs->emplace_back(key, value);
    return true;
  } else if (!head.empty() && rest.size() > 1) {
    *error =
        "'" + name + "' is not written to MPEG files (their tags are ID3v2, APE, XMP and iXML)";
    // "title:x" and "comment:english" end here as well, since neither has a form accepted above. A
    // bare unknown name, or one with nothing after its colon, falls through to the list of names.
    return false;
  }
  *error = "unknown tag name '" + name + "'; the names are " + tagNameSummary();
  return false;
}

}  // namespace morbex::host
