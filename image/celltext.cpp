#include "image/celltext.h"

#include "image/messages.h"

namespace tornivel
{

namespace
{
// `spaces` spaces, then `v` in upper-case hexadecimal with at least `digits` digits (printf's
// "%0*X" of the unsigned value): a read stores one for every location, so no printf.
std::string hexText(int spaces, int digits, int v)
{
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;
    unsigned u = static_cast<unsigned>(v);
    do {
        *--p = "0123456789ABCDEF"[u & 0xF];
        u >>= 4;
    } while (u != 0);
    while (end - p < digits)
        *--p = '0';
    std::string text(static_cast<std::size_t>(spaces), ' ');
    text.append(p, end);
    return text;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Position (from 1) of the first digit the read takes.
std::size_t firstDigitPos(Region r)
{
    switch (r) {
    case Region::Code:
        return 2;
    case Region::Eeprom:
        return 3;
    case Region::Ident:
        return 5;
    }
    return 2;
}
} // namespace

std::string hex4(int v)
{
    return hexText(0, 4, v);
}
std::string hex2(int v)
{
    return hexText(0, 2, v);
}

int regionLimit(Region r)
{
    return r == Region::Eeprom ? kByteMax : kWordMax;
}

int regionCount(Region r)
{
    return regionCount(r, defaultPart());
}

int regionCount(Region r, const Part& part)
{
    switch (r) {
    case Region::Code:
        return part.codeWords;
    case Region::Eeprom:
        return part.eepromBytes;
    case Region::Ident:
        return part.identWords;
    }
    return 0;
}

bool storable(Region r, int index, int value)
{
    return storable(r, index, value, defaultPart());
}

bool storable(Region r, int index, int value, const Part& part)
{
    return index >= 0 && index < regionCount(r, part) && value >= 0 && value <= regionLimit(r);
}

std::string codeText(int value)
{
    return hexText(1, 4, value);
}
std::string eepromText(int value)
{
    return hexText(2, 2, value);
}
std::string identText(int value)
{
    return hexText(4, 4, value);
}

std::string formatCell(Region r, int value)
{
    switch (r) {
    case Region::Code:
        return codeText(value);
    case Region::Eeprom:
        return eepromText(value);
    case Region::Ident:
        return identText(value);
    }
    return {};
}

int readCell(Region r, std::string_view text)
{
    const std::size_t start = firstDigitPos(r) - 1;
    if (text.size() <= start) return 0;
    std::string_view cut = text.substr(start, 4);
    int value = 0;
    for (char c : cut) {
        const int d = hexDigit(c);
        if (d < 0) break; // like a C-library conversion: stop at the first non-digit
        value = value * 16 + d;
    }
    return value;
}

std::string entryOf(std::string_view cellText)
{
    std::string out;
    out.reserve(cellText.size());
    for (char c : cellText)
        if (c != ' ') out.push_back(c);
    return out;
}

std::optional<int> acceptEntry(std::string_view entry, int limit)
{
    if (entry.empty()) return std::nullopt;
    long long value = 0;
    for (char c : entry) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
        if (value > limit) return std::nullopt; // also keeps long runs of digits from overflowing
    }
    return static_cast<int>(value);
}

std::string codeRowHeader(int row)
{
    return " " + hex4(8 * row);
}
std::string eepromRowHeader(int row)
{
    return " " + hex4(0x2100 + 8 * row);
}

std::string codeAddressLabel(int index)
{
    return fillIn(kCodeAddressText, {hex4(index)});
}
std::string eepromAddressLabel(int index)
{
    return fillIn(kEepromAddressText, {hex2(index)});
}

ConfigControls controlsFromConfig(std::uint32_t v)
{
    ConfigControls c;
    c.oscillator = static_cast<Oscillator>(v & 3u);
    c.watchdog = (v & 4u) != 0;
    c.put = (v & 8u) == 0;
    c.protect = (v & 0x3FF0u) != 0x3FF0u;
    return c;
}

int configFromControls(const ConfigControls& c)
{
    int v = static_cast<int>(c.oscillator);
    if (c.watchdog) v += 4;
    if (!c.put) v += 8;
    if (!c.protect) v += 0x3FF0;
    return v;
}

} // namespace tornivel
