// The operations without a window: an in-memory image, the serial line and the engine, for the
// command-line tool and the benchmarks. Questions and messages go to callbacks.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/memoryimage.h"
#include "link/comm.h"
#include "link/probe.h"
#include "link/serialsystems.h"
#include "operations/engine.h"

namespace tornivel
{

class HeadlessSession : public OperationHost
{
  public:
    explicit HeadlessSession(SerialSystem& system);
    ~HeadlessSession() override;

    MemoryImage img;
    std::string panel[2] = {"", " "};
    std::string operationText;
    // Every box: the text, caption and flags; returns the answer (kIdOk, kIdYes, kIdNo).
    std::function<int(const std::string&, const std::string&, int)> onMessage;

    TComm& comm() { return *m_comm; }
    // What the last search for the programmer found on each port.
    const std::vector<PortProbe>& lastProbe() const { return m_lastProbe; }
    OperationEngine& engine() { return *m_engine; }

    // Runs ticks until the operation ends, waiting out each timed phase on the time source (a
    // sleep on the real clock); `progress` after every tick.
    void runUntilIdle(const std::function<void()>& progress = {});

    int messageBox(const std::string& text, const std::string& caption, int flags) override;
    void setPanelText(int p, const std::string& text) override;
    void executeNewFile() override;
    ImageAccess& image() override { return img; }
    void setOperationText(const std::string& text) override { operationText = text; }
    void findProgrammer() override;
    void executeVerifyDev() override { m_engine->VerifyDevExecute(); }

  private:
    std::vector<PortProbe> m_lastProbe;
    std::unique_ptr<TComm> m_comm;
    std::unique_ptr<OperationEngine> m_engine;
};

} // namespace tornivel
