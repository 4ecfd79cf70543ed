#include "operations/engine.h"

#include <algorithm>

#include "chips/algorithm.h"
#include "image/celltext.h"
#include "link/delays.h"
#include "link/protocol.h"
#include "link/timesource.h"

#include <utility>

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
    case ModeBlankCheck:
        return TORNIVEL_TEXT("tornivel", "Blank check PIC........");
    }
    return "";
}

constexpr Area kAreas[] = {Area::Code, Area::Eeprom, Area::Ident, Area::Config};
constexpr const char* kRegionKeys[] = {"code", "eeprom", "id", "config"};
constexpr const char* kRegionNames[] = {"program memory", "data EEPROM", "ID words", "configuration word"};

Mismatch::Region regionAt(int r)
{
    return static_cast<Mismatch::Region>(r);
}

std::string lowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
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

std::optional<RegionSet> parseRegions(const std::string& list, std::string& error)
{
    RegionSet set = RegionSet::none();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        const std::string name =
            lowerCase(list.substr(from, comma == std::string::npos ? comma : comma - from));
        bool known = false;
        for (int r = 0; r < 4; ++r)
            if (name == kRegionKeys[r] || name == "all") {
                set = name == "all" ? RegionSet::all() : set.with(regionAt(r));
                known = true;
                if (name == "all") break;
            }
        if (!known) {
            error = "unknown region '" + name + "' (code, eeprom, id, config, all)";
            return std::nullopt;
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return set;
}

std::string regionNames(RegionSet set)
{
    std::string names;
    for (int r = 0; r < 4; ++r)
        if (set.has(regionAt(r))) names += (names.empty() ? "" : ", ") + std::string(kRegionNames[r]);
    return names;
}

std::string locationText(Mismatch::Region region, int index)
{
    switch (region) {
    case Mismatch::Code:
        return hex4(index);
    case Mismatch::Eeprom:
        return hex2(index);
    case Mismatch::Ident:
        return hex4(0x2000 + index);
    case Mismatch::Config:
        break;
    }
    return hex4(0x2007);
}

namespace
{
std::string valueText(Mismatch::Region region, int v)
{
    return region == Mismatch::Eeprom ? hex2(v) : hex4(v);
}
} // namespace

std::string mismatchText(const Mismatch& m)
{
    return fillIn(kMismatchText, {valueText(m.region, m.chip), valueText(m.region, m.image),
                                  locationText(m.region, m.index)});
}

std::string usedText(const Mismatch& m)
{
    return fillIn(kUsedText, {locationText(m.region, m.index), valueText(m.region, m.chip)});
}

bool OperationEngine::ask(Outcome question, int flags)
{
    const OutcomeMessage m = messageOf(question);
    return m_host.messageBox(m.text, m.caption, flags) == kIdYes;
}

bool OperationEngine::start(std::int16_t mode)
{
    if (Mode != ModeIdle) return false; // a command while one runs changes nothing of it
    m_mergeWrites = false;
    m_keptProgrammer = false; // until it has gone on with the write's programmer
    // The verify a write starts checks what the write wrote, the regions it kept too.
    const bool chained = std::exchange(m_chaining, false);
    if (!chained) m_keptRegions = RegionSet::none();
    m_mismatch.reset();
    m_mismatches.clear();
    m_firstUsed.reset();
    if (options.regions.empty()) {
        m_outcome = Outcome::Aborted;
        return false;
    }
    {
        const TimingPriority timing; // the probe's and the chip's waits are timed on this thread
        // A write's verify goes on with the programmer and the chip the write found: the chip has
        // not left the socket since, and the line is still open as the write left it. Not where
        // the line was lost or has been opened again since: then it searches as every start does.
        m_keptProgrammer = chained && m_comm.IsOpen() && !m_comm.ioFailed() && m_comm.opens() == m_opens;
        if (!m_keptProgrammer) {
            if (!findProgrammerOrFail() || !checkChip(mode)) return false;
            m_opens = m_comm.opens();
        }
    }
    m_algorithm = makeAlgorithm(*m_part);
    switch (mode) {
    case ModeRead:
        // A read of some regions keeps the image's others.
        if (options.regions.isAll()) m_host.executeNewFile();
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
    m_comm.sendQueued();
    Phase = 0;
    Address = 0;
    m_host.setControlsEnabled(false);
    Mode = mode;
    // The first region worked on: the counter is at program address 0.
    if (mode == ModeRead || mode == ModeBlankCheck)
        Phase = static_cast<std::uint16_t>(nextRegion(-1, options.regions));
    if (mode == ModeWrite) blankCheckNext(-1);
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
void OperationEngine::BlankCheckExecute()
{
    start(ModeBlankCheck);
}

void OperationEngine::end(Outcome how, bool release)
{
    m_outcome = how;
    Mode = ModeIdle;
    if (release) releaseLine();
}

void OperationEngine::releaseLine()
{
    // A bit-bang adapter holds its tty away from the system while it is open: it is let go at
    // the end of every operation (the next one finds it again).
    if (m_comm.pinWire()) m_comm.Disconnect();
}

// The operation's last step: done, unless a line call failed on the way (an unplugged adapter).
bool OperationEngine::finish(bool release)
{
    if (m_comm.ioFailed()) {
        linkLost();
        return false;
    }
    end(Outcome::Done, release);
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
    const TimingPriority timing; // its waits are timed on this thread (a closing box mostly sleeps)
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
    case ModeBlankCheck:
        blankStep();
        break;
    default:
        return;
    }
    m_comm.sendQueued(); // the tick's commands are on the pins before the next tick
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

namespace
{
int regionSize(const Part& part, Mismatch::Region r)
{
    switch (r) {
    case Mismatch::Code:
        return part.codeWords;
    case Mismatch::Eeprom:
        return part.eepromBytes;
    case Mismatch::Ident:
        return part.identWords;
    case Mismatch::Config:
        break;
    }
    return 1;
}
} // namespace

int OperationEngine::nextRegion(int done, RegionSet set)
{
    for (int r = done + 1; r <= Mismatch::Config; ++r) {
        if (!set.has(regionAt(r))) continue;
        // The EEPROM shares the counter with program memory: it follows the program words, or
        // starts at a new entry. Load Configuration moves the counter to 2000h from anywhere.
        if (r == Mismatch::Ident) {
            SendCommand(m_comm, CmdLoadConfig);
            LoadData(m_comm, 0x3FFF);
        } else if (r == Mismatch::Config) {
            int at = m_part->identWords; // right after the ID words
            if (done != Mismatch::Ident) {
                SendCommand(m_comm, CmdLoadConfig);
                LoadData(m_comm, 0x3FFF);
                at = 0;
            }
            for (; at < 7; ++at)
                SendCommand(m_comm, CmdIncrementAddress);
        }
        return r;
    }
    return -1;
}

OperationEngine::ReadStep OperationEngine::readInto(std::uint16_t& phase, RegionSet set, const PutRead& put)
{
    const Mismatch::Region region = regionAt(phase);
    if (region == Mismatch::Code || region == Mismatch::Eeprom) {
        // A run of locations, each followed by its Increment Address.
        const int n = readRun(kAreas[region], regionSize(*m_part, region) - Address);
        if (n == 0) {
            linkLost();
            return ReadStep::Stopped;
        }
        for (int i = 0; i < n; ++i)
            if (!put(region, Address + i, static_cast<int>(m_run[static_cast<std::size_t>(i)])))
                return ReadStep::Stopped;
        Address += n - 1;
    } else {
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) {
            linkLost();
            return ReadStep::Stopped;
        }
        if (!put(region, Address, static_cast<int>(*w))) return ReadStep::Stopped;
        if (region == Mismatch::Config) return ReadStep::Last;
        SendCommand(m_comm, CmdIncrementAddress);
    }
    if (++Address < regionSize(*m_part, region)) return ReadStep::More;
    Address = 0;
    const int next = nextRegion(phase, set);
    if (next < 0) return ReadStep::Last;
    phase = static_cast<std::uint16_t>(next);
    return ReadStep::More;
}

void OperationEngine::readStep()
{
    if (Phase > ReadConfig) return end(Outcome::Aborted);
    ImageAccess& img = m_host.image();
    const ReadStep r = readInto(Phase, options.regions, [&img](Mismatch::Region region, int i, int v) {
        switch (region) {
        case Mismatch::Code:
            img.PutCode(i, v);
            break;
        case Mismatch::Eeprom:
            img.PutEeprom(i, v);
            break;
        case Mismatch::Ident:
            img.PutIdent(i, v);
            break;
        case Mismatch::Config:
            img.PutConfig(v);
            break;
        }
        return true;
    });
    // The image comes from the device only when the whole chip was read.
    if (r == ReadStep::Last && finish() && options.regions.isAll())
        m_host.setPanelText(kPanelSource, kFromDeviceText);
}

void OperationEngine::blankStep()
{
    if (Phase > BlankConfig) return end(Outcome::Aborted);
    const ReadStep r = readInto(Phase, options.regions, [this](Mismatch::Region region, int i, int v) {
        const std::uint32_t mask = m_algorithm->verifyMask(kAreas[region]);
        const int blank = static_cast<int>((region == Mismatch::Eeprom ? 0xFFu : 0x3FFFu) & mask);
        const int chip = static_cast<int>(static_cast<std::uint32_t>(v) & mask);
        if (chip == blank) return true;
        m_firstUsed = Mismatch{region, i, chip, blank};
        FailOperation(Outcome::NotBlank);
        return false;
    });
    if (r == ReadStep::Last) finish();
}

// Before a write's erase: the chip's configuration word says whether the regions to keep can be
// read; then they are read, one location a tick, as a read reads them.
void OperationEngine::keepStep()
{
    const RegionSet others = ~options.regions;
    if (m_keepPhase == kKeepCheck) {
        SendCommand(m_comm, CmdLoadConfig);
        LoadData(m_comm, 0x3FFF);
        for (int i = 0; i < 7; ++i)
            SendCommand(m_comm, CmdIncrementAddress);
        SendCommand(m_comm, CmdReadProgram);
        const auto w = readWord();
        if (!w) return linkLost();
        if ((others.has(Mismatch::Code) && codeProtected(*m_part, *w)) ||
            (others.has(Mismatch::Eeprom) && dataProtected(*m_part, *w)))
            return FailOperation(Outcome::CannotKeep);
        m_kept = Kept{std::vector<int>(static_cast<std::size_t>(m_part->codeWords), 0x3FFF),
                      std::vector<int>(static_cast<std::size_t>(m_part->eepromBytes), 0xFF),
                      std::vector<int>(static_cast<std::size_t>(m_part->identWords), 0x3FFF), 0x3FFF};
        EnterProgramMode(m_comm);
        Address = 0;
        m_keepPhase = static_cast<std::uint16_t>(nextRegion(-1, others));
        return;
    }
    const ReadStep r = readInto(m_keepPhase, others, [this](Mismatch::Region region, int i, int v) {
        switch (region) {
        case Mismatch::Code:
            m_kept.code[static_cast<std::size_t>(i)] = v;
            break;
        case Mismatch::Eeprom:
            m_kept.eeprom[static_cast<std::size_t>(i)] = v;
            break;
        case Mismatch::Ident:
            m_kept.ident[static_cast<std::size_t>(i)] = v;
            break;
        case Mismatch::Config:
            // Bits that read either way are left erased: they stay as the erase leaves them.
            m_kept.config = v | m_part->configMaskedBits;
            break;
        }
        return true;
    });
    if (r != ReadStep::Last) return;
    m_keptRegions = others;
    Phase = RebuildProtect;
    EnterProgramMode(m_comm);
}

int OperationEngine::expected(Mismatch::Region region, int index)
{
    if (m_keptRegions.has(region)) {
        switch (region) {
        case Mismatch::Code:
            return m_kept.code[static_cast<std::size_t>(index)];
        case Mismatch::Eeprom:
            return m_kept.eeprom[static_cast<std::size_t>(index)];
        case Mismatch::Ident:
            return m_kept.ident[static_cast<std::size_t>(index)];
        case Mismatch::Config:
            return m_kept.config;
        }
    }
    ImageAccess& img = m_host.image();
    switch (region) {
    case Mismatch::Code:
        return img.GetCode(index);
    case Mismatch::Eeprom:
        return img.GetEeprom(index);
    case Mismatch::Ident:
        return img.GetIdent(index);
    case Mismatch::Config:
        break;
    }
    return img.GetConfig();
}

// Reads the location at the counter as the part's algorithm reads it and compares it with the
// value expected there. False when the verify has ended.
bool OperationEngine::verifyWord(Mismatch::Region region, int index, int expected, int* read)
{
    const auto w = m_algorithm->readForVerify(m_comm, kAreas[region]);
    if (!w) {
        linkLost();
        return false;
    }
    if (read) *read = static_cast<int>(*w);
    return matches(region, index, expected, *w);
}

// Whether the location `index` of `region`, which read `read` (masked as verify masks it),
// holds the value expected; a difference is noted and ends the verify with its region's error,
// unless every difference is wanted (up to the limit). False when the verify has ended.
bool OperationEngine::matches(Mismatch::Region region, int index, int expected, std::uint32_t read)
{
    const std::uint32_t mask = m_algorithm->verifyMask(kAreas[region]);
    const int chip = static_cast<int>(read & mask);
    const int image = static_cast<int>(static_cast<std::uint32_t>(expected) & mask);
    if (chip == image) return true;
    m_mismatches.push_back(Mismatch{region, index, chip, image});
    if (!m_mismatch) m_mismatch = m_mismatches.front();
    const int limit = options.maxDifferences;
    if (options.allDifferences && (limit <= 0 || static_cast<int>(m_mismatches.size()) < limit)) return true;
    verifyEnd();
    return false;
}

// The verify is over: failed with the first difference's error where there was one.
void OperationEngine::verifyEnd()
{
    static constexpr Outcome kErrors[] = {Outcome::CodeVerifyError, Outcome::EepromVerifyError,
                                          Outcome::IdentVerifyError, Outcome::ConfigVerifyError};
    if (m_mismatches.empty()) {
        finish();
        return;
    }
    FailOperation(kErrors[m_mismatches.front().region]);
}

// After the configuration word (or the program memory): the regions the chip's configuration
// word leaves readable, of those verified.
void OperationEngine::verifyNext()
{
    const auto config = static_cast<std::uint32_t>(m_verifyConfig);
    const RegionSet set = written();
    if (Phase == VerifyIdentConfig && set.has(Mismatch::Code) && !codeProtected(*m_part, config)) {
        EnterProgramMode(m_comm);
        Address = 0;
        Phase = VerifyCode;
    } else if (Phase != VerifyEeprom && set.has(Mismatch::Eeprom) && !dataProtected(*m_part, config)) {
        // The EEPROM shares the counter: it follows the program words, or a new entry.
        if (Phase == VerifyIdentConfig) EnterProgramMode(m_comm);
        Address = 0;
        Phase = VerifyEeprom;
    } else {
        verifyEnd();
    }
}

void OperationEngine::verifyStep()
{
    const RegionSet set = written();
    switch (Phase) {
    case VerifyIdentConfig: {
        SendCommand(m_comm, CmdLoadConfig);
        LoadData(m_comm, 0x3FFF);
        Address = 0;
        for (; Address < m_part->identWords; ++Address) {
            if (set.has(Mismatch::Ident) &&
                !verifyWord(Mismatch::Ident, Address, expected(Mismatch::Ident, Address)))
                return;
            SendCommand(m_comm, CmdIncrementAddress);
        }
        for (int i = 0; i < 3; ++i)
            SendCommand(m_comm, CmdIncrementAddress);
        // The chip's word says what can be read, whether or not it is compared.
        if (set.has(Mismatch::Config)) {
            if (!verifyWord(Mismatch::Config, 0, expected(Mismatch::Config, 0), &m_verifyConfig)) return;
        } else {
            const auto w = m_algorithm->readForVerify(m_comm, Area::Config);
            if (!w) return linkLost();
            m_verifyConfig = static_cast<int>(*w);
        }
        verifyNext();
        break;
    }
    case VerifyCode:
    case VerifyEeprom: {
        const Mismatch::Region region = Phase == VerifyCode ? Mismatch::Code : Mismatch::Eeprom;
        const int size = regionSize(*m_part, region);
        const int n = readRun(kAreas[region], size - Address);
        if (n == 0) return linkLost();
        for (int i = 0; i < n; ++i)
            if (!matches(region, Address + i, expected(region, Address + i),
                         m_run[static_cast<std::size_t>(i)]))
                return;
        if ((Address += n) < size) break;
        if (region == Mismatch::Code)
            verifyNext();
        else
            verifyEnd();
        break;
    }
    default:
        end(Outcome::Aborted);
        break;
    }
}

// A timed phase follows: it may go on once `waitMs` have passed from the last clock of the
// command that began the chip's cycle. A pin wire still holds that command in its queue: it is
// sent first, and the wait counts from the transfer's return, when the command is surely on the
// pins (counted from the queueing, the bus's way out and the command's steps would be taken from
// the chip's time). A byte wire has sent it by now. Deadline keeps the millisecond at or after
// which it ends.
void OperationEngine::waitThenPhase(std::uint32_t waitMs, std::uint16_t nextPhase)
{
    m_comm.sendQueued();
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
    programNext(-1);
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
    case KeepOthers:
        return keepStep();
    default:
        end(Outcome::Aborted);
        break;
    }
}

// The write's blank check covers the program memory and EEPROM it writes, from the region
// `done` on (-1: from the start).
void OperationEngine::blankCheckNext(int done)
{
    Address = 0;
    if (done < Mismatch::Code && options.regions.has(Mismatch::Code)) {
        Phase = WriteBlankCode;
        return;
    }
    if (done < Mismatch::Eeprom && options.regions.has(Mismatch::Eeprom)) {
        Phase = WriteBlankEeprom;
        return;
    }
    // A part whose cycles only clear bits is erased before every write, blank or not (its ID
    // words and configuration word are not blank-checked).
    if (m_algorithm->erasesEveryWrite()) {
        m_host.setOperationText(statusText(ModeErase));
        return beginErase(false);
    }
    EnterProgramMode(m_comm);
    // Every location to be written has just read blank: on a bit-bang line the words' transfers
    // merge.
    m_mergeWrites = m_comm.pinWire() != nullptr;
    programNext(-1);
}

// The chip is to be erased: what is not written is read first to be written back (where asked
// and readable), or the user is told that it goes.
void OperationEngine::beginErase(bool enter)
{
    const RegionSet others = ~options.regions;
    if (!others.empty()) {
        if (options.keepOthers) {
            EnterProgramMode(m_comm);
            Address = 0;
            m_keepPhase = kKeepCheck;
            Phase = KeepOthers;
            return;
        }
        const std::string text = fillIn(kOthersErasedText, {regionNames(others)});
        if (m_host.messageBox(text, messageOf(Outcome::OthersErased).caption, kMbYesNo) != kIdYes)
            return end(Outcome::Declined);
    }
    Phase = RebuildProtect;
    if (enter) EnterProgramMode(m_comm);
}

void OperationEngine::blankCheckStep()
{
    const bool code = Phase == WriteBlankCode;
    const Area area = code ? Area::Code : Area::Eeprom;
    const int size = code ? m_part->codeWords : m_part->eepromBytes;
    const int n = readRun(area, size - Address);
    if (n == 0) return linkLost();
    for (int i = 0; i < n; ++i)
        if (!m_algorithm->isBlank(area, m_run[static_cast<std::size_t>(i)]))
            return rebuildQuestion(code ? Outcome::CodeNotBlank : Outcome::EepromNotBlank);
    if ((Address += n) == size) blankCheckNext(code ? Mismatch::Code : Mismatch::Eeprom);
}

// The next region the write programs after `done` (-1: the first), or the end and the verify.
void OperationEngine::programNext(int done)
{
    const int next = nextRegion(done, written());
    if (next >= 0) {
        Address = 0;
        Phase = static_cast<std::uint16_t>(WriteCode + next);
        return;
    }
    // The line stays open for the verify, which goes on with this programmer and chip; it is let
    // go here only where the verify did not start.
    if (!finish(false)) return;
    m_chaining = true;
    m_host.executeVerifyDev();
    m_chaining = false;
    if (Mode == ModeIdle) releaseLine();
}

// Where the writes merge (a bit-bang line, every location just read blank): the next run of up
// to kPinWriteRun locations of the region at the counter in one transfer, their cycles on the
// wire; how many, 0 once the operation has ended.
int OperationEngine::programRun(Mismatch::Region region, Outcome failure)
{
    const int n = std::min(regionSize(*m_part, region) - Address, kPinWriteRun);
    std::uint32_t wanted[kPinWriteRun];
    for (int i = 0; i < n; ++i)
        wanted[i] = static_cast<std::uint32_t>(expected(region, Address + i));
    const std::optional<bool> ok = m_algorithm->programBlank(m_comm, kAreas[region], wanted, n);
    if (!ok) {
        linkLost();
        return 0;
    }
    if (!*ok) {
        FailOperation(failure);
        return 0;
    }
    return n;
}

void OperationEngine::programStep()
{
    static constexpr Outcome kFailures[] = {
        Outcome::CodeProgrammingFailure, Outcome::EepromProgrammingFailure, Outcome::IdentProgrammingFailure,
        Outcome::ConfigProgrammingFailure};
    const Mismatch::Region region = regionAt(Phase - WriteCode);
    const int size = regionSize(*m_part, region);
    if (m_mergeWrites && (region == Mismatch::Code || region == Mismatch::Eeprom)) {
        const int n = programRun(region, kFailures[region]);
        if (n > 0 && (Address += n) == size) programNext(region);
        return;
    }
    const auto wanted = static_cast<std::uint32_t>(expected(region, Address));
    const auto ok = m_algorithm->program(m_comm, kAreas[region], wanted);
    if (!ok) return linkLost();
    if (!*ok) return FailOperation(kFailures[region]);
    if (region == Mismatch::Config) return programNext(region);
    SendCommand(m_comm, CmdIncrementAddress);
    if (++Address == size) programNext(region);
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
        return beginErase(true);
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
    // Steps of each operation: one a word or byte of the regions it works on, one for each
    // one-off step (the configuration word among them).
    const auto in = [this](RegionSet set, int r) {
        return set.has(regionAt(r)) ? regionSize(*m_part, regionAt(r)) : 0;
    };
    const auto before = [&in](RegionSet set, int r) {
        int n = 0;
        for (int q = 0; q < r; ++q)
            n += in(set, q);
        return n;
    };
    const auto at = [&](RegionSet set, int r) { return before(set, r) + (r == Mismatch::Config ? 0 : a); };
    const RegionSet regions = options.regions;
    switch (Mode) {
    case ModeRead:
    case ModeBlankCheck:
        return {Mode, at(regions, std::min<int>(Phase, Mismatch::Config)), before(regions, 4)};
    case ModeVerify: {
        const RegionSet set = written();
        const int total = 1 + in(set, Mismatch::Code) + in(set, Mismatch::Eeprom);
        switch (Phase) {
        case VerifyIdentConfig:
            return {Mode, 0, total};
        case VerifyCode:
            return {Mode, 1 + a, total};
        default:
            return {Mode, 1 + in(set, Mismatch::Code) + a, total};
        }
    }
    case ModeWrite: {
        const int blank = in(regions, Mismatch::Code) + in(regions, Mismatch::Eeprom);
        const RegionSet written = options.keepOthers ? RegionSet::all() : regions;
        const int total = blank + before(written, 4);
        switch (Phase) {
        case WriteBlankCode:
            return {Mode, a, total};
        case WriteBlankEeprom:
            return {Mode, in(regions, Mismatch::Code) + a, total};
        case WriteCode:
        case WriteEeprom:
        case WriteIdent:
        case WriteConfig:
            return {Mode, blank + at(written, Phase - WriteCode), total};
        default: // the rebuild, the regions kept: the blank check has ended
            return {Mode, blank, total};
        }
    }
    case ModeErase:
        return {Mode, Phase, m_algorithm ? m_algorithm->eraseSteps() : 0};
    }
    return {ModeIdle, 0, 0};
}

} // namespace tornivel
