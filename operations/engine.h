// The device operations (read, write, verify, erase) as step machines: a command handler checks
// for the programmer, prepares the window and enters programming mode; each tick then runs one
// step, as a rule one word or byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chips/algorithm.h"
#include "chips/identify.h"
#include "image/imageaccess.h"
#include "image/messages.h"
#include "link/comm.h"
#include "link/probe.h"

namespace tornivel
{

// What the operations need of the window. A headless caller implements only what it has.
class OperationHost : public AppHost
{
  public:
    virtual ImageAccess& image() = 0;
    virtual void findProgrammer() = 0;                   // probe, panel 0
    virtual void executeVerifyDev() = 0;                 // the VerifyDev action
    virtual void setOperationText(const std::string&) {} // the tool bar's operation text
    virtual void setSpinnerText(const std::string&) {}   // the tool bar's spinner
    virtual void endCellEditing() {}                     // close the three grids' editors
    virtual void checkEdits() {}                         // the edit commit check
    virtual void setControlsEnabled(bool) {}             // the grids and the CONTROL group
};

enum : std::int16_t {
    ModeIdle = 0,
    ModeRead = 1,
    ModeWrite = 2,
    ModeVerify = 3,
    ModeErase = 4,
    ModeBlankCheck = 5, // the blank check on its own: program memory, EEPROM, ID words, configuration
};

// Panel 0 after a search: "  Port: NAME" for the port that answered, " Port: none" otherwise.
std::string portPanelText(const std::vector<PortProbe>& tried);
// The search as the window and the tools show it: probe, then panel 0.
std::vector<PortProbe> FindProgrammer(TComm& comm, AppHost& host);

// How far an operation is: `done` of its `total` steps (a word or byte each; the timed and
// one-off steps count as one).
struct Progress {
    std::int16_t operation = ModeIdle;
    int done = 0;
    int total = 0;
};

// Where a verify found the chip different from the image.
struct Mismatch {
    enum Region { Code, Eeprom, Ident, Config } region = Code;
    int index = 0; // within the region
    int chip = 0;
    int image = 0;
    bool operator==(const Mismatch&) const = default;
};

// Some of the chip's regions: a set of Mismatch::Region.
class RegionSet
{
  public:
    static RegionSet all() { return RegionSet(0xF); }
    static RegionSet none() { return RegionSet(0); }
    bool has(Mismatch::Region r) const { return (m_bits >> r & 1u) != 0; }
    bool isAll() const { return m_bits == 0xF; }
    bool empty() const { return m_bits == 0; }
    RegionSet with(Mismatch::Region r) const { return RegionSet(m_bits | 1u << r); }
    RegionSet operator|(RegionSet o) const { return RegionSet(m_bits | o.m_bits); }
    RegionSet operator~() const { return RegionSet(~m_bits & 0xF); }
    bool operator==(const RegionSet&) const = default;

  private:
    explicit RegionSet(unsigned bits) : m_bits(bits) {}
    unsigned m_bits;
};

// "code,eeprom,id,config" (any order and case; "all"): the set, or nothing with `error` saying
// which name is unknown.
std::optional<RegionSet> parseRegions(const std::string& list, std::string& error);
// "program memory, data EEPROM": the regions of a set by name, in the chip's order.
std::string regionNames(RegionSet set);

// What an operation works on and how far a verify goes, set before the command starts.
struct OperationOptions {
    // Read, write, verify and blank check: the regions worked on; a write keeps the others on
    // the chip where it can.
    RegionSet regions = RegionSet::all();
    // Write, on a part erased by every write: read the regions not written first and write
    // them back after the erase (otherwise the write asks before it erases them).
    bool keepOthers = false;
    // Verify: go on after a difference and list every one (the first still names the error).
    bool allDifferences = false;
    int maxDifferences = 0; // with allDifferences: stop after this many (0: no limit)
};

// "0012H", "2007H": a location at the address the window's labels use (program words
// 0000H-03FFH, EEPROM 00H-3FH, ID words 2000H-2003H, the configuration word 2007H).
std::string locationText(Mismatch::Region region, int index);

// "chip 3FFF, image 1234 at 0012H": the values as the cells show them, at the address the
// window's labels use (program words 0000H-03FFH, EEPROM 00H-3FH, ID words 2000H-2003H, the
// configuration word 2007H).
std::string mismatchText(const Mismatch& m);
// "first used at 0012H: 1234": where a blank check found the chip used, and the value there.
std::string usedText(const Mismatch& m);

class OperationEngine
{
  public:
    OperationEngine(OperationHost& host, TComm& comm) : m_host(host), m_comm(comm) {}

    std::int16_t Mode = ModeIdle;
    std::uint16_t Phase = 0;
    std::int32_t Address = 0;
    std::uint32_t Deadline = 0;
    std::int32_t SpinIndex = 0;

    // What the next command works on (regions, a verify's differences); kept between commands.
    OperationOptions options;

    // The steps of each operation, by Phase.
    enum : std::uint16_t { ReadCode = 0, ReadEeprom = 1, ReadIdent = 2, ReadConfig = 3 };
    enum : std::uint16_t { VerifyIdentConfig = 0, VerifyCode = 1, VerifyEeprom = 2 };
    enum : std::uint16_t {
        WriteBlankCode = 0,
        WriteBlankEeprom = 1,
        WriteCode = 2,
        WriteEeprom = 3,
        WriteIdent = 4,
        WriteConfig = 5,
        RebuildCheck = 6,   // after Yes: must the chip be erased (a PIC16F84: is it protected)?
        RebuildProtect = 7, // the chip's erase, step 0 (a PIC16F84: configuration word to 0)
        RebuildErase = 8,   // timed: step 1 (the disable sequence; a 16F62xA: the EEPROM's)
        RebuildFinish = 9,  // timed: step 2 (its closing commands; a 16F62xA: the new entry)
        KeepOthers = 10,    // before the erase: the regions not written are read from the chip
    };
    enum : std::uint16_t { EraseProtect = 0, EraseSequence = 1, EraseFinish = 2 };
    enum : std::uint16_t { BlankCode = 0, BlankEeprom = 1, BlankIdent = 2, BlankConfig = 3 };

    void ReadDevExecute();
    void WriteDevExecute();
    // Finds the programmer and reads the chip's device ID, changing nothing: the part a Read
    // would take (the ID's; for a chip without one the image's part if that has none either,
    // else the PIC16F84). Null when no part could be told (the box shown, outcome() says why).
    const Part* identifyPart();
    void VerifyDevExecute();
    void EraseDevExecute();
    // The blank check on its own: ends Done on a blank chip, NotBlank at the first used location.
    void BlankCheckExecute();

    // One step of the running operation (the first half of a tick).
    void step();
    // A whole tick: the step, then the edit commit check.
    void Tick()
    {
        step();
        m_host.checkEdits();
    }
    // The 100 ms timer: spinner while running; while idle, clear the tool bar and enable the grids.
    void Timer1Timer();

    void FailOperation(Outcome why);

    // How the last operation ended (or why it did not start); Done while one runs.
    Outcome outcome() const { return m_outcome; }
    // The first difference the last verify found.
    const std::optional<Mismatch>& mismatch() const { return m_mismatch; }
    // Every difference it found (with options.allDifferences; else only the first), in the
    // order it read them.
    const std::vector<Mismatch>& mismatches() const { return m_mismatches; }
    // The first used location the last blank check found (`image` holds the blank value).
    const std::optional<Mismatch>& firstUsed() const { return m_firstUsed; }
    Progress progress() const;
    // The chip the last operation found in the programmer, and the part it worked on.
    const ChipIdentity& chip() const { return m_chip; }
    // Whether the running (or last) operation went on with the programmer and the chip the write
    // before it found, without a search of its own (a write's verify).
    bool keptProgrammer() const { return m_keptProgrammer; }
    const Part& part() const { return *m_part; }
    // Whether a timed phase is waiting for its deadline.
    bool waiting() const;
    // When the waiting timed phase may go on, on the time source's nanosecond clock.
    std::uint64_t deadlineNanos() const { return m_deadlineNanos; }

  private:
    bool start(std::int16_t mode);
    bool findProgrammerOrFail();
    bool readChip();
    bool checkChip(std::int16_t mode);
    // The operation ends; the line is let go (a bit-bang adapter) unless `release` is false.
    void end(Outcome how, bool release = true);
    void releaseLine();
    void fail(Outcome why, const std::string& text);
    bool finish(bool release = true);
    bool ask(Outcome question, int flags);
    void readStep();
    void verifyStep();
    void writeStep();
    void eraseStep();
    void blankStep();
    void keepStep();
    // The write step by kind: the blank check, programming one location, the rebuild.
    void blankCheckStep();
    void programStep();
    void rebuildStep();

    std::optional<std::uint32_t> readWord();
    int readRun(Area area, int left);
    std::vector<std::uint32_t> m_run; // the last run readRun read
    int programRun(Mismatch::Region region, Outcome failure);
    bool m_mergeWrites = false; // runs of locations in one transfer each (programRun)
    bool matches(Mismatch::Region region, int index, int expected, std::uint32_t read);
    bool verifyWord(Mismatch::Region region, int index, int expected, int* read = nullptr);
    void verifyNext();
    void verifyEnd();
    // The chip's contents kept across a write's erase, and where the chained verify takes them.
    struct Kept {
        std::vector<int> code, eeprom, ident;
        int config = 0x3FFF;
    };
    int expected(Mismatch::Region region, int index);
    // One read step of the regions in `set` (phase: Read...), the value read given to `put`,
    // which says whether to go on.
    enum class ReadStep { More, Last, Stopped };
    using PutRead = std::function<bool(Mismatch::Region, int, int)>;
    ReadStep readInto(std::uint16_t& phase, RegionSet set, const PutRead& put);
    static constexpr std::uint16_t kKeepCheck = 0xFFFF; // the keep's first step: can they be read
    // From the region just done (or none, -1) to the next of `set` in the chip's order (program
    // memory, EEPROM, ID words, configuration word), its counter walked there; -1: none left.
    int nextRegion(int done, RegionSet set);
    void blankCheckNext(int done);
    void programNext(int done);
    void beginErase(bool enter);
    RegionSet written() const { return options.regions | m_keptRegions; }
    bool deadlinePassed() const;
    bool timedPhase() const; // the phases that wait for Deadline before their work
    void waitThenPhase(std::uint32_t waitMs, std::uint16_t nextPhase);
    bool eraseStepAt(std::uint16_t first, bool command);
    void rebuildQuestion(Outcome question);
    void startProgramming();
    void linkLost();

    OperationHost& m_host;
    TComm& m_comm;
    std::uint64_t m_deadlineNanos = 0;
    Outcome m_outcome = Outcome::Done;
    std::optional<Mismatch> m_mismatch;
    std::vector<Mismatch> m_mismatches;
    std::optional<Mismatch> m_firstUsed;
    int m_verifyConfig = 0x3FFF; // the word the verify takes the protection from
    Kept m_kept;
    RegionSet m_keptRegions = RegionSet::none();
    std::uint16_t m_keepPhase = 0;
    bool m_chaining = false; // the write starts its verify
    bool m_keptProgrammer = false;
    long long m_opens = 0; // the line's opens (TComm::opens) when the last search found the programmer
    ChipIdentity m_chip;
    const Part* m_part = &defaultPart();
    std::unique_ptr<ChipAlgorithm> m_algorithm; // the part's, from the start of an operation
};

} // namespace tornivel
