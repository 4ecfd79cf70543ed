// Microchip's checksum of a memory image: the number MPLAB and Microchip's programmers show for a
// HEX file or a chip, so that a user can tell two images apart at a glance.
#pragma once

#include <cstdint>
#include <span>

#include "chips/parts.h"
#include "image/imageaccess.h"

namespace tornivel
{

// What the checksum of a part needs to know, as its programming document gives it.
struct ChecksumRule {
    // Program memory summed from 0000h.
    int programWords = 0;
    // The bits of the configuration word that are added (the unimplemented ones masked off).
    std::uint16_t configMask = 0;
    // The code-protection bits of the configuration word: program memory is protected as soon as
    // one of them is 0 (the safe reading where a part knows only all-0 and all-1).
    std::uint16_t protectBits = 0;
    // How a protected part is summed: with program memory reading 0000h, the configuration word
    // (masked) plus the low nibbles of the four ID words as one 16-bit number, ID 0 the most
    // significant ("SUM_ID": DS30262 section 5.1, DS41196 section 3.10). It is the only rule the
    // parts here have; a part with another would get its own enumerator.
    enum class WhenProtected { ConfigAndIdNibbles } whenProtected = WhenProtected::ConfigAndIdNibbles;
};

// A part's rule from its record in the device table: its program words, the configuration bits
// that read the same on every chip (the masked ones left out: bits 12-9 of a 16F62xA, so 21FFh),
// its code-protection bits.
ChecksumRule checksumRuleOf(const Part& part);

// The checksum of program words `code` (the first rule.programWords of them, missing ones taken as
// blank 3FFFh), the four ID words `ids` and the configuration word `config`, modulo 2^16.
std::uint16_t microchipChecksum(const ChecksumRule& rule, std::span<const std::uint16_t> code,
                                std::span<const std::uint16_t, 4> ids, std::uint16_t config);

// The same for an image as the window or the tool holds it, by its part's rule.
std::uint16_t microchipChecksum(ImageAccess& image);

// Whether `config` protects program memory under `rule`.
constexpr bool checksumSeesProtection(const ChecksumRule& rule, std::uint16_t config)
{
    return (config & rule.protectBits) != rule.protectBits;
}

} // namespace tornivel
