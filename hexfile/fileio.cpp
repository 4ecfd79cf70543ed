#include "hexfile/fileio.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "hexfile/widepath.h"
#else
#include <climits>
#include <csignal>
#include <dirent.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#endif

namespace tornivel
{

namespace
{
[[noreturn]] void fail(const char* what, const std::string& path, const std::string& why)
{
    throw std::runtime_error(std::string(what) + " \"" + path + "\". " + why);
}

#ifdef _WIN32
FileStamp stampOf(std::FILE* file)
{
    FileStamp s;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), &info)) return s;
    s.device = info.dwVolumeSerialNumber;
    s.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    s.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    s.modifiedSec = info.ftLastWriteTime.dwHighDateTime;
    s.modifiedNsec = info.ftLastWriteTime.dwLowDateTime;
    return s;
}
#else
FileStamp stampOf(const struct stat& st)
{
    FileStamp s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = static_cast<unsigned long long>(st.st_size);
    s.changedSec = st.st_ctim.tv_sec;
    s.changedNsec = st.st_ctim.tv_nsec;
    s.modifiedSec = st.st_mtim.tv_sec;
    s.modifiedNsec = st.st_mtim.tv_nsec;
    return s;
}
#endif

// What ends a folder's name in a path: a backslash is one only on Windows.
#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string directoryOf(const std::string& path)
{
    const auto slash = path.find_last_of(kSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

std::string cutFileName(const std::string& name, std::size_t room)
{
    if (name.size() <= room) return name;
    std::size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n; // not inside a UTF-8 character
    return name.substr(0, n);
}

std::string nameBeside(const std::string& path, const std::string& suffix)
{
    const std::string name = baseName(path);
    const std::string folder = path.substr(0, path.size() - name.size());
    if (name.size() + suffix.size() <= kFileNameMax) return path + suffix;
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char mark[18];
    std::snprintf(mark, sizeof mark, "~%016llx", static_cast<unsigned long long>(hash));
    return folder + cutFileName(name, kFileNameMax - suffix.size() - 17) + mark + suffix;
}

InputFile::InputFile(const std::string& path) : m_path(path)
{
#ifdef _WIN32
    m_file = _wfopen(widePath(path).c_str(), L"rb");
    if (!m_file) fail("Cannot open file", path, std::strerror(errno));
    struct _stat64 st {
    };
    if (_fstat64(_fileno(m_file), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        std::fclose(m_file);
        m_file = nullptr;
        fail("Cannot open file", path, "Not a regular file.");
    }
    m_stamp = stampOf(m_file);
#else
    // Another user's link in a sticky folder is not read through, whatever the system's setting:
    // root would load a file the link's owner could not read.
    if (std::string refused; symlinkTarget(path, refused), !refused.empty())
        throw std::runtime_error(refused);
    // Non-blocking, so that opening a FIFO does not wait for a writer; the check comes first.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail("Cannot open file", path, std::strerror(errno));
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail("Cannot open file", path, "Not a regular file.");
    }
    m_stamp = stampOf(st);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    m_file = ::fdopen(fd, "rb");
    if (!m_file) {
        const int e = errno;
        ::close(fd);
        fail("Cannot open file", path, std::strerror(e));
    }
#endif
}

InputFile::~InputFile()
{
    if (m_file) std::fclose(m_file);
}

std::size_t InputFile::read(char* buffer, std::size_t size)
{
    const std::size_t n = std::fread(buffer, 1, size, m_file);
    if (n == 0 && std::ferror(m_file)) fail("Cannot read file", m_path, std::strerror(errno));
    if (n == 0) checkUnchanged();
    return n;
}

void InputFile::checkUnchanged() const
{
#ifdef _WIN32
    // A file open here cannot be renamed over or deleted (no delete sharing): its handle tells.
    const bool same = stampOf(m_file) == m_stamp;
#else
    struct stat now {
    }, named{};
    const bool same = ::fstat(::fileno(m_file), &now) == 0 && stampOf(now) == m_stamp &&
                      ::stat(m_path.c_str(), &named) == 0 && named.st_dev == now.st_dev &&
                      named.st_ino == now.st_ino;
#endif
    if (!same) fail("Cannot read file", m_path, "It changed while it was read.");
}

#ifndef _WIN32
int InputFile::descriptor() const
{
    return ::fileno(m_file);
}
#endif

#ifdef _WIN32

std::string symlinkTarget(const std::string& path, std::string& error)
{
    error.clear();
    return path;
}

namespace
{
// The system's own words for a failure, as strerror gives them elsewhere (no full stop).
std::string systemReason(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = n ? std::wstring(text, n) : L"Error " + std::to_wstring(error);
    if (text) LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' ' ||
                               reason.back() == L'.'))
        reason.pop_back();
    return utf8Of(reason);
}
} // namespace

std::string writeFileAtomically(const std::string& path, const std::string& text)
{
    const std::string dir = directoryOf(path);
    wchar_t tmp[MAX_PATH];
    if (!GetTempFileNameW(widePath(dir).c_str(), L"tnv", 0, tmp))
        return "Cannot create a temporary file for \"" + path + "\". " + systemReason(GetLastError());
    HANDLE h = CreateFileW(tmp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        if (!WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !FlushFileBuffers(h))
            error = GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
        CloseHandle(h);
    }
    // MoveFileEx replaces an existing target, which rename() does not do on Windows.
    if (error == 0 &&
        !MoveFileExW(tmp, widePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error != 0) {
        DeleteFileW(tmp);
        return "Cannot write file \"" + path + "\". " + systemReason(error);
    }
    return {};
}

int stampAt(const std::string& path, FileStamp& stamp)
{
    HANDLE h = CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) return EACCES;
    stamp = {};
    stamp.device = info.dwVolumeSerialNumber;
    stamp.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    stamp.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp.modifiedSec = info.ftLastWriteTime.dwHighDateTime;
    stamp.modifiedNsec = info.ftLastWriteTime.dwLowDateTime;
    return 0;
}

bool fileIsMissing(const std::string& path)
{
    return GetFileAttributesW(widePath(path).c_str()) == INVALID_FILE_ATTRIBUTES &&
           (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
}

bool fileExists(const std::string& path)
{
    return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

#else

std::string symlinkTarget(const std::string& path, std::string& error)
{
    error.clear();
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {
        };
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        // The kernel's fs.protected_symlinks rule, kept here whatever the system's setting: in a
        // sticky folder that anyone may write, a link is followed only if it is the caller's own
        // or the folder owner's. Another user's link there could aim a root's write anywhere.
        struct stat folder {
        };
        const std::string dir = directoryOf(p);
        if (::stat(dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) &&
            st.st_uid != ::geteuid() && st.st_uid != folder.st_uid) {
            error = "Symbolic link \"" + p +
                    "\" not followed: it lies in a sticky folder anyone may write and belongs to neither "
                    "this user nor the folder's owner.";
            return {};
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf - 1);
        if (n < 0) return p;
        const std::string link(buf, static_cast<std::size_t>(n));
        p = link.rfind('/', 0) == 0 ? link : dir + "/" + link;
    }
    error = "Cannot follow \"" + path + "\". " + std::strerror(ELOOP);
    return {};
}

int stampAt(const std::string& path, FileStamp& stamp)
{
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) != 0) return errno;
    stamp = stampOf(st);
    return 0;
}

unsigned newFileMode()
{
    const mode_t mask = ::umask(0); // read by setting it, and set back at once
    ::umask(mask);
    return 0666 & ~mask;
}

int writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR)
            return errno;
    }
    return 0;
}

namespace
{
// The named temporaries of this program are NAME.tnv-PID-XXXXXX beside their target, NAME the
// target's file name; one left by a process that was killed (whose PID no longer runs) is removed
// by the next writer of the same target. NAME is cut short where the temporary's name would be
// longer than a file system takes (the target's own may be up to that long).
constexpr std::size_t kTemporarySuffix = 5 + 10 + 1 + 6; // ".tnv-", a PID, "-", six characters
constexpr const char* kTemporaryMark = ".tnv-";

// NAME.tnv- for the target's file name (without its folder).
std::string temporaryStem(const std::string& name)
{
    return cutFileName(name, kFileNameMax - kTemporarySuffix) + kTemporaryMark;
}

// The target's folder as written in it ("" for a bare name) and the stem.
std::string temporaryPrefix(const std::string& target)
{
    const std::string name = baseName(target);
    return target.substr(0, target.size() - name.size()) + temporaryStem(name);
}

void removeStaleTemporaries(const std::string& target)
{
    const std::string dir = directoryOf(target);
    const std::string prefix = temporaryStem(baseName(target));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string p = dir + "/" + name;
        struct stat st {
        };
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(p.c_str());
    }
    ::closedir(d);
}

// Whether a failed chmod or chown says that the file system cannot hold what was asked at all:
// FAT through FUSE has no such calls (ENOSYS), others say so with EOPNOTSUPP, and the kernel's
// vfat and exfat refuse with EPERM, even to the file's owner, a mode or owner they cannot store.
// Where a file system holds modes and owners and refuses, that stays an error.
bool cannotHold(int fd, int error)
{
    if (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) return true;
    constexpr unsigned long kMsdosMagic = 0x4d44, kExfatMagic = 0x2011BAB0; // <linux/magic.h>
    struct statfs fs {
    };
    return error == EPERM && ::fstatfs(fd, &fs) == 0 &&
           (static_cast<unsigned long>(fs.f_type) == kMsdosMagic ||
            static_cast<unsigned long>(fs.f_type) == kExfatMagic);
}

// Gives the new file what the old one had: owner and group, mode, and extended attributes (ACLs
// among them). Returns what could not be kept, or an empty string.
std::string keepAttributes(int fd, const std::string& target, const struct stat& old)
{
    struct stat now {
    };
    if (::fstat(fd, &now) != 0) return std::strerror(errno);
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
        !cannotHold(fd, errno))
        return "its owner and group could not be kept";
    if (::fchmod(fd, old.st_mode & 07777) != 0 && !cannotHold(fd, errno))
        return "its permissions could not be kept";
    const ssize_t size = ::listxattr(target.c_str(), nullptr, 0);
    if (size <= 0) return {}; // none, or a file system without them
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(target.c_str(), names.data(), names.size());
    if (got < 0) return "its extended attributes could not be read";
    for (ssize_t i = 0; i < got; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
        const char* name = names.data() + i;
        const ssize_t n = ::getxattr(target.c_str(), name, nullptr, 0);
        if (n < 0) return std::string("its extended attribute ") + name + " could not be read";
        std::vector<char> value(static_cast<std::size_t>(n));
        if (::getxattr(target.c_str(), name, value.data(), value.size()) != n ||
            ::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
            // A security label (SELinux) the policy does not let this user set: the new file has
            // its folder's, as any editor's would. Everything else the user had is kept or refused.
            if (std::strncmp(name, "security.", 9) == 0) continue;
            return std::string("its extended attribute ") + name + " could not be kept";
        }
    }
    return {};
}
} // namespace

std::string writeFileAtomically(const std::string& path, const std::string& text)
{
    std::string refused;
    const std::string target = symlinkTarget(path, refused);
    if (!refused.empty()) return refused;
    const std::string dir = directoryOf(target);
    const auto cannot = [&](const std::string& what, int e) {
        return what + " \"" + target + "\". " + std::strerror(e);
    };
    struct stat old {
    };
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // A device or a FIFO is never replaced by a file (root could rename over /dev/full).
    if (replacing && !S_ISREG(old.st_mode))
        return "Cannot write file \"" + target + "\". Not a regular file.";
    removeStaleTemporaries(target);
    const mode_t mode = replacing ? old.st_mode & 07777 : newFileMode();

    // An unnamed file where the file system has them (nothing is left behind if the program is
    // killed while writing) and /proc can name it for the link, else one of a unique name
    // (O_EXCL: a fresh file, never a link).
    std::string kept;
    int e = 0;
    for (bool unnamed : {true, false}) {
        std::string tmp = temporaryPrefix(target) + std::to_string(::getpid()) + "-XXXXXX";
        const int fd = unnamed ? ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode)
                               : ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) {
            if (unnamed) continue;
            return cannot("Cannot create a temporary file for", errno);
        }
        e = writeAll(fd, text);
        if (e == 0 && replacing) kept = keepAttributes(fd, target, old);
        if (e == 0 && !replacing && ::fchmod(fd, mode) != 0 && !cannotHold(fd, errno)) e = errno;
        if (e == 0 && kept.empty() && ::fsync(fd) != 0) e = errno;
        bool linked = !unnamed;
        if (e == 0 && kept.empty() && unnamed) {
            // Named only for the moment between the link and the rename.
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
                const std::string name =
                    temporaryPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(attempt);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                    tmp = name;
                    linked = true;
                } else if (errno != EEXIST) {
                    break;
                }
            }
            if (!linked) { // no /proc, say: the named way
                ::close(fd);
                continue;
            }
        }
        if (::close(fd) != 0 && e == 0) e = errno;
        if (e == 0 && kept.empty() && ::rename(tmp.c_str(), target.c_str()) != 0) e = errno;
        if (e != 0 || !kept.empty()) {
            if (linked) ::unlink(tmp.c_str());
            if (!kept.empty())
                return "Cannot replace file \"" + target + "\": " + kept + "; it was left as it was.";
            return cannot("Cannot write file", e);
        }
        break;
    }
    // The rename itself reaches the disk with the directory.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

bool fileIsMissing(const std::string& path)
{
    struct stat st {
    };
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool fileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

#endif

} // namespace tornivel
