// The mid-range PIC instruction set (14-bit words): the 35 instructions of the PIC16F84's and the
// PIC16F62xA's data sheets (DS35007 Table 7-2, DS40044 Table 15-2), with the two legacy ones the
// core still runs (OPTION, TRIS), and the special-function registers of the parts by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/imageaccess.h"

namespace tornivel
{

// A special-function register: its address in the register file (bank in bits 8-7) and its name
// and bit names as gputils' device headers give them (bits without a name are null).
struct RegisterName {
    std::uint16_t address;
    const char* name;
    const char* bits[8];
};

// The registers of a family of parts: every register at each address where it answers, the
// core registers in each bank they are mirrored into.
struct RegisterSet {
    const char* parts; // for messages: "PIC16F84, PIC16F84A, PIC16F83, PIC16C84"
    std::span<const RegisterName> registers;
    // The register at `address` (bank in bits 8-7), null where the address is general RAM or
    // unimplemented.
    const RegisterName* at(unsigned address) const;
};

// The PIC16F8x group's registers (p16f84.inc, p16f84a.inc, p16f83.inc, p16c84.inc agree).
const RegisterSet& pic16F8xRegisters();
// The PIC16F627A/628A/648A's (p16f627a.inc, p16f628a.inc, p16f648a.inc agree).
const RegisterSet& pic16F62xARegisters();
// The set for a part named as the device table names it ("PIC16F628A"; any case, with or without
// "PIC"), null for a part this table does not know.
const RegisterSet* registerSetOf(std::string_view part);

struct Instruction {
    std::string mnemonic;     // "movwf", "dw" for a word that is no instruction
    std::string operands;     // "PORTB", "STATUS, RP0", "0x0007", "" for none
    std::string comment;      // what the operands could also mean ("bank 1: TRISB"), or ""
    std::string text() const; // "movwf   PORTB", the comment after "; " where there is one
};

// The instruction of one program word. With `names`, file registers and their bits are named
// where the part's headers name them: a register is shown as bank 0 has it, and where bank 1
// has another register at the same place, the comment names that one (which one runs depends on
// the bank selected when it runs). Without, every operand is a number, as gpdasm prints them.
Instruction disassemble(std::uint16_t word, const RegisterSet* names = nullptr);

// The first `words` program words of `image` as a listing, a line a word up to the last word
// that is not blank ("0003  3001  movlw   0x01"), then one line for the blank rest.
std::string disassemblyListing(ImageAccess& image, int words, const RegisterSet* names);

} // namespace tornivel
