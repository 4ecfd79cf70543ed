#include "chips/parts.h"

#include <algorithm>
#include <cctype>

namespace tornivel
{

namespace
{
// ---- The PIC16F8x group (Microchip DS30262 programming document; DS35007 PIC16F84A,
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

// ---- The PIC16F62xA group (Microchip DS41196G programming document; DS40044F data sheet,
// Register 14-1; gputils' p16f628a.inc).

// FOSC2:0 in bits 4, 1 and 0.
constexpr ConfigChoice kF62xAOscillators[] = {
    {0x00, "LP", "low-power crystal"},
    {0x01, "XT", "crystal or resonator"},
    {0x02, "HS", "high-speed crystal or resonator"},
    {0x03, "EC", "external clock on RA7, RA6 is I/O"},
    {0x10, "INTOSC I/O", "internal oscillator, RA6 and RA7 are I/O"},
    {0x11, "INTOSC CLKOUT", "internal oscillator, CLKOUT on RA6"},
    {0x12, "RC I/O", "resistor and capacitor on RA7, RA6 is I/O"},
    {0x13, "RC CLKOUT", "resistor and capacitor on RA7, CLKOUT on RA6"},
};

// The configuration word at 2007h: CP bit 13, bits 12-9 unimplemented (DS41196G says they read 1,
// DS40044F 0), CPD 8, LVP 7, BOREN 6, MCLRE 5, FOSC2 4, PWRTE 3 (0 = timer on), WDTE 2, FOSC1:0.
constexpr ConfigField kF62xAFields[] = {
    {ConfigField::Choice, "FOSC", "FOSC", 0x0013, 0, 0, kF62xAOscillators, "oscillator"},
    {ConfigField::Switch, "WDTE", "WDTE", 0x0004, 0x0004, 0x0000, {}, "watchdog timer on"},
    {ConfigField::Switch, "PWRTE", "PWRTE", 0x0008, 0x0000, 0x0008, {}, "power-up timer on"},
    {ConfigField::Switch,
     "MCLRE",
     "MCLRE",
     0x0020,
     0x0020,
     0x0000,
     {},
     "RA5 is MCLR (off: an input, MCLR tied to VDD)"},
    {ConfigField::Switch, "BOREN", "BOREN", 0x0040, 0x0040, 0x0000, {}, "brown-out reset on"},
    {ConfigField::Switch, "LVP", "LVP", 0x0080, 0x0080, 0x0000, {}, "low-voltage programming on RB4/PGM"},
    {ConfigField::Switch, "CPD", "CPD", 0x0100, 0x0000, 0x0100, {}, "data EEPROM protected"},
    {ConfigField::Switch, "CP", "CP", 0x2000, 0x0000, 0x2000, {}, "program memory protected"},
};
constexpr std::uint16_t kF62xAUnimplemented = 0x1E00;

constexpr const char* kF627AAliases[] = {"16F627A"};
constexpr const char* kF628AAliases[] = {"16F628A"};
constexpr const char* kF648AAliases[] = {"16F648A"};
constexpr const char* kF62xASource = "Microchip DS41196G (PIC16F62XA programming document), DS40044F "
                                     "(PIC16F627A/628A/648A data sheet)";

// A blank part has low-voltage programming on, and PGM is edge sensitive (DS41196G P7-054): a
// floating RB4 resets the address counter. A bulk erase needs VDD 4.5-5.5 V (P7-122; errata
// DS80151B for programming 627A/628A revisions A2-A4).
constexpr SocketNeeds kF62xASocket = {.rb4ToGround = true, .bulkEraseNeedsVdd45 = true};
// MCLRE = 0 with the internal oscillator (FOSC2:0 = 10x): the part runs its code as soon as VDD
// is on, before this adapter can raise MCLR; code that drives RB6/RB7 keeps it out for good.
constexpr EntryLimits kF62xAEntry = {
    .lockOutMask = 0x0032,
    .lockOutBits = 0x0010,
    .lockOutWhy =
        "MCLR is off (MCLRE = 0) with the internal oscillator: the chip runs its own code as soon as "
        "it has power, before this programmer can raise MCLR, and may never enter program mode here "
        "again."};

constexpr const char* kF84Aliases[] = {"16F84"};
constexpr const char* kF84AAliases[] = {"16F84A"};
constexpr const char* kF83Aliases[] = {"16F83"};
constexpr const char* kC84Aliases[] = {"16C84"};

constexpr const char* kF8xSource = "Microchip DS30262 (PIC16F8X programming document)";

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
     .source = "Microchip DS30262 (PIC16F8X programming document), DS35007 (PIC16F84A data sheet)"},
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
    {.name = "PIC16F627A",
     .aliases = kF627AAliases,
     .deviceId = 0x1040,
     .deviceIdMask = 0x3FE0,
     .group = ChipGroup::Pic16F62xA,
     .codeWords = 1024,
     .eepromBytes = 128,
     .configFields = kF62xAFields,
     .configFixedBits = kF62xAUnimplemented,
     .configMaskedBits = kF62xAUnimplemented,
     .codeProtectBits = 0x2000,
     .dataProtectBits = 0x0100,
     .socket = kF62xASocket,
     .entry = kF62xAEntry,
     .source = kF62xASource},
    {.name = "PIC16F628A",
     .aliases = kF628AAliases,
     .deviceId = 0x1060,
     .deviceIdMask = 0x3FE0,
     .group = ChipGroup::Pic16F62xA,
     .codeWords = 2048,
     .eepromBytes = 128,
     .configFields = kF62xAFields,
     .configFixedBits = kF62xAUnimplemented,
     .configMaskedBits = kF62xAUnimplemented,
     .codeProtectBits = 0x2000,
     .dataProtectBits = 0x0100,
     .socket = kF62xASocket,
     .entry = kF62xAEntry,
     .source = kF62xASource},
    {.name = "PIC16F648A",
     .aliases = kF648AAliases,
     .deviceId = 0x1100,
     .deviceIdMask = 0x3FE0,
     .group = ChipGroup::Pic16F62xA,
     .codeWords = 4096,
     .eepromBytes = 256,
     .configFields = kF62xAFields,
     .configFixedBits = kF62xAUnimplemented,
     .configMaskedBits = kF62xAUnimplemented,
     .codeProtectBits = 0x2000,
     .dataProtectBits = 0x0100,
     .socket = kF62xASocket,
     .entry = kF62xAEntry,
     .source = kF62xASource},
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
