// The simulated chip's contents as a file: Intel HEX (types 00 and 01) holding every location
// raw, the configuration word as stored, in the programmer's word address map; a part other than
// the PIC16F84 named in a first record outside the map.
#pragma once

#include <string>

#include "hexfile/fileio.h"
#include "hexfile/hexrecords.h"
#include "sim/simchip.h"

namespace tornivel::sim
{

std::string chipToHex(const SimChip& chip);
// Fills the chip (blank first, laid out for the part the file names) from the text. Returns an
// empty string or the error.
std::string chipFromHex(SimChip& chip, const std::string& text);
std::string chipFromLines(SimChip& chip, HexLineReader& lines);
// A chip file's text, read strictly: only what chipToHex writes is taken; anything else (a
// flipped bit, a lost line end, an edited record) is an error and the chip is blank.
std::string chipFromFileText(SimChip& chip, const std::string& text);

// A missing file is a blank chip of the part it was given. Errors (unreadable, malformed, not a regular file)
// come back as text.
std::string loadChipFile(SimChip& chip, const std::string& path);
// Replaces the file whole (or leaves it as it was, and says why).
std::string saveChipFile(SimChip& chip, const std::string& path);

// A chip file in use by this program: locked against every other program that uses it for as
// long as this object lives (a second one is told it is in use, as with a busy port), loaded at
// open, and saved only when the chip no longer matches what the file holds. The lock is a file
// beside the chip file (CHIPFILE.lock, which holds while the chip file is replaced) and, on the
// chip file itself, a lock that every hard link to it shares.
class ChipFile
{
  public:
    ChipFile() = default;
    ~ChipFile();
    ChipFile(const ChipFile&) = delete;
    ChipFile& operator=(const ChipFile&) = delete;

    // ReadOnly: the caller never changes the chip (read, verify), so where no lock file can be
    // made (a folder it cannot write) the file is still read.
    enum class Use { ReadWrite, ReadOnly };
    // Locks and loads; a missing file is a blank chip, made by the first save (ReadWrite) or by
    // the first that changes the chip (ReadOnly: a read makes no file). An empty name and a folder
    // are refused. Returns an empty string or the error (the chip is then blank).
    std::string open(const std::string& path, SimChip& chip, Use use = Use::ReadWrite);
    // Saves the chip if it changed, into the file as this program left it: where another program
    // changed, replaced, deleted or made the file meanwhile, or holds it now, the file is left as
    // it is and the chip goes to a file beside it, named in the error. Returns an empty string or
    // the error.
    std::string save(SimChip& chip);
    const std::string& path() const { return m_path; }

  private:
    std::string lock(bool& lockable);
    bool lockStillHeld();
    // Reads the file at m_target into the chip and holds the lock on it. Empty or the error.
    std::string load(SimChip& chip);
    // How the file differs from what this program left there, or empty.
    std::string changedSinceLeft();
    // The chip's text into a file beside the chip file, for a save that could not be done.
    std::string keepAside(const std::string& text, const std::string& why);
    void holdIdentityLock(int fd);

    std::string m_path;
    std::string m_target; // the file the path names, through its links
    std::string m_lockPath;
    bool m_readOnly = false;
    std::string m_saved;    // the chip's text as loaded or last saved; empty: to be made
    bool m_existed = false; // whether the file was there as loaded or last saved
    FileStamp m_left;       // which file that was
#ifdef _WIN32
    void* m_lock = nullptr;
#else
    int m_lock = -1;
    int m_identityLock = -1; // the chip file itself, open and locked
#endif
};

} // namespace tornivel::sim
