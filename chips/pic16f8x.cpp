#include "chips/pic16f8x.h"

#include "link/comm.h"
#include "link/protocol.h"

namespace tornivel
{

namespace
{
// The chip's own erase/program cycle after Begin Erase/Programming (DS30262: 10 ms, program word
// and EEPROM byte alike).
constexpr std::int32_t kProgramCycleMs = 10;
// The code-protect disable sequence's cycle: 10 ms inside a write; the Erase command waits
// 1000 ms so that a slow part has surely finished.
constexpr std::uint32_t kEraseCycleMs = 10;
constexpr std::uint32_t kEraseCommandWaitMs = 1000;
} // namespace

void Pic16F8x::SelectConfigWord(TComm& comm)
{
    SendCommand(comm, CmdLoadConfig);
    LoadData(comm, 0x3FFF);
    for (int i = 0; i < 7; ++i)
        SendCommand(comm, CmdIncrementAddress);
}

std::optional<bool> Pic16F8x::mustErase(TComm& comm, const Part& part) const
{
    SelectConfigWord(comm);
    const auto w = readRaw(comm, Area::Config);
    if (!w) return std::nullopt;
    return codeProtected(part, *w);
}

// The code-protect disable sequence: all bits of the configuration word programmed to 0, so that
// the chip is protected and the sequence also erases its data EEPROM; then 1, 7, Begin
// Programming on the configuration word; after the wait, 1, 7 again.
std::uint32_t Pic16F8x::eraseStep(TComm& comm, int step, bool command) const
{
    switch (step) {
    case 0:
        SelectConfigWord(comm);
        SendCommand(comm, CmdLoadProgram);
        LoadData(comm, 0);
        SendCommand(comm, CmdBeginProgramming);
        return kEraseCycleMs;
    case 1:
        EnterProgramMode(comm);
        SelectConfigWord(comm);
        SendCommand(comm, CmdEraseSetup1);
        SendCommand(comm, CmdEraseSetup2);
        SendCommand(comm, CmdBeginProgramming);
        return command ? kEraseCommandWaitMs : kEraseCycleMs;
    default:
        SendCommand(comm, CmdEraseSetup1);
        SendCommand(comm, CmdEraseSetup2);
        return 0;
    }
}

// UpdateProgramWord and UpdateDataByte: read, and only where the chip differs load, program,
// wait the cycle and read again.
std::optional<bool> Pic16F8x::program(TComm& comm, Area area, std::uint32_t wanted) const
{
    return update(comm, area, wanted, cycleMs(area));
}

std::int32_t Pic16F8x::cycleMs(Area) const
{
    return kProgramCycleMs;
}

} // namespace tornivel
