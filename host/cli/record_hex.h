#pragma once
// Settings records on the command line: their bytes as hexadecimal text.

#include <cstdint>
#include <string>
#include <vector>

namespace morbex::host {

// Two upper-case digits per byte, nothing between them.
std::string hexOfBytes(const uint8_t* bytes, size_t count);
// The bytes of hexadecimal text (blanks between pairs allowed); false for an odd number of
// digits, any other character or no bytes at all.
bool bytesOfHex(const std::string& text, std::vector<uint8_t>* bytes);

}  // namespace morbex::host
