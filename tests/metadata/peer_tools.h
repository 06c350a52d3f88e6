#pragma once
// Running the Debian peer tools (mutagen, eyeD3, id3v2, exiftool, ffprobe, mp3val) that the
// metadata and tag-writing tests use as oracles, in a temporary folder. Tests skip when a tool
// is missing.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_paths.h"

namespace morbex::test {

inline bool haveTool(const std::string& name) {
  std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Debian's interpreter, which has python3-mutagen, even when another python3 comes first.
inline std::string debianPython() {
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

inline bool haveMutagen() {
  std::string command = debianPython() + " -c 'import mutagen' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; returns its standard output, and whether it exited with 0.
inline std::string runCapture(const std::string& command, bool* ok = nullptr) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return output;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return output;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morbex-metadata-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) path_ = name.data();
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string peerScript() { return (sourceDir() / "tests/metadata/peer_tags.py").string(); }

// "key<TAB>value" lines, as peer_tags.py prints them.
inline std::map<std::string, std::string> keyValueLines(const std::string& output) {
  std::map<std::string, std::string> entries;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    size_t tab = line.find('\t');
    if (tab != std::string::npos) entries[unescape(line.substr(0, tab))] = unescape(line.substr(tab + 1));
    at = end + 1;
  }
  return entries;
}

inline std::map<std::string, std::string> runPeerScript(const std::string& command, const std::string& path) {
  return keyValueLines(runCapture(debianPython() + " " + quote(peerScript()) + " " + command + " " + quote(path)));
}

// mutagen's reading of a file, in our key scheme (see peer_tags.py).
inline std::map<std::string, std::string> mutagenView(const std::string& path) { return runPeerScript("view", path); }

// Every ID3v2 frame as mutagen holds it: hash key -> its full repr, content included.
inline std::map<std::string, std::string> mutagenFrames(const std::string& path) { return runPeerScript("frames", path); }

inline bool haveEyeD3() {
  std::string command = debianPython() + " -c 'import eyed3' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
// eyeD3's reading: version, title, artist, album, comment:lang:desc, usertext:desc,
// chapter:id, toc:id, picture:type.
inline std::map<std::string, std::string> eyeD3View(const std::string& path) { return runPeerScript("eyed3-view", path); }

// What mp3val finds wrong with a file: its WARNING and ERROR lines (empty when none); a
// missing report counts as a problem.
inline std::string mp3valProblems(const std::string& path) {
  bool ok = false;
  std::string output = runCapture("mp3val " + quote(path) + " 2>&1", &ok);
  if (!ok || output.find("INFO:") == std::string::npos) return "mp3val gave no report:\n" + output;
  std::string problems;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (line.rfind("WARNING", 0) == 0 || line.rfind("ERROR", 0) == 0) problems += line + "\n";
    at = end + 1;
  }
  return problems;
}

// ffprobe's flat output (-of flat) of the format's tags, the chapters and the streams:
// "format.tags.title" -> value, "chapters.chapter.0.tags.title", "streams.stream.1.codec_name".
inline std::map<std::string, std::string> ffprobeFlat(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string output = runCapture("ffprobe -v error -of flat -show_entries format_tags:chapter:chapter_tags:"
                                  "stream=codec_name,codec_type:stream_disposition=attached_pic " +
                                  quote(path) + " 2>/dev/null");
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      values[line.substr(0, equals)] = unescape(value);
    }
    at = end + 1;
  }
  return values;
}

// exiftool's XMP tags of a file: tag name -> value (-a: also those whose names other groups
// of the file use as well, such as an ID3 Artist beside the XMP one).
inline std::map<std::string, std::string> exiftoolXmp(const std::string& path) {
  std::map<std::string, std::string> tags;
  std::string output = runCapture("exiftool -a -args -charset UTF8 -XMP:all " + quote(path));
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    size_t equals = line.find('=');
    if (line.size() > 1 && line[0] == '-' && equals != std::string::npos) {
      tags[line.substr(1, equals - 1)] = line.substr(equals + 1);
    }
    at = end + 1;
  }
  return tags;
}

}  // namespace morbex::test
