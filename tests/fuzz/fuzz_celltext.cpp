// The cell rules on any text: an accepted entry is within the limit and its canonical text reads
// back as the same value; reading any cell text never fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/celltext.h"

using namespace tornivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (Region r : {Region::Code, Region::Eeprom, Region::Ident}) {
        const int limit = regionLimit(r);
        const std::string entry = entryOf(text);
        if (entry.find(' ') != std::string::npos) std::abort();
        if (const auto v = acceptEntry(entry, limit)) {
            if (*v < 0 || *v > limit) std::abort();
            if (readCell(r, formatCell(r, *v)) != *v) std::abort();
        }
        const int read = readCell(r, text);
        if (read < 0 || read > 0xFFFF) std::abort();
    }
    if (size >= 2) {
        const std::uint32_t word = (data[0] << 8 | data[1]) & 0x3FFF;
        const ConfigControls c = controlsFromConfig(word);
        if (controlsFromConfig(static_cast<std::uint32_t>(configFromControls(c))) != c) std::abort();
    }
    return 0;
}
