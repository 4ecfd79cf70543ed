#include "operations/engine.h"

#include "image/celltext.h"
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

constexpr int kEraseSteps = 3;

const char* statusText(std::int16_t mode)
{
    switch (mode) {
    case ModeRead:
        return TORNIVEL_TEXT("tornivel", "Read PIC........");
    case ModeWrite:
        return TORNIVEL_TEXT("tornivel", "Write PIC........");
    case ModeVerify:
        return TORNIVEL_TEXT("tornivel", "Verify PIC........");
    case ModeErase:
        return TORNIVEL_TEXT("tornivel", "Erase PIC........");
    }
    return "";
}

const char* const kSpinner[4] = {"-", "/", "|", "\\"};
} // namespace

std::string portPanelText(const std::vector<PortProbe>& tried)
{
    for (const PortProbe& p : tried)
        if (p.outcome == PortProbe::Found) return fillIn(kPortText, {p.name});
    return kPortNone;
}

std::vector<PortProbe> FindProgrammer(TComm& comm, AppHost& host)
{
    std::vector<PortProbe> tried = FindProgrammer(comm);
    host.setPanelText(kPanelPort, portPanelText(tried));
    return tried;
}

std::string mismatchText(const Mismatch& m)
{
    const bool byte = m.region == Mismatch::Eeprom;
    const auto value = [byte](int v) { return byte ? hex2(v) : hex4(v); };
    std::string at;
    switch (m.region) {
    case Mismatch::Code:
        at = hex4(m.index);
        break;
    case Mismatch::Eeprom:
        at = hex2(m.index);
        break;
    case Mismatch::Ident:
        at = hex4(0x2000 + m.index);
        break;
    case Mismatch::Config:
        at = hex4(0x2007);
        break;
    }
    return fillIn(kMismatchText, {value(m.chip), value(m.image), at});
}

bool OperationEngine::ask(Outcome question, int flags)
{
    const OutcomeMessage m = messageOf(question);
    return m_host.messageBox(m.text, m.caption, flags) == kIdYes;
}

bool OperationEngine::start(std::int16_t mode)
{
    if (Mode != ModeIdle) return false;
    m_mismatch.reset();
    m_host.findProgrammer();
    if (!m_comm.IsOpen()) {
        m_outcome = Outcome::ProgrammerNotFound;
        const OutcomeMessage m = messageOf(m_outcome);
        m_host.messageBox(m.text, m.caption, kMbOk);
        return false;
    }
    m_comm.clearIoFailure();
    if (!checkChip(mode)) return false;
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
        if (!ask(Outcome::EraseQuestion, kMbYesNo)) {
            m_outcome = Outcome::Declined;
            return false;
        }
        break;
    }
    m_outcome = Outcome::Done;
    m_host.setOperationText(statusText(mode));
    EnterProgramMode(m_comm);
    Phase = 0;
    Address = 0;
    m_host.setControlsEnabled(false);
    Mode = mode;
    return true;
}

// Before anything changes or is reported: a chip must answer (both reads of its device ID agree
// whatever DTR does), and be the part chosen (a read: one this program knows, whose layout the
// image then takes).
bool OperationEngine::checkChip(std::int16_t mode)
{
    m_chip = ChipIdentity{};
    m_part = &m_host.image().part();
    EnterProgramMode(m_comm);
    const DeviceIdReads r = ReadDeviceId(m_comm);
    if (m_comm.ioFailed()) {
        FailOperation(Outcome::LinkLost);
        return false;
    }
    if (!r.chipAnswers()) {
        FailOperation(Outcome::NoChip);
        return false;
    }
    m_chip = identifyChip(static_cast<std::uint16_t>(r.withDtrHigh));
    ImageAccess& img = m_host.image();
    const Part& chosen = img.part();
    if (mode != ModeRead) {
        if (!chipIsPart(m_chip, chosen)) {
            fail(Outcome::WrongChip, wrongChipText(m_chip, chosen)); // both named, not the table's text
            return false;
        }
        m_part = m_chip.part ? m_chip.part : &chosen;
        return true;
    }
    // A read takes the part the chip says it is, and lays the image out for it.
    const Part* found = partForRead(m_chip, chosen);
    if (!found) {
        fail(Outcome::WrongChip, wrongChipText(m_chip, chosen));
        return false;
    }
    if (found != &chosen) img.setPart(*found);
    // An image that cannot take the part (fixed grids) still holds a part programmed alike.
    if (&img.part() != found && !sameLayout(img.part(), *found)) {
        fail(Outcome::WrongChip, wrongChipText(m_chip, img.part()));
        return false;
    }
    m_part = found;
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

void OperationEngine::end(Outcome how)
{
    m_outcome = how;
    Mode = ModeIdle;
    // A bit-bang adapter holds its tty away from the system while it is open: it is let go at
    // the end of every operation (the next one finds it again).
    if (m_comm.pinWire()) m_comm.Disconnect();
}

// The operation's last step: done, unless a line call failed on the way (an unplugged adapter).
bool OperationEngine::finish()
{
    if (m_comm.ioFailed()) {
        linkLost();
        return false;
    }
    end(Outcome::Done);
    return true;
}

void OperationEngine::FailOperation(Outcome why)
{
    fail(why, messageOf(why).text);
}

// The box with `text` under the outcome's caption, and the operation ends.
void OperationEngine::fail(Outcome why, const std::string& text)
{
    m_host.messageBox(text, messageOf(why).caption, kMbOk);
    end(why);
}

void OperationEngine::linkLost()
{
    FailOperation(Outcome::LinkLost);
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
    return (Mode == ModeWrite && (Phase == RebuildErase || Phase == RebuildFinish)) ||
           (Mode == ModeErase && (Phase == EraseSequence || Phase == EraseFinish));
}

bool OperationEngine::waiting() const
{
    return timedPhase() && !deadlinePassed();
}

void OperationEngine::readStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case ReadCode: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutCode(Address, static_cast<int>(*w));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->codeWords) {
            Address = 0;
            Phase = ReadEeprom;
        }
        break;
    }
    case ReadEeprom: {
        SendCommand(m_comm, CmdReadData);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutEeprom(Address, static_cast<int>(*w & 0xFF));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->eepromBytes) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
            Address = 0;
            Phase = ReadIdent;
        }
        break;
    }
    case ReadIdent: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutIdent(Address, static_cast<int>(*w));
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->identWords) {
            for (int i = 0; i < 3; ++i)
                SendCommand(m_comm, CmdIncrementAddress);
            Address = 0;
            Phase = ReadConfig;
        }
        break;
    }
    case ReadConfig: {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        img.PutConfig(static_cast<int>(*w));
        if (finish()) m_host.setPanelText(kPanelSource, kFromDeviceText);
        break;
    }
    default:
        end(Outcome::Aborted);
        break;
    }
}

// Reads the next location and compares its `mask`ed value with the image's; a difference is
// noted and ends the verify with its region's error.
bool OperationEngine::verifyWord(Mismatch::Region region, int index, int expected, std::uint32_t mask)
{
    static constexpr Outcome kErrors[] = {Outcome::CodeVerifyError, Outcome::EepromVerifyError,
                                          Outcome::IdentVerifyError, Outcome::ConfigVerifyError};
    const auto w = readWord();
    if (!w) {
        linkLost();
        return false;
    }
    const int chip = static_cast<int>(*w & mask);
    if (chip == expected) return true;
    m_mismatch = Mismatch{region, index, chip, expected};
    FailOperation(kErrors[region]);
    return false;
}

void OperationEngine::verifyStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case VerifyIdentConfig: {
        SendCommand(m_comm, CmdLoadConfig);
        LoadData(m_comm, 0x3FFF);
        Address = 0;
        for (; Address < m_part->identWords; ++Address) {
            SendCommand(m_comm, CmdReadProgram);
            if (!verifyWord(Mismatch::Ident, Address, img.GetIdent(Address), 0xFFFFFFFFu)) return;
            SendCommand(m_comm, CmdIncrementAddress);
        }
        for (int i = 0; i < 3; ++i)
            SendCommand(m_comm, CmdIncrementAddress);
        SendCommand(m_comm, CmdReadProgram);
        const int config = img.GetConfig();
        if (!verifyWord(Mismatch::Config, 0, config, configMask())) return;
        if (!codeProtected(*m_part, static_cast<std::uint32_t>(config))) {
            EnterProgramMode(m_comm);
            Address = 0;
            Phase = VerifyCode;
        } else {
            finish();
        }
        break;
    }
    case VerifyCode: {
        SendCommand(m_comm, CmdReadProgram);
        if (!verifyWord(Mismatch::Code, Address, img.GetCode(Address), 0xFFFFFFFFu)) return;
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->codeWords) {
            Address = 0;
            Phase = VerifyEeprom;
        }
        break;
    }
    case VerifyEeprom: {
        SendCommand(m_comm, CmdReadData);
        if (!verifyWord(Mismatch::Eeprom, Address, img.GetEeprom(Address), 0xFF)) return;
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->eepromBytes) finish();
        break;
    }
    default:
        end(Outcome::Aborted);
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

void OperationEngine::rebuildQuestion(Outcome question)
{
    m_host.setOperationText(statusText(ModeErase));
    if (!ask(question, kMbYesNo)) return end(Outcome::Declined);
    EnterProgramMode(m_comm);
    Phase = RebuildCheck;
}

// Programming begins (or begins again after the rebuild) at program address 0.
void OperationEngine::startProgramming()
{
    m_host.setOperationText(statusText(ModeWrite));
    EnterProgramMode(m_comm);
    Address = 0;
    Phase = WriteCode;
}

void OperationEngine::writeStep()
{
    switch (Phase) {
    case WriteBlankCode:
    case WriteBlankEeprom:
        return blankCheckStep();
    case WriteCode:
    case WriteEeprom:
    case WriteIdent:
    case WriteConfig:
        return programStep();
    case RebuildCheck:
    case RebuildProtect:
    case RebuildErase:
    case RebuildFinish:
        return rebuildStep();
    default:
        end(Outcome::Aborted);
        break;
    }
}

void OperationEngine::blankCheckStep()
{
    if (Phase == WriteBlankCode) {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if (*w != 0x3FFF) return rebuildQuestion(Outcome::CodeNotBlank);
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->codeWords) {
            Address = 0;
            Phase = WriteBlankEeprom;
        }
        return;
    }
    SendCommand(m_comm, CmdReadData);
    const auto w = readWord();
    if (!w) return linkLost();
    if ((*w & 0xFF) != 0xFF) return rebuildQuestion(Outcome::EepromNotBlank);
    SendCommand(m_comm, CmdIncrementAddress);
    if (++Address == m_part->eepromBytes) {
        EnterProgramMode(m_comm);
        Address = 0;
        Phase = WriteCode;
    }
}

void OperationEngine::programStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case WriteCode: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetCode(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation(Outcome::CodeProgrammingFailure);
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->codeWords) {
            Address = 0;
            Phase = WriteEeprom;
        }
        break;
    }
    case WriteEeprom: {
        const auto ok = UpdateDataByte(static_cast<std::uint32_t>(img.GetEeprom(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation(Outcome::EepromProgrammingFailure);
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->eepromBytes) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
            Address = 0;
            Phase = WriteIdent;
        }
        break;
    }
    case WriteIdent: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetIdent(Address)));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation(Outcome::IdentProgrammingFailure);
        SendCommand(m_comm, CmdIncrementAddress);
        if (++Address == m_part->identWords) {
            for (int i = 0; i < 3; ++i)
                SendCommand(m_comm, CmdIncrementAddress);
            Phase = WriteConfig;
        }
        break;
    }
    case WriteConfig: {
        const auto ok = UpdateProgramWord(static_cast<std::uint32_t>(img.GetConfig()));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation(Outcome::ConfigProgrammingFailure);
        if (finish()) m_host.executeVerifyDev();
        break;
    }
    }
}

void OperationEngine::rebuildStep()
{
    switch (Phase) {
    case RebuildCheck: {
        SelectConfigWord();
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if (!codeProtected(*m_part, *w)) return startProgramming();
        Phase = RebuildProtect;
        EnterProgramMode(m_comm);
        break;
    }
    case RebuildProtect:
        programConfigZero(RebuildErase);
        break;
    case RebuildErase:
        startEraseSequence(kEraseCycleMs, RebuildFinish);
        break;
    case RebuildFinish:
        finishEraseSequence();
        startProgramming();
        break;
    }
}

void OperationEngine::eraseStep()
{
    switch (Phase) {
    case EraseProtect:
        programConfigZero(EraseSequence);
        break;
    case EraseSequence:
        startEraseSequence(kEraseCommandWaitMs, EraseFinish);
        break;
    case EraseFinish:
        finishEraseSequence();
        if (finish()) m_host.executeNewFile();
        break;
    default:
        end(Outcome::Aborted);
        break;
    }
}

// The code-protect disable sequence, shared by the write's rebuild and the Erase command: all
// bits of the configuration word programmed to 0, so that the chip is protected and the sequence
// also erases its data EEPROM; then 1, 7, Begin Programming on the configuration word; after the
// wait, 1, 7 again.
void OperationEngine::programConfigZero(std::uint16_t nextPhase)
{
    SelectConfigWord();
    SendCommand(m_comm, CmdLoadProgram);
    LoadData(m_comm, 0);
    StartTimedCycle(kEraseCycleMs, nextPhase);
}

void OperationEngine::startEraseSequence(std::uint32_t waitMs, std::uint16_t nextPhase)
{
    EnterProgramMode(m_comm);
    SelectConfigWord();
    SendCommand(m_comm, CmdEraseSetup1);
    SendCommand(m_comm, CmdEraseSetup2);
    StartTimedCycle(waitMs, nextPhase);
}

void OperationEngine::finishEraseSequence()
{
    SendCommand(m_comm, CmdEraseSetup1);
    SendCommand(m_comm, CmdEraseSetup2);
}

Progress OperationEngine::progress() const
{
    const int a = Address;
    const int code = m_part->codeWords, eeprom = m_part->eepromBytes, ident = m_part->identWords;
    // Steps of each operation: one a word or byte, one for each one-off step.
    const int readSteps = code + eeprom + ident + 1;
    const int verifySteps = 1 + code + eeprom;
    const int blankCheckSteps = code + eeprom;
    const int writeSteps = blankCheckSteps + code + eeprom + ident + 1;
    switch (Mode) {
    case ModeRead:
        switch (Phase) {
        case ReadCode:
            return {Mode, a, readSteps};
        case ReadEeprom:
            return {Mode, code + a, readSteps};
        case ReadIdent:
            return {Mode, code + eeprom + a, readSteps};
        default:
            return {Mode, readSteps - 1, readSteps};
        }
    case ModeVerify:
        switch (Phase) {
        case VerifyIdentConfig:
            return {Mode, 0, verifySteps};
        case VerifyCode:
            return {Mode, 1 + a, verifySteps};
        default:
            return {Mode, 1 + code + a, verifySteps};
        }
    case ModeWrite:
        switch (Phase) {
        case WriteBlankCode:
            return {Mode, a, writeSteps};
        case WriteBlankEeprom:
            return {Mode, code + a, writeSteps};
        case WriteCode:
            return {Mode, blankCheckSteps + a, writeSteps};
        case WriteEeprom:
            return {Mode, blankCheckSteps + code + a, writeSteps};
        case WriteIdent:
            return {Mode, blankCheckSteps + code + eeprom + a, writeSteps};
        case WriteConfig:
            return {Mode, writeSteps - 1, writeSteps};
        default: // the rebuild: the blank check has ended
            return {Mode, blankCheckSteps, writeSteps};
        }
    case ModeErase:
        return {Mode, Phase, kEraseSteps};
    }
    return {ModeIdle, 0, 0};
}

// The configuration word's bits a verify compares: all but those the part leaves unimplemented.
std::uint32_t OperationEngine::configMask() const
{
    return 0x3FFFu & ~static_cast<std::uint32_t>(m_part->configMaskedBits);
}

} // namespace tornivel
