// The device operations (read, write, verify, erase) as step machines: a command handler checks
// for the programmer, prepares the window and enters programming mode; each tick then runs one
// step, as a rule one word or byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "image/imageaccess.h"
#include "link/comm.h"

namespace tornivel
{

// What the operations need of the window.
class OperationHost : public AppHost
{
  public:
    virtual ImageAccess& image() = 0;
    virtual void setOperationText(const std::string& text) = 0; // the tool bar's operation text
    virtual void setSpinnerText(const std::string& text) = 0;   // the tool bar's spinner
    virtual void findProgrammer() = 0;                          // probe, panel 0
    virtual void endCellEditing() = 0;                          // close the three grids' editors
    virtual void checkEdits() = 0;                              // the edit commit check
    virtual void setControlsEnabled(bool enabled) = 0;          // the grids and the CONTROL group
    virtual void executeVerifyDev() = 0;                        // the VerifyDev action
};

enum : std::int16_t { ModeIdle = 0, ModeRead = 1, ModeWrite = 2, ModeVerify = 3, ModeErase = 4 };

inline constexpr const char* kProgrammerNotFound = "Programmer not found!";

class OperationEngine
{
  public:
    OperationEngine(OperationHost& host, TComm& comm) : m_host(host), m_comm(comm) {}

    std::int16_t Mode = ModeIdle;
    std::uint16_t Phase = 0;
    std::int32_t Address = 0;
    std::uint32_t Deadline = 0;
    std::int32_t SpinIndex = 0;

    void ReadDevExecute();
    void WriteDevExecute();
    void VerifyDevExecute();
    void EraseDevExecute();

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

    void FailOperation(const std::string& message);

    // How far the running operation is, 0 to 1, for progress displays.
    double progress() const;
    // Whether a timed phase is waiting for its deadline.
    bool waiting() const;
    // When the waiting timed phase may go on, on the time source's nanosecond clock.
    std::uint64_t deadlineNanos() const { return m_deadlineNanos; }

  private:
    bool start(std::int16_t mode);
    void readStep();
    void verifyStep();
    void writeStep();
    void eraseStep();

    std::optional<std::uint32_t> readWord();
    bool deadlinePassed() const;
    bool timedPhase() const; // the phases that wait for Deadline before their work
    void ProgramConfigZero(std::uint16_t nextPhase);
    void StartEraseSequence(std::uint32_t waitMs, std::uint16_t nextPhase);
    void FinishEraseSequence();
    void SelectConfigWord();
    void StartTimedCycle(std::uint32_t waitMs, std::uint16_t nextPhase);
    std::optional<bool> UpdateProgramWord(std::uint32_t wanted);
    std::optional<bool> UpdateDataByte(std::uint32_t wanted);
    void rebuildQuestion(const char* text);
    void linkLost();

    OperationHost& m_host;
    TComm& m_comm;
    std::uint64_t m_deadlineNanos = 0;
};

} // namespace tornivel
