#include "metadata/zlib_inflate.h"

#include <new>

#include "platform/dynamic_library.h"

namespace morbex {

namespace {

constexpr const char* kZlibLibraryName = "libz.so.1";
constexpr int kZlibOk = 0;
// Deflate cannot shrink data by more than about 1032 to 1; a length beyond that is a lie.
constexpr size_t kBestRatio = 1032;
constexpr size_t kSmallestStream = 8;  // a zlib header, an empty block and the checksum

// zlib's one-call inflation: int uncompress(Bytef*, uLongf*, const Bytef*, uLong).
using UncompressFn = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);

// Loaded once; the library stays loaded, as the function pointer is kept.
UncompressFn uncompressFunction() {
  static const UncompressFn function = [] {
    DynamicLibrary library;
    if (!library.open(kZlibLibraryName)) return UncompressFn{nullptr};
    auto found = reinterpret_cast<UncompressFn>(library.symbol("uncompress"));
    if (found) library.release();
    return found;
  }();
  return function;
}

}  // namespace

bool ZlibInflate(const uint8_t* data, size_t size, size_t inflatedSize, std::string* out) {
  if (!data || !out || size < kSmallestStream || inflatedSize == 0 ||
      inflatedSize > kMaxInflatedBytes || inflatedSize / kBestRatio > size) {
    return false;
  }
  const UncompressFn uncompress = uncompressFunction();
  if (!uncompress) return false;
  try {
    out->assign(inflatedSize, '\0');
  } catch (const std::bad_alloc&) {
    return false;
  }
  unsigned long length = inflatedSize;
  const int result = uncompress(reinterpret_cast<unsigned char*>(out->data()), &length, data,
                                static_cast<unsigned long>(size));
  return result == kZlibOk && length == inflatedSize;
}

}  // namespace morbex
