// Links: W*** frames hold a Latin-1 address alone; WXXX has an encoding byte and a description
// of that encoding before it, but its address is Latin-1 all the same. They are read only: the
// writers make no links, and the tag update keeps them.

#include <string>

#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/metadata_map.h"

namespace morbex {

void ParseUrlFrame(const Id3v2FrameContent& frame, const std::string& key,
                   Id3v2FrameParser* parser) {
  std::string url;
  DecodeId3Text(0, frame.data, frame.size, &url);
  if (url.empty()) url = kBinaryDataMarker;
  parser->store(key, url);
}

void ParseUserUrlFrame(const Id3v2FrameContent& frame, const std::string& key,
                       Id3v2FrameParser* parser) {
  StoreDescribedText(frame, 1, key, parser, Id3v2TextField::kLatin1);
}

}  // namespace morbex
