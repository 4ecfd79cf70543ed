// Files as the program reads and writes them: only regular files are read, and a file is
// written whole or not at all.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tornivel
{

// What tells one state of a file from another: which file it is, its size and when it last
// changed (its contents or its inode).
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long changedSec = 0, changedNsec = 0, modifiedSec = 0, modifiedNsec = 0;
    bool operator==(const FileStamp&) const = default;
};

// A regular file open for reading. Opening something else (a directory, a FIFO, a device) or a
// file that cannot be opened throws std::runtime_error with a message naming the file; so does a
// read that fails. A FIFO is never waited on. A file rewritten or replaced while it is read is
// refused: its text may be half of one version and half of another.
class InputFile
{
  public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `size` bytes; 0 at the end of the file, once checkUnchanged() found it as it was.
    std::size_t read(char* buffer, std::size_t size);
    // Throws std::runtime_error where the file is no longer as it was opened: another file at its
    // path, or another size or change time (rewritten in place). read() checks at the end of the
    // file; a reader that stops before the end calls it itself.
    void checkUnchanged() const;
    // The file as it was opened.
    const FileStamp& stamp() const { return m_stamp; }
#ifndef _WIN32
    int descriptor() const;
#endif

  private:
    std::string m_path;
    std::FILE* m_file = nullptr;
    FileStamp m_stamp;
};

// Replaces the file at `path` with `text`, or leaves it as it was: the text goes to a new
// temporary file of a unique name in the target's directory (never following a link there),
// which is flushed to the disk and then renamed over the target. A symlink at `path` is
// followed to the file it names (as symlinkTarget allows), which is the one replaced; an existing
// file keeps its owner, mode and extended attributes, where the file system holds them.
// Returns an empty string, or a message saying what failed.
std::string writeFileAtomically(const std::string& path, const std::string& text);

// What is at `path` now, a link itself and not what it names: 0, or the errno of the look
// (ENOENT: nothing is there).
int stampAt(const std::string& path, FileStamp& stamp);

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kFileNameMax = 255;
// `path` with `suffix` added to its file name, which is cut short where the whole would be longer
// than kFileNameMax: then a hash of the whole name stands for the part cut off, so that each long
// name keeps a name of its own.
std::string nameBeside(const std::string& path, const std::string& suffix);
// The first characters of a file name, at most `room` bytes, not cutting a UTF-8 character.
std::string cutFileName(const std::string& name, std::size_t room);

// Whether nothing is at `path` (a folder on the way missing too), and whether something is.
// Neither is true where the path cannot be looked at (no permission).
bool fileIsMissing(const std::string& path);
bool fileExists(const std::string& path);

#ifndef _WIN32
// Writes all of `text` to `fd`, again after EINTR; 0 or the errno of the write that failed.
int writeAll(int fd, const std::string& text);
// The permission bits a new file gets here: 0666 less the process's umask.
unsigned newFileMode();
#endif

// The file a path finally names, through any symlinks (the path itself when it is none). A link
// is followed as the kernel's fs.protected_symlinks rule allows, whatever the system's setting:
// one in a sticky folder that anyone may write (/tmp) only if it belongs to this user or to the
// folder's owner. Otherwise, or after too many links, `error` says why and the result is empty.
std::string symlinkTarget(const std::string& path, std::string& error);

} // namespace tornivel
