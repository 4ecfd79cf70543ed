// A PIC16F84 in Microchip's serial program/verify mode, driven by its pins alone: MCLR (the
// programming voltage), RB6 (clock) and RB7 (data). It never sees what the host meant, only
// levels and edges, and it keeps time on the shared clock seam.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "chips/parts.h"

namespace tornivel::sim
{

class SimChip
{
  public:
    static constexpr int kConfigWords = 8; // 0x2000-0x2007

    explicit SimChip(const Part& part = defaultPart());

    // The part modelled: its sizes, protection bits and device ID. Makes the chip blank.
    void setPart(const Part& part);
    const Part& part() const { return *m_part; }

    // Pins, each change at time `t` (nanoseconds on the time source's clock, never decreasing).
    // RB7 is the level the host drives (DTR through the adapter).
    void setMclr(bool programmingVoltage, std::uint64_t t);
    // A line driven through a level shifter slews: from `t` until `settledAt` (t if earlier) its
    // level is undefined, and the chip's set-up, hold, clock and command-to-data times are
    // counted against that window (the set-up from its end, the hold to it).
    void setClock(bool high, std::uint64_t t, std::uint64_t settledAt = 0); // RB6, inline below
    void setDataIn(bool high, std::uint64_t t, std::uint64_t settledAt = 0);
    // Whether the chip drives RB7 now, and the level it drives.
    bool driving() const { return m_driving; }
    bool dataOut() const { return m_dataOut; }
    bool inProgramMode() const { return m_inMode; }

    // Contents (locations as stored), as many as the part has.
    std::vector<std::uint16_t> code;
    std::vector<std::uint8_t> eeprom;
    std::array<std::uint16_t, kConfigWords> config{}; // 0x2000-0x2007; 4-6 reserved
    std::uint16_t configWord() const { return config[7]; }
    bool isProtected() const { return codeProtected(*m_part, config[7]); }
    void blank();

    // The word at 2006h, read only: 3FFF on a PIC16F84 (no device ID); a PIC16F84A reads
    // 0560h with its revision in bits 4-0, a PIC16F628A 1060h. setPart sets the part's own.
    std::uint16_t deviceId = 0x3FFF;

    // Programming cycle length (10 ms for the PIC16F84; a parameter so EEPROM timing can differ).
    // A 16F62xA (DS41196G): TPROG 4 ms for program and configuration memory, TDPROG 6 ms for the
    // data EEPROM, TERA 6 ms for a bulk erase; setPart sets the part's.
    std::uint64_t cycleNanos = 10'000'000;
    std::uint64_t dataCycleNanos = 10'000'000;  // a 16F62xA's data EEPROM cycle
    std::uint64_t eraseCycleNanos = 10'000'000; // a 16F62xA's bulk erase

    // A 16F62xA's RB4/PGM pin left floating (the socket does not tie it to ground): while the
    // configuration word has LVP on (a blank part), an edge on PGM resets the address counter,
    // here once every `pgmGlitchEveryCommands` commands (DS41196G P7-054: "PGM is edge sensitive").
    bool pgmFloating = false;
    int pgmGlitchEveryCommands = 64;
    // How a 16F62xA reads the unimplemented bits 12-9 of its configuration word: 0 (DS40044F) or
    // 1 (DS41196G).
    bool unimplementedConfigBitsReadOne = false;

    // Faults: a cell that will not program keeps its value after every cycle.
    std::optional<int> stuckCode;
    std::optional<int> stuckEeprom;
    std::optional<int> stuckConfig; // index 0-7 in the configuration region

    // What data-memory reads put above the byte (0 on a PIC16F84; other parts and some boards
    // leave junk there, which the host must ignore).
    std::uint16_t eepromReadUpperBits = 0;

    // The chip's minimum times in program/verify mode (Microchip DS30262): data set-up before and
    // hold after the falling clock edge 100 ns, a command's last falling edge to its data's first
    // rising edge 1 us; the clock's high and low time taken as 100 ns as well. A bit whose
    // set-up or hold is too short latches the level before the change; every short time counts.
    std::uint64_t minSetupNanos = 100;
    std::uint64_t minHoldNanos = 100;
    std::uint64_t minClockHighNanos = 100;
    std::uint64_t minClockLowNanos = 100;
    std::uint64_t minCommandToDataNanos = 1'000;

    // Observations for tests. `onCommand` sees every command code the chip latched.
    std::function<void(int)> onCommand;
    int timingErrors = 0;    // times the host kept shorter than the minimums above
    int protocolErrors = 0;  // unknown command codes
    int cyclesCompleted = 0; // programming cycles that ran to their end
    int cyclesAborted = 0;   // cycles cut short by a clock edge or MCLR low
    std::uint32_t pc() const { return m_pc; }

    // Lets a cycle whose time is over by `t` take effect (called before the contents are looked
    // at); without a time, now on the time source.
    void settle(std::uint64_t t);
    void settle();

  private:
    enum class Pending { None, Write, BulkCode, BulkData, EraseSequence };
    enum class Target { Program, Data };

    void risingEdge();
    void fallingEdge(std::uint64_t t);
    void command(int code, std::uint64_t t);
    void endCycle(bool completed);
    std::uint16_t readLocation(bool dataMemory) const;
    // The loads, the reads and Increment Address, alike on every part; false for another code.
    bool sharedCommand(int code, std::uint64_t t);
    // The PIC16F62xA's commands, cycles and reads (sim/simchip62xa.cpp).
    void command62xA(int code, std::uint64_t t);
    void endCycle62xA(Pending what);
    std::uint16_t readLocation62xA(bool dataMemory) const;

    const Part* m_part = &defaultPart();

    bool m_mclr = false;
    bool m_clock = false;
    bool m_dataIn = false;
    bool m_dataBefore = false;         // the level before the last change of RB7
    std::uint64_t m_dataSettledAt = 0; // when the last change of RB7 had settled
    // When the last rising and falling clock edges had settled.
    std::uint64_t m_lastRiseSettled = 0, m_lastFallSettled = 0;
    bool m_fallSeen = false;
    std::uint64_t m_commandEndAt = 0; // the falling edge that ended a command with data, settled
    bool m_inMode = false;
    bool m_dead = false; // entered with a pin high: ignore everything until MCLR goes low

    std::uint32_t m_pc = 0;
    std::uint16_t m_latch = 0x3FFF;
    bool m_loaded = false;       // a Load since the last Begin Programming (a 16F62xA needs one)
    bool m_bulkInConfig = false; // a 16F62xA's program memory erase began in configuration memory
    int m_commands = 0;          // commands since entry (the floating PGM pin's glitches)
    Target m_latchTarget = Target::Program;

    // Shifting state.
    enum class Shift { Command, DataIn, DataOut } m_shift = Shift::Command;
    int m_bits = 0;
    std::uint32_t m_shiftValue = 0;
    int m_pendingCommand = -1;
    int m_outRising = 0;
    std::uint16_t m_outWord = 0;
    bool m_driving = false;
    bool m_dataOut = false;

    // Programming cycle.
    Pending m_pending = Pending::None;
    std::uint64_t m_cycleEnd = 0;
    std::optional<Pending> m_bulkArmed;

    // Code-protect disable sequence: 1, 7, 8 (a completed cycle), 1, 7 at 0x2007.
    int m_sequence = 0;
};

// Every edge of every frame comes here: inline, so that the simulated line plays it in place.
inline void SimChip::setClock(bool high, std::uint64_t t, std::uint64_t settledAt)
{
    if (high == m_clock) return;
    m_clock = high;
    if (!m_inMode) return;
    // A clock edge arrived: complete a finished cycle or abort a running one.
    if (m_pending != Pending::None) endCycle(t >= m_cycleEnd);
    const std::uint64_t settled = std::max(t, settledAt);
    if (high) {
        if (m_fallSeen && t < m_lastFallSettled + minClockLowNanos) ++timingErrors;
        if (m_shift != Shift::Command && m_bits == 0 && t < m_commandEndAt + minCommandToDataNanos)
            ++timingErrors;
        m_lastRiseSettled = settled;
        risingEdge();
    } else {
        if (t < m_lastRiseSettled + minClockHighNanos) ++timingErrors;
        // The data level latched: the one before a change that had not settled long enough
        // before this edge could be seen.
        const bool setupShort = t < m_dataSettledAt + minSetupNanos;
        if (setupShort) ++timingErrors;
        const bool level = m_dataIn;
        if (setupShort) m_dataIn = m_dataBefore;
        m_lastFallSettled = settled;
        m_fallSeen = true;
        fallingEdge(settled); // a command or a cycle begins once the edge has surely been seen
        m_dataIn = level;
    }
}

inline void SimChip::risingEdge()
{
    if (m_shift != Shift::DataOut) return;
    ++m_outRising;
    if (m_outRising >= 2 && m_outRising <= 15) {
        m_driving = true;
        m_dataOut = ((m_outWord >> (m_outRising - 2)) & 1) != 0;
    } else if (m_outRising >= 16) {
        m_driving = false;
    }
}

} // namespace tornivel::sim
