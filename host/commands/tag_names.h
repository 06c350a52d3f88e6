#pragma once
// The one vocabulary of tag names that `tag --set/--clear` and `encode --meta` take, in any
// letter case:
//   - the simple names: title, artist, album, track (tracknumber), year (date), genre, comment,
//     description (desc), bpm, key, morbex (db_custom); each stands for every key of its field;
//   - the common extras: albumartist (album artist, album_artist), disc (discnumber),
//     composer, lyrics, lyrics:LANG, comment:LANG[:DESCRIPTION], TXXX:DESCRIPTION;
//   - any namespaced key the module writes to an MPEG file: "ID3:" and a text frame (TPE2),
//     TXXX:DESCRIPTION, COMM:LANG[:DESCRIPTION], USLT[:LANG[:DESCRIPTION]], a link frame (WOAR,
//     WXXX[:DESCRIPTION]); "APE:" and an item name; "XMP:dc/NAME" or "XMP:dm/NAME".
// A name outside it, or a key the module would not write, is refused with its name.

#include <string>
#include <utility>
#include <vector>

namespace morbex::host {

using TagFieldPairs = std::vector<std::pair<std::string, std::string>>;

// [main thread] Appends to pairs the host field-list pairs that name = value stands for (an
// empty value clears them). False, pairs as they were, with the reason in *error (which names
// the key) when name is not in the vocabulary.
bool tagFieldsFor(const std::string& name, const std::string& value, TagFieldPairs* pairs,
                  std::string* error);

// [main thread] The same for a render's metadata ("EnumCurrentSinkMetadata"), which holds
// namespaced keys only: a simple name stands for its ID3v2 frame and its APE item there
// (title: "ID3:TIT2" and "APE:Title").
bool sinkFieldsFor(const std::string& name, const std::string& value, TagFieldPairs* pairs,
                   std::string* error);

// [main thread] Whether the sink's tag builder leaves key out (comments in a language, lyrics,
// links), so that the render's file is edited afterwards to hold it.
bool isWrittenAfterTheRender(const std::string& key);

// [main thread] The vocabulary in one line, for help and error texts.
const char* tagNameSummary();

}  // namespace morbex::host
