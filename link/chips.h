// Which chip answers in the programmer, by its device ID word (2006h). The PIC16F84 and its
// older kin have none and read 3FFF there; the PIC16F84A reads 0560h with its revision in bits
// 4-0 and is programmed exactly as the PIC16F84. Every other part has another algorithm (the
// PIC16F62xA has no code-protect disable sequence of this kind, more EEPROM, another
// configuration word): nothing is written to it.
#pragma once

#include <cstdint>
#include <string>

namespace tornivel
{

struct ChipIdentity {
    enum Kind {
        NoId,      // 3FFF: a PIC16F84 (or PIC16F83, PIC16C84), programmed as such
        Pic16F84A, // 0560h under the mask 3FE0h
        Other,     // a known part of another kind, or an ID nobody here knows
    } kind = NoId;
    std::uint16_t word = 0x3FFF;
    const char* name = nullptr; // the part, where known
    int revision = 0;           // bits 4-0 of the word
    bool programmable() const { return kind != Other; }
};

// The device IDs are those of Microchip's programming specifications (DS30262, DS41196,
// DS39025, DS30324 and the other mid-range parts'), as open-source programmers list them.
ChipIdentity identifyChip(std::uint16_t idWord);

// "PIC16F84A revision 4", "PIC16F84 (no device ID)", for --verbose.
std::string chipDescription(const ChipIdentity& chip);

// "The chip in the programmer is a PIC16F628A (device ID 1060h), not a PIC16F84.", or for an ID
// not in the table "The chip in the programmer has the device ID 2A40h, not a PIC16F84's."
std::string wrongChipText(const ChipIdentity& chip);

} // namespace tornivel
