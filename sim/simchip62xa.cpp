// The PIC16F62xA in program/verify mode, from its programming document (Microchip
// DS41196G) as independently of the PIC16F84's model as the pins allow: the same shifting, its
// own commands, cycles, erase and reads.
#include <algorithm>

#include "sim/simchip.h"

namespace tornivel::sim
{

namespace
{
constexpr std::uint32_t kConfigBase = 0x2000;
// Configuration memory is 2000h-200Fh; past it the counter reaches user memory again (P7-020).
constexpr std::uint32_t kConfigLocations = 16;
constexpr std::uint16_t kLvpBit = 0x0080;
constexpr std::uint16_t kUnimplementedBits = 0x1E00;
// Table 2-3: the only codes besides the loads, the reads and Increment Address (bit 5 is a don't
// care; bit 4 of Begin Programming Only must be 0, so 18h is no command).
constexpr int kBeginProgrammingOnly = 0x08;
constexpr int kBulkEraseProgram = 0x09;
constexpr int kBulkEraseData = 0x0B;
} // namespace

void SimChip::command62xA(int code, std::uint64_t t)
{
    // A floating PGM with LVP on: now and then an edge there, and the counter is back at 0.
    if (pgmFloating && (config[7] & kLvpBit) && pgmGlitchEveryCommands > 0 &&
        ++m_commands % pgmGlitchEveryCommands == 0)
        m_pc = 0;
    if (sharedCommand(code, t)) return;
    const int low5 = code & 0x1F;
    if (low5 == kBeginProgrammingOnly) {
        // A Load must come before every Begin (P7-063): without one, nothing is programmed.
        if (!m_loaded) {
            ++protocolErrors;
            return;
        }
        m_loaded = false;
        m_pending = Pending::Write;
        m_cycleEnd = t + (m_latchTarget == Target::Data ? dataCycleNanos : cycleNanos);
    } else if (low5 == kBulkEraseProgram) {
        m_pending = Pending::BulkCode;
        m_bulkInConfig = m_pc >= kConfigBase && m_pc - kConfigBase < kConfigLocations;
        m_cycleEnd = t + eraseCycleNanos;
    } else if (low5 == kBulkEraseData) {
        m_pending = Pending::BulkData;
        m_cycleEnd = t + eraseCycleNanos;
    } else {
        ++protocolErrors; // 1 and 7 among them: this part has no code-protect disable sequence
    }
}

void SimChip::endCycle62xA(Pending what)
{
    const bool codeLocked = codeProtected(*m_part, config[7]);
    const bool dataLocked = dataProtected(*m_part, config[7]);
    switch (what) {
    case Pending::None:
    case Pending::EraseSequence:
        break;
    case Pending::BulkCode:
        // Table 3-1: with the counter in configuration memory the program memory, the ID words and
        // the configuration word are erased, protected or not, and the data EEPROM with them where
        // CPD was on. In program memory only an unprotected program memory is.
        if (m_bulkInConfig) {
            std::fill(code.begin(), code.end(), 0x3FFF);
            for (int i : {0, 1, 2, 3, 7})
                config[static_cast<std::size_t>(i)] = 0x3FFF;
            if (dataLocked) std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        } else if (!codeLocked) {
            std::fill(code.begin(), code.end(), 0x3FFF);
        }
        break;
    case Pending::BulkData:
        if (!dataLocked) std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        break;
    case Pending::Write: {
        // Begin Programming Only: a cycle clears bits, never sets one.
        if (m_latchTarget == Target::Data) {
            const int i = static_cast<int>(m_pc % eeprom.size());
            if (!dataLocked && stuckEeprom != i) eeprom[static_cast<std::size_t>(i)] &= m_latch & 0xFF;
            break;
        }
        std::uint32_t pc = m_pc;
        if (pc >= kConfigBase) {
            const std::uint32_t i = pc - kConfigBase;
            if (i < kConfigLocations) {
                if ((i < 4 || i == 7) && stuckConfig != static_cast<int>(i)) config[i] &= m_latch & 0x3FFF;
                break;
            }
            pc &= 0x1FFF; // past configuration memory: user memory
        }
        const int i = static_cast<int>(pc % code.size());
        if (!codeLocked && stuckCode != i) code[static_cast<std::size_t>(i)] &= m_latch & 0x3FFF;
        break;
    }
    }
}

std::uint16_t SimChip::readLocation62xA(bool dataMemory) const
{
    // Protected memory reads as 0.
    if (dataMemory)
        return dataProtected(*m_part, config[7])
                   ? 0
                   : static_cast<std::uint16_t>(((eepromReadUpperBits & 0x3F) << 8) |
                                                eeprom[m_pc % eeprom.size()]);
    std::uint32_t pc = m_pc;
    if (pc >= kConfigBase) {
        const std::uint32_t i = pc - kConfigBase;
        if (i < 4) return config[i];
        if (i == 6) return deviceId;
        if (i == 7) {
            const std::uint16_t implemented = config[7] & ~kUnimplementedBits;
            return unimplementedConfigBitsReadOne ? implemented | kUnimplementedBits : implemented;
        }
        if (i < kConfigLocations) return 0x3FFF; // reserved
        pc &= 0x1FFF;
    }
    return codeProtected(*m_part, config[7]) ? 0 : code[pc % code.size()];
}

} // namespace tornivel::sim
