#include "hexfile/hexload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "hexfile/fileio.h"
#include "image/celltext.h"
#include "image/messages.h"

namespace tornivel
{

namespace
{
// Address map of the word addresses: false when the word fits no region or its value is too large.
bool storeWord(ImageAccess& image, const HexWord& word)
{
    const MappedWord m = mapWord(word.wordAddress, word.value, image.part());
    switch (m.region) {
    case WordRegion::Code:
        image.PutCode(m.index, word.value);
        break;
    case WordRegion::Eeprom:
        image.PutEeprom(m.index, word.value);
        break;
    case WordRegion::Ident:
        image.PutIdent(m.index, word.value);
        break;
    case WordRegion::Config:
        image.PutConfig(word.value);
        break;
    case WordRegion::None:
        return false;
    }
    return true;
}

HexLoadResult failed(Outcome why, int line)
{
    return {HexLoadResult::Failed, why, messageOf(why).text, 0, line};
}
} // namespace

HexLoadResult parseHexLines(HexLineReader& lines, ImageAccess& image)
{
    std::string_view line;
    if (!lines.next(line)) return failed(Outcome::BadHexFile, 0);
    int number = 0, trailing = 0;
    // INHX32: the base the extended address records give to the data records after them. Every
    // address must stay within the part, so in effect only an upper address of 0000h loads.
    std::uint32_t base = 0;
    do {
        ++number;
        HexRecordResult r = readRecord(line);
        if (!r.ok()) return failed(r.error, number);
        // What lies past the kept part of a long line counts as much as what was kept.
        if ((r.trailingText || lines.droppedText()) && !trailing) trailing = number;
        if (r.record.type == 1) return {HexLoadResult::Loaded, Outcome::Done, {}, trailing};
        if (r.record.type == 2 || r.record.type == 4) base = r.record.extendedBase();
        if (r.record.type != 0) continue; // the start address records (03, 05) mean nothing here
        for (HexWord w : recordWords(r.record)) {
            w.wordAddress += base / 2;
            if (!storeWord(image, w)) {
                HexLoadResult f = failed(Outcome::NotDefined, number);
                f.badWordAddress = w.wordAddress;
                return f;
            }
        }
    } while (lines.next(line));
    return {HexLoadResult::NoEndRecord, Outcome::Done, {}, trailing};
}

ChipWords imageWords(ImageAccess& image)
{
    const Part& part = image.part();
    ChipWords w;
    for (int i = 0; i < part.codeWords; ++i)
        w.code.push_back(static_cast<std::uint16_t>(image.GetCode(i)));
    for (int i = 0; i < part.identWords; ++i)
        w.ident.push_back(static_cast<std::uint16_t>(image.GetIdent(i)));
    w.config = static_cast<std::uint16_t>(image.GetConfig());
    for (int i = 0; i < part.eepromBytes; ++i)
        w.eeprom.push_back(static_cast<std::uint8_t>(image.GetEeprom(i)));
    return w;
}

std::string imageToHex(ImageAccess& image)
{
    return writeProgramHex(imageWords(image));
}

HexLoadResult parseHexInto(std::string_view text, ImageAccess& image)
{
    HexLineReader lines(text);
    return parseHexLines(lines, image);
}

namespace
{
// A file that cannot be read to the end, or turns out unusable after the parse (`checkInput`:
// it changed while it was read), throws; the image is blanked first, since words of it may
// already be stored.
HexLoadResult loadAndReport(HexLineReader& lines, const std::string& path, ImageAccess& image, AppHost& host,
                            const std::function<void()>& checkInput = {})
{
    HexLoadResult result;
    try {
        result = parseHexLines(lines, image);
        if (checkInput) checkInput();
    } catch (...) {
        host.executeNewFile();
        throw;
    }
    switch (result.outcome) {
    case HexLoadResult::Loaded:
        host.setPanelText(kPanelSource, kOpenFilePrefix + path);
        break;
    case HexLoadResult::NoEndRecord:
        break;
    case HexLoadResult::Failed:
        host.messageBox(result.message, messageOf(result.error).caption, kMbOk);
        host.executeNewFile();
        break;
    }
    return result;
}
} // namespace

HexLoadResult loadHexFile(std::string_view text, const std::string& path, ImageAccess& image, AppHost& host)
{
    host.executeNewFile();
    HexLineReader lines(text);
    return loadAndReport(lines, path, image, host);
}

HexLoadResult openHexStream(std::FILE* stream, const std::string& name, ImageAccess& image, AppHost& host)
{
    host.executeNewFile();
    HexLineReader lines([stream, &name](char* buffer, std::size_t size) {
        const std::size_t n = std::fread(buffer, 1, size, stream);
        if (n == 0 && std::ferror(stream))
            throw std::runtime_error("Cannot read " + name + ". " + std::strerror(errno));
        return n;
    });
    return loadAndReport(lines, name, image, host);
}

HexLoadResult openHexFile(const std::string& path, ImageAccess& image, AppHost& host)
{
    host.executeNewFile();
    InputFile file(path);
    HexLineReader lines([&file](char* buffer, std::size_t size) { return file.read(buffer, size); });
    // The load stops at the end record, short of the file's end: whether the file stayed as it
    // was opened is asked before the result counts.
    return loadAndReport(lines, path, image, host, [&file] { file.checkUnchanged(); });
}

} // namespace tornivel
