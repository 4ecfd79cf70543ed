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
// The part a chip file holds, other than the PIC16F84, is named in its first record: the name's
// ASCII bytes at a byte address outside every part (word 7F80h), so that no location is taken.
constexpr unsigned kPartRecordAddress = 0xFF00;

std::string partRecord(const Part& part)
{
    if (&part == &defaultPart()) return {}; // files as they always were
    const std::string name = part.name;
    std::vector<std::uint8_t> bytes(name.begin(), name.end());
    if (bytes.size() % 2) bytes.push_back(0);
    return hexRecordLine(kPartRecordAddress, 0, bytes);
}

// The part a part record names; null when it is none.
const Part* partOfRecord(const HexRecord& record)
{
    if (record.type != 0 || record.address != static_cast<int>(kPartRecordAddress)) return nullptr;
    std::string name(record.data.begin(), record.data.end());
    while (!name.empty() && name.back() == '\0')
        name.pop_back();
    const Part* p = findPart(name);
    return p && name == p->name ? p : nullptr;
}

constexpr std::size_t kMaxChipFileBytes = 1 << 20; // the writer's files are some 30 KB

// Reads an open chip file whole. Empty, or the error of a file too large to be one.
std::string readChipText(InputFile& file, std::string& text)
{
    text.clear();
    char buf[8192];
    for (std::size_t n; (n = file.read(buf, sizeof buf)) > 0;) {
        text.append(buf, n);
        if (text.size() > kMaxChipFileBytes) return kMsgBadHexFile;
    }
    return {};
}

// A name that cannot be a chip file's: empty, or a folder's ("/", "sub/", "."). Empty or why.
std::string nameRefusal(const std::string& path)
{
    if (path.empty()) return "No chip file: its name is empty.";
#ifdef _WIN32
    const auto slash = path.find_last_of("/\\");
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    const auto slash = path.find_last_of('/');
    struct stat st {
    };
    const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (folder || name.empty() || name == "." || name == "..")
        return "Chip file \"" + path + "\" is a folder: a chip file is a file.";
    return {};
}

long processId()
{
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(::getpid());
#endif
}
} // namespace

std::string chipToHex(const SimChip& chip)
{
    ChipWords w;
    w.code = chip.code;
    for (int i = 0; i < chip.part().identWords; ++i)
        w.ident.push_back(chip.config[static_cast<std::size_t>(i)]);
    w.config = chip.config[7];
    w.eeprom = chip.eeprom;
    return partRecord(chip.part()) + writeChipHex(w);
}

std::string chipFromHex(SimChip& chip, const std::string& text)
{
    HexLineReader lines(text);
    return chipFromLines(chip, lines);
}

std::string chipFromLines(SimChip& chip, HexLineReader& lines)
{
    chip.setPart(defaultPart());
    std::string_view line;
    for (bool first = true; lines.next(line); first = false) {
        HexRecordResult r = readRecord(line);
        if (!r.ok()) return messageOf(r.error).text;
        if (r.record.type == 0 && r.record.address == static_cast<int>(kPartRecordAddress)) {
            const Part* part = first ? partOfRecord(r.record) : nullptr;
            if (!part) return kMsgDamagedChipFile;
            chip.setPart(*part);
            continue;
        }
        if (r.record.type == 1) return {};
        if (r.record.type != 0) return kMsgPoorData; // a chip file holds data records only
        for (const HexWord& w : recordWords(r.record)) {
            const MappedWord m = mapWord(w.wordAddress, w.value, chip.part());
            switch (m.region) {
            case WordRegion::Code:
                chip.code[static_cast<std::size_t>(m.index)] = w.value;
                break;
            case WordRegion::Eeprom:
                chip.eeprom[static_cast<std::size_t>(m.index)] = static_cast<std::uint8_t>(w.value);
                break;
            case WordRegion::Ident:
                chip.config[static_cast<std::size_t>(m.index)] = w.value;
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
    try {
        InputFile file(path);
        std::string text;
        std::string error = readChipText(file, text);
        if (error.empty()) error = chipFromFileText(chip, text);
        if (!error.empty()) chip.blank();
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
    if (m_identityLock >= 0) ::close(m_identityLock);
#endif
}

std::string ChipFile::open(const std::string& path, SimChip& chip, Use use)
{
    m_path = path;
    chip.blank();
    // Checked before anything is made: "--sim /" would lock "/.lock".
    if (std::string refused = nameRefusal(path); !refused.empty()) return refused;
    // The lock lives in a file of its own beside the chip file's target: the chip file itself is
    // replaced by every save, and a lock on it alone would go with the old file.
    std::string refused;
    m_target = symlinkTarget(path, refused);
    if (refused.empty() && m_target != path) refused = nameRefusal(m_target); // a link to a folder
    if (!refused.empty()) return refused;
    m_lockPath = nameBeside(m_target, ".lock");
    bool lockable = true;
    if (const std::string error = lock(lockable); !error.empty()) {
        // A command that never writes the chip file may read one in a folder it cannot write.
        if (use == Use::ReadOnly && !lockable) {
            m_readOnly = true;
        } else {
            return error;
        }
    }
    const std::string error = load(chip);
    // A command that may change the chip makes its file, even blank; a read or verify makes none.
    if (error.empty() && !m_existed && use == Use::ReadWrite) m_saved.clear();
    return error;
}

std::string ChipFile::load(SimChip& chip)
{
    chip.blank();
    m_saved = chipToHex(chip); // a missing file is a blank chip
    m_existed = false;
    if (fileIsMissing(m_target)) return {};
    try {
        InputFile file(m_target);
#ifndef _WIN32
        // The file itself is locked too, so that a program using it under another name (a hard
        // link) is told it is in use. A file system without such locks has the lock file alone.
        const int fd = ::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            holdIdentityLock(fd);
        } else {
            const int e = errno;
            if (fd >= 0) ::close(fd);
            if (e == EWOULDBLOCK) return "Chip file \"" + m_path + "\" is in use by another program.";
        }
#endif
        std::string text;
        std::string error = readChipText(file, text);
        if (error.empty()) error = chipFromFileText(chip, text);
        if (!error.empty()) {
            chip.blank();
            return m_path + ": " + error;
        }
        m_saved = text;
        m_existed = true;
        m_left = file.stamp();
        return {};
    } catch (const std::exception& e) {
        chip.blank();
        return e.what();
    }
}

void ChipFile::holdIdentityLock([[maybe_unused]] int fd)
{
#ifndef _WIN32
    if (m_identityLock >= 0) ::close(m_identityLock);
    m_identityLock = fd;
#endif
}

std::string ChipFile::changedSinceLeft()
{
    FileStamp now;
    const int e = stampAt(m_target, now);
    if (e == ENOENT) return m_existed ? "it was deleted" : std::string();
    if (e != 0) return std::string("it cannot be looked at (") + std::strerror(e) + ")";
    if (!m_existed) return "another program made it";
    if (now.device != m_left.device || now.inode != m_left.inode) return "another file is in its place";
    try {
        InputFile file(m_target);
        std::string text;
        if (!readChipText(file, text).empty() || text != m_saved) return "its contents were changed";
    } catch (const std::exception& ex) {
        return ex.what();
    }
    return {};
}

std::string ChipFile::keepAside(const std::string& text, const std::string& why)
{
    const std::string aside = nameBeside(m_target, ".unsaved-" + std::to_string(processId()));
    const std::string error = writeFileAtomically(aside, text);
    if (!error.empty()) return why + " It was left as it is; this program's chip could not be kept: " + error;
    return why + " It was left as it is; this program's chip is in \"" + aside + "\".";
}

#ifdef _WIN32

std::string ChipFile::lock(bool& lockable)
{
    lockable = true;
    HANDLE h = CreateFileW(widePath(m_lockPath).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION) return "Chip file \"" + m_path + "\" is in use by another program.";
        lockable = e != ERROR_ACCESS_DENIED && e != ERROR_WRITE_PROTECT;
        return "Cannot lock chip file \"" + m_path + "\".";
    }
    m_lock = h;
    return {};
}

bool ChipFile::lockStillHeld()
{
    return m_lock != nullptr; // a file open without sharing cannot be deleted or replaced
}

#else

std::string ChipFile::lock(bool& lockable)
{
    lockable = true;
    const std::string inUse = "Chip file \"" + m_path + "\" is in use by another program.";
    const auto cannot = [&](int e) {
        return "Cannot lock chip file \"" + m_path + "\". " + std::strerror(e);
    };
    // The lock file gets the chip file's permission bits, whatever the umask: whoever may use the
    // chip file may lock it.
    struct stat chipSt {
    };
    const mode_t mode = ::stat(m_target.c_str(), &chipSt) == 0 ? chipSt.st_mode & 0666 : newFileMode();
    // Opened for writing (an exclusive flock needs that on NFS), never through a link, never
    // waiting on a FIFO. A lock file of another user's that this one may only read still locks.
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 10; ++attempt) {
        bool created = true;
        int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, mode);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(m_lockPath.c_str(), O_RDWR | kFlags);
            if (fd < 0 && errno == EACCES) fd = ::open(m_lockPath.c_str(), O_RDONLY | kFlags);
            if (fd < 0 && errno == ENOENT) continue; // removed in between
        }
        if (fd < 0) {
            const int e = errno;
            lockable = e != EACCES && e != EROFS && e != EPERM;
            if (e == ELOOP) return "Lock file \"" + m_lockPath + "\" is a symbolic link: not used.";
            return cannot(e);
        }
        struct stat st {
        };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return "Lock file \"" + m_lockPath + "\" is not a regular file: not used.";
        }
        if (created) ::fchmod(fd, mode);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            return e == EWOULDBLOCK ? inUse : cannot(e);
        }
        // The path must still name the file locked: one deleted or replaced since it was opened
        // locks nothing for the next program.
        struct stat now {
        };
        if (::stat(m_lockPath.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
            m_lock = fd;
            return {};
        }
        ::close(fd);
    }
    return "Cannot lock chip file \"" + m_path + "\": its lock file keeps changing.";
}

bool ChipFile::lockStillHeld()
{
    struct stat held {
    }, now{};
    return m_lock >= 0 && ::fstat(m_lock, &held) == 0 && ::stat(m_lockPath.c_str(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

#endif

std::string ChipFile::save(SimChip& chip)
{
    chip.settle();
    const std::string text = chipToHex(chip);
    if (text == m_saved) return {};
    if (m_readOnly) return "Chip file \"" + m_path + "\" was opened for reading only.";
    // The lock file deleted while this program ran: a second program may have taken a new lock
    // and be using the chip file. The lock is taken again, or nothing is written.
    if (!lockStillHeld()) {
#ifndef _WIN32
        if (m_lock >= 0) ::close(m_lock);
        m_lock = -1;
#endif
        bool lockable = true;
        if (const std::string error = lock(lockable); !error.empty()) return keepAside(text, error);
    }
    // Whatever this program holds, the file must be as it left it: another program may have
    // saved it while the lock was gone, or one that takes no lock may have written it.
    if (const std::string why = changedSinceLeft(); !why.empty())
        return keepAside(text,
                         "Chip file \"" + m_path + "\" changed while this program used it: " + why + ".");
    if (std::string error = writeFileAtomically(m_target, text); !error.empty()) return error;
    m_saved = text;
    m_existed = true;
    // The new file is the one to find at the next save, and the one to hold.
    stampAt(m_target, m_left);
#ifndef _WIN32
    const int fd = ::open(m_target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        holdIdentityLock(fd);
    else if (fd >= 0)
        ::close(fd);
#endif
    return {};
}

} // namespace tornivel::sim
