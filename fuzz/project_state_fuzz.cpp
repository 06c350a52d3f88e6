// The project-state reader: a source reads the input's lines as the host would hand them out
// (one getLine call per line), rebinding to the files its FILE lines name. The host's name
// resolution keeps every name inside a scratch folder holding two small MPEG files, so that
// the input can reach real files and nothing outside. A block read to its end is written
// back and read by a new source, which must end up on the same name with the same flag.
//
// Input: lines separated by '\n' (at most kMaxLines of them).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <morbex/host_abi.h>

#include "base/byte_order.h"
#include "hostapi/host_api.h"
#include "source/mp3_source.h"

namespace {

constexpr size_t kMaxLines = 32;
constexpr size_t kMaxNameBytes = 64;
constexpr uint32_t kFrameHeader = 0xFFFB9064;  // MPEG-1 layer III, 128 kbit/s, 44100 Hz
constexpr int kFrameBytes = 417;

std::string gFolder;

void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

// Every name becomes a file name inside the folder, made of its letters, digits, dots, dashes
// and underscores (a name already inside it, so made, stays as it is).
void resolveIntoFolder(const char* stored, char* text, int size) {
  if (size <= 0) return;
  std::string name = stored ? stored : "";
  const std::string prefix = gFolder + "/";
  if (name.compare(0, prefix.size(), prefix) == 0) name.erase(0, prefix.size());
  std::string safe;
  for (char c : name) {
    if (safe.size() >= kMaxNameBytes) break;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    safe.push_back(plain ? c : '_');
  }
  std::snprintf(text, static_cast<size_t>(size), "%s", (prefix + safe).c_str());
}

// The host's state context: hands out lines, collects the lines written.
class StateLines final : public morbex::StateContext {
 public:
  explicit StateLines(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  void addLine(const char* format, ...) override {
    char line[8192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    written_.push_back(line);
  }
  int getLine(char* text, int size) override {
    if (next_ >= lines_.size() || size <= 0) return 1;
    std::snprintf(text, static_cast<size_t>(size), "%s", lines_[next_++].c_str());
    return 0;
  }
  const std::vector<std::string>& written() const { return written_; }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::vector<std::string> written_;
};

void writeFrames(const std::string& name, int frames) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * kFrameBytes, 0);
  for (int i = 0; i < frames; ++i) morbex::writeBigEndian32(bytes.data() + size_t(i) * kFrameBytes, kFrameHeader);
  FILE* out = std::fopen(name.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* temporary = std::getenv("TMPDIR");
  gFolder = std::string(temporary ? temporary : "/tmp") + "/project_state_fuzz_" + std::to_string(::getpid());
  std::filesystem::create_directories(gFolder);
  std::atexit(&removeFolder);
  writeFrames(gFolder + "/a.mp3", 40);
  writeFrames(gFolder + "/b.mp3", 90);
  morbex::hostApi().resolveFn = &resolveIntoFolder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < size && lines.size() < kMaxLines; ++i) {
    if (data[i] == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  if (!line.empty() && lines.size() < kMaxLines) lines.push_back(line);

  morbex::Mp3Source source;
  StateLines input(lines);
  const int result = source.readState(nullptr, &input);
  if (result != 0 && result != -1) std::abort();
  if (source.isOnline() && (source.sampleRate() != 44100.0 || source.channelCount() != 2)) std::abort();
  const std::string name = source.fileName();
  if (result != 0 || name.empty()) return 0;

  StateLines out({});
  source.writeState(&out);
  std::vector<std::string> block = out.written();
  block.push_back(">");
  morbex::Mp3Source copy;
  StateLines back(block);
  if (copy.readState(nullptr, &back) != 0) std::abort();
  if (name != copy.fileName() || copy.correctLatency() != source.correctLatency()) std::abort();
  if (copy.isOnline() != source.isOnline()) std::abort();
  return 0;
}
