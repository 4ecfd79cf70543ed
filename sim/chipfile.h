// The simulated chip's contents as a file: Intel HEX (types 00 and 01) holding every location
// raw, the configuration word as stored, in the programmer's word address map; a part other than
// the PIC16F84 named in a first record outside the map.
#pragma once

#include <string>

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
// open, and saved only when the chip no longer matches what the file holds.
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
    // Locks and loads. Returns an empty string or the error (the chip is then blank).
    std::string open(const std::string& path, SimChip& chip, Use use = Use::ReadWrite);
    // Saves the chip if it changed. Returns an empty string or the error.
    std::string save(SimChip& chip);
    const std::string& path() const { return m_path; }

  private:
    std::string lock(bool& lockable);
    bool lockStillHeld();

    std::string m_path;
    std::string m_target; // the file the path names, through its links
    std::string m_lockPath;
    bool m_readOnly = false;
    std::string m_saved; // the file's text as loaded or last saved
#ifdef _WIN32
    void* m_lock = nullptr;
#else
    int m_lock = -1;
#endif
};

} // namespace tornivel::sim
