// Intel HEX records in the one dialect the programmer uses: 16-bit byte addresses, record
// types 00 (data) and 01 (end of file). Shared by the loader, the simulated chip's file and the
// command-line tool's output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tornivel
{

// Splits at CR, LF and CR LF; a NUL ends the text; a line end after the last line adds no line.
std::vector<std::string_view> splitLines(std::string_view text);

// A field of up to k hex characters from position pos (counted from 1); shorter when the line
// ends earlier. -1 when the field is empty or holds anything but hex digits.
int hexField(std::string_view line, std::size_t pos, std::size_t k);

struct HexRecord {
    int type = 0;
    int address = 0; // byte address
    std::vector<std::uint8_t> data;
};

// Reads one line. On failure `error` holds the loader's message ("No Intel HEX format.",
// "Poor data in file.", "CRC error in file.").
struct HexRecordResult {
    HexRecord record;
    std::string error;
    bool ok() const { return error.empty(); }
};
HexRecordResult readRecord(std::string_view line);

inline constexpr const char* kMsgBadHexFile = "Bad HEX file.";
inline constexpr const char* kMsgNoIntelHex = "No Intel HEX format.";
inline constexpr const char* kMsgPoorData = "Poor data in file.";
inline constexpr const char* kMsgCrcError = "CRC error in file.";
inline constexpr const char* kMsgNotDefined = "Data not defined for PIC16F84.";

// A chip word and where it lies, in the word addresses of the HEX files.
struct HexWord {
    std::uint32_t wordAddress;
    std::uint16_t value;
};

// The words of a data record: word j lies at word address floor(A/2) + j and is the pair of
// bytes 2j (low) and 2j+1 (high); an odd last byte is no word.
std::vector<HexWord> recordWords(const HexRecord& record);

// Where a word address lies in the chip, tested in the order program memory, data EEPROM,
// ID words, configuration word. A value above the region's largest makes it fit nowhere.
enum class WordRegion { Code, Eeprom, Ident, Config, None };
struct MappedWord {
    WordRegion region = WordRegion::None;
    int index = 0; // within the region
};
MappedWord mapWord(std::uint32_t wordAddress, unsigned value);

// Writes words as two bytes each, low byte first, sixteen data bytes a record (a record also
// ends where the addresses stop being contiguous), upper-case digits, then the end record.
std::string writeHexWords(const std::vector<HexWord>& words);

// Every location of the chip, in the word address map of the HEX files: program memory at
// 0000h, ID words at 2000h, the configuration word at 2007h, data EEPROM at 2100h.
struct ChipWords {
    std::array<std::uint16_t, 1024> code{};
    std::array<std::uint16_t, 4> ident{};
    std::uint16_t config = 0x3FFF;
    std::array<std::uint8_t, 64> eeprom{};
};
std::string writeChipHex(const ChipWords& chip);

} // namespace tornivel
