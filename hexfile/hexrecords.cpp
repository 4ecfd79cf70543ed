#include "hexfile/hexrecords.h"

#include <algorithm>
#include <cstdio>

namespace tornivel
{

HexLineReader::HexLineReader(std::string_view text)
{
    m_text = text;
    m_ended = true; // no source: the text is all there is
}

bool HexLineReader::fill()
{
    if (m_ended || !m_source) return false;
    m_buffer.resize(65536);
    const std::size_t n = m_source(m_buffer.data(), m_buffer.size());
    if (n == 0) {
        m_ended = true;
        return false;
    }
    m_text = std::string_view(m_buffer.data(), n);
    return true;
}

bool HexLineReader::next(std::string_view& line)
{
    m_line.clear();
    m_droppedText = false;
    bool any = false; // characters seen since the line began
    for (;;) {
        if (m_text.empty() && !fill()) break;
        if (m_skipLf) {
            m_skipLf = false;
            if (m_text.front() == '\n') {
                m_text.remove_prefix(1);
                continue;
            }
        }
        // Take characters up to the next line end or NUL in one piece.
        std::size_t i = 0;
        while (i < m_text.size() && m_text[i] != '\r' && m_text[i] != '\n' && m_text[i] != '\0')
            ++i;
        if (i > 0) {
            any = true;
            const std::size_t kept = std::min(i, kKeptLineChars - m_line.size());
            m_line.append(m_text.substr(0, kept));
            for (std::size_t k = kept; k < i && !m_droppedText; ++k)
                m_droppedText = m_text[k] != ' ' && m_text[k] != '\t';
        }
        if (i == m_text.size()) {
            m_text = {};
            continue;
        }
        const char c = m_text[i];
        m_text.remove_prefix(i + 1);
        if (c == '\0') { // the text ends here
            m_text = {};
            m_ended = true;
            m_source = nullptr;
            break;
        }
        m_skipLf = c == '\r';
        line = m_line;
        return true;
    }
    if (!any) return false;
    line = m_line;
    return true;
}

int hexField(std::string_view line, std::size_t pos, std::size_t k)
{
    if (pos == 0 || k == 0 || line.size() < pos - 1 + k) return -1;
    const std::string_view f = line.substr(pos - 1, k);
    int v = 0;
    for (char c : f) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return -1;
        v = v * 16 + d;
    }
    return v;
}

HexRecordResult readRecord(std::string_view line)
{
    HexRecordResult r;
    if (line.empty() || line[0] != ':') {
        r.error = Outcome::NoIntelHex;
        return r;
    }
    const int n = hexField(line, 2, 2);
    if (n < 0) {
        r.error = Outcome::PoorData;
        return r;
    }
    // Checksum pass over all n + 5 bytes: count, address (2), type, data, checksum.
    unsigned sum = 0;
    r.record.data.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i <= n + 4; ++i) {
        const int b = hexField(line, 2 + 2 * static_cast<std::size_t>(i), 2);
        if (b < 0) {
            r.error = Outcome::PoorData;
            return r;
        }
        sum = (sum + static_cast<unsigned>(b)) & 0xFFu;
        if (i >= 4 && i < n + 4) r.record.data.push_back(static_cast<std::uint8_t>(b));
    }
    if (sum != 0) {
        r.error = Outcome::CrcError;
        return r;
    }
    // 00 data, 01 end of file; INHX32's 02 and 04 (extended segment and linear address) and 03
    // and 05 (start address), each with its fixed count.
    const int type = hexField(line, 8, 2);
    if (type < 0 || type > 5 || ((type == 2 || type == 4) && n != 2) ||
        ((type == 3 || type == 5) && n != 4)) {
        r.error = Outcome::PoorData;
        return r;
    }
    r.record.type = type;
    const std::size_t end = 1 + 2 * (static_cast<std::size_t>(n) + 5);
    for (std::size_t i = end; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\t') {
            r.trailingText = true;
            break;
        }
    if (type == 0) {
        const int a = hexField(line, 4, 4);
        if (a < 0) {
            r.error = Outcome::PoorData;
            return r;
        }
        r.record.address = a;
    }
    return r;
}

std::vector<HexWord> recordWords(const HexRecord& record)
{
    std::vector<HexWord> words;
    const auto& d = record.data;
    words.reserve(d.size() / 2);
    const std::uint32_t base = static_cast<std::uint32_t>(record.address) / 2;
    for (std::size_t j = 0; j + 1 < d.size(); j += 2)
        words.push_back(
            {base + static_cast<std::uint32_t>(j / 2), static_cast<std::uint16_t>(d[j + 1] * 256u + d[j])});
    return words;
}

MappedWord mapWord(std::uint32_t w, unsigned v, const Part& part)
{
    const auto codeWords = static_cast<std::uint32_t>(part.codeWords);
    const auto eepromBytes = static_cast<std::uint32_t>(part.eepromBytes);
    const auto identWords = static_cast<std::uint32_t>(part.identWords);
    if (w < codeWords) return v <= 0x3FFF ? MappedWord{WordRegion::Code, static_cast<int>(w)} : MappedWord{};
    if (w >= 0x2100 && w < 0x2100 + eepromBytes)
        return v <= 0xFF ? MappedWord{WordRegion::Eeprom, static_cast<int>(w - 0x2100)} : MappedWord{};
    if (w >= 0x2000 && w < 0x2000 + identWords)
        return v <= 0x3FFF ? MappedWord{WordRegion::Ident, static_cast<int>(w - 0x2000)} : MappedWord{};
    if (w == 0x2007) return v <= 0x3FFF ? MappedWord{WordRegion::Config, 0} : MappedWord{};
    return {};
}

namespace
{
void appendRecord(std::string& out, unsigned address, int type, const std::vector<std::uint8_t>& data)
{
    char buf[16];
    unsigned sum =
        static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address & 0xFFFF,
                  static_cast<unsigned>(type));
    out += buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out += buf;
}
} // namespace

std::string hexRecordLine(unsigned byteAddress, int type, const std::vector<std::uint8_t>& data)
{
    std::string out;
    appendRecord(out, byteAddress, type, data);
    return out;
}

std::string writeHexWords(const std::vector<HexWord>& words)
{
    std::string out;
    std::vector<std::uint8_t> data;
    unsigned recordStart = 0;
    unsigned next = 0;
    for (const HexWord& w : words) {
        const unsigned byteAddress = (w.wordAddress * 2) & 0xFFFF;
        if (!data.empty() && (byteAddress != next || data.size() >= 16)) {
            appendRecord(out, recordStart, 0, data);
            data.clear();
        }
        if (data.empty()) recordStart = byteAddress;
        data.push_back(static_cast<std::uint8_t>(w.value & 0xFF));
        data.push_back(static_cast<std::uint8_t>(w.value >> 8));
        next = byteAddress + 2;
    }
    if (!data.empty()) appendRecord(out, recordStart, 0, data);
    appendRecord(out, 0, 1, {});
    return out;
}

namespace
{
std::vector<HexWord> chipWordList(const ChipWords& chip, bool skipBlank)
{
    std::vector<HexWord> words;
    words.reserve(chip.code.size() + chip.ident.size() + 1 + chip.eeprom.size());
    const auto add = [&](std::uint32_t address, std::uint16_t value, std::uint16_t blank) {
        if (!skipBlank || value != blank) words.push_back({address, value});
    };
    for (std::size_t i = 0; i < chip.code.size(); ++i)
        add(static_cast<std::uint32_t>(i), chip.code[i], 0x3FFF);
    for (std::size_t i = 0; i < chip.ident.size(); ++i)
        add(0x2000u + static_cast<std::uint32_t>(i), chip.ident[i], 0x3FFF);
    add(0x2007u, chip.config, 0x3FFF);
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        add(0x2100u + static_cast<std::uint32_t>(i), chip.eeprom[i], 0xFF);
    return words;
}
} // namespace

std::string writeProgramHex(const ChipWords& chip)
{
    return writeHexWords(chipWordList(chip, true));
}

std::string writeChipHex(const ChipWords& chip)
{
    return writeHexWords(chipWordList(chip, false));
}

} // namespace tornivel
