// tornivel-bench: how close the operations come to the nominal waits of their steps on each kind
// of port, what they cost in CPU, the cost of one tick through the worker and the window's
// thread, and the idle program's CPU use. Runs against the simulated programmer; prints one line
// per figure.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "app/application.h"
#include "app/mainform.h"
#include "image/celltext.h"
#include "link/delays.h"
#include "link/protocol.h"
#include "link/serialsystems.h"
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

// What the simulated programmer saw the host do.
struct Counts {
    long long clocks, rises, dtr, rts, status, drain;
    int cycles;
    static Counts of(const sim::SimProgrammer& p)
    {
        return {p.bytesWritten,
                p.rtsRises,
                p.dtrCalls,
                p.rtsCalls,
                p.statusCalls,
                p.drainCalls,
                p.chip.cyclesCompleted + p.chip.cyclesAborted};
    }
    Counts operator-(const Counts& o) const
    {
        return {clocks - o.clocks, rises - o.rises, dtr - o.dtr,      rts - o.rts,
                status - o.status, drain - o.drain, cycles - o.cycles};
    }
};

// The nominal waits of an operation's steps on one kind of port, from those counts: the probe
// (RTS 100 ms, DTR 10 ms); per clock the 100 us wait or, where the port starts its frames later,
// the frame's end; the time the port's line calls and status reads take, and the settle wait
// before a reported status; 2 x 100 us per entry into programming mode; 10 ms per programmed
// word; and the timed phases.
struct Floor {
    double probeS = 0.110;
    double timedS = 0;
    int timedCycles = 0;

    double of(const sim::AdapterProfile& a, const Counts& n) const
    {
        const double frameEnd = (a.startLatencyNanos + a.bitNanos(10)) * 1e-9;
        const double clockS = std::max(100e-6 + a.drainCallNanos * 1e-9, frameEnd);
        const double settleS = portKindOfDriver(a.driver, true).statusSettleNanos * 1e-9;
        const long long entries = n.rises - 1; // the probe's RTS is counted in probeS
        const int programmed = n.cycles - timedCycles;
        return probeS + n.clocks * clockS + (n.dtr + n.rts) * a.lineCallNanos * 1e-9 +
               n.status * (a.statusCallNanos * 1e-9 + settleS) + entries * 200e-6 + programmed * 10e-3 +
               timedS;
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

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void operation(const char* name, sim::SimProgrammer& p, HeadlessSession& s, void (OperationEngine::*start)(),
               Floor floor)
{
    const Counts before = Counts::of(p);
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    (s.engine().*start)();
    s.runUntilIdle();
    const double wall = seconds(std::chrono::steady_clock::now() - t0);
    const double cpu = cpuSeconds() - cpu0;
    const Counts n = Counts::of(p) - before;
    const double f = floor.of(p.profile, n);
    const double clocks = static_cast<double>(std::max(1LL, n.clocks));
    std::printf("%s profile=%s wall_s=%.3f floor_s=%.3f ratio=%.4f cpu_s=%.3f cpu_ratio=%.3f "
                "calls_per_clock=write:1,dtr:%.3f,rts:%.4f,status:%.3f,drain:%.3f\n",
                name, p.profile.name, wall, f, wall / f, cpu, cpu / wall, n.dtr / clocks, n.rts / clocks,
                n.status / clocks, n.drain / clocks);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool quick = mode == "--quick";
    const bool nativeOnly = mode == "--native";

    // The operations with the real calibrated delays, on each kind of port: everything on a
    // native port, read and a full write on the two kinds of USB adapter.
    calibrateDelays();
    for (const sim::AdapterProfile& profile :
         {sim::AdapterProfile::nativeUart(), sim::AdapterProfile::usbLive(),
          sim::AdapterProfile::usbReported()}) {
        const bool native = profile.driver == std::string("serial8250");
        if ((quick || nativeOnly) && !native) continue;
        NoPorts none;
        sim::SimProgrammer p;
        p.profile = profile;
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
            if (native) operation("verify", p, s, &OperationEngine::VerifyDevExecute, {});
        }
        if (native) operation("erase", p, s, &OperationEngine::EraseDevExecute, {0.110, 1.010, 2});
    }

    // The wait for the transmitter on a tty without TIOCSERGETLSR (a pseudo-terminal: the path a
    // USB adapter takes, tcdrain() and one frame), per clock.
    {
        int master = -1, slave = -1;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) {
            auto serial = makePlatformSerialSystem();
            std::unique_ptr<SerialDevice> d;
            if (serial->open(name, d) == SerialError::Ok && d->configure() == SerialError::Ok) {
                constexpr int kClocks = 2000;
                char sink[256];
                const auto t0 = std::chrono::steady_clock::now();
                for (int i = 0; i < kClocks; ++i) {
                    d->write(&ClockByte, 1);
                    d->waitSent();
                    [[maybe_unused]] const ssize_t n = read(master, sink, sizeof sink);
                }
                const double us = seconds(std::chrono::steady_clock::now() - t0) * 1e6 / kClocks;
                std::printf("drain path=tcdrain+frame per_clock_us=%.1f (86.8 of it the frame)\n", us);
            }
            d.reset();
            close(slave);
            close(master);
        }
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
