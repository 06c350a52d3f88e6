// Private frames (PRIV) and unique file identifiers (UFID): a Latin-1 owner, then data that
// only the owner reads. The data are stood for by the binary-data marker, but for the XMP packet
// and the iXML document, which are read into their own keys and written from them.

#include <cstring>
#include <string>
#include <string_view>

#include "base/heap_buffer.h"
#include "base/text.h"
#include "metadata/id3_text.h"
#include "metadata/id3v2_frame_kinds.h"
#include "metadata/ixml_metadata.h"
#include "metadata/metadata_map.h"
#include "metadata/xmp_metadata.h"

namespace morbex {

namespace {

constexpr size_t kXmpOwnerBytes = 4;   // "XMP" and its terminator
constexpr size_t kIxmlOwnerBytes = 5;  // "iXML" and its terminator

}  // namespace

void ParseOwnerFrame(const Id3v2FrameContent& frame, const std::string& key,
                     Id3v2FrameParser* parser) {
  std::string owner;
  DecodeId3Text(0, frame.data, frame.size, &owner);
  std::string qualified = key;
  if (!owner.empty()) qualified += ":" + owner;
  parser->store(qualified, kBinaryDataMarker);
  const size_t size = static_cast<size_t>(frame.size);
  if (equalsIgnoreCase(qualified, "ID3:PRIV:XMP") && size > kXmpOwnerBytes) {
    ReadXmp(frame.data + kXmpOwnerBytes, size - kXmpOwnerBytes, parser->map());
  } else if (equalsIgnoreCase(qualified, "ID3:PRIV:IXML") && size > kIxmlOwnerBytes) {
    ReadIxml(frame.data + kIxmlOwnerBytes, size - kIxmlOwnerBytes, parser->map());
  }
}

bool RenderDocumentFrame(std::string_view owner, const MetadataMap* map, std::string* content) {
  HeapBuffer document;
  const size_t n = equalsIgnoreCase(owner, "iXML") ? WriteIxmlDocument(&document, map)
                                                   : WriteXmpPacket(&document, map);
  if (n == 0) return false;
  content->assign(owner);
  *content += '\0';
  content->append(reinterpret_cast<const char*>(document.data()), n);
  return true;
}

bool OwnerFrameHasOwner(const Id3v2Frame& frame, std::string_view owner) {
  return Id3v2FrameFieldIs(frame, 0, owner);
}

}  // namespace morbex
