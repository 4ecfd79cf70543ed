// The chips this programmer knows: one record per part, as data. Everything that depends on the
// part (the regions' sizes, the configuration word's fields, protection, what the socket needs,
// which algorithm programs it) is read from its record. Includes nothing else of the program's:
// the image, the loader, the operations and the simulator all take their sizes from here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tornivel
{

// The programming algorithm a part follows.
enum class ChipGroup {
    Pic16F8x,   // the PIC16F84's: erase/program cycles, the code-protect disable sequence
    Pic16F62xA, // bulk erase first, program-only cycles, the configuration word last
};

// One value of a multi-bit field (the oscillator).
struct ConfigChoice {
    std::uint16_t bits; // under the field's mask
    const char* name;   // "LP", "INTOSC I/O"
    const char* meaning;
};

// A field of the configuration word: a choice among values, or a switch.
struct ConfigField {
    enum Kind { Choice, Switch };
    Kind kind = Switch;
    const char* name = "";    // the data sheet's name: "FOSC", "WDTE", "PWRTE", "CP"
    const char* caption = ""; // what the CONTROL group calls it: "WATCH DOG", "PUT", "PROTECT"
    std::uint16_t mask = 0;   // its bits (need not be contiguous: FOSC2 is bit 4 on a 16F62xA)
    // A switch: the bits when it is on, and when it is off. Any pattern but the off one reads as
    // on (a PIC16F84 with any of its ten CP bits cleared is protected). An active-high switch has
    // onBits == mask, an active-low one offBits == mask.
    std::uint16_t onBits = 0;
    std::uint16_t offBits = 0;
    std::span<const ConfigChoice> choices; // a choice's values
    const char* meaning = "";              // a switch: what on means

    bool activeHigh() const { return kind == Switch && onBits == mask; }
};

// What the socket must do for the part on this adapter (no VDD line, no PGM line).
struct SocketNeeds {
    bool rb4ToGround = false; // low-voltage programming is on in a blank part: PGM (RB4, pin 10) tied low
    bool bulkEraseNeedsVdd45 = false; // a bulk erase needs VDD 4.5-5.5 V
};

// What stops this adapter from entering program mode again (it can only raise MCLR with VDD on).
// A configuration word with (word & lockOutMask) == lockOutBits lets the part run its own code
// before the programming voltage arrives. lockOutMask 0: no such word.
struct EntryLimits {
    std::uint16_t lockOutMask = 0;
    std::uint16_t lockOutBits = 0;
    const char* lockOutWhy = "";
};

struct Part {
    const char* name = "";                // "PIC16F628A"
    std::span<const char* const> aliases; // other names the user may type: "16F628A"
    // The device ID at 2006h under its mask (bits 13-5 name the part, 4-0 the revision); a mask
    // of 0: the part has none and reads 3FFF there, so only the user can choose it.
    std::uint16_t deviceId = 0;
    std::uint16_t deviceIdMask = 0;
    ChipGroup group = ChipGroup::Pic16F8x;
    int codeWords = 1024; // program memory from 0000h
    int eepromBytes = 64; // data EEPROM from 2100h
    int identWords = 4;   // ID words from 2000h
    std::span<const ConfigField> configFields;
    std::uint16_t configFixedBits = 0;  // bits no field holds, with the value they are given
    std::uint16_t configMaskedBits = 0; // bits that read either way: left out of verify and display
    // Protection: the region reads as protected unless all these bits are 1.
    std::uint16_t codeProtectBits = 0;
    std::uint16_t dataProtectBits = 0;
    SocketNeeds socket;
    EntryLimits entry;
    const char* source = ""; // the programming document and data sheet
    // Room for the parts that come next, unused by today's: a word to keep across an erase (an
    // oscillator calibration word; -1: none), words per programming cycle, a second
    // configuration word (-1: none).
    int preservedWordAddress = -1;
    int wordsPerCycle = 1;
    int secondConfigAddress = -1;

    bool hasDeviceId() const { return deviceIdMask != 0; }
};

// Every part, the PIC16F84 first.
std::span<const Part> allParts();
// The part chosen when nobody chose one: the PIC16F84.
const Part& defaultPart();
// By name or alias, in any case ("16f628a", "PIC16F628A"); null when none matches.
const Part* findPart(std::string_view name);
// The part a device ID word names; null for 3FFF (no ID) and for IDs not in the table.
const Part* partById(std::uint16_t idWord);
// "PIC16F84, PIC16F84A, ..." for messages.
std::string partNames();

// The configuration word through a part's fields.
bool switchOn(const ConfigField& field, std::uint32_t word);
// The index of the choice the word makes (the first when none matches).
int choiceIndex(const ConfigField& field, std::uint32_t word);
// The word the part's controls make of `word`: each field set from it, then composed again;
// fixed bits as the part gives them, bits above 13 dropped.
std::uint16_t normalizedConfig(const Part& part, std::uint32_t word);
// The field of a part with this data sheet name, or null.
const ConfigField* configField(const Part& part, std::string_view name);

bool codeProtected(const Part& part, std::uint32_t config);
bool dataProtected(const Part& part, std::uint32_t config);
// Whether a configuration word would keep this adapter from entering program mode again.
bool locksOut(const Part& part, std::uint32_t config);

// Whether two parts are programmed alike with the same image: the same group, sizes and
// configuration fields (the PIC16F84 and PIC16F84A).
bool sameLayout(const Part& a, const Part& b);

} // namespace tornivel
