/*
 * Saves a source's file name and latency setting as one text line and restores them from the
 * host's state lines. Reading walks the block up to its closing line, skips nested blocks and
 * binds the named file for playback. Contexts are released only after reading, once the final
 * setting can be compared with the earlier one.
 */
#include "source/source_state.h"

#include <new>
#include <string>
#include <vector>

#include "base/text.h"
#include "hostapi/host_api.h"
#include "source/mp3_source.h"
#include "source/shared_file_table.h"
#include "source/state_line.h"

namespace morbex {

void Mp3Source::writeState(StateContext* writer) {
  if (writer == nullptr) return;
  const char* name = fileName();
  char stored[kStoredNameBytes] = {};
  if (RelativeFnFn relative = hostApi().relativeFn) {
    relative(name, stored, static_cast<int>(sizeof stored));
    stored[sizeof stored - 1] = '\0';
    name = stored;
  }
  writer->addLine(stateFileLineFormat(name), name, correctLatency_ ? 1 : 0);
}

int Mp3Source::readState(const char*, StateContext* reader) {
  const bool before = correctLatency_;
  // Cleared first, so a file line without a third token leaves the correction off.
  correctLatency_ = false;
  int result = -1;
  if (reader != nullptr) {
    try {
      result = readStateLines(*reader);
    } catch (const std::bad_alloc&) {
      result = -1;
    }
  }
  // A setting that changed moves the timeline: contexts resting at the old one reposition.
  if (correctLatency_ != before)
    extendedCall(extended::kReleaseOwnedContexts, nullptr, nullptr, nullptr);
  return result;
}

int Mp3Source::readStateLines(StateContext& reader) {
  int depth = 1;
  std::vector<std::string> tokens;
  char line[kStateLineBytes];
  for (;;) {
    line[0] = '\0';
    // Input ending before the block closes gives -1, but a file already bound stays bound.
    if (reader.getLine(line, static_cast<int>(sizeof line)) != 0) return -1;
    line[sizeof line - 1] = '\0';
    if (!tokenizeStateLine(line, &tokens) || tokens.empty()) continue;
    const char first = tokens[0].empty() ? '\0' : tokens[0][0];
    // Inside nested blocks only depth counts: lines <, <, >, > take it through 2, 3, 2, 1, and the
    // next > ends the read.
    if (depth > 1) {
      if (first == '<') ++depth;
      if (first == '>') --depth;
      continue;
    }
    if (first == '>') return 0;
    if (first == '<') {
      depth = 2;
      continue;
    }
    if (!equalsIgnoreCase(tokens[0], kStateFileKeyword) || tokens.size() < 2) continue;
    // An online source already holding this exact name is not bound again.
    if (!isOnline() || tokens[1] != fileName()) {
      char resolved[kResolvedNameBytes] = {};
      const char* name = tokens[1].c_str();
      if (ResolveFnFn resolve = hostApi().resolveFn) {
        resolve(name, resolved, static_cast<int>(sizeof resolved));
        resolved[sizeof resolved - 1] = '\0';
        name = resolved;
      }
      setFileName(name, SharedFileTable::kPlayback);
    }
    if (tokens.size() >= 3) correctLatency_ = stateTokenIsNonZero(tokens[2]);
  }
}

}  // namespace morbex
