#include "chips/pic16f62xa.h"

#include "link/comm.h"
#include "link/protocol.h"

namespace tornivel
{

namespace
{
// DS41196G, the programming cycles' longest times, counted from the command's last clock:
// TPROG (program memory, configuration memory) 4 ms, TDPROG (data EEPROM) 6 ms, TERA (bulk
// erase) 6 ms.
constexpr std::int32_t kProgramCycleMs = 4;
constexpr std::int32_t kDataCycleMs = 6;
constexpr std::uint32_t kBulkEraseMs = 6;
// The bulk erase commands (DS41196G Table 2-3).
constexpr std::uint8_t CmdBulkEraseProgram = 0x09;
constexpr std::uint8_t CmdBulkEraseData = 0x0B;
} // namespace

// Table 3-1, the same for a protected chip: with the counter in configuration memory the program
// memory erase takes the ID words and the configuration word (CP and CPD with it) too, and the
// data EEPROM where CPD was on; then the data EEPROM; then a new entry, which alone brings the
// counter back to 0.
std::uint32_t Pic16F62xA::eraseStep(TComm& comm, int step, bool) const
{
    switch (step) {
    case 0:
        EnterProgramMode(comm);
        SendCommand(comm, CmdLoadConfig);
        LoadData(comm, 0x3FFF);
        SendCommand(comm, CmdBulkEraseProgram);
        return kBulkEraseMs;
    case 1:
        SendCommand(comm, CmdBulkEraseData);
        return kBulkEraseMs;
    default:
        EnterProgramMode(comm);
        return 0;
    }
}

// On an erased chip: each location that is to hold anything but its blank value gets its Load,
// a Begin Programming (08h) and the cycle's wait, then a read back.
std::optional<bool> Pic16F62xA::program(TComm& comm, Area area, std::uint32_t wanted) const
{
    return update(comm, area, wanted, cycleMs(area));
}

std::int32_t Pic16F62xA::cycleMs(Area area) const
{
    return area == Area::Eeprom ? kDataCycleMs : kProgramCycleMs;
}

} // namespace tornivel
