// The simulated chip's contents as a file: Intel HEX (types 00 and 01) holding every location
// raw, the configuration word as stored, in the programmer's word address map.
#pragma once

#include <string>

#include "sim/simchip.h"

namespace tornivel::sim
{

std::string chipToHex(const SimChip& chip);
// Fills the chip (blank first) from the text. Returns an empty string or the error.
std::string chipFromHex(SimChip& chip, const std::string& text);

// A missing file is a blank chip. Errors (unreadable, malformed) come back as text.
std::string loadChipFile(SimChip& chip, const std::string& path);
std::string saveChipFile(SimChip& chip, const std::string& path);

} // namespace tornivel::sim
