#include "sim/chipfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>

#include "hexfile/widepath.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "hexfile/fileio.h"
#include "hexfile/hexrecords.h"

namespace tornivel::sim
{

namespace
{
constexpr const char* kMsgDamagedChipFile = "Damaged chip file: not as this program writes it.";
} // namespace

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
    HexLineReader lines(text);
    return chipFromLines(chip, lines);
}

std::string chipFromLines(SimChip& chip, HexLineReader& lines)
{
    chip.blank();
    std::string_view line;
    while (lines.next(line)) {
        HexRecordResult r = readRecord(line);
        if (!r.ok()) return messageOf(r.error).text;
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

std::string chipFromFileText(SimChip& chip, const std::string& text)
{
    std::string error = chipFromHex(chip, text);
    if (error.empty() && text != chipToHex(chip)) error = kMsgDamagedChipFile;
    if (!error.empty()) chip.blank();
    return error;
}

std::string loadChipFile(SimChip& chip, const std::string& path)
{
    if (fileIsMissing(path)) {
        chip.blank();
        return {};
    }
    // A chip file is this program's own: it is read strictly, and only what its writer would
    // have written is taken (a flipped bit, a lost line end, a record added by hand: a damaged
    // file, never a different chip).
    constexpr std::size_t kMaxChipFileBytes = 1 << 20; // the writer's files are some 30 KB
    try {
        InputFile file(path);
        std::string text;
        char buf[8192];
        for (std::size_t n; (n = file.read(buf, sizeof buf)) > 0;) {
            text.append(buf, n);
            if (text.size() > kMaxChipFileBytes) break;
        }
        const std::string error =
            text.size() > kMaxChipFileBytes ? std::string(kMsgBadHexFile) : chipFromFileText(chip, text);
        return error.empty() ? std::string() : path + ": " + error;
    } catch (const std::exception& e) {
        chip.blank();
        return e.what();
    }
}

std::string saveChipFile(SimChip& chip, const std::string& path)
{
    chip.settle();
    return writeFileAtomically(path, chipToHex(chip));
}

ChipFile::~ChipFile()
{
#ifdef _WIN32
    if (m_lock) CloseHandle(static_cast<HANDLE>(m_lock));
#else
    if (m_lock >= 0) ::close(m_lock); // drops the lock
#endif
}

std::string ChipFile::open(const std::string& path, SimChip& chip)
{
    m_path = path;
    // The lock lives in a file of its own beside the chip file's target: the chip file itself is
    // replaced by every save, and a lock on it would go with the old file.
    const std::string lockPath = symlinkTarget(path) + ".lock";
    const std::string inUse = "Chip file \"" + path + "\" is in use by another program.";
#ifdef _WIN32
    HANDLE h = CreateFileW(widePath(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        chip.blank();
        return GetLastError() == ERROR_SHARING_VIOLATION ? inUse : "Cannot lock chip file \"" + path + "\".";
    }
    m_lock = h;
#else
    // Never through a link planted at the lock's name; opened for reading only, so a lock file
    // another user made serves as well.
    const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        chip.blank();
        return "Cannot lock chip file \"" + path + "\". " + std::strerror(errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        chip.blank();
        return inUse;
    }
    m_lock = fd;
#endif
    const std::string error = loadChipFile(chip, path);
    m_saved = error.empty() && fileExists(path) ? chipToHex(chip) : std::string();
    return error;
}

std::string ChipFile::save(SimChip& chip)
{
    chip.settle();
    const std::string text = chipToHex(chip);
    if (text == m_saved) return {};
    std::string error = writeFileAtomically(m_path, text);
    if (error.empty()) m_saved = text;
    return error;
}

} // namespace tornivel::sim
