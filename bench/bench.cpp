// tornivel-bench: how close the operations come to the nominal waits of their steps, the
// cost of one tick through the worker and the window's thread, and the idle program's CPU use.
// Runs against the simulated programmer; prints one line per figure.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>

#include "app/application.h"
#include "app/mainform.h"
#include "image/celltext.h"
#include "link/delays.h"
#include "link/timesource.h"
#include "operations/session.h"
#include "sim/simdevice.h"

using namespace tornivel;

namespace
{

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The nominal waits of an operation's steps, from what the simulated programmer saw:
// the probe (RTS 100 ms, DTR 10 ms), 100 us per clock, 2 x 100 us per entry into programming
// mode, 10 ms per programmed word, and the timed phases.
struct Floor {
    double probeS = 0.110;
    double timedS = 0;
    int timedCycles = 0;

    double of(const sim::SimProgrammer& p, long long clocks0, long long rises0, int cycles0) const
    {
        const long long clocks = p.bytesWritten - clocks0;
        const long long entries = (p.rtsRises - rises0) - 1; // the probe's RTS is counted in probeS
        const int programmed = p.chip.cyclesCompleted + p.chip.cyclesAborted - cycles0 - timedCycles;
        return probeS + clocks * 100e-6 + entries * 200e-6 + programmed * 10e-3 + timedS;
    }
};

void fill(MemoryImage& img)
{
    for (int i = 0; i < kCodeWords; ++i)
        img.PutCode(i, (i * 7 + 1) & 0x3FFE);
    for (int i = 0; i < kEepromBytes; ++i)
        img.PutEeprom(i, i);
    for (int i = 0; i < kIdentWords; ++i)
        img.PutIdent(i, i + 1);
    img.PutConfig(0x3FF1);
}

void operation(const char* name, sim::SimProgrammer& p, HeadlessSession& s, void (OperationEngine::*start)(),
               Floor floor)
{
    const long long clocks0 = p.bytesWritten, rises0 = p.rtsRises;
    const int cycles0 = p.chip.cyclesCompleted + p.chip.cyclesAborted;
    const auto t0 = std::chrono::steady_clock::now();
    (s.engine().*start)();
    s.runUntilIdle();
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    const double f = floor.of(p, clocks0, rises0, cycles0);
    std::printf("%s wall_s=%.3f floor_s=%.3f ratio=%.4f\n", name, wall, f, wall / f);
    std::fflush(stdout);
}

struct NoPorts : SerialSystem {
    std::vector<std::string> listPorts() override { return {}; }
    SerialError open(const std::string&, std::unique_ptr<SerialDevice>&) override
    {
        return SerialError::NotFound;
    }
};

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";

    // The operations with the real calibrated delays.
    CalibrateDelays();
    {
        NoPorts none;
        sim::SimProgrammer p;
        sim::SimSerialSystem system(p, &none);
        HeadlessSession s(system);
        s.onMessage = [](const std::string& text, const std::string&, int flags) {
            if (flags == kMbOk) std::fprintf(stderr, "unexpected message: %s\n", text.c_str());
            return kIdYes;
        };
        fill(s.img);
        if (!quick) {
            operation("write", p, s, &OperationEngine::WriteDevExecute, {});
            operation("read", p, s, &OperationEngine::ReadDevExecute, {});
            operation("verify", p, s, &OperationEngine::VerifyDevExecute, {});
        }
        operation("erase", p, s, &OperationEngine::EraseDevExecute, {0.110, 1.010, 2});
    }

    // One tick through the worker and the window's thread, on the virtual clock.
    {
        VirtualClock clock;
        ScopedTimeSource bind(clock);
        NoPorts none;
        sim::SimProgrammer p;
        sim::SimSerialSystem system(p, &none);
        TMainForm form(system);
        form.show();
        QElapsedTimer t;
        form.ReadDev->trigger();
        t.start();
        while (form.mode() != ModeIdle)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const double us = t.nsecsElapsed() / 1e3 / 1093.0;
        std::printf("tick per_tick_us=%.2f\n", us);
        std::fflush(stdout);
    }

    // The idle program.
    {
        NoPorts none;
        TMainForm form(none);
        form.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double span = quick ? 1.0 : 5.0;
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        QTimer::singleShot(static_cast<int>(span * 1000), &app, &QCoreApplication::quit);
        app.exec();
        const double percent = 100.0 * (cpuSeconds() - c0) / (t.nsecsElapsed() / 1e9);
        std::printf("idle cpu_percent=%.2f\n", percent);
    }
    return 0;
}
