// Which chip answers in the programmer, by its device ID word (2006h), and whether it is the part
// an operation was asked for. The PIC16F84, PIC16F83 and PIC16C84 have no ID and read 3FFF
// there, as an empty socket does with the data line high (the probe tells those apart): such a
// chip is whichever of them the user chose. Every part with an ID is named by it.
#pragma once

#include <cstdint>
#include <string>

#include "chips/parts.h"

namespace tornivel
{

struct ChipIdentity {
    std::uint16_t word = 0x3FFF;
    const Part* part = nullptr; // the table's part the ID names; null for 3FFF and for other IDs
    const char* name = nullptr; // the part's name where known, in the table or not
    int revision = 0;           // bits 4-0 of the word
    bool hasId() const { return word != 0x3FFF; }
};

// The device IDs are those of Microchip's programming documents (DS30262, DS41196,
// DS39025, DS30324 and the other mid-range parts'), as open-source programmers list them.
ChipIdentity identifyChip(std::uint16_t idWord);

// The part a Read takes for the chip found while `chosen` was chosen: the one its ID names; for a
// chip without an ID the chosen part if that has none either, else the PIC16F84. Null for an ID
// of a part not in the table.
const Part* partForRead(const ChipIdentity& chip, const Part& chosen);
// Whether the chip found may be `chosen` for a write, verify or erase: its ID names that part
// (or one programmed alike, a PIC16F84A where a PIC16F84 is chosen); a chip without an ID may be
// any part without one.
bool chipIsPart(const ChipIdentity& chip, const Part& chosen);

// "PIC16F84A revision 4 (device ID 0564h)"; for a chip without an ID, the part taken for it:
// "PIC16F84 (no device ID)". For --verbose.
std::string chipDescription(const ChipIdentity& chip, const Part& taken);

// Why an operation on `chosen` stops: "The chip in the programmer is a PIC16F628A (device ID
// 1060h), not a PIC16F627A.", for an ID not in the table "The chip in the programmer has the
// device ID 2A40h, not a PIC16F84's.", and for a chip without an ID where a part with one was
// chosen "The chip in the programmer has no device ID (a PIC16F84, PIC16F83 or PIC16C84), not a
// PIC16F84A."
std::string wrongChipText(const ChipIdentity& chip, const Part& chosen);

} // namespace tornivel
