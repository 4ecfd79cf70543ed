// tornivel-bench: how close the operations come to the nominal waits of their steps on each kind
// of port, what they cost in CPU, the cost of one tick through the worker and the window's
// thread, and the idle program's CPU use. Runs against the simulated programmer; prints one line
// per figure.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/application.h"
#include "app/mainform.h"
#include "chips/parts.h"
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

// Each write's time from the call to its last frame's start, but at least the 100 us that a clock
// waits from its write and the drain's own cost after them, summed (the simulated programmer's
// onWrite): what a run of clocks keeps a host whose drain returns as the last frame begins, less
// the one frame it waits after.
double g_writeSpansS = 0;

// What the simulated programmer saw the host do.
struct Counts {
    long long clocks, writes, rises, dtr, rts, status, drain, transfers, steps, stepsPastFifo, countMoves;
    double countIdealS, writeSpansS;
    int cycles;
    static Counts of(const sim::SimProgrammer& p)
    {
        return {p.bytesWritten, p.writeCalls,
                p.rtsRises,     p.dtrCalls,
                p.rtsCalls,     p.statusCalls,
                p.drainCalls,   p.pinTransfers,
                p.pinSteps,     p.pinStepsPastFifo,
                p.countMoves,   p.countMoveIdealNanos * 1e-9,
                g_writeSpansS,  p.chip.cyclesCompleted + p.chip.cyclesAborted};
    }
    Counts operator-(const Counts& o) const
    {
        return {clocks - o.clocks,
                writes - o.writes,
                rises - o.rises,
                dtr - o.dtr,
                rts - o.rts,
                status - o.status,
                drain - o.drain,
                transfers - o.transfers,
                steps - o.steps,
                stepsPastFifo - o.stepsPastFifo,
                countMoves - o.countMoves,
                countIdealS - o.countIdealS,
                writeSpansS - o.writeSpansS,
                cycles - o.cycles};
    }
    Counts operator+(const Counts& o) const
    {
        return {clocks + o.clocks,
                writes + o.writes,
                rises + o.rises,
                dtr + o.dtr,
                rts + o.rts,
                status + o.status,
                drain + o.drain,
                transfers + o.transfers,
                steps + o.steps,
                stepsPastFifo + o.stepsPastFifo,
                countMoves + o.countMoves,
                countIdealS + o.countIdealS,
                writeSpansS + o.writeSpansS,
                cycles + o.cycles};
    }
};

// The nominal waits of an operation's steps on one kind of port, from those counts. A serial-core
// UART: per clock the 100 us wait, or the frame's end if later. Any other port sends its clocks
// in runs, one write each: per run the drain, which returns at the last frame's end (or, where
// the driver cannot ask the adapter, at its start) but not before the 100 us from the write and
// the drain's own cost, and then one frame more; and one frame per clock in the run. Then the
// time the port's line calls and status reads take, and the measured settle before a reported
// status; 2 x 100 us per entry into programming mode; 10 ms per programmed word (a 16F62xA: 4 ms, an EEPROM
// byte 6 ms); and the timed phases. The probes are not nominal (they wait for CTS to follow): their time is
// taken as measured.
struct Floor {
    double timedS = 0;
    int timedCycles = 0;
    // The programming cycles' waits: 10 ms on the PIC16F84; a 16F62xA's 4 ms (TPROG) per program
    // word and 6 ms (TDPROG) for each of `dataCycles` EEPROM bytes.
    double cycleS = 10e-3;
    int dataCycles = 0;
    double dataCycleS = 10e-3;

    // The programming cycles' waits, of `cycles` in all (the timed ones among them).
    double cyclesS(int cycles) const
    {
        const int programmed = cycles - timedCycles;
        return (programmed - dataCycles) * cycleS + dataCycles * dataCycleS;
    }
    // Everything but the cycles and the timed phases.
    double linkS(const sim::AdapterProfile& a, const PortKind& kind, std::uint64_t settleNanos,
                 const Counts& n) const
    {
        if (a.bitBang) {
            // Bit-bang: per transfer the way out and back over the bus; per step its time (the
            // waveform's own waits included; the last sample is taken as its step begins), or,
            // where more, for the steps past the TX FIFO what the bus takes to bring them. The
            // programming cycles are among the steps (idle steps after Begin Programming); the
            // erase's timed phases are timedS.
            const double stepsS = std::max((n.steps - n.transfers) * a.bitBangStepNanos * 1e-9,
                                           n.stepsPastFifo * a.busStepNanos * 1e-9);
            return n.transfers * (a.usbOutNanos + a.usbInNanos) * 1e-9 + stepsS;
        }
        const double start = a.startLatencyNanos * 1e-9, frame = a.bitNanos(10) * 1e-9;
        // A run of k clocks: max(100 us + drain cost, start + k frames (or k - 1) + the drain's
        // question to the adapter, a round trip, where it asks) + one frame; the runs here are
        // short against the start latency, so the sum is taken per run. Where the drain returns
        // as the last frame begins and the start latency varies (a serial-core UART whose
        // transmitter-empty answer the probe found early, taken as of unknown kind), each run
        // as it went: to its last frame's start, at least 100 us and the drain's cost (the
        // serial core's tcdrain sleeps a scheduler tick), and one frame.
        const bool earlyDrain = a.lineStatus == sim::AdapterProfile::LineStatus::HoldingRegister;
        const double clocksS =
            kind.trustsLineStatus() ? n.clocks * std::max(100e-6, start + frame)
            : earlyDrain
                ? n.writeSpansS + n.writes * frame
                : n.writes * (std::max(100e-6 + a.drainCallNanos * 1e-9, start + a.drainAskNanos * 1e-9) +
                              (a.drainWaitsForTransmitter ? frame : 0.0)) +
                      n.clocks * frame;
        const double settleS = kind.statusReported ? settleNanos * 1e-9 : 0.0;
        // A sample taken once the driver's CTS change count moved waits for the report that moved
        // it (as early as the model could have shown it) and one read of the count, not the settle.
        return clocksS + (n.dtr + n.rts) * a.lineCallNanos * 1e-9 +
               (n.status - n.countMoves) * (a.statusCallNanos * 1e-9 + settleS) +
               n.countMoves * 2 * a.statusCallNanos * 1e-9 + n.countIdealS + n.rises * 200e-6;
    }
};

// A session that keeps its probes apart: their time and what they did.
class BenchSession : public HeadlessSession
{
  public:
    BenchSession(SerialSystem& system, sim::SimProgrammer& p) : HeadlessSession(system), m_p(p) {}
    void findProgrammer() override
    {
        const Counts before = Counts::of(m_p);
        if (!m_stretches.empty()) m_stretches.back().counts = before - m_stretches.back().counts;
        const std::uint64_t t0 = timeSource().nanos();
        HeadlessSession::findProgrammer();
        probeS += (timeSource().nanos() - t0) * 1e-9;
        const Counts d = Counts::of(m_p) - before;
        probeCounts = probeCounts + d;
        // What follows the probe runs with the settle and the kind it measured.
        m_stretches.push_back({Counts::of(m_p), comm().kind(), comm().statusSettleNanos()});
    }
    // Starts counting an operation.
    void begin()
    {
        probeS = 0;
        probeCounts = {};
        m_stretches.clear();
    }
    // The floor of the operation since begin(): each stretch after a probe with that probe's
    // settle, the probes as they took.
    double floorS(const Floor& floor) const
    {
        double f = probeS + floor.timedS;
        int cycles = 0;
        for (std::size_t i = 0; i < m_stretches.size(); ++i) {
            const Stretch& st = m_stretches[i];
            const Counts n = i + 1 < m_stretches.size() ? st.counts : Counts::of(m_p) - st.counts;
            f += floor.linkS(m_p.profile, st.kind, st.settleNanos, n);
            cycles += n.cycles;
        }
        return f + (m_p.profile.bitBang ? 0.0 : floor.cyclesS(cycles));
    }
    double probeS = 0;
    Counts probeCounts{};

  private:
    struct Stretch {
        Counts counts; // at its start while it runs; what it did once the next probe began
        PortKind kind;
        std::uint64_t settleNanos;
    };
    sim::SimProgrammer& m_p;
    std::vector<Stretch> m_stretches;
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

// What fill() puts into an image, put into a simulated PIC16F84.
void fillChip(sim::SimChip& chip)
{
    MemoryImage img;
    fill(img);
    for (int i = 0; i < kCodeWords; ++i)
        chip.code[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(img.GetCode(i));
    for (int i = 0; i < kEepromBytes; ++i)
        chip.eeprom[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(img.GetEeprom(i));
    for (int i = 0; i < kIdentWords; ++i)
        chip.config[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(img.GetIdent(i));
    chip.config[7] = static_cast<std::uint16_t>(img.GetConfig());
}

// The application of the bench: TApplication, with the time the window's thread spends in the
// tick's events (TMainForm::Tick and what ends an operation) and in the paints the form passes on
// (an UpdateRequest that paints the window), so that a tick's time splits into its own work, the
// paints, and the hand-over between the two threads.
class BenchApplication : public TApplication
{
  public:
    using TApplication::TApplication;

    struct Split {
        long long ticks = 0, tickNanos = 0, paints = 0, paintNanos = 0;
    };
    Split split;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        const bool tick = type == TMainForm::TickEventType;
        if (!tick && (type != QEvent::UpdateRequest || !qobject_cast<TMainForm*>(receiver)))
            return TApplication::notify(receiver, event);
        // A paint the form drops for the frame's end is not counted: it is a few comparisons.
        const auto t0 = std::chrono::steady_clock::now();
        const bool handled = TApplication::notify(receiver, event);
        const long long ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count();
        if (tick) {
            ++split.ticks;
            split.tickNanos += ns;
        } else if (ns > kDroppedPaintNanos) {
            ++split.paints;
            split.paintNanos += ns;
        }
        return handled;
    }

  private:
    static constexpr long long kDroppedPaintNanos = 20'000;
};

// The locations a read reads: the program words, the EEPROM bytes, the ID words and the
// configuration word of the chip.
double locationsRead(const sim::SimChip& chip)
{
    return static_cast<double>(chip.code.size() + chip.eeprom.size()) + kIdentWords + 1;
}

// The simulated read of one word, without the window: whole reads of a blank chip and of a
// programmed one (fill()'s image) through the headless session on the virtual clock, the native
// UART's profile, timed on the real clock and divided by the locations read (the probe at the
// start included). What a tick of a read spends in the link and the simulator, where the window
// adds its cells; the median of kSimReadRuns reads.
constexpr int kSimReadRuns = 7;
void simReadLine(bool programmed)
{
    std::vector<double> nanosPerWord;
    for (int run = 0; run < kSimReadRuns; ++run) {
        VirtualClock clock;
        ScopedTimeSource bind(clock);
        calibrateDelays(); // on the virtual clock, as the window calibrates when it starts
        NoPorts none;
        sim::SimProgrammer p;
        if (programmed) fillChip(p.chip);
        sim::SimSerialSystem system(p, &none);
        HeadlessSession s(system);
        const auto t0 = std::chrono::steady_clock::now();
        s.engine().ReadDevExecute();
        s.runUntilIdle();
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (s.engine().outcome() != Outcome::Done)
            std::fprintf(stderr, "simread: the read did not end done\n");
        nanosPerWord.push_back(ns / locationsRead(p.chip));
    }
    std::sort(nanosPerWord.begin(), nanosPerWord.end());
    std::printf("simread ns_per_word=%.0f best=%.0f chip=%s (native profile, virtual clock, no window; "
                "median of %d reads)\n",
                nanosPerWord[nanosPerWord.size() / 2], nanosPerWord.front(),
                programmed ? "programmed" : "blank", kSimReadRuns);
    std::fflush(stdout);
}

// Serves the window's events for a while: it is shown and painted, as it is before any command.
void settleWindow()
{
    constexpr int kSettleMs = 300; // the offscreen window's first paint and expose take tens of ms
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// The load averages of /proc/loadavg (the machine's other work).
std::string loadAverage()
{
    std::ifstream f("/proc/loadavg");
    std::string one, five, fifteen;
    f >> one >> five >> fifteen;
    return one + "," + five + "," + fifteen;
}

// A 16F628A's whole memory, no word blank, its configuration word one this programmer can reach
// again (MCLR on).
void fill628A(MemoryImage& img)
{
    img.setPart(*findPart("PIC16F628A"));
    for (int i = 0; i < img.part().codeWords; ++i)
        img.PutCode(i, (i * 7 + 1) & 0x3FFE);
    for (int i = 0; i < img.part().eepromBytes; ++i)
        img.PutEeprom(i, i & 0x7F);
    for (int i = 0; i < img.part().identWords; ++i)
        img.PutIdent(i, i + 1);
    img.PutConfig(0x3F3A);
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void operation(const char* name, sim::SimProgrammer& p, BenchSession& s, void (OperationEngine::*start)(),
               Floor floor, bool virtualTime)
{
    const Counts before = Counts::of(p);
    const int abortedBefore = p.chip.cyclesAborted;
    s.begin();
    const WakeMargin::Tally shortBefore = realTimeSource().marginReport(false).tally;
    const double cpu0 = cpuSeconds();
    const std::uint64_t t0 = timeSource().nanos();
    (s.engine().*start)();
    s.runUntilIdle();
    const double wall = (timeSource().nanos() - t0) * 1e-9;
    const double cpu = cpuSeconds() - cpu0;
    const WakeMargin::Tally waits = realTimeSource().marginReport(false).tally - shortBefore;
    const Counts n = Counts::of(p) - before;
    const double f = s.floorS(floor);
    const double clocks = static_cast<double>(std::max(1LL, n.clocks));
    // Right: done, with none of the chip's minimum times broken and none of its cycles cut short
    // (a cut erase on a chip already blank still ends in a verify that passes).
    const bool right = s.engine().outcome() == Outcome::Done && p.chip.timingErrors == 0 &&
                       p.chip.cyclesAborted == abortedBefore;
    std::printf("%s profile=%s%s wall_s=%.3f floor_s=%.3f ratio=%.4f", name, p.profile.name,
                virtualTime ? " (model time)" : "", wall, f, wall / f);
    if (!virtualTime) {
        // How the 100 us waits of this operation went: the share that slept until the margin and
        // the share that spun whole (their probes among them), and the share of their time spun.
        const double w = static_cast<double>(std::max<std::uint64_t>(1, waits.waits));
        std::printf(" cpu_s=%.3f cpu_ratio=%.3f waits_100us=%llu slept=%.3f spun_whole=%.3f spun_time=%.3f",
                    cpu, cpu / wall, static_cast<unsigned long long>(waits.waits), waits.slept / w,
                    waits.spunWhole / w, waits.waitedNanos > 0 ? waits.spunNanos / waits.waitedNanos : 0.0);
    }
    std::printf(" settle_ms=%.2f probe_s=%.3f calls_per_clock=write:%.3f,dtr:%.3f,rts:%.4f,status:%.3f,"
                "transmitter:%.3f transfers=%lld result=%s\n",
                s.comm().kind().statusReported ? s.comm().statusSettleNanos() / 1e6 : 0.0, s.probeS,
                n.writes / clocks, n.dtr / clocks, n.rts / clocks, n.status / clocks, n.drain / clocks,
                n.transfers, right ? "right" : "WRONG");
    std::fflush(stdout);
}

// What the probe found on a serial-core port: whether its transmitter-empty answer was proven,
// and the kind the operations then took it for.
void probeLine(const sim::SimProgrammer& p, BenchSession& s)
{
    if (s.lastProbe().empty()) return;
    const PortProbe& r = s.lastProbe().back();
    const char* proof = r.lineStatusProof == PortProbe::LineStatusProof::Proven  ? "proven"
                        : r.lineStatusProof == PortProbe::LineStatusProof::Early ? "early"
                                                                                 : "not-asked";
    std::printf(
        "probe profile=%s line_status=%s temt_shortest_us=%.1f frames_us=%.1f kind=%s clocks_in_runs=%s\n",
        p.profile.name, proof, r.temtShortestNanos / 1e3, kTemtProofBytes * kFrameNanos / 1e3,
        r.kind.family == PortFamily::SerialCore ? "serial-core" : "unknown",
        s.comm().clocksInRuns() ? "yes" : "no");
    std::fflush(stdout);
}

// How late a thread wakes from `count` sleeps of 80 us on an absolute deadline, with the timer
// slack and slice the waits set: the machine's wake tail, sorted.
constexpr int kTailSleeps = 5000;
// The longest a tick's read may take: a read takes tens of milliseconds.
constexpr int kTickReadLimitMs = 180'000;

// The tick's runs with --only=tick: enough to see its spread on a busy machine.
constexpr int kTickRuns = 5;
std::vector<std::uint64_t> wakeTail(int count)
{
    RealTimeSource::prepareThread();
    RealTimeSource real;
    std::vector<std::uint64_t> late;
    late.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::uint64_t deadline = real.nanos() + 80'000;
        timespec ts{static_cast<time_t>(deadline / 1'000'000'000u),
                    static_cast<long>(deadline % 1'000'000'000u)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        late.push_back(real.nanos() - deadline);
    }
    std::sort(late.begin(), late.end());
    return late;
}

void sleepLine(const char* name, const std::vector<std::uint64_t>& late)
{
    const auto q = [&](double f) { return late[static_cast<std::size_t>(f * (late.size() - 1))] / 1e3; };
    std::printf("%s wake_late_us median=%.1f p90=%.1f p99=%.1f p999=%.1f max=%.1f (%zu sleeps of 80 us)\n",
                name, q(0.5), q(0.9), q(0.99), q(0.999), late.back() / 1e3, late.size());
    std::fflush(stdout);
}

// The margin the program's waits chose from their own wake-ups, as it is now (what each
// operation's 100 us waits did as they went is on its own line: slept, spun_whole), the sleeps'
// mean lateness beyond it in the long view, and what all the waits so far did.
void marginLine()
{
    for (const bool longWaits : {false, true}) {
        const WakeMargin::Report r = realTimeSource().marginReport(longWaits);
        const double w = static_cast<double>(std::max<std::uint64_t>(1, r.tally.waits));
        std::printf("margin waits=%s margin_us=%.1f short_waits=%s quantile=%.3f spin_late_per_ms_us=%.2f "
                    "wake_late_us median=%.1f p99=%.1f max=%.1f samples=%zu long_excess_us=%.2f "
                    "so_far waits=%llu slept=%.3f spun_whole=%.3f\n",
                    longWaits ? "long" : "100us", r.marginNanos / 1e3,
                    longWaits       ? "-"
                    : r.spinCheaper ? "spin(cheaper)"
                    : r.shortSpin   ? "spin(no-room)"
                                    : "sleep",
                    r.quantile, r.spinLoss * 1e3, r.medianNanos / 1e3, r.p99Nanos / 1e3, r.maxNanos / 1e3,
                    r.samples, r.longExcessNanos / 1e3, static_cast<unsigned long long>(r.tally.waits),
                    r.tally.slept / w, r.tally.spunWhole / w);
    }
    std::printf("timing %s\n", TimingPriority::describe().c_str());
    std::fflush(stdout);
}

// --load: the machine made busy the way a developer's machine is: every core but one taken by a
// spinning process at nice 0, and a parallel build's worth of jobs (`jobs` at a time), each a
// short-lived process that maps and touches 64 MB and computes for 20-300 ms, as a compiler does.
// The load runs in a session of its own (setsid), as other work does: a build started in another
// terminal, the desktop's programs. Where the kernel groups the scheduler's share by session
// (autogroup), that work shares the processors with this program's session as one, however many
// processes it has; --load-in-session puts it in the benchmark's own session instead, as a build
// started from the same shell in the background would be. Bounded: every process ends with the
// benchmark (the session's leader has the parent-death signal, its members have it for the
// leader, and the whole group is killed at the end) and after kLoadLimitSeconds at the latest.
class MachineLoad
{
  public:
    static constexpr unsigned kLoadLimitSeconds = 1800;

    MachineLoad(int spinners, int jobs, bool ownSession) : m_ownSession(ownSession)
    {
        if (!ownSession) {
            startAll(spinners, jobs);
            return;
        }
        int ready[2];
        if (pipe(ready) != 0) return;
        const pid_t leader = fork();
        if (leader == 0) {
            bounded();
            setsid();
            close(ready[0]);
            startAll(spinners, jobs);
            [[maybe_unused]] const ssize_t n = write(ready[1], "x", 1);
            close(ready[1]);
            for (;;)
                pause();
        }
        close(ready[1]);
        if (leader > 0) {
            m_pids.push_back(leader);
            char c;
            [[maybe_unused]] const ssize_t n = read(ready[0], &c, 1); // its members are started
        }
        close(ready[0]);
    }
    ~MachineLoad()
    {
        if (m_ownSession && !m_pids.empty()) kill(-m_pids.front(), SIGKILL); // the session's group
        for (const pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            waitpid(pid, nullptr, 0);
    }
    MachineLoad(const MachineLoad&) = delete;
    MachineLoad& operator=(const MachineLoad&) = delete;
    // The scheduling group the load runs in (/proc/PID/autogroup), and this program's.
    std::string loadGroup() const { return m_pids.empty() ? "-" : autogroup(m_pids.front()); }
    static std::string ownGroup() { return autogroup(getpid()); }

  private:
    static std::string autogroup(pid_t pid)
    {
        std::ifstream f("/proc/" + std::to_string(pid) + "/autogroup");
        std::string name;
        f >> name; // "/autogroup-N"
        return name.empty() ? "-" : name;
    }
    void startAll(int spinners, int jobs)
    {
        for (int i = 0; i < spinners; ++i)
            start([] {
                volatile std::uint64_t n = 0;
                for (;;) {
                    n = n + 1;
                }
            });
        for (int i = 0; i < jobs; ++i)
            start([i] {
                std::uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
                for (;;) {
                    seed ^= seed << 13;
                    seed ^= seed >> 7;
                    seed ^= seed << 17;
                    const long millis = 20 + static_cast<long>(seed % 281);
                    const pid_t job = fork();
                    if (job == 0) {
                        compileLike(millis);
                        _exit(0);
                    }
                    if (job > 0) waitpid(job, nullptr, 0);
                }
            });
    }
    // Only system calls after the fork: the parent may have threads.
    template <class F> void start(F body)
    {
        const pid_t pid = fork();
        if (pid == 0) {
            bounded();
            body();
            _exit(0);
        }
        if (pid > 0) m_pids.push_back(pid);
    }
    static void bounded()
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        alarm(kLoadLimitSeconds);
    }
    static void compileLike(long millis)
    {
        bounded();
        constexpr std::size_t kBytes = 64u << 20;
        void* mem = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        timespec t0{}, t{};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        auto* bytes = static_cast<volatile unsigned char*>(mem);
        std::size_t at = 0;
        do {
            if (mem != MAP_FAILED) {
                bytes[at] = static_cast<unsigned char>(bytes[at] + 1);
                at = (at + 4096 * 7 + 64) % kBytes;
            }
            clock_gettime(CLOCK_MONOTONIC, &t);
        } while ((t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1'000'000 < millis);
    }

    bool m_ownSession;
    std::vector<pid_t> m_pids;
};

} // namespace

int main(int argc, char** argv)
{
    // --quick: the native erase, the figures of the machine, tick and idle; --native: the native
    // port only; --only=LABEL: one profile (--only=tick: the tick and idle alone); --real-usb: the USB
    // adapters on the real clock;
    // --load[=JOBS]: all of it with the machine made busy (MachineLoad, in a session of its own;
    // JOBS build jobs at a time, as many as cores by default); --load-in-session[=JOBS]: the same
    // load in the benchmark's own session.
    std::string mode;
    std::optional<int> loadJobs;
    bool loadInSession = false;
    const int cores = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string load; // what follows the option's name
        if (a.rfind("--load-in-session", 0) == 0) {
            loadInSession = true;
            load = a.substr(17);
        } else if (a.rfind("--load", 0) == 0) {
            load = a.substr(6);
        } else {
            mode = a;
            continue;
        }
        loadJobs = load.empty() ? cores : std::max(0, std::atoi(load.c_str() + 1)); // "=JOBS"
    }
    // Forked before the application's threads exist.
    std::optional<MachineLoad> load;
    if (loadJobs) load.emplace(cores - 1, *loadJobs, !loadInSession);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    BenchApplication app(argc, argv);
    const bool quick = mode == "--quick";
    const bool nativeOnly = mode == "--native";
    const bool tickOnly = mode == "--only=tick";
    if (load) {
        QElapsedTimer warm; // the load's first jobs start
        warm.start();
        while (warm.elapsed() < 1000) {
        }
        std::printf(
            "load spinners=%d build_jobs=%d session=%s group=%s bench_group=%s (nice 0, every core but "
            "one spinning; %d cores; %s)\n",
            cores - 1, *loadJobs, loadInSession ? "bench's" : "own", load->loadGroup().c_str(),
            MachineLoad::ownGroup().c_str(), cores,
            loadInSession ? "in the benchmark's session, as a build started from its shell"
                          : "in a session of its own (setsid), as a build in another terminal");
    }
    std::printf("machine cores=%d loadavg=%s\n", cores, loadAverage().c_str());
    if (!tickOnly) sleepLine("sleep", wakeTail(kTailSleeps)); // the wake tail beside the native figures

    // The operations on each kind of port: everything on a native port, with the real
    // calibrated delays; a read and a full write on each kind of USB adapter, on the virtual
    // clock (the model's time: the adapter's own waits are milliseconds, the host's work between
    // them microseconds; --real-usb runs them on the real clock, most of an hour).
    const bool realUsb = mode == "--real-usb";
    struct Profile {
        sim::AdapterProfile profile;
        const char* label;
    };
    const Profile profiles[] = {
        {sim::AdapterProfile::nativeUart(), "native"},
        {sim::AdapterProfile::earlyTemt(), "early-temt"},
        {sim::AdapterProfile::ftdi(), "ftdi"},
        {sim::AdapterProfile::cp210x(), "cp210x"},
        {sim::AdapterProfile::ch34x(1'000'000), "ch34x-1ms"},
        {sim::AdapterProfile::ch34x(4'000'000), "ch34x-4ms"},
        {sim::AdapterProfile::ch34x(16'000'000), "ch34x-16ms"},
        {sim::AdapterProfile::ft232rBitBang(), "ft232r-bitbang"},
    };
    for (const Profile& pr : profiles) {
        const bool native = pr.profile.family == PortFamily::SerialCore;
        // The native UART whose transmitter-empty answer comes early: its write and read, with
        // what the probe found, on the virtual clock (taken as of unknown kind, each run of clocks
        // waits for tcdrain, which sleeps a scheduler tick: milliseconds, as a USB adapter's).
        const bool early = native && std::string(pr.label) != "native";
        if ((quick || nativeOnly) && !native) continue;
        if (quick && early) continue;
        if (mode.rfind("--only=", 0) == 0 && mode.substr(7) != pr.label) continue;
        const bool virtualTime = (!native || early) && !realUsb;
        VirtualClock clock;
        std::optional<ScopedTimeSource> bind;
        if (virtualTime) bind.emplace(clock);
        calibrateDelays();
        NoPorts none;
        sim::SimProgrammer p;
        p.profile = pr.profile;
        p.profile.name = pr.label;
        p.onWrite = [drain = pr.profile.drainCallNanos](std::uint64_t lastStart) {
            g_writeSpansS += static_cast<double>(std::max<std::uint64_t>(lastStart, 100'000 + drain)) * 1e-9;
        };
        sim::SimSerialSystem system(p, &none);
        BenchSession s(system, p);
        s.onMessage = [](const std::string& text, const std::string&, int flags) {
            if (flags == kMbOk) std::fprintf(stderr, "unexpected message: %s\n", text.c_str());
            return kIdYes;
        };
        fill(s.img);
        if (!quick) {
            operation("write", p, s, &OperationEngine::WriteDevExecute, {}, virtualTime);
            if (native) probeLine(p, s);
            operation("read", p, s, &OperationEngine::ReadDevExecute, {}, virtualTime);
            if (native && !early)
                operation("verify", p, s, &OperationEngine::VerifyDevExecute, {}, virtualTime);
        }
        if (early) continue;
        if (native) operation("erase", p, s, &OperationEngine::EraseDevExecute, {1.010, 2}, virtualTime);
        if (native) marginLine();
        // A full 16F628A write with its verify, on the native port and the FT232R: its bulk erase
        // (two 6 ms waits), 2048 program words at 4 ms, 128 EEPROM bytes at 6 ms, the ID words
        // and the configuration word at 4 ms.
        if (!quick && (native || pr.profile.bitBang)) {
            p.chip.setPart(*findPart("PIC16F628A"));
            fill628A(s.img);
            Floor f628A{
                .timedS = 12e-3, .timedCycles = 2, .cycleS = 4e-3, .dataCycles = 128, .dataCycleS = 6e-3};
            operation("write-16f628a", p, s, &OperationEngine::WriteDevExecute, f628A, virtualTime);
        }
    }
    calibrateDelays();

    // The wake tail again, after the operations.
    if (!tickOnly) sleepLine("sleep", wakeTail(kTailSleeps));
    std::printf("machine loadavg=%s\n", loadAverage().c_str());
    load.reset(); // the figures below are of the program alone

    // The wait for the transmitter on a tty without TIOCSERGETLSR (a pseudo-terminal: the path a
    // USB adapter takes, tcdrain() and one frame), per clock.
    if (!tickOnly) {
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
                    d->drain();
                    timeSource().waitUntil(timeSource().nanos() + kFrameNanos);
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

    for (const bool programmed : {false, true})
        simReadLine(programmed);

    // One tick through the worker and the window's thread, on the virtual clock: a read of a blank
    // chip, whose cells keep their texts, and of a programmed one, where every cell changes and
    // those in view are painted. The window is shown and painted before the read, as it is before
    // any command: its first paint is the start's, not a tick's. --only=tick: these and the idle
    // line alone, the reads kTickRuns times.
    for (int run = 0; run < (tickOnly ? kTickRuns : 1); ++run) {
        for (const bool programmed : {false, true}) {
            VirtualClock clock;
            ScopedTimeSource bind(clock);
            NoPorts none;
            sim::SimProgrammer p;
            if (programmed) fillChip(p.chip);
            sim::SimSerialSystem system(p, &none);
            TMainForm form(system);
            form.show();
            settleWindow();
            QElapsedTimer t;
            form.ReadDev->trigger();
            app.split = {};
            t.start();
            // The window's thread waits in an event loop of its own until the read ends, as the
            // program's does: asleep between events, woken by the worker's requests.
            QEventLoop loop;
            QObject::connect(&form, &TMainForm::operationEnded, &loop, &QEventLoop::quit);
            QTimer::singleShot(kTickReadLimitMs, &loop, &QEventLoop::quit);
            if (form.mode() != ModeIdle) loop.exec();
            if (form.mode() != ModeIdle) {
                std::printf("tick chip=%s result=unfinished (the read took over %d ms)\n",
                            programmed ? "programmed" : "blank", kTickReadLimitMs);
                return 1;
            }
            // A tick a location.
            const double locations = locationsRead(p.chip);
            const double us = t.nsecsElapsed() / 1e3 / locations;
            // Of each tick: its own work, the paints spread over the ticks, and the rest (the
            // worker's request, the event loop's passes, the other events).
            const BenchApplication::Split& sp = app.split;
            const double inTick = sp.ticks ? sp.tickNanos / 1e3 / static_cast<double>(sp.ticks) : 0.0;
            const double paints = sp.paintNanos / 1e3 / locations;
            std::printf("tick per_tick_us=%.2f chip=%s in_tick_us=%.2f paint_us=%.2f handover_us=%.2f "
                        "paints=%lld paint_ms=%.2f\n",
                        us, programmed ? "programmed" : "blank", inTick, paints, us - inTick - paints,
                        sp.paints, sp.paints ? sp.paintNanos / 1e6 / static_cast<double>(sp.paints) : 0.0);
            std::fflush(stdout);
        }
    }

    // The idle program.
    {
        NoPorts none;
        TMainForm form(none);
        form.show();
        settleWindow();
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
