// How a group of parts is programmed, behind one small interface that the operations drive step
// by step: blank check, erase, program a region, verify a region, each one location at the chip's
// address counter (the operations walk the counter and keep the order). One file per group:
// pic16f8x.cpp, pic16f62xa.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "chips/parts.h"

namespace tornivel
{

class TComm;

// Where the location at the counter lies.
enum class Area { Code, Eeprom, Ident, Config };

class ChipAlgorithm
{
  public:
    virtual ~ChipAlgorithm() = default;

    // Blank check: whether a location of `area`, read as verify reads it, holds the blank value
    // (3FFFh, an EEPROM byte FFh).
    bool isBlank(Area area, std::uint32_t read) const;

    // Erase. Whether every write erases the chip first, blank or not (programming only clears
    // bits), and otherwise whether a used chip must be erased before it is programmed over
    // (reads its configuration word; nothing when the line failed).
    virtual bool erasesEveryWrite() const = 0;
    virtual std::optional<bool> mustErase(TComm& comm, const Part& part) const = 0;
    // The erase in steps: step n (from 0) sends its commands and returns how long, in
    // milliseconds from its last clock, the chip needs before step n + 1; the last step returns
    // 0 and leaves the chip erased. `command`: the Erase command's own erase, which may wait
    // longer than a write's. The mode is entered afresh before anything else is done.
    virtual int eraseSteps() const = 0;
    virtual std::uint32_t eraseStep(TComm& comm, int step, bool command) const = 0;

    // Programs the location with `wanted` and reads it back: whether it now holds it (compared
    // as verify compares) and its cycle was kept (no short transfer on a bit-bang line). Nothing
    // when the line failed.
    virtual std::optional<bool> program(TComm& comm, Area area, std::uint32_t wanted) const = 0;

    // The program cycle of a location in `area`, in milliseconds from Begin Programming's last clock.
    virtual std::int32_t cycleMs(Area area) const = 0;

    // The same write of `count` locations from the counter on, on a chip the blank check has
    // just read blank, in one transfer on a bit-bang line: a location is not read first (a blank
    // value is left as it is, and only the counter moves on), each cycle's wait is spent on the
    // wire (beginProgramming), and the read-backs come with the samples at the end. Leaves the
    // counter on the location after the last. Whether every location programmed now holds its
    // value, with every cycle kept (the transfer was not short); nothing when the line failed.
    std::optional<bool> programBlank(TComm& comm, Area area, const std::uint32_t* wanted, int count) const;

    // Verify: reads the location, as the value verify compares with the image's (masked).
    std::optional<std::uint32_t> readForVerify(TComm& comm, Area area) const;
    std::uint32_t verifyMask(Area area) const;

    const Part& part() const { return m_part; }

  protected:
    explicit ChipAlgorithm(const Part& part) : m_part(part) {}
    // Reads the location the way its area is read: all 14 bits, or the low byte of an EEPROM read.
    std::optional<std::uint32_t> readRaw(TComm& comm, Area area) const;
    // A program cycle as both groups run it when the location does not hold `wanted` yet: the
    // area's Load, Begin Programming, `cycleMs` of wait counted from its last clock, a read back.
    std::optional<bool> update(TComm& comm, Area area, std::uint32_t wanted, std::int32_t cycleMs) const;

    const Part& m_part;
};

// The algorithm of the part's group, for that part (which must outlive it).
std::unique_ptr<ChipAlgorithm> makeAlgorithm(const Part& part);

} // namespace tornivel
