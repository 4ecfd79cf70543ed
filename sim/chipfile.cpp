#include "sim/chipfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "hexfile/hexload.h"
#include "hexfile/hexrecords.h"

namespace tornivel::sim
{

std::string chipToHex(const SimChip& chip)
{
    ChipWords w;
    w.code = chip.code;
    for (int i = 0; i < 4; ++i)
        w.ident[i] = chip.config[i];
    w.config = chip.config[7];
    w.eeprom = chip.eeprom;
    return writeChipHex(w);
}

std::string chipFromHex(SimChip& chip, const std::string& text)
{
    chip.blank();
    for (std::string_view line : splitLines(text)) {
        HexRecordResult r = readRecord(line);
        if (!r.ok()) return r.error;
        if (r.record.type == 1) return {};
        for (const HexWord& w : recordWords(r.record)) {
            const MappedWord m = mapWord(w.wordAddress, w.value);
            switch (m.region) {
            case WordRegion::Code:
                chip.code[m.index] = w.value;
                break;
            case WordRegion::Eeprom:
                chip.eeprom[m.index] = static_cast<std::uint8_t>(w.value);
                break;
            case WordRegion::Ident:
                chip.config[m.index] = w.value;
                break;
            case WordRegion::Config:
                chip.config[7] = w.value;
                break; // as stored, protection bits and all
            case WordRegion::None:
                return kMsgNotDefined;
            }
        }
    }
    return kMsgNoIntelHex; // no end record: a truncated chip file
}

std::string loadChipFile(SimChip& chip, const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        chip.blank();
        return {};
    }
    try {
        const std::string error = chipFromHex(chip, readFileText(path));
        return error.empty() ? std::string() : path + ": " + error;
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string saveChipFile(SimChip& chip, const std::string& path)
{
    chip.settle();
    const std::string text = chipToHex(chip);
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return "Cannot create file \"" + tmp + "\". " + std::strerror(errno);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed || std::rename(tmp.c_str(), path.c_str()) != 0) {
        const std::string err = std::strerror(errno);
        std::remove(tmp.c_str());
        return "Cannot write file \"" + path + "\". " + err;
    }
    return {};
}

} // namespace tornivel::sim
