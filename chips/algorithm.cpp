#include "chips/algorithm.h"

#include <vector>

#include "chips/pic16f62xa.h"
#include "chips/pic16f8x.h"
#include "link/comm.h"
#include "link/protocol.h"

namespace tornivel
{

namespace
{
std::uint8_t readCommandOf(Area area)
{
    return area == Area::Eeprom ? CmdReadData : CmdReadProgram;
}
} // namespace

std::optional<std::uint32_t> ChipAlgorithm::readRaw(TComm& comm, Area area) const
{
    SendCommand(comm, readCommandOf(area));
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
    const long long shortBefore = comm.shortTransfers();
    SendCommand(comm, area == Area::Eeprom ? CmdLoadData : CmdLoadProgram);
    LoadData(comm, wanted);
    beginProgramming(comm, cycleMs);
    w = readRaw(comm, area);
    if (!w) return std::nullopt;
    // A read-back can match by chance (what a cut cycle left, or the blank value): a cycle whose
    // transfer came back too soon fails however it reads.
    return (*w & mask) == (wanted & mask) && comm.shortTransfers() == shortBefore;
}

std::optional<bool> ChipAlgorithm::programBlank(TComm& comm, Area area, const std::uint32_t* wanted,
                                                int count) const
{
    struct Check {
        LaterRead read;
        std::uint32_t wanted;
    };
    std::vector<Check> checks;
    const long long shortBefore = comm.shortTransfers();
    for (int i = 0; i < count; ++i) {
        if (!isBlank(area, wanted[i])) {
            SendCommand(comm, area == Area::Eeprom ? CmdLoadData : CmdLoadProgram);
            LoadData(comm, wanted[i]);
            beginProgramming(comm, cycleMs(area));
            checks.push_back({ReadLater(comm, readCommandOf(area)), wanted[i]});
        }
        SendCommand(comm, CmdIncrementAddress);
        if (comm.ioFailed()) return std::nullopt;
    }
    comm.waitSent(); // on a pin wire the run's transfer
    if (comm.ioFailed()) return std::nullopt;
    if (comm.shortTransfers() != shortBefore) return false; // its cycles may have been cut
    const std::uint32_t m = verifyMask(area);
    for (const Check& c : checks)
        if ((takeRead(comm, c.read) & m) != (c.wanted & m)) return false;
    return true;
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
