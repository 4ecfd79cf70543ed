#include "operations/engine.h"

#include <algorithm>

#include "chips/algorithm.h"
#include "image/celltext.h"
#include "link/delays.h"
#include "link/protocol.h"
#include "link/timesource.h"

namespace tornivel
{

namespace
{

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
    m_mergeWrites = false;
    if (Mode != ModeIdle || !findProgrammerOrFail()) return false;
    if (!checkChip(mode)) return false;
    m_algorithm = makeAlgorithm(*m_part);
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
bool OperationEngine::findProgrammerOrFail()
{
    m_mismatch.reset();
    m_host.findProgrammer();
    if (!m_comm.IsOpen()) {
        m_outcome = Outcome::ProgrammerNotFound;
        const OutcomeMessage m = messageOf(m_outcome);
        m_host.messageBox(m.text, m.caption, kMbOk);
        return false;
    }
    m_comm.clearIoFailure();
    return true;
}

// A chip must answer: both reads of its device ID agree whatever DTR does.
bool OperationEngine::readChip()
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
    return true;
}

const Part* OperationEngine::identifyPart()
{
    if (Mode != ModeIdle || !findProgrammerOrFail() || !readChip()) return nullptr;
    const Part& chosen = m_host.image().part();
    const Part* found = partForRead(m_chip, chosen);
    if (!found) {
        fail(Outcome::WrongChip, wrongChipText(m_chip, chosen));
        return nullptr;
    }
    m_part = found;
    end(Outcome::Done);
    return found;
}

bool OperationEngine::checkChip(std::int16_t mode)
{
    if (!readChip()) return false;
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

// The next run of up to `left` locations of `area` from the counter, each followed by Increment
// Address (readRunLength: a whole run in one transfer on a bit-bang line, one location
// elsewhere), read as the part's algorithm reads the area, into m_run. Returns how many; 0 when
// the line failed.
int OperationEngine::readRun(Area area, int left)
{
    const int n = std::min(left, readRunLength(m_comm));
    m_run.resize(static_cast<std::size_t>(n));
    if (n <= 0 || !ReadRun(m_comm, area == Area::Eeprom ? CmdReadData : CmdReadProgram, n, m_run.data()) ||
        m_comm.ioFailed())
        return 0;
    if (area == Area::Eeprom)
        for (std::uint32_t& w : m_run)
            w &= 0xFF;
    return n;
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
        const int n = readRun(Area::Code, m_part->codeWords - Address);
        if (n == 0) return linkLost();
        for (int i = 0; i < n; ++i)
            img.PutCode(Address + i, static_cast<int>(m_run[i]));
        if ((Address += n) == m_part->codeWords) {
            Address = 0;
            Phase = ReadEeprom;
        }
        break;
    }
    case ReadEeprom: {
        const int n = readRun(Area::Eeprom, m_part->eepromBytes - Address);
        if (n == 0) return linkLost();
        for (int i = 0; i < n; ++i)
            img.PutEeprom(Address + i, static_cast<int>(m_run[i]));
        if ((Address += n) == m_part->eepromBytes) {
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

namespace
{
// The area of each region of a mismatch.
constexpr Area kRegionAreas[] = {Area::Code, Area::Eeprom, Area::Ident, Area::Config};
} // namespace

// Reads the location at the counter and compares it, as the part's algorithm reads it, with the
// image's value; a difference is noted and ends the verify with its region's error.
bool OperationEngine::verifyWord(Mismatch::Region region, int index, int expected)
{
    const auto w = m_algorithm->readForVerify(m_comm, kRegionAreas[region]);
    if (!w) {
        linkLost();
        return false;
    }
    return matches(region, index, expected, *w);
}

// Whether the location `index` of `region`, which read `read` (masked as verify masks it),
// holds the image's value; a difference is noted and ends the verify with its region's error.
bool OperationEngine::matches(Mismatch::Region region, int index, int expected, std::uint32_t read)
{
    static constexpr Outcome kErrors[] = {Outcome::CodeVerifyError, Outcome::EepromVerifyError,
                                          Outcome::IdentVerifyError, Outcome::ConfigVerifyError};
    const std::uint32_t mask = m_algorithm->verifyMask(kRegionAreas[region]);
    const int chip = static_cast<int>(read & mask);
    const int image = static_cast<int>(static_cast<std::uint32_t>(expected) & mask);
    if (chip == image) return true;
    m_mismatch = Mismatch{region, index, chip, image};
    FailOperation(kErrors[region]);
    return false;
}

// After the configuration word (or the program memory): the regions the image leaves readable.
void OperationEngine::verifyNext(int config)
{
    if (Phase == VerifyIdentConfig && !codeProtected(*m_part, static_cast<std::uint32_t>(config))) {
        EnterProgramMode(m_comm);
        Address = 0;
        Phase = VerifyCode;
    } else if (Phase != VerifyEeprom && !dataProtected(*m_part, static_cast<std::uint32_t>(config))) {
        // The EEPROM shares the counter: it follows the program words, or a new entry.
        if (Phase == VerifyIdentConfig) EnterProgramMode(m_comm);
        Address = 0;
        Phase = VerifyEeprom;
    } else {
        finish();
    }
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
            if (!verifyWord(Mismatch::Ident, Address, img.GetIdent(Address))) return;
            SendCommand(m_comm, CmdIncrementAddress);
        }
        for (int i = 0; i < 3; ++i)
            SendCommand(m_comm, CmdIncrementAddress);
        const int config = img.GetConfig();
        if (!verifyWord(Mismatch::Config, 0, config)) return;
        verifyNext(config);
        break;
    }
    case VerifyCode: {
        const int n = readRun(Area::Code, m_part->codeWords - Address);
        if (n == 0) return linkLost();
        for (int i = 0; i < n; ++i)
            if (!matches(Mismatch::Code, Address + i, img.GetCode(Address + i), m_run[i])) return;
        if ((Address += n) == m_part->codeWords) verifyNext(img.GetConfig());
        break;
    }
    case VerifyEeprom: {
        const int n = readRun(Area::Eeprom, m_part->eepromBytes - Address);
        if (n == 0) return linkLost();
        for (int i = 0; i < n; ++i)
            if (!matches(Mismatch::Eeprom, Address + i, img.GetEeprom(Address + i), m_run[i])) return;
        if ((Address += n) == m_part->eepromBytes) finish();
        break;
    }
    default:
        end(Outcome::Aborted);
        break;
    }
}

// A timed phase follows: it may go on once `waitMs` have passed from now, the last clock of the
// command that began the chip's cycle, which the line has sent by now. Deadline keeps the
// millisecond at or after which it ends.
void OperationEngine::waitThenPhase(std::uint32_t waitMs, std::uint16_t nextPhase)
{
    const std::uint64_t now = timeSource().nanos();
    m_deadlineNanos = now + std::uint64_t{waitMs} * 1'000'000u;
    Deadline = timeSource().millis() + waitMs + (now % 1'000'000u != 0 ? 1 : 0);
    Phase = nextPhase;
}

void OperationEngine::rebuildQuestion(Outcome question)
{
    m_host.setOperationText(statusText(ModeErase));
    if (!ask(question, kMbYesNo)) return end(Outcome::Declined);
    EnterProgramMode(m_comm);
    Phase = RebuildCheck;
}

// Programming begins (or begins again after the erase) at program address 0.
void OperationEngine::startProgramming()
{
    m_mergeWrites = false; // after an erase: each location is read before it is programmed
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
    const bool code = Phase == WriteBlankCode;
    const int n =
        readRun(code ? Area::Code : Area::Eeprom, (code ? m_part->codeWords : m_part->eepromBytes) - Address);
    if (n == 0) return linkLost();
    for (int i = 0; i < n; ++i)
        if (!m_algorithm->isBlank(code ? Area::Code : Area::Eeprom, m_run[i]))
            return rebuildQuestion(code ? Outcome::CodeNotBlank : Outcome::EepromNotBlank);
    Address += n;
    if (code) {
        if (Address == m_part->codeWords) {
            Address = 0;
            Phase = WriteBlankEeprom;
        }
    } else if (Address == m_part->eepromBytes) {
        // A part whose cycles only clear bits is erased before every write, blank or not (its ID
        // words and configuration word are not blank-checked).
        if (m_algorithm->erasesEveryWrite()) {
            m_host.setOperationText(statusText(ModeErase));
            Phase = RebuildProtect;
            return;
        }
        EnterProgramMode(m_comm);
        Address = 0;
        Phase = WriteCode;
        // Every location has just read blank: on a bit-bang line the words' transfers merge.
        m_mergeWrites = m_comm.pinWire() != nullptr;
        m_check = DeferredCheck{};
    }
}

// Programs the location at the counter with `wanted` and moves the counter on; false once the
// operation has ended (the location failed, or the line). Where the writes merge (a bit-bang line,
// every location just read blank) the read-back goes with the next location's transfer, and the
// area's `last` location's is taken at once.
bool OperationEngine::programAndAdvance(Area area, std::uint32_t wanted, Outcome failure, bool last)
{
    std::optional<bool> ok;
    if (m_mergeWrites) {
        ok = m_algorithm->programBlank(m_comm, area, wanted, m_check);
        if (ok && *ok && last) ok = m_algorithm->resolve(m_comm, m_check);
    } else {
        ok = m_algorithm->program(m_comm, area, wanted);
        if (ok && *ok) SendCommand(m_comm, CmdIncrementAddress);
    }
    if (!ok) {
        linkLost();
        return false;
    }
    if (!*ok) {
        FailOperation(failure);
        return false;
    }
    return true;
}

void OperationEngine::programStep()
{
    ImageAccess& img = m_host.image();
    switch (Phase) {
    case WriteCode: {
        if (!programAndAdvance(Area::Code, static_cast<std::uint32_t>(img.GetCode(Address)),
                               Outcome::CodeProgrammingFailure, Address + 1 == m_part->codeWords))
            return;
        if (++Address == m_part->codeWords) {
            Address = 0;
            Phase = WriteEeprom;
        }
        break;
    }
    case WriteEeprom: {
        if (!programAndAdvance(Area::Eeprom, static_cast<std::uint32_t>(img.GetEeprom(Address)),
                               Outcome::EepromProgrammingFailure, Address + 1 == m_part->eepromBytes))
            return;
        if (++Address == m_part->eepromBytes) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
            Address = 0;
            Phase = WriteIdent;
        }
        break;
    }
    case WriteIdent: {
        const auto ok =
            m_algorithm->program(m_comm, Area::Ident, static_cast<std::uint32_t>(img.GetIdent(Address)));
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
        const auto ok =
            m_algorithm->program(m_comm, Area::Config, static_cast<std::uint32_t>(img.GetConfig()));
        if (!ok) return linkLost();
        if (!*ok) return FailOperation(Outcome::ConfigProgrammingFailure);
        if (finish()) m_host.executeVerifyDev();
        break;
    }
    }
}

// One step of the chip's erase, phase `first` + n for its step n; true after the last.
bool OperationEngine::eraseStepAt(std::uint16_t first, bool command)
{
    const int n = Phase - first;
    const std::uint32_t waitMs = m_algorithm->eraseStep(m_comm, n, command);
    if (n + 1 >= m_algorithm->eraseSteps()) return true;
    waitThenPhase(waitMs, static_cast<std::uint16_t>(Phase + 1));
    return false;
}

void OperationEngine::rebuildStep()
{
    if (Phase == RebuildCheck) {
        const auto erase = m_algorithm->mustErase(m_comm, *m_part);
        if (!erase) return linkLost();
        if (!*erase) return startProgramming(); // programmed over
        Phase = RebuildProtect;
        EnterProgramMode(m_comm);
        return;
    }
    if (eraseStepAt(RebuildProtect, false)) startProgramming();
}

void OperationEngine::eraseStep()
{
    if (Phase >= m_algorithm->eraseSteps()) return end(Outcome::Aborted);
    if (eraseStepAt(EraseProtect, true) && finish()) m_host.executeNewFile();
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
        return {Mode, Phase, m_algorithm ? m_algorithm->eraseSteps() : 0};
    }
    return {ModeIdle, 0, 0};
}

} // namespace tornivel
