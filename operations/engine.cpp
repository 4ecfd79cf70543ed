#include "operations/engine.h"

#include "image/celltext.h"
#include "image/editcheck.h"
#include "link/delays.h"
#include "link/protocol.h"
#include "link/timesource.h"

namespace tornivel
{

namespace
{
// The chip's own write cycle after Begin Erase/Programming (PIC16F84: 10 ms).
constexpr std::int32_t kProgramCycleMs = 10;
// The code-protect disable sequence's cycle: 10 ms inside a write; the Erase command waits
// 1000 ms so that a slow part has surely finished.
constexpr std::uint32_t kEraseCycleMs = 10;
constexpr std::uint32_t kEraseCommandWaitMs = 1000;

const char* statusText(std::int16_t mode)
{
    switch (mode) {
    case ModeRead:
        return "Read PIC........";
    case ModeWrite:
        return "Write PIC........";
    case ModeVerify:
        return "Verify PIC........";
    case ModeErase:
        return "Erase PIC........";
    }
    return "";
}

const char* const kSpinner[4] = {"-", "/", "|", "\\"};
} // namespace

bool OperationEngine::start(std::int16_t mode)
{
    if (Mode != ModeIdle) return false;
    m_host.findProgrammer();
    if (!m_comm.IsOpen()) {
        m_host.messageBox(kProgrammerNotFound, kCommandErrorCaption, kMbOk);
        return false;
    }
    m_comm.clearIoFailure();
    switch (mode) {
    case ModeRead:
        m_host.executeNewFile();
        break;
    case ModeWrite:
    case ModeVerify:
        m_host.endCellEditing();
        m_host.checkEdits(); // the closed edit is settled before any step reads the image
        break;
    case ModeErase:
        if (m_host.messageBox("Do you wisch erase PIC?", "Confirmation.", kMbYesNo) != kIdYes) return false;
        break;
    }
    m_host.setOperationText(statusText(mode));
    EnterProgramMode(m_comm);
    Phase = 0;
    Address = 0;
    m_host.setControlsEnabled(false);
    Mode = mode;
    return true;
}

void OperationEngine::ReadDevExecute()
{
    start(ModeRead);
}
void OperationEngine::WriteDevExecute()
{
    start(ModeWrite);
}
void OperationEngine::VerifyDevExecute()
{
    start(ModeVerify);
}
void OperationEngine::EraseDevExecute()
{
    start(ModeErase);
}

void OperationEngine::FailOperation(const std::string& message)
{
    m_host.messageBox(message, kFatalErrorCaption, kMbOk);
    Mode = ModeIdle;
}

void OperationEngine::linkLost()
{
    FailOperation(kProgrammerNotFound);
}

std::optional<std::uint32_t> OperationEngine::readWord()
{
    const std::uint32_t w = ReadData(m_comm);
    if (m_comm.ioFailed()) return std::nullopt;
    return w;
}

void OperationEngine::step()
{
    // A timed phase does nothing in this tick until the clock has reached Deadline.
    if (waiting()) return;
    switch (Mode) {
    case ModeRead:
        readStep();
        break;
    case ModeVerify:
        verifyStep();
        break;
    case ModeWrite:
        writeStep();
        break;
    case ModeErase:
        eraseStep();
        break;
    default:
        return;
    }
    // The adapter stopped answering (unplugged): end rather than go on with made-up data.
    if (Mode != ModeIdle && m_comm.ioFailed()) linkLost();
}

void OperationEngine::Timer1Timer()
{
    if (Mode != ModeIdle) {
        m_host.setSpinnerText(kSpinner[SpinIndex & 3]);
        ++SpinIndex;
    } else {
        m_host.setOperationText("");
        m_host.setSpinnerText("");
        m_host.setControlsEnabled(true);
    }
}

bool OperationEngine::deadlinePassed() const
{
    // On the monotonic nanosecond clock: the millisecond clock counts whole milliseconds, so a
    // deadline taken on it could pass up to a millisecond early.
    return timeSource().nanos() >= m_deadlineNanos;
}

bool OperationEngine::timedPhase() const
{
    return (Mode == ModeWrite && (Phase == 8 || Phase == 9)) ||
           (Mode == ModeErase && (Phase == 1 || Phase == 2));
}

bool OperationEngine::waiting() const
{
    return timedPhase() && !deadlinePassed();
}

void OperationEngine::readStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case 0: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutCode(Address, static_cast<int>(*w));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kCodeWords) {
            Address = 0;
            Phase = 1;
        }
        break;
    }
    case 1: {
        SendCommand(m_comm, CmdReadData);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutEeprom(Address, static_cast<int>(*w & 0xFF));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kEepromBytes) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
            Address = 0;
            Phase = 2;
        }
        break;
    }
    case 2: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutIdent(Address, static_cast<int>(*w));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kIdentWords) {
            for (int i = 0; i < 3; ++i)
                SendCommand(m_comm, CmdIncrementAddress);
            Address = 0;
            Phase = 3;
        }
        break;
    }
    case 3: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutConfig(static_cast<int>(*w));
        m_host.setPanelText(kPanelSource, kFromDeviceText);
        Mode = ModeIdle;
        break;
    }
    default:
        Mode = ModeIdle;
        break;
    }
}

void OperationEngine::verifyStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case 0: {
        SendCommand(m_comm, CmdLoadConfig);
        LoadData(m_comm, 0x3FFF);
        Address = 0;
        for (; Address < kIdentWords; ++Address) {
            SendCommand(m_comm, CmdReadProgram);
            const int expected = img.GetIdent(Address);
            const auto w = readWord();
            if (!w) return linkLost();
            if (static_cast<int>(*w) != expected) return FailOperation("Identification verify error.");
            SendCommand(m_comm, CmdIncrementAddress);
        }
        for (int i = 0; i < 3; ++i)
            SendCommand(m_comm, CmdIncrementAddress);
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if (static_cast<int>(*w) != img.GetConfig()) return FailOperation("Configuration verify error.");
        if (isUnprotected(static_cast<int>(*w))) {
            EnterProgramMode(m_comm);
            Address = 0;
            Phase = 1;
        } else {
            Mode = ModeIdle;
        }
        break;
    }
    case 1: {
        SendCommand(m_comm, CmdReadProgram);
        const int expected = img.GetCode(Address);
        const auto w = readWord();
        if (!w) return linkLost();
        if (static_cast<int>(*w) != expected) return FailOperation("CODE verify error.");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kCodeWords) {
            Address = 0;
            Phase = 2;
        }
        break;
    }
    case 2: {
        SendCommand(m_comm, CmdReadData);
        const int expected = img.GetEeprom(Address);
        const auto w = readWord();
        if (!w) return linkLost();
        if (static_cast<int>(*w & 0xFF) != expected) return FailOperation("EEPROM verify error.");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kEepromBytes) Mode = ModeIdle;
        break;
    }
    default:
        Mode = ModeIdle;
        break;
    }
}

void OperationEngine::SelectConfigWord()
{
    SendCommand(m_comm, CmdLoadConfig);
    LoadData(m_comm, 0x3FFF);
    for (Address = 0; Address < 7; ++Address)
        SendCommand(m_comm, CmdIncrementAddress);
}

void OperationEngine::StartTimedCycle(std::uint32_t waitMs, std::uint16_t nextPhase)
{
    SendCommand(m_comm, CmdBeginProgramming);
    // The chip's cycle began at the last clock's falling edge, which the line has sent by now:
    // the wait counts from here. Deadline keeps the millisecond at or after which it ends.
    const std::uint64_t now = timeSource().nanos();
    m_deadlineNanos = now + std::uint64_t{waitMs} * 1'000'000u;
    Deadline = timeSource().millis() + waitMs + (now % 1'000'000u != 0 ? 1 : 0);
    Phase = nextPhase;
}

std::optional<bool> OperationEngine::UpdateProgramWord(std::uint32_t wanted)
{
    SendCommand(m_comm, CmdReadProgram);
    auto w = readWord();
    if (!w) return std::nullopt;
    if (*w == wanted) return true;
    SendCommand(m_comm, CmdLoadProgram);
    LoadData(m_comm, wanted);
    SendCommand(m_comm, CmdBeginProgramming);
    DelayMs(kProgramCycleMs);
    SendCommand(m_comm, CmdReadProgram);
    w = readWord();
    if (!w) return std::nullopt;
    return *w == wanted;
}

std::optional<bool> OperationEngine::UpdateDataByte(std::uint32_t wanted)
{
    SendCommand(m_comm, CmdReadData);
    auto w = readWord();
    if (!w) return std::nullopt;
    if ((*w & 0xFF) == wanted) return true;
    SendCommand(m_comm, CmdLoadData);
    LoadData(m_comm, wanted);
    SendCommand(m_comm, CmdBeginProgramming);
    DelayMs(kProgramCycleMs);
    SendCommand(m_comm, CmdReadData);
    w = readWord();
    if (!w) return std::nullopt;
    return (*w & 0xFF) == wanted;
}

void OperationEngine::rebuildQuestion(const char* text)
{
    m_host.setOperationText(statusText(ModeErase));
    if (m_host.messageBox(text, "Warning.", kMbYesNo) != kIdYes) {
        Mode = ModeIdle;
        return;
    }
    EnterProgramMode(m_comm);
    Phase = 6;
}

void OperationEngine::writeStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case 0: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if (*w != 0x3FFF) return rebuildQuestion("CODE memory not blank.Rebuild PIC?");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kCodeWords) {
            Address = 0;
            Phase = 1;
        }
        break;
    }
    case 1: {
        SendCommand(m_comm, CmdReadData);
        const auto w = readWord();
        if (!w) return linkLost();
        if ((*w & 0xFF) != 0xFF) return rebuildQuestion("EEPROM memory not blank.Rebuild PIC?");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kEepromBytes) {
            EnterProgramMode(m_comm);
            Address = 0;
            Phase = 2;
        }
        break;
    }
    case 2: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetCode(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation("CODE programming failure.");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kCodeWords) {
            Address = 0;
            Phase = 3;
        }
        break;
    }
    case 3: {
        const auto ok = UpdateDataByte(static_cast<std::uint32_t>(img.GetEeprom(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation("EEPROM programming failure.");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kEepromBytes) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
            Address = 0;
            Phase = 4;
        }
        break;
    }
    case 4: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetIdent(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation("Identification programming failure.");
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == kIdentWords) {
            for (int i = 0; i < 3; ++i)
                SendCommand(m_comm, CmdIncrementAddress);
            Phase = 5;
        }
        break;
    }
    case 5: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetConfig()));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation("Configuration programming failure.");
        Mode = ModeIdle;
        m_host.executeVerifyDev();
        break;
    }
    case 6: {
        SelectConfigWord();
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if (isUnprotected(static_cast<int>(*w))) {
            m_host.setOperationText(statusText(ModeWrite));
            EnterProgramMode(m_comm);
            Address = 0;
            Phase = 2;
        } else {
            Phase = 7;
            EnterProgramMode(m_comm);
        }
        break;
    }
    case 7:
        ProgramConfigZero(8);
        break;
    case 8:
        StartEraseSequence(kEraseCycleMs, 9);
        break;
    case 9:
        FinishEraseSequence();
        m_host.setOperationText(statusText(ModeWrite));
        EnterProgramMode(m_comm);
        Address = 0;
        Phase = 2;
        break;
    default:
        Mode = ModeIdle;
        break;
    }
}

void OperationEngine::eraseStep()
{
    switch (Phase) {
    case 0:
        ProgramConfigZero(1);
        break;
    case 1:
        StartEraseSequence(kEraseCommandWaitMs, 2);
        break;
    case 2:
        FinishEraseSequence();
        Mode = ModeIdle;
        m_host.executeNewFile();
        break;
    default:
        Mode = ModeIdle;
        break;
    }
}

// The code-protect disable sequence, shared by the write's rebuild (phases 7-9) and the Erase
// command (phases 0-2): all bits of the configuration word programmed to 0, so that the chip is
// protected and the sequence also erases its data EEPROM; then 1, 7, Begin Programming on the
// configuration word; after the wait, 1, 7 again.
void OperationEngine::ProgramConfigZero(std::uint16_t nextPhase)
{
    SelectConfigWord();
    SendCommand(m_comm, CmdLoadProgram);
    LoadData(m_comm, 0);
    StartTimedCycle(kEraseCycleMs, nextPhase);
}

void OperationEngine::StartEraseSequence(std::uint32_t waitMs, std::uint16_t nextPhase)
{
    EnterProgramMode(m_comm);
    SelectConfigWord();
    SendCommand(m_comm, CmdEraseSetup1);
    SendCommand(m_comm, CmdEraseSetup2);
    StartTimedCycle(waitMs, nextPhase);
}

void OperationEngine::FinishEraseSequence()
{
    SendCommand(m_comm, CmdEraseSetup1);
    SendCommand(m_comm, CmdEraseSetup2);
}

double OperationEngine::progress() const
{
    const double a = Address;
    switch (Mode) {
    case ModeRead:
        switch (Phase) {
        case 0:
            return a / 1093.0;
        case 1:
            return (1024 + a) / 1093.0;
        case 2:
            return (1088 + a) / 1093.0;
        default:
            return 1092.0 / 1093.0;
        }
    case ModeVerify:
        switch (Phase) {
        case 0:
            return 0.0;
        case 1:
            return (1 + a) / 1089.0;
        default:
            return (1025 + a) / 1089.0;
        }
    case ModeWrite:
        switch (Phase) {
        case 0:
            return 0.5 * a / 1093.0;
        case 1:
            return 0.5 * (1024 + a) / 1093.0;
        case 2:
            return 0.5 + 0.5 * a / 1093.0;
        case 3:
            return 0.5 + 0.5 * (1024 + a) / 1093.0;
        case 4:
            return 0.5 + 0.5 * (1088 + a) / 1093.0;
        case 5:
            return 0.5 + 0.5 * 1092.0 / 1093.0;
        default:
            return 0.5 * 1088.0 / 1093.0;
        }
    case ModeErase:
        return Phase / 3.0;
    }
    return 1.0;
}

} // namespace tornivel
