#include "operations/production.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "hexfile/fileio.h"
#include "image/celltext.h"

namespace tornivel
{

namespace
{

// A whole number in `text`: decimal, or hex with 0x (or, with `hex`, hex anyway, a trailing h
// allowed).
std::optional<std::uint64_t> number(std::string text, bool hex)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
        base = 16;
    } else if (hex) {
        if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
        base = 16;
    }
    if (text.empty() || text.size() > 16) return std::nullopt;
    for (char c : text) {
        const bool digit = c >= '0' && c <= '9';
        const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!digit && !(base == 16 && hexDigit)) return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, base);
}

constexpr std::uint64_t kMaxSerial = std::numeric_limits<std::uint32_t>::max();
constexpr int kRetlw = 0x3400; // RETLW k: 11 01xx kkkk kkkk
constexpr int kRetlwMask = 0x3C00;

} // namespace

std::optional<SerialRange> parseSerialRange(const std::string& text, std::string& error)
{
    const std::size_t colon = text.find(':');
    const auto start = number(text.substr(0, colon), false);
    const auto step =
        colon == std::string::npos ? std::optional<std::uint64_t>(1) : number(text.substr(colon + 1), false);
    if (!start || !step || *start > kMaxSerial || *step > kMaxSerial || *step == 0) {
        error = "--serial takes START[:STEP], whole numbers, a step of at least 1: '" + text + "'";
        return std::nullopt;
    }
    return SerialRange{static_cast<std::uint32_t>(*start), static_cast<std::uint32_t>(*step)};
}

std::optional<SerialPlace> parseSerialPlace(const std::string& text, std::string& error)
{
    const std::size_t colon = text.find(':');
    const auto address = number(text.substr(0, colon), true);
    const auto bytes =
        colon == std::string::npos ? std::optional<std::uint64_t>(2) : number(text.substr(colon + 1), false);
    if (!address || !bytes || *address > 0x3FFF || *bytes < 1 || *bytes > 4) {
        error = "--serial-at takes ADDR[:BYTES], a program address in hex and 1 to 4 bytes: '" + text + "'";
        return std::nullopt;
    }
    return SerialPlace{SerialPlace::RetlwTable, static_cast<int>(*address), static_cast<int>(*bytes)};
}

std::string checkSerialPlace(ImageAccess& img, const SerialPlace& place, std::uint32_t number)
{
    const int bits = place.kind == SerialPlace::IdWords ? 16 : 8 * place.bytes;
    if (bits < 32 && (number >> bits) != 0)
        return "Serial number " + std::to_string(number) + " does not fit in " + std::to_string(bits) +
               " bits.";
    if (place.kind == SerialPlace::IdWords) return {};
    const int words = img.part().codeWords;
    if (place.address + place.bytes > words)
        return "The serial number's RETLW table runs past the " + std::to_string(words) + " program words.";
    for (int i = 0; i < place.bytes; ++i) {
        const int w = img.GetCode(place.address + i);
        if (w != 0x3FFF && (w & kRetlwMask) != kRetlw)
            return "Program word " + hex4(place.address + i) + "h holds " + hex4(w) +
                   ", not a RETLW: the serial number would overwrite code.";
    }
    return {};
}

void putSerial(ImageAccess& img, const SerialPlace& place, std::uint32_t number)
{
    if (place.kind == SerialPlace::IdWords) {
        for (int i = 0; i < 4; ++i)
            img.PutIdent(i, static_cast<int>(number >> (4 * (3 - i)) & 0xF));
        return;
    }
    for (int i = 0; i < place.bytes; ++i)
        img.PutCode(place.address + i, kRetlw | static_cast<int>(number >> (8 * i) & 0xFF));
}

std::string SerialCounter::load(std::uint32_t start)
{
    m_next = start;
    m_fromFile = false;
    if (fileIsMissing(m_path)) return {};
    std::string text;
    try {
        InputFile in(m_path);
        char buffer[64];
        while (std::size_t n = in.read(buffer, sizeof buffer)) {
            text.append(buffer, n);
            if (text.size() > 64) break;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto n = number(text, false);
    if (!n || *n > kMaxSerial || text.rfind("0x", 0) == 0)
        return "Serial number file \"" + m_path + "\" holds no number (one decimal line).";
    m_next = static_cast<std::uint32_t>(*n);
    m_fromFile = true;
    return {};
}

std::string SerialCounter::take(std::uint32_t step, std::uint32_t& number)
{
    if (kMaxSerial - m_next < step)
        return "The serial numbers have run out at " + std::to_string(m_next) + ".";
    const std::uint32_t after = m_next + step;
    if (std::string err = writeFileAtomically(m_path, std::to_string(after) + "\n"); !err.empty()) return err;
    number = m_next;
    m_next = after;
    return {};
}

std::string serialFileFor(const std::string& hexPath)
{
    return hexPath + ".serial";
}

} // namespace tornivel
