#pragma once
// The test streams the benchmarks share, made in the program from one generated signal, so
// that every run measures the same input without files shipped beside it.

#include <cstdint>
#include <vector>

namespace morbex::bench {

// Chords, a frequency sweep, noise and a click every quarter second (so that the layer III
// encoder uses short blocks too): `seconds` of interleaved stereo floats in [-1, 1].
std::vector<float> makeSignal(int rate, double seconds);

// Joint-stereo layer III through libmp3lame at quality 5. kbps > 0: constant bit rate;
// kbps == 0: VBR at quality vbrQuality (0 = V0). With fillInfoFrame the Info/Xing frame the
// library writes last is put in front, as in files; without it the placeholder stays.
std::vector<uint8_t> encodeLayer3(const std::vector<float>& pcm, int rate, int kbps,
                                  int vbrQuality = 0, bool fillInfoFrame = false);

// Stereo layer II through libtwolame at kbps.
std::vector<uint8_t> encodeLayer2(const std::vector<float>& pcm, int rate, int kbps);

}  // namespace morbex::bench
