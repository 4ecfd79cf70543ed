#include "sim/simchip.h"

#include <algorithm>

#include "link/timesource.h"

namespace tornivel::sim
{

namespace
{
constexpr std::uint32_t kConfigBase = 0x2000;
constexpr std::uint32_t kConfigWordAddress = 0x2007;
} // namespace

SimChip::SimChip(const Part& part)
{
    setPart(part);
}

void SimChip::setPart(const Part& part)
{
    m_part = &part;
    const bool f62xA = part.group == ChipGroup::Pic16F62xA;
    cycleNanos = f62xA ? 4'000'000 : 10'000'000;
    dataCycleNanos = f62xA ? 6'000'000 : 10'000'000;
    eraseCycleNanos = f62xA ? 6'000'000 : 10'000'000;
    code.assign(static_cast<std::size_t>(part.codeWords), 0x3FFF);
    eeprom.assign(static_cast<std::size_t>(part.eepromBytes), 0xFF);
    deviceId = part.hasDeviceId() ? part.deviceId : 0x3FFF;
    blank();
}

void SimChip::blank()
{
    std::fill(code.begin(), code.end(), 0x3FFF);
    std::fill(eeprom.begin(), eeprom.end(), 0xFF);
    config.fill(0x3FFF);
}

void SimChip::setMclr(bool on, std::uint64_t t)
{
    if (on == m_mclr) return;
    m_mclr = on;
    if (on) {
        // Program/verify mode is entered only with RB6 and RB7 low as MCLR rises.
        m_inMode = !m_clock && !m_dataIn;
        m_dead = !m_inMode;
        m_pc = 0;
        m_shift = Shift::Command;
        m_bits = 0;
        m_shiftValue = 0;
        m_sequence = 0;
        m_bulkArmed.reset();
        m_loaded = false;
        m_commands = 0;
    } else {
        if (m_pending != Pending::None) endCycle(t >= m_cycleEnd);
        m_inMode = false;
        m_dead = false;
        m_driving = false;
    }
}

void SimChip::setDataIn(bool high, std::uint64_t t, std::uint64_t settledAt)
{
    if (high == m_dataIn) return;
    // A change this soon after the falling edge has settled cuts the bit's hold time short.
    if (m_inMode && m_fallSeen && !m_clock && t < m_lastFallSettled + minHoldNanos) ++timingErrors;
    m_dataBefore = m_dataIn;
    m_dataIn = high;
    m_dataSettledAt = std::max(t, settledAt);
}

void SimChip::settle(std::uint64_t t)
{
    if (m_pending != Pending::None && t >= m_cycleEnd) endCycle(true);
}

void SimChip::settle()
{
    settle(timeSource().nanos());
}

void SimChip::fallingEdge(std::uint64_t t)
{
    switch (m_shift) {
    case Shift::Command:
        if (m_dataIn) m_shiftValue |= 1u << m_bits;
        if (++m_bits == 6) {
            const int code = static_cast<int>(m_shiftValue);
            m_bits = 0;
            m_shiftValue = 0;
            command(code, t);
        }
        break;
    case Shift::DataIn:
        if (m_bits >= 1 && m_bits <= 14 && m_dataIn) m_shiftValue |= 1u << (m_bits - 1);
        if (++m_bits == 16) {
            m_latch = static_cast<std::uint16_t>(m_shiftValue & 0x3FFF);
            m_loaded = true;
            if (m_pendingCommand == 0) {
                m_pc = kConfigBase;
                m_latchTarget = Target::Program;
            } else {
                m_latchTarget = (m_pendingCommand & 0x1F) == 3 ? Target::Data : Target::Program;
            }
            m_shift = Shift::Command;
            m_bits = 0;
            m_shiftValue = 0;
        }
        break;
    case Shift::DataOut:
        if (++m_bits == 16) {
            m_shift = Shift::Command;
            m_bits = 0;
            m_driving = false;
        }
        break;
    }
}

std::uint16_t SimChip::readLocation(bool dataMemory) const
{
    if (m_part->group == ChipGroup::Pic16F62xA) return readLocation62xA(dataMemory);
    if (dataMemory)
        return dataProtected(*m_part, config[7])
                   ? 0
                   : static_cast<std::uint16_t>(((eepromReadUpperBits & 0x3F) << 8) |
                                                eeprom[m_pc % eeprom.size()]);
    if (m_pc >= kConfigBase) {
        const std::uint32_t i = m_pc - kConfigBase;
        if (i < kConfigWords && (i < 4 || i == 7)) return config[i];
        if (i == 6) return deviceId; // 2006h: the device ID (3FFF on a part without one)
        return 0x3FFF;               // reserved and unimplemented locations
    }
    return isProtected() ? 0 : code[m_pc % code.size()];
}

void SimChip::command(int code, std::uint64_t t)
{
    if (onCommand) onCommand(code);
    if (m_part->group == ChipGroup::Pic16F62xA) return command62xA(code, t);
    const int low5 = code & 0x1F;
    // The code-protect disable sequence is tracked across commands.
    const int before = m_sequence;
    m_sequence = 0;

    if (code == 1) {
        m_sequence = before == 3 ? 4 : 1;
        return;
    }
    if (code == 7) {
        if (before == 1) {
            m_sequence = 2;
        } else if (before == 4 && m_pc == kConfigWordAddress) {
            const bool wasProtected = isProtected();
            std::fill(this->code.begin(), this->code.end(), 0x3FFF);
            for (int i : {0, 1, 2, 3, 7})
                config[i] = 0x3FFF;
            if (wasProtected) std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        }
        return;
    }
    if (code == 8) {
        if (before == 2) {
            m_pending = Pending::EraseSequence;
            m_sequence = 3;
        } else if (m_bulkArmed) {
            m_pending = *m_bulkArmed;
        } else {
            m_pending = Pending::Write;
        }
        m_bulkArmed.reset();
        m_cycleEnd = t + cycleNanos;
        return;
    }
    m_bulkArmed.reset();
    if (sharedCommand(code, t)) return;
    if (low5 == 9) {
        m_bulkArmed = Pending::BulkCode;
    } else if (low5 == 11) {
        m_bulkArmed = Pending::BulkData;
    } else {
        ++protocolErrors;
    }
}

bool SimChip::sharedCommand(int code, std::uint64_t t)
{
    const int low5 = code & 0x1F;
    if (code == 0 || low5 == 2 || low5 == 3 || low5 == 4 || low5 == 5) m_commandEndAt = t;
    if (code == 0 || low5 == 2 || low5 == 3) {
        m_pendingCommand = code;
        m_shift = Shift::DataIn;
        m_bits = 0;
        m_shiftValue = 0;
    } else if (low5 == 4 || low5 == 5) {
        m_outWord = readLocation(low5 == 5);
        m_shift = Shift::DataOut;
        m_bits = 0;
        m_outRising = 0;
    } else if (low5 == 6) {
        if (m_pc >= kConfigBase)
            m_pc = kConfigBase | ((m_pc + 1) & 0x1FFF);
        else
            m_pc = (m_pc + 1) & 0x1FFF;
    } else {
        return false;
    }
    return true;
}

void SimChip::endCycle(bool completed)
{
    const Pending what = m_pending;
    m_pending = Pending::None;
    if (!completed) {
        ++cyclesAborted;
        if (what == Pending::EraseSequence) m_sequence = 0;
        return;
    }
    ++cyclesCompleted;
    if (m_part->group == ChipGroup::Pic16F62xA) return endCycle62xA(what);
    switch (what) {
    case Pending::None:
    case Pending::EraseSequence:
        break; // the erase itself comes with the closing commands
    case Pending::BulkCode:
        if (!isProtected()) std::fill(code.begin(), code.end(), 0x3FFF);
        break;
    case Pending::BulkData:
        if (!dataProtected(*m_part, config[7])) std::fill(eeprom.begin(), eeprom.end(), 0xFF);
        break;
    case Pending::Write:
        if (m_latchTarget == Target::Data) {
            const int i = static_cast<int>(m_pc % eeprom.size());
            if (!dataProtected(*m_part, config[7]) && stuckEeprom != i)
                eeprom[i] = static_cast<std::uint8_t>(m_latch & 0xFF);
        } else if (m_pc >= kConfigBase) {
            const int i = static_cast<int>(m_pc - kConfigBase);
            if ((i < 4 || i == 7) && stuckConfig != i) config[i] = m_latch & 0x3FFF;
        } else {
            const int i = static_cast<int>(m_pc % code.size());
            if (!isProtected() && stuckCode != i) code[i] = m_latch & 0x3FFF;
        }
        break;
    }
}

} // namespace tornivel::sim
