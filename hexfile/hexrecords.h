// Intel HEX records: 16-bit byte addresses, record types 00 (data) and 01 (end of file), and
// INHX32's 02 and 04 (extended addresses) and 03 and 05 (start addresses). Shared by the loader, the
// simulated chip's file and the command-line tool's output.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chips/parts.h"
#include "image/messages.h"

namespace tornivel
{

// The lines of a text read in pieces: split at CR, LF and CR LF; a NUL ends the text; a line
// end after the last line adds no line. Memory stays bounded by one line: a record is read from
// its first few hundred characters alone (nothing after the checksum is looked at), so of a
// longer line only the first kKeptLineChars are kept, and whether the rest held anything but
// blanks is noted (droppedText()).
class HexLineReader
{
  public:
    // Fills the buffer with up to `size` bytes and returns how many; 0 at the end of the text.
    using Source = std::function<std::size_t(char*, std::size_t)>;
    explicit HexLineReader(Source source) : m_source(std::move(source)) {}
    // The lines of a text in memory, which must outlive the reader.
    explicit HexLineReader(std::string_view text);

    // The next line, valid until the next call; false when the text has no more lines.
    bool next(std::string_view& line);
    // Whether the line last returned went on past kKeptLineChars with text other than blanks
    // (a second record after a long run of blanks, say): nothing of it was kept.
    bool droppedText() const { return m_droppedText; }

    // More than the longest record (count FFh: 11 + 2 x 255 characters).
    static constexpr std::size_t kKeptLineChars = 1024;

  private:
    bool fill();

    Source m_source;
    std::string_view m_text; // the current piece
    std::string m_buffer;
    bool m_ended = false;  // a NUL or the source's end was reached
    bool m_skipLf = false; // the last line ended with CR: a LF right after it belongs to it
    bool m_droppedText = false;
    std::string m_line;
};

// A field of k hex characters from position pos (counted from 1). -1 when the line ends before
// the field does (a record cut short: one digit of a byte is no byte) or the field holds anything
// but hex digits.
int hexField(std::string_view line, std::size_t pos, std::size_t k);

struct HexRecord {
    int type = 0;
    int address = 0; // byte address
    std::vector<std::uint8_t> data;
    // An extended address record's base, in bytes: segment x 16 (02), upper address x 65536 (04).
    std::uint32_t extendedBase() const
    {
        const std::uint32_t v = data.size() == 2 ? data[0] * 256u + data[1] : 0;
        return type == 2 ? v * 16u : type == 4 ? v << 16 : 0;
    }
};

// Reads one line. On failure `error` says how it failed (NoIntelHex, PoorData, CrcError).
struct HexRecordResult {
    HexRecord record;
    Outcome error = Outcome::Done;
    // Text other than blanks after the checksum (two records run together where a line end was
    // lost): the loader reads nothing there, so a strict reader refuses the file.
    bool trailingText = false;
    bool ok() const { return error == Outcome::Done; }
};
HexRecordResult readRecord(std::string_view line);

// A chip word and where it lies, in the word addresses of the HEX files.
struct HexWord {
    std::uint32_t wordAddress;
    std::uint16_t value;
};

// The words of a data record: word j lies at word address floor(A/2) + j and is the pair of
// bytes 2j (low) and 2j+1 (high); an odd last byte is no word.
std::vector<HexWord> recordWords(const HexRecord& record);

// Where a word address lies in the part, tested in the order program memory, data EEPROM,
// ID words, configuration word. A value above the region's largest makes it fit nowhere.
enum class WordRegion { Code, Eeprom, Ident, Config, None };
struct MappedWord {
    WordRegion region = WordRegion::None;
    int index = 0; // within the region
};
MappedWord mapWord(std::uint32_t wordAddress, unsigned value, const Part& part = defaultPart());

// One record's line: ":", count, address, type, data, checksum in upper-case digits, a line end.
std::string hexRecordLine(unsigned byteAddress, int type, const std::vector<std::uint8_t>& data);

// Writes words as two bytes each, low byte first, sixteen data bytes a record (a record also
// ends where the addresses stop being contiguous), upper-case digits, then the end record.
std::string writeHexWords(const std::vector<HexWord>& words);

// Every location of the chip, in the word address map of the HEX files: program memory at
// 0000h, ID words at 2000h, the configuration word at 2007h, data EEPROM at 2100h; as many of
// each as the part has.
struct ChipWords {
    std::vector<std::uint16_t> code;
    std::vector<std::uint16_t> ident;
    std::uint16_t config = 0x3FFF;
    std::vector<std::uint8_t> eeprom;
};
std::string writeChipHex(const ChipWords& chip);
// The same locations as gpasm writes an INHX8M file: only the runs of non-blank locations (a
// blank is 3FFFh, FFh for an EEPROM byte), in address order, then the end record. The loader reads
// it back to the same image.
std::string writeProgramHex(const ChipWords& chip);

} // namespace tornivel
