// The plug-in property list, read by the host without loading code.
#pragma once

#include <cstdint>
#include <vector>

namespace pelko {

inline constexpr int kPiPLResourceId = 16000;

// The list's bytes in Windows layout: four-character codes byte-reversed,
// numbers little-endian, every property's data padded to a multiple of four.
std::vector<uint8_t> BuildPiPL();

}  // namespace pelko
