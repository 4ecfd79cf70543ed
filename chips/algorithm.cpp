#include "chips/algorithm.h"

#include "chips/pic16f62xa.h"
#include "chips/pic16f8x.h"
#include "link/comm.h"
#include "link/delays.h"
#include "link/protocol.h"

namespace tornivel
{

std::optional<std::uint32_t> ChipAlgorithm::readRaw(TComm& comm, Area area) const
{
    SendCommand(comm, area == Area::Eeprom ? CmdReadData : CmdReadProgram);
    const std::uint32_t w = ReadData(comm);
    if (comm.ioFailed()) return std::nullopt;
    return area == Area::Eeprom ? (w & 0xFF) : w;
}

bool ChipAlgorithm::isBlank(Area area, std::uint32_t read) const
{
    return (read & verifyMask(area)) == (area == Area::Eeprom ? 0xFFu : 0x3FFFu);
}

std::uint32_t ChipAlgorithm::verifyMask(Area area) const
{
    if (area == Area::Eeprom) return 0xFF;
    if (area == Area::Config) return 0x3FFFu & ~static_cast<std::uint32_t>(m_part.configMaskedBits);
    return 0x3FFF;
}

std::optional<std::uint32_t> ChipAlgorithm::readForVerify(TComm& comm, Area area) const
{
    const auto w = readRaw(comm, area);
    if (!w) return std::nullopt;
    return *w & verifyMask(area);
}

std::optional<bool> ChipAlgorithm::update(TComm& comm, Area area, std::uint32_t wanted,
                                          std::int32_t cycleMs) const
{
    const std::uint32_t mask = verifyMask(area);
    auto w = readRaw(comm, area);
    if (!w) return std::nullopt;
    if ((*w & mask) == (wanted & mask)) return true;
    SendCommand(comm, area == Area::Eeprom ? CmdLoadData : CmdLoadProgram);
    LoadData(comm, wanted);
    SendCommand(comm, CmdBeginProgramming);
    DelayMs(cycleMs); // the cycle began at the last clock's falling edge, which the line has sent
    w = readRaw(comm, area);
    if (!w) return std::nullopt;
    return (*w & mask) == (wanted & mask);
}

namespace
{
std::uint8_t readCommandOf(Area area)
{
    return area == Area::Eeprom ? CmdReadData : CmdReadProgram;
}
} // namespace

std::optional<bool> ChipAlgorithm::programBlank(TComm& comm, Area area, std::uint32_t wanted,
                                                DeferredCheck& check) const
{
    LaterRead before;
    if (check.due) {
        if (check.armed) before = ReadLater(comm, readCommandOf(check.area));
        SendCommand(comm, CmdIncrementAddress);
    }
    const bool programs = !isBlank(area, wanted); // a blank value is left as the chip holds it
    if (programs) {
        SendCommand(comm, area == Area::Eeprom ? CmdLoadData : CmdLoadProgram);
        LoadData(comm, wanted);
        SendCommand(comm, CmdBeginProgramming); // on a pin wire the transfer goes with it
    } else {
        comm.waitSent();
    }
    bool earlier = true;
    if (check.armed) {
        const std::uint32_t m = verifyMask(check.area);
        earlier = (takeRead(comm, before) & m) == (check.wanted & m);
    }
    if (programs) DelayMs(cycleMs(area)); // from the last clock, which the line has sent
    check = DeferredCheck{true, programs, area, wanted};
    if (comm.ioFailed()) return std::nullopt;
    return earlier;
}

std::optional<bool> ChipAlgorithm::resolve(TComm& comm, DeferredCheck& check) const
{
    const DeferredCheck c = check;
    check = DeferredCheck{};
    if (!c.due) return true;
    if (!c.armed) {
        SendCommand(comm, CmdIncrementAddress);
        return true;
    }
    const LaterRead r = ReadLater(comm, readCommandOf(c.area));
    SendCommand(comm, CmdIncrementAddress);
    comm.waitSent();
    const std::uint32_t m = verifyMask(c.area);
    const bool holds = (takeRead(comm, r) & m) == (c.wanted & m);
    if (comm.ioFailed()) return std::nullopt;
    return holds;
}

std::unique_ptr<ChipAlgorithm> makeAlgorithm(const Part& part)
{
    switch (part.group) {
    case ChipGroup::Pic16F8x:
        return std::make_unique<Pic16F8x>(part);
    case ChipGroup::Pic16F62xA:
        return std::make_unique<Pic16F62xA>(part);
    }
    return std::make_unique<Pic16F8x>(part);
}

} // namespace tornivel
