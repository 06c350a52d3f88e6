// XmlParser on any document, with the error message composed as the callers do.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "metadata/xml_parser.h"

namespace {

// Counts levels, not edges: an element without children gives 1, a root with one child gives 2.
// The recursion goes as deep as the tree itself.
int depthOf(const morbex::XmlElement* element) {
  int deepest = 0;
  for (int i = 0; i < element->childCount(); ++i) {
    int depth = depthOf(element->child(i));
    if (depth > deepest) deepest = depth;
  }
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  morbex::XmlParser parser(copy.data(), copy.size());
  const char* error = parser.parse();
  // A failed parse has just its message length checked; success without a root passes.
  if (error) {
    if (parser.errorMessage(error).size() > 127) std::abort();
  } else if (parser.root() && depthOf(parser.root()) > morbex::XmlParser::kMaxDepth + 1) {
    std::abort();
  }
  return 0;
}
