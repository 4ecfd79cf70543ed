// The simulated programmer on a virtual clock, wired to the operation engine as the window
// wires it: the probe before each command, NewFile and VerifyDev as actions.
#pragma once

#include <memory>

#include "hosts.h"
#include "link/comm.h"
#include "link/delays.h"
#include "link/probe.h"
#include "link/serialsystems.h"
#include "link/timesource.h"
#include "operations/engine.h"
#include "sim/simdevice.h"

namespace tornivel::test
{

class SimRig
{
  public:
    explicit SimRig(std::uint32_t clockStart = 0)
        : clock(clockStart), bind(clock), system(programmer, &others)
    {
        calibrateDelays(); // on the virtual clock: instant
        comm = std::make_unique<TComm>(system);
        engine = std::make_unique<OperationEngine>(host, *comm);
        host.onFindProgrammer = [this] { FindProgrammer(*comm, host); };
        host.onVerifyDev = [this] { engine->VerifyDevExecute(); };
        host.isIdle = [this] { return engine->Mode == ModeIdle; };
    }
    ~SimRig()
    {
        engine.reset();
        comm.reset();
    }

    // Ticks until idle; returns the number of ticks. While a timed phase waits, each tick lets
    // `waitStepMicros` pass (the window's ticks come back to back, so the phase sees the clock
    // at any microsecond, not only on whole milliseconds). `maxTicks` bounds the ticks that did
    // work; waiting ones are not counted against it.
    int run(int maxTicks = 100000)
    {
        int ticks = 0, working = 0;
        while (engine->Mode != ModeIdle && working < maxTicks) {
            if (onTick) onTick(ticks);
            const bool waited = engine->waiting();
            engine->Tick();
            ++ticks;
            if (!waited) ++working;
            if (engine->waiting()) clock.advanceMicros(waitStepMicros);
        }
        return ticks;
    }
    std::uint64_t waitStepMicros = 10;

    MemoryImage& img() { return host.img; }
    std::vector<std::string> messageTexts() const
    {
        std::vector<std::string> t;
        for (const auto& m : host.messages)
            t.push_back(m.text);
        return t;
    }

    VirtualClock clock;
    ScopedTimeSource bind;
    sim::SimProgrammer programmer;
    NoPorts others;
    sim::SimSerialSystem system;
    RecordingHost host;
    std::unique_ptr<TComm> comm;
    std::unique_ptr<OperationEngine> engine;
    std::function<void(int)> onTick;
};

} // namespace tornivel::test
