#pragma once
// iTunes' gapless information: a comment frame with the description "iTunSMPB" whose text
// holds, in hexadecimal fields, the samples of the decoder's output before the signal (its
// delay, the decoder's own included), the samples after it (padding) and the signal's length.
// The module takes it for a layer III file without a LAME tag, whose own delay and padding
// would otherwise be guessed; a LAME tag, when there is one, wins.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace morbex {

struct ItunesGapless {
  int delay = 0;            // of the raw decoder output, before the signal
  int padding = 0;          // of it, after the signal
  int64_t sampleCount = 0;  // of the signal
};

// [any thread] Reads the text of an iTunSMPB comment: whitespace-separated fields of up to
// 16 hexadecimal digits, the second the delay, the third the padding, the fourth the sample
// count. False when it has fewer fields, a field that is not hexadecimal, a delay or padding
// beyond the encoder tag's limit (kMaxTagSamples) or no samples.
bool parseItunesGapless(std::string_view text, ItunesGapless* out);

// [any thread] The text of the iTunSMPB comment in a metadata map (a key of an ID3v2 comment,
// "ID3:COMM:iTunSMPB" or "ID3:COMM:<language>:iTunSMPB"), null when there is none. Map has
// count(), keyAt() and valueAt() (MetadataMap); a template so that the file layer does not
// depend on the metadata layer.
template <typename Map>
const char* findItunesGaplessText(const Map& map) {
  constexpr std::string_view kPrefix = "ID3:COMM:";
  constexpr std::string_view kDescription = ":iTunSMPB";
  for (int i = 0; i < map.count(); ++i) {
    const char* key = map.keyAt(i);
    if (key == nullptr) continue;
    const std::string_view name(key);
    if (name.substr(0, kPrefix.size()) != kPrefix) continue;
    // The description follows the prefix's colon itself, or a language and a colon.
    const std::string_view rest = name.substr(kPrefix.size() - 1);
    if (rest == kDescription ||
        (rest.size() == 4 + kDescription.size() && rest.substr(4) == kDescription)) {
      return map.valueAt(i);
    }
  }
  return nullptr;
}

// Where the signal lies in a layer III stream of totalSamples decoded samples, the
// encoder-tag frame (when there is one, tagFrameSamples of them) included: the samples the
// module drops at the start and at the end.
struct GaplessTrim {
  int delay = 0;
  int padding = 0;
};

// [any thread] The trim the iTunSMPB values give, in the module's convention (one sample more
// at the start than the 529-sample decoders drop, one less at the end): the tag frame, the
// delay and one sample at the start, and what lies behind the signal's sampleCount samples
// at the end. False when the signal does not fit the stream so (the values are for another
// stream, or the stream was cut) or the end would exceed the encoder tag's limit.
bool itunesGaplessTrim(const ItunesGapless& gapless, int64_t totalSamples, int tagFrameSamples,
                       GaplessTrim* out);

}  // namespace morbex
