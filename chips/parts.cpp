#include "chips/parts.h"

#include <algorithm>
#include <cctype>

namespace tornivel
{

namespace
{
// ---- The PIC16F8x group (Microchip DS30262 programming specification; DS35007 PIC16F84A,
// DS30430 PIC16F8X, DS30189D PIC16C84 data sheets; gputils' p16f84.inc, p16f83.inc, p16c84.inc).

constexpr ConfigChoice kF84Oscillators[] = {
    {0x0, "LP", "low-power crystal"},
    {0x1, "XT", "crystal or resonator"},
    {0x2, "HS", "high-speed crystal or resonator"},
    {0x3, "RC", "resistor and capacitor"},
};

// The configuration word of the 16F84, 16F84A and 16F83: FOSC bits 1-0, WDTE bit 2, PWRTE bit 3
// (0 = timer on), CP bits 13-4 (all 0 = protected; any 0 counts).
constexpr ConfigField kF84Fields[] = {
    {ConfigField::Choice, "FOSC", "Oscilator", 0x0003, 0, 0, kF84Oscillators, "oscillator"},
    {ConfigField::Switch, "WDTE", "WATCH DOG", 0x0004, 0x0004, 0x0000, {}, "watchdog timer on"},
    {ConfigField::Switch, "PWRTE", "PUT", 0x0008, 0x0000, 0x0008, {}, "power-up timer on"},
    {ConfigField::Switch,
     "CP",
     "PROTECT",
     0x3FF0,
     0x0000,
     0x3FF0,
     {},
     "program memory and data EEPROM protected"},
};

// The 16C84: one CP bit (bit 4) and the power-up timer active high (gputils: _PWRTE_ON 3FFFh,
// _PWRTE_OFF 3FF7h); bits 13-5 read 1.
constexpr ConfigField kC84Fields[] = {
    {ConfigField::Choice, "FOSC", "Oscilator", 0x0003, 0, 0, kF84Oscillators, "oscillator"},
    {ConfigField::Switch, "WDTE", "WATCH DOG", 0x0004, 0x0004, 0x0000, {}, "watchdog timer on"},
    {ConfigField::Switch, "PWRTE", "PUT", 0x0008, 0x0008, 0x0000, {}, "power-up timer on"},
    {ConfigField::Switch,
     "CP",
     "PROTECT",
     0x0010,
     0x0000,
     0x0010,
     {},
     "program memory and data EEPROM protected"},
};

constexpr const char* kF84Aliases[] = {"16F84"};
constexpr const char* kF84AAliases[] = {"16F84A"};
constexpr const char* kF83Aliases[] = {"16F83"};
constexpr const char* kC84Aliases[] = {"16C84"};

constexpr const char* kF8xSource = "Microchip DS30262 (PIC16F8X programming specification)";

constexpr Part kParts[] = {
    {.name = "PIC16F84",
     .aliases = kF84Aliases,
     .group = ChipGroup::Pic16F8x,
     .codeWords = 1024,
     .eepromBytes = 64,
     .configFields = kF84Fields,
     .codeProtectBits = 0x3FF0,
     .dataProtectBits = 0x3FF0,
     .socket = {},
     .entry = {},
     .source = kF8xSource},
    {.name = "PIC16F84A",
     .aliases = kF84AAliases,
     .deviceId = 0x0560,
     .deviceIdMask = 0x3FE0,
     .group = ChipGroup::Pic16F8x,
     .codeWords = 1024,
     .eepromBytes = 64,
     .configFields = kF84Fields,
     .codeProtectBits = 0x3FF0,
     .dataProtectBits = 0x3FF0,
     .socket = {},
     .entry = {},
     .source = "Microchip DS30262 (PIC16F8X programming specification), DS35007 (PIC16F84A data sheet)"},
    {.name = "PIC16F83",
     .aliases = kF83Aliases,
     .group = ChipGroup::Pic16F8x,
     .codeWords = 512,
     .eepromBytes = 64,
     .configFields = kF84Fields,
     .codeProtectBits = 0x3FF0,
     .dataProtectBits = 0x3FF0,
     .socket = {},
     .entry = {},
     .source = kF8xSource},
    {.name = "PIC16C84",
     .aliases = kC84Aliases,
     .group = ChipGroup::Pic16F8x,
     .codeWords = 1024,
     .eepromBytes = 64,
     .configFields = kC84Fields,
     .configFixedBits = 0x3FE0,
     .codeProtectBits = 0x0010,
     .dataProtectBits = 0x0010,
     .socket = {},
     .entry = {},
     .source = "Microchip DS30189D (PIC16C84 data sheet, its programming chapter)"},
};

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}
} // namespace

std::span<const Part> allParts()
{
    return kParts;
}

const Part& defaultPart()
{
    return kParts[0];
}

const Part* findPart(std::string_view name)
{
    for (const Part& p : kParts) {
        if (sameName(name, p.name)) return &p;
        for (const char* alias : p.aliases)
            if (sameName(name, alias)) return &p;
    }
    return nullptr;
}

const Part* partById(std::uint16_t idWord)
{
    const std::uint16_t word = idWord & 0x3FFF;
    if (word == 0x3FFF) return nullptr;
    for (const Part& p : kParts)
        if (p.hasDeviceId() && (word & p.deviceIdMask) == p.deviceId) return &p;
    return nullptr;
}

std::string partNames()
{
    std::string out;
    for (const Part& p : kParts)
        out += (out.empty() ? "" : ", ") + std::string(p.name);
    return out;
}

bool switchOn(const ConfigField& field, std::uint32_t word)
{
    return (word & field.mask) != field.offBits;
}

int choiceIndex(const ConfigField& field, std::uint32_t word)
{
    for (std::size_t i = 0; i < field.choices.size(); ++i)
        if ((word & field.mask) == field.choices[i].bits) return static_cast<int>(i);
    return 0;
}

std::uint16_t normalizedConfig(const Part& part, std::uint32_t word)
{
    std::uint16_t held = 0;
    std::uint16_t out = 0;
    for (const ConfigField& f : part.configFields) {
        held |= f.mask;
        if (f.kind == ConfigField::Choice)
            out |= f.choices.empty() ? 0 : f.choices[static_cast<std::size_t>(choiceIndex(f, word))].bits;
        else
            out |= switchOn(f, word) ? f.onBits : f.offBits;
    }
    return static_cast<std::uint16_t>(out | (part.configFixedBits & ~held & 0x3FFF));
}

const ConfigField* configField(const Part& part, std::string_view name)
{
    for (const ConfigField& f : part.configFields)
        if (name == f.name) return &f;
    return nullptr;
}

bool codeProtected(const Part& part, std::uint32_t config)
{
    return (config & part.codeProtectBits) != part.codeProtectBits;
}

bool dataProtected(const Part& part, std::uint32_t config)
{
    return (config & part.dataProtectBits) != part.dataProtectBits;
}

bool locksOut(const Part& part, std::uint32_t config)
{
    return part.entry.lockOutMask != 0 && (config & part.entry.lockOutMask) == part.entry.lockOutBits;
}

bool sameLayout(const Part& a, const Part& b)
{
    return a.group == b.group && a.codeWords == b.codeWords && a.eepromBytes == b.eepromBytes &&
           a.identWords == b.identWords && a.configFields.data() == b.configFields.data() &&
           a.configFixedBits == b.configFixedBits && a.configMaskedBits == b.configMaskedBits &&
           a.codeProtectBits == b.codeProtectBits && a.dataProtectBits == b.dataProtectBits;
}

} // namespace tornivel
