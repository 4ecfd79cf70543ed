// Cell texts of the memory tables and the configuration-word mapping.
// Pure functions: the window, the command-line tool and the tests share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chips/parts.h"

namespace tornivel
{

enum class Region { Code, Eeprom, Ident };

// Sizes of the PIC16F84's regions (other parts': their records), and the blank values (blank =
// erased chip).
inline constexpr int kCodeWords = 1024;
inline constexpr int kEepromBytes = 64;
inline constexpr int kIdentWords = 4;
inline constexpr int kWordMax = 0x3FFF;
inline constexpr int kByteMax = 0xFF;
inline constexpr int kBlankWord = 0x3FFF;
inline constexpr int kBlankByte = 0xFF;

int regionLimit(Region r);
// The region's size on the PIC16F84, or on `part`.
int regionCount(Region r);
int regionCount(Region r, const Part& part);
// Whether a store of `value` at `index` is within the region (stores outside are ignored).
bool storable(Region r, int index, int value);
bool storable(Region r, int index, int value, const Part& part);

// " %04X", "  %02X", "    %04X".
std::string formatCell(Region r, int value);
std::string codeText(int value);
std::string eepromText(int value);
std::string identText(int value);

// Read of a cell: up to four characters from the region's first digit position, "0x" put in
// front, converted as hex. A text that is not in the region's format never stops the caller:
// whatever hex digits lead the cut are taken (none gives 0).
int readCell(Region r, std::string_view text);

// The user's entry: the cell text with every blank (code 32) removed.
std::string entryOf(std::string_view cellText);
// Accepted when non-empty, hex digits only, and not above the limit; leading zeros allowed.
std::optional<int> acceptEntry(std::string_view entry, int limit);

// Row headers in column 0.
std::string codeRowHeader(int row);   // " 0000" .. " 03F8"
std::string eepromRowHeader(int row); // " 2100" .. " 2138"
inline constexpr const char* kIdentRowHeader = " 2000";

std::string codeAddressLabel(int index);   // "CODE [Adr:%04XH]"
std::string eepromAddressLabel(int index); // "EEPROM [Adr:%02XH]"

// The CONTROL group's state for a configuration word.
enum class Oscillator { LP = 0, XT = 1, HS = 2, RC = 3 };
struct ConfigControls {
    Oscillator oscillator = Oscillator::RC;
    bool watchdog = true; // CheckBox1, bit 2 set
    bool put = false;     // CheckBox2, checked when bit 3 is 0
    bool protect = false; // CheckBox3, checked unless bits 13-4 are all 1
    bool operator==(const ConfigControls&) const = default;
};
ConfigControls controlsFromConfig(std::uint32_t value);
int configFromControls(const ConfigControls& c);

// Code-protection bits 13-4 all 1.
inline bool isUnprotected(int config)
{
    return (config & 0x3FF0) == 0x3FF0;
}

std::string hex4(int v);
std::string hex2(int v);

} // namespace tornivel
