#include "hexfile/hexload.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "image/celltext.h"
#include "image/editcheck.h"

namespace tornivel
{

namespace
{
// Address map of the word addresses: false when the word fits no region or its value is too large.
bool storeWord(ImageAccess& image, const HexWord& word)
{
    const MappedWord m = mapWord(word.wordAddress, word.value);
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
} // namespace

HexLoadResult parseHexInto(std::string_view text, ImageAccess& image)
{
    const auto lines = splitLines(text);
    if (lines.empty()) return {HexLoadResult::Failed, kMsgBadHexFile};
    for (std::string_view line : lines) {
        HexRecordResult r = readRecord(line);
        if (!r.ok()) return {HexLoadResult::Failed, r.error};
        if (r.record.type == 1) return {HexLoadResult::Loaded, {}};
        for (const HexWord& w : recordWords(r.record))
            if (!storeWord(image, w)) return {HexLoadResult::Failed, kMsgNotDefined};
    }
    return {HexLoadResult::NoEndRecord, {}};
}

namespace
{
HexLoadResult loadAndReport(std::string_view text, const std::string& path, ImageAccess& image, AppHost& host)
{
    HexLoadResult result = parseHexInto(text, image);
    switch (result.outcome) {
    case HexLoadResult::Loaded:
        host.setPanelText(kPanelSource, kOpenFilePrefix + path);
        break;
    case HexLoadResult::NoEndRecord:
        break;
    case HexLoadResult::Failed:
        host.messageBox(result.message, kFatalErrorCaption, kMbOk);
        host.executeNewFile();
        break;
    }
    return result;
}
} // namespace

HexLoadResult loadHexFile(std::string_view text, const std::string& path, ImageAccess& image, AppHost& host)
{
    host.executeNewFile();
    return loadAndReport(text, path, image, host);
}

HexLoadResult openHexFile(const std::string& path, ImageAccess& image, AppHost& host)
{
    host.executeNewFile();
    const std::string text = readFileText(path);
    return loadAndReport(text, path, image, host);
}

std::string readFileText(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) throw std::runtime_error("Cannot read file \"" + path + "\". " + std::strerror(err));
    return text;
}

} // namespace tornivel
