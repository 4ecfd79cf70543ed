// The HEX loader on any bytes: read whole and read in pieces it must give the same image and the
// same result (the failing line and any text after a checksum included), and never crash or grow without
// bound.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hexfile/hexload.h"
#include "image/memoryimage.h"

using namespace tornivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    MemoryImage whole, pieces;
    const HexLoadResult a = parseHexInto(text, whole);
    const std::size_t piece = 1 + (size ? data[0] % 13 : 0);
    std::size_t at = 0;
    HexLineReader lines([&](char* buf, std::size_t n) {
        const std::size_t k = std::min({n, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, k);
        at += k;
        return k;
    });
    const HexLoadResult b = parseHexLines(lines, pieces);
    if (a.outcome != b.outcome || a.message != b.message || a.line != b.line ||
        a.trailingTextLine != b.trailingTextLine || !(whole == pieces))
        std::abort();
    return 0;
}
