#include "entry/sink_offer.h"

#include <morbex/interface_names.h>

#include <cstring>

#include "entry/encoder_probe.h"
#include "platform/executable_path.h"

namespace morbex {

namespace {
constexpr char kPluginsFolder[] = "/Plugins";
}

size_t pluginDirectory(char* text, size_t size) {
  if (!text || size == 0) return 0;
  text[0] = '\0';
  char path[kMaxPluginPathBytes + 1];
  // Without a known executable there is no plug-in folder: an empty directory leaves the
  // search to the system instead of pointing at "/Plugins" in the file-system root.
  if (executablePath(path, sizeof path) == 0) return 0;
  // Linux separates with '/' only (a backslash is an ordinary file-name byte).
  const char* slash = std::strrchr(path, '/');
  size_t length = slash ? static_cast<size_t>(slash - path) : 0;
  size_t limit = size - 1 < kMaxPluginPathBytes ? size - 1 : kMaxPluginPathBytes;
  size_t total = length + sizeof kPluginsFolder - 1;
  if (total > limit) total = limit;
  size_t fromPath = length < total ? length : total;
  std::memcpy(text, path, fromPath);
  std::memcpy(text + fromPath, kPluginsFolder, total - fromPath);
  text[total] = '\0';
  return total;
}

int offerSink(int (*registerItem)(const char* name, void* item)) {
  const EncoderProbe& probe = encoderProbe();
  char directory[kMaxPluginPathBytes + 1];
  pluginDirectory(directory, sizeof directory);
  if (probe.loadFromDirectory) probe.loadFromDirectory(directory);
  if (!probe.isAvailable || !probe.isAvailable() || !probe.registration || !registerItem) {
    return 0;
  }
  // The host keeps the record; it is constant, the cast only satisfies registerItem's type.
  void* item = const_cast<SinkRegistration*>(probe.registration);
  if (registerItem(names::kSinkExtended, item)) return 1;
  return registerItem(names::kSink, item) ? 1 : 0;
}

}  // namespace morbex
