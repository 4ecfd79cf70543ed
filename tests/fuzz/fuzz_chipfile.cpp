// The simulated chip's file parser on any bytes; whatever it accepts it writes back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/chipfile.h"

using namespace tornivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::SimChip chip;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (!sim::chipFromHex(chip, text).empty()) return 0;
    sim::SimChip again;
    if (!sim::chipFromHex(again, sim::chipToHex(chip)).empty()) std::abort();
    if (again.code != chip.code || again.eeprom != chip.eeprom || again.config != chip.config) std::abort();
    return 0;
}
