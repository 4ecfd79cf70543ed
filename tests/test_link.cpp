#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "fakeserial.h"
#include "hosts.h"
#include "link/comm.h"
#include "link/delays.h"
#include "link/probe.h"
#include "link/protocol.h"
#include "link/timesource.h"

using namespace tornivel;
using test::FakePort;
using test::FakeSystem;
using Calls = std::vector<std::string>;

TEST(Comm, OpenClosedBehaviour)
{
    FakeSystem sys;
    FakePort& port = sys.add("COM1");
    port.modemBits = 0xF0; // every input line on
    {
        TComm comm(sys);
        EXPECT_FALSE(comm.IsOpen());
        EXPECT_EQ(comm.GetPortName(), "COM1");

        // Closed: no device calls, GetModemLine false.
        comm.SetDtr(true);
        comm.SetRts(true);
        const std::uint8_t b = 0xF0;
        comm.Write(&b, 1);
        EXPECT_FALSE(comm.GetModemLine(1));
        EXPECT_FALSE(comm.EscapeFunction(kLineDtrOn));
        EXPECT_TRUE(sys.opens.empty());

        comm.Connect();
        ASSERT_TRUE(comm.IsOpen());
        EXPECT_EQ(port.calls, (Calls{"configure", "dtr 0", "rts 0"}));

        port.calls.clear();
        comm.Connect(); // open: nothing at all
        EXPECT_TRUE(port.calls.empty());
        EXPECT_EQ(sys.opens.size(), 1u);

        EXPECT_TRUE(comm.GetModemLine(1));
        EXPECT_TRUE(comm.GetModemLine(4));
        EXPECT_FALSE(comm.GetModemLine(0));
        EXPECT_FALSE(comm.GetModemLine(5));

        comm.SetPortName("COM2"); // ignored while open
        EXPECT_EQ(comm.GetPortName(), "COM1");
        comm.Disconnect();
        comm.SetPortName("com1"); // case-sensitive: replaces
        EXPECT_EQ(comm.GetPortName(), "com1");
        comm.SetPortName("COM1");
        comm.Connect();
        port.calls.clear();
    } // destroyed while open
    EXPECT_EQ(port.calls, (Calls{"dtr 0", "rts 0", "close"}));
}

TEST(Comm, OpenFailuresLeaveItClosed)
{
    FakeSystem sys;
    sys.add("busy").openResult = SerialError::Busy;
    TComm comm(sys);
    comm.SetPortName("busy");
    comm.Connect();
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.lastOpenError(), SerialError::Busy);
    comm.SetPortName("");
    comm.Connect();
    EXPECT_FALSE(comm.IsOpen());
}

TEST(Comm, IoErrorsAreNoted)
{
    FakeSystem sys;
    FakePort& port = sys.add("COM1");
    TComm comm(sys);
    comm.Connect();
    EXPECT_FALSE(comm.ioFailed());
    port.lineResult = SerialError::Unsupported;
    comm.SetDtr(true);
    EXPECT_FALSE(comm.ioFailed());
    port.lineResult = SerialError::Io;
    EXPECT_FALSE(comm.GetModemLine(1));
    EXPECT_TRUE(comm.ioFailed());
}

// ---- delays

TEST(Delays, CalibrationOnAVirtualClock)
{
    for (std::uint32_t start : {0u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        VirtualClock clock(start); // 1 ns a pass: 100000 passes = 100 us
        ScopedTimeSource bind(clock);
        calibrateDelays();
        // 10000 loops of 100 us fill the second, plus the one the count starts with.
        EXPECT_EQ(DelayLoops, 10001);
        EXPECT_GE(clock.nanos(), 1'000'000'000u);
        EXPECT_LT(clock.nanos(), 1'000'200'000u);

        const std::uint64_t t0 = clock.nanos();
        Delay10us();
        EXPECT_GE(clock.nanos() - t0, 10'000u);
        const std::uint64_t t1 = clock.nanos();
        Delay100us();
        EXPECT_GE(clock.nanos() - t1, 100'000u);
        const std::uint64_t t2 = clock.nanos();
        DelayMs(0);
        DelayMs(-5);
        EXPECT_EQ(clock.nanos(), t2);
        DelayMs(10);
        EXPECT_GE(clock.nanos() - t2, 10'000'000u);
    }
}

TEST(Delays, RealBusyWaitLastsAtLeastItsTime)
{
    // Real time, because the point is that the counting loop is not optimised away.
    RealTimeSource real;
    ScopedTimeSource bind(real);
    calibrateDelays();
    EXPECT_GE(DelayLoops, 2);
    const auto t0 = real.nanos();
    DelayMs(20);
    EXPECT_GE(real.nanos() - t0, 18'000'000u); // within the calibration's resolution
    // The 100 us waits sleep most of their time now: each still lasts at least its 100 us, also
    // when counted from an earlier start.
    for (int i = 0; i < 200; ++i) {
        const auto start = real.nanos();
        Delay100us();
        EXPECT_GE(real.nanos() - start, 100'000u);
        const auto since = real.nanos() - 30'000;
        Delay100usSince(since);
        EXPECT_GE(real.nanos() - since, 100'000u);
    }
}

namespace
{
// Feeds `count` wake-ups of the lateness `late(i)`, each after planning a 100 us wait (where the
// margin refreshes), and `spinLate` for each wait's spin of `spun`; returns how many plans probed.
template <class F>
int feed(WakeMargin& m, int count, F late, std::uint64_t spun = 0, std::uint64_t spinLate = 0)
{
    int probes = 0;
    for (int i = 0; i < count; ++i) {
        probes += m.plan(WakeMargin::kShortWaitNanos).probe ? 1 : 0;
        m.recordWake(late(i));
        if (spun) m.recordSpin(spun, spinLate);
    }
    m.plan(WakeMargin::kShortWaitNanos);
    return probes;
}
// 5 to 20 us late, evenly: a machine that wakes on time.
std::uint64_t quiet(int i)
{
    return 5'000 + static_cast<std::uint64_t>(i * 37 % 151) * 100;
}

// What `count` 100 us waits did where the sleeps (probes among them) wake `late(k)` late, k
// counting the sleeps: a spin loses nothing, and only a sleep is seen.
struct Waits {
    int slept = 0, spunWhole = 0;
    std::uint64_t lateNanos = 0; // what the sleeps made the waits longer, all told
};
template <class F> Waits run(WakeMargin& m, int count, F late)
{
    Waits w;
    int k = 0;
    for (int i = 0; i < count; ++i) {
        const WakeMargin::Step s = m.plan(WakeMargin::kShortWaitNanos);
        (s.sleep && !s.probe ? w.slept : w.spunWhole) += 1;
        if (!s.sleep) {
            m.recordSpin(WakeMargin::kShortWaitNanos, 0);
            continue;
        }
        const std::uint64_t l = late(k++);
        m.recordWake(l);
        const std::uint64_t woke = s.nanos + l;
        if (woke > WakeMargin::kShortWaitNanos)
            w.lateNanos += woke - WakeMargin::kShortWaitNanos;
        else
            m.recordSpin(WakeMargin::kShortWaitNanos - woke, 0);
    }
    return w;
}
} // namespace

TEST(Delays, TheWakeMarginFollowsTheMachinesWakeUps)
{
    // Synthetic wake-ups, no clock. Before any, every wait starts with a short probing sleep.
    WakeMargin m;
    WakeMargin::Step first = m.plan(WakeMargin::kShortWaitNanos);
    EXPECT_TRUE(first.sleep && first.probe);
    EXPECT_EQ(first.nanos, WakeMargin::kProbeSleepNanos);

    // A machine that wakes within 20 us: the 98th percentile and the guard; the 100 us waits
    // sleep until then and spin the rest.
    feed(m, WakeMargin::kWindow, quiet);
    const std::uint64_t p98 = 5'000 + 150 * 100 - 300; // of 5.0 ... 20.0 us in 0.1 us steps
    EXPECT_NEAR(static_cast<double>(m.marginNanos()), static_cast<double>(p98 + WakeMargin::kGuardNanos),
                400.0);
    EXPECT_FALSE(m.shortWaitsSpin());
    const WakeMargin::Step step = m.plan(WakeMargin::kShortWaitNanos);
    EXPECT_TRUE(step.sleep);
    EXPECT_FALSE(step.probe);
    EXPECT_EQ(step.nanos, WakeMargin::kShortWaitNanos - m.marginNanos());
    EXPECT_FALSE(m.plan(m.marginNanos() + WakeMargin::kMinSleepNanos - 1).sleep); // too short to sleep
    const std::uint64_t quietMargin = m.marginNanos();

    // A burst of four wake-ups 1 ms late (under 1 % of the window) moves it not at all.
    feed(m, 64, [](int i) { return i < 4 ? 1'000'000u : quiet(i); });
    EXPECT_NEAR(static_cast<double>(m.marginNanos()), static_cast<double>(quietMargin), 400.0);

    // A lasting change (one in eight 150 us late) moves it within two refreshes: the 100 us waits
    // spin, one in so many with a probe, and a 10 ms wait sleeps until the margin before its end.
    feed(m, 2 * WakeMargin::kRefreshEvery, [](int i) { return i % 8 == 0 ? 150'000u : quiet(i); });
    EXPECT_TRUE(m.shortWaitsSpin());
    EXPECT_GE(m.marginNanos(), 150'000u);
    EXPECT_GE(m.probeInterval(), WakeMargin::kProbeFirst);
    int probes = 0, sleeps = 0;
    for (int i = 0; i < 10'000; ++i) {
        const WakeMargin::Step s = m.plan(WakeMargin::kShortWaitNanos);
        sleeps += s.sleep ? 1 : 0;
        probes += s.probe ? 1 : 0;
        if (s.sleep) m.recordWake(probes % 8 == 0 ? 150'000u : quiet(i)); // the change lasts
    }
    EXPECT_EQ(sleeps, probes);
    EXPECT_LE(probes, 10'000 / WakeMargin::kProbeFirst + 1);
    EXPECT_GE(probes, 1);
    const WakeMargin::Step longWait = m.plan(10'000'000);
    EXPECT_TRUE(longWait.sleep);
    EXPECT_FALSE(longWait.probe);
    EXPECT_EQ(longWait.nanos, 10'000'000 - m.marginNanos());
    EXPECT_NE(WakeMargin::describe(m.report()).find("they spin whole"), std::string::npos);

    // Back to quiet: once the late ones have left the window, the margin is what it was, and
    // once they have faded from the long view too (a few of its spans), the waits sleep again.
    feed(m, WakeMargin::kWindow, quiet);
    EXPECT_NEAR(static_cast<double>(m.marginNanos()), static_cast<double>(quietMargin), 400.0);
    run(m, 4 * static_cast<int>(WakeMargin::kLongWindowWaits), quiet);
    EXPECT_FALSE(m.shortWaitsSpin());
    EXPECT_NE(WakeMargin::describe(m.report()).find("each sleeps until the margin"), std::string::npos);
}

TEST(Delays, SpinsThatComeOutLateLowerTheWakeMargin)
{
    // Wake-ups 0 to 100 us late, evenly. Where a spin loses nothing, the margin covers 98 % of
    // them and the 100 us waits spin whole; where the spins come out 30 % late (a machine whose
    // every core is taken), sleeping longer is cheaper: the margin is near the 68th percentile.
    const auto even = [](int i) { return static_cast<std::uint64_t>(i * 211 % 512) * 100'000 / 512; };
    WakeMargin free;
    feed(free, WakeMargin::kWindow, even, 50'000, 0);
    EXPECT_TRUE(free.shortWaitsSpin());
    EXPECT_NEAR(free.report().quantile, 1.0 - WakeMargin::kSpinPrice, 0.01);
    WakeMargin busy;
    feed(busy, WakeMargin::kWindow, even, 50'000, 15'000);
    EXPECT_FALSE(busy.shortWaitsSpin());
    EXPECT_NEAR(busy.report().quantile, 0.70 - WakeMargin::kSpinPrice, 0.02);
    EXPECT_NEAR(busy.report().spinLoss, 0.30, 0.01);
}

TEST(Delays, AHundredMicrosecondWaitSpinsWholeWhereItsSleepWouldLoseMore)
{
    // A few wake-ups far later than the wait itself (0.5 % of them 1 to 3 ms late, a busy
    // machine's tail): no margin worth its spin covers them, and a sleep loses some 10 us a wait
    // to them, so the 100 us waits spin whole (2 us of spin) while the margin stays where it was;
    // a 10 ms wait still sleeps. Where the spins themselves come out 30 % late (every core
    // taken), or the one late wake-up of the window is 150 us late, sleeping is cheaper and they
    // sleep.
    struct Case {
        int lateEvery;             // one wake-up in so many late
        std::uint64_t late, range; // by `late` to `late` + `range`
        std::uint64_t spinLate;    // of 50 us spun
        bool spinsWhole;
    };
    for (const Case c : {Case{200, 1'000'000, 2'000'000, 0, true},
                         Case{200, 1'000'000, 2'000'000, 15'000, false}, Case{512, 150'000, 0, 0, false}}) {
        SCOPED_TRACE(c.spinLate);
        SCOPED_TRACE(c.late);
        WakeMargin m;
        feed(
            m, WakeMargin::kWindow,
            [&](int i) {
                return i % c.lateEvery == 0 ? c.late + static_cast<std::uint64_t>(i * 7919) % (c.range + 1)
                                            : quiet(i);
            },
            50'000, c.spinLate);
        EXPECT_LT(m.marginNanos() + WakeMargin::kMinSleepNanos, WakeMargin::kShortWaitNanos);
        EXPECT_EQ(m.shortWaitsSpin(), c.spinsWhole);
        EXPECT_EQ(m.report().spinCheaper, c.spinsWhole);
        const WakeMargin::Step step = m.plan(WakeMargin::kShortWaitNanos);
        EXPECT_EQ(step.sleep && !step.probe, !c.spinsWhole);
        EXPECT_TRUE(m.plan(10'000'000).sleep);
    }
}

TEST(Delays, OneLateWakeUpStopsTheSleepsOfAMachineThatWakesOnTimeOnlyForAWhile)
{
    // One wake-up 4 ms late among quiet ones (8 us a sleep over the window, more than a spin
    // costs): the 100 us waits spin whole, but only until it leaves the window, a window's worth
    // of waits later, though only the probes see the machine meanwhile (the long view, over the
    // quiet seconds before, puts 0.25 us a sleep on it).
    WakeMargin m;
    run(m, 2 * static_cast<int>(WakeMargin::kLongWindowWaits), quiet);
    ASSERT_FALSE(m.shortWaitsSpin());
    run(m, 1, [](int) { return 4'000'000u; });
    const Waits after = run(m, 20'000, quiet);
    EXPECT_GE(after.spunWhole, 1);
    EXPECT_LE(after.spunWhole, static_cast<int>(WakeMargin::kWindowWaits) + 2 * WakeMargin::kRefreshEvery);
    EXPECT_FALSE(m.shortWaitsSpin());
}

TEST(Delays, WhereEverySleepWakesMillisecondsLateTheProbesAreRare)
{
    // A timer of a millisecond or more (Windows' millisecond sleep where there is no
    // high-resolution timer): every sleep, a probe's 10 us too, wakes 2 ms late. The waits spin
    // whole and probe so seldom that the probes cost a wait well under a microsecond on average,
    // the first waits' learning included.
    WakeMargin m;
    constexpr int kWaits = 400'000;
    const Waits w = run(m, kWaits, [](int) { return 2'000'000u; });
    EXPECT_TRUE(m.shortWaitsSpin());
    EXPECT_EQ(w.slept, 0);
    EXPECT_LT(static_cast<double>(w.lateNanos) / kWaits, 500.0);
}

TEST(Delays, RareLateWakeUpsThatKeepComingKeepTheWaitsSpinning)
{
    // Sleeps of which one in `every` wakes 5 ms late, on a machine that otherwise wakes on time:
    // seldom more than one in the window, but the long view sees how often they come. One in a
    // thousand loses 5 us a sleep, more than a spin costs: the waits spin nearly all the time and
    // lose little; one in twenty thousand loses 0.25 us a sleep: they sleep.
    struct Case {
        int every;
        bool spin;
    };
    for (const Case c : {Case{1'000, true}, Case{20'000, false}}) {
        SCOPED_TRACE(c.every);
        WakeMargin m;
        const auto late = [&](int k) { return k % c.every == c.every - 1 ? 5'000'000u : quiet(k); };
        constexpr int kWaits = 400'000;
        const Waits w = run(m, kWaits, late);
        if (c.spin) {
            EXPECT_GE(w.spunWhole, kWaits * 8 / 10);
            EXPECT_LT(static_cast<double>(w.lateNanos) / kWaits, 1'000.0); // under 1 us a wait
        } else {
            EXPECT_GE(w.slept, kWaits * 9 / 10);
        }
    }
}

TEST(Delays, TheTimingThreadAsksForNoMoreThanNiceMinusTenAndOnlyWhereAllowed)
{
    struct Case {
        int current, lowestAllowed, expected;
    };
    const int k = TimingPriority::kTimingNice;
    for (const Case c : {Case{0, -20, k},     // CAP_SYS_NICE: nice -15, not lower
                         Case{0, 20, 0},      // RLIMIT_NICE 0: no raise at all
                         Case{0, -5, -5},     // RLIMIT_NICE 25: as far as it allows
                         Case{5, 0, 0},       // started nicer, back to 0 at most where that is all
                         Case{-18, -20, -18}, // already higher: left as it is
                         Case{k, -20, k}}) {
        EXPECT_EQ(TimingPriority::niceFor(c.current, c.lowestAllowed), c.expected)
            << c.current << " " << c.lowestAllowed;
    }
}

#ifdef __linux__
TEST(Delays, TheTimingThreadGetsItsPriorityBackAfterTheScope)
{
    // Whatever the system allows this test (raised, or not allowed), the thread ends as it began,
    // nested scopes included, and never at a real-time policy.
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    ASSERT_EQ(errno, 0);
    {
        const TimingPriority outer;
        const int during = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        EXPECT_LE(during, before);
        EXPECT_GE(during, std::min(before, TimingPriority::kTimingNice));
        EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
        {
            const TimingPriority inner;
            EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), during);
        }
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), during);
        EXPECT_NE(TimingPriority::describe().find("never a real-time policy"), std::string::npos);
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), before);
}
#endif

// ---- transactions, bit-exact on a recording device

class Transactions : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_bind = std::make_unique<ScopedTimeSource>(m_clock);
        DelayLoops = 10;
        m_port = &m_sys.add("COM1");
        m_comm = std::make_unique<TComm>(m_sys);
        m_comm->Connect();
        m_port->calls.clear();
    }
    void TearDown() override
    {
        m_comm.reset();
        m_bind.reset();
    }
    // DTR level seen at each clock byte.
    std::string clocks() const
    {
        std::string bits;
        bool dtr = false;
        for (const auto& c : m_port->calls) {
            if (c == "dtr 1") dtr = true;
            if (c == "dtr 0") dtr = false;
            if (c == "write f0") bits += dtr ? '1' : '0';
        }
        return bits;
    }
    VirtualClock m_clock;
    std::unique_ptr<ScopedTimeSource> m_bind;
    FakeSystem m_sys;
    FakePort* m_port = nullptr;
    std::unique_ptr<TComm> m_comm;
};

TEST_F(Transactions, SendCommandLowSixBitsLsbFirst)
{
    struct Case {
        std::uint8_t code;
        const char* bits;
    };
    for (const Case c :
         {Case{0, "000000"}, Case{8, "000100"}, Case{6, "011000"}, Case{70, "011000"}, Case{5, "101000"}}) {
        m_port->calls.clear();
        SendCommand(*m_comm, c.code);
        EXPECT_EQ(clocks(), c.bits) << int(c.code);
        EXPECT_FALSE(m_port->dtr);
    }
}

TEST_F(Transactions, LoadDataFramesFourteenBits)
{
    LoadData(*m_comm, 0x7FFF);
    const std::string a = clocks();
    m_port->calls.clear();
    LoadData(*m_comm, 0x3FFF);
    EXPECT_EQ(a, clocks());
    EXPECT_EQ(a, "0" + std::string(14, '1') + "0");
    m_port->calls.clear();
    LoadData(*m_comm, 0x0001);
    EXPECT_EQ(clocks(), "01" + std::string(14, '0'));
    EXPECT_FALSE(m_port->dtr);
}

TEST_F(Transactions, ReadDataSamplesAfterClocksTwoToFifteen)
{
    m_port->modemBits = kModemCts;
    const std::uint64_t t0 = m_clock.nanos();
    EXPECT_EQ(ReadData(*m_comm), 0x3FFFu);
    EXPECT_EQ(clocks(), std::string(16, '1'));
    EXPECT_TRUE(m_port->dtr);
    // The samples come after clocks 2-15, each after its 100 us wait.
    int writes = 0;
    std::vector<int> samplesAfter;
    for (const auto& c : m_port->calls) {
        if (c == "write f0") ++writes;
        if (c == "cts") samplesAfter.push_back(writes);
    }
    ASSERT_EQ(samplesAfter.size(), 14u);
    EXPECT_EQ(samplesAfter.front(), 2);
    EXPECT_EQ(samplesAfter.back(), 15);
    EXPECT_GE(m_clock.nanos() - t0, 16u * 10 * 10); // 16 clocks of 10 x DelayLoops passes
}

TEST_F(Transactions, EachClockWaitsForItsFrameAndDataChangesOnlyWhenItDiffers)
{
    LoadData(*m_comm, 0x3FFF); // DTR is off from the open: on for bits 0-13, off for the stop bit
    int dtrCalls = 0;
    for (const auto& c : m_port->calls)
        dtrCalls += c.rfind("dtr", 0) == 0;
    EXPECT_EQ(dtrCalls, 2);
    // After every clock byte the line waits for the transmitter before anything else.
    for (std::size_t i = 0; i < m_port->calls.size(); ++i)
        if (m_port->calls[i] == "write f0") {
            ASSERT_LT(i + 1, m_port->calls.size());
            EXPECT_EQ(m_port->calls[i + 1], "sent") << i;
        }
    // A failed line call leaves the level unknown: the next change is made again.
    m_port->calls.clear();
    m_port->lineResult = SerialError::Unsupported;
    m_comm->SetDtr(true);
    m_port->lineResult = SerialError::Ok;
    SendCommand(*m_comm, 0);
    EXPECT_EQ(std::count(m_port->calls.begin(), m_port->calls.end(), "dtr 0"), 1);
}

TEST(PortKinds, WhatEachKindsAnswersAreWorth)
{
    struct Case {
        PortFamily family;
        const char* driver;
        bool trustsLineStatus, statusReported, mayBeProgrammer;
    };
    const Case cases[] = {
        {PortFamily::SerialCore, "", true, false, true},
        {PortFamily::UsbSerial, "ftdi_sio", false, false, true}, // TIOCSERGETLSR from a stale packet
        {PortFamily::UsbSerial, "cp210x", false, false, true},
        {PortFamily::UsbSerial, "ch341-uart", false, true, true},
        {PortFamily::UsbSerial, "pl2303", false, true, true},
        {PortFamily::UsbSerial, "ch341", false, true,
         true}, // the interface's name: not in the table, cautious
        {PortFamily::UsbSerial, "some_new_adapter", false, true, true},
        {PortFamily::CdcAcm, "cdc_acm", false, true, false},
        {PortFamily::Unknown, "", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const PortKind k = portKindOf(c.family, c.driver);
        EXPECT_EQ(k.trustsLineStatus(), c.trustsLineStatus);
        EXPECT_EQ(k.statusReported, c.statusReported);
        EXPECT_EQ(k.mayBeProgrammer(), c.mayBeProgrammer);
    }
}

TEST(Comm, AReportedStatusIsReadOnlyOnceItCanShowTheLastChange)
{
    VirtualClock clock;
    ScopedTimeSource bind(clock);
    FakeSystem sys;
    FakePort& port = sys.add("COM1");
    port.kind = portKindOf(PortFamily::UsbSerial, "ch341-uart");
    TComm comm(sys);
    comm.Connect();
    EXPECT_EQ(comm.statusSettleNanos(), kUnmeasuredStatusSettleNanos); // cautious until measured
    comm.setStatusSettleNanos(7'000'000);
    comm.SetDtr(true);
    const std::uint64_t t0 = clock.nanos();
    comm.GetModemLine(kModemLineCts);
    EXPECT_EQ(clock.nanos() - t0, 7'000'000u);
    const std::uint64_t t1 = clock.nanos();
    comm.GetModemLine(kModemLineCts); // nothing changed since: no wait
    EXPECT_EQ(clock.nanos(), t1);
}

TEST(Comm, TheTransmitterWaitByKind)
{
    // A serial-core UART is asked for its empty bit; a usb-serial port, whatever it would answer,
    // and a port of unknown kind are drained and given one frame; a serial-core port without the
    // bit is of unknown kind from then on.
    VirtualClock clock;
    ScopedTimeSource bind(clock);
    struct Case {
        PortKind kind;
        SerialError lsr;
        const char* expectKind;
    };
    const Case cases[] = {
        {portKindOf(PortFamily::SerialCore, ""), SerialError::Ok, "native UART"},
        {portKindOf(PortFamily::UsbSerial, "ftdi_sio"), SerialError::Ok, "USB serial (FTDI)"},
        {portKindOf(PortFamily::Unknown, ""), SerialError::Ok,
         "serial port of unknown kind, status treated as reported"},
        {portKindOf(PortFamily::SerialCore, ""), SerialError::Unsupported,
         "serial port of unknown kind, status treated as reported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectKind);
        FakeSystem sys;
        FakePort& port = sys.add("P");
        port.kind = c.kind;
        port.lsrResult = c.lsr;
        port.recordWaitsApart = true;
        TComm comm(sys);
        comm.SetPortName("P");
        comm.Connect();
        port.calls.clear();
        comm.Write(&ClockByte, 1);
        const std::uint64_t t0 = clock.nanos();
        comm.waitSent();
        const bool asked = std::count(port.calls.begin(), port.calls.end(), "lsr") == 1;
        const bool drained = std::count(port.calls.begin(), port.calls.end(), "drain") == 1;
        EXPECT_EQ(asked, c.kind.trustsLineStatus());
        EXPECT_EQ(drained, !c.kind.trustsLineStatus() || c.lsr != SerialError::Ok);
        EXPECT_GE(clock.nanos() - t0, kFrameNanos); // never before the frame can have left
        EXPECT_STREQ(comm.kind().description, c.expectKind);
    }
}

TEST_F(Transactions, EnterProgramModeSequence)
{
    EnterProgramMode(*m_comm);
    EXPECT_EQ(m_port->calls, (Calls{"dtr 0", "rts 0", "rts 1"}));
}

TEST_F(Transactions, ClosedPortStillWaitsAndReadsZero)
{
    m_comm->Disconnect();
    m_port->calls.clear();
    const std::uint64_t t0 = m_clock.nanos();
    EXPECT_EQ(ReadData(*m_comm), 0u);
    EXPECT_EQ(m_clock.nanos() - t0, 16u * 10 * 10);
    EXPECT_TRUE(m_port->calls.empty());
}

// ---- the probe

class Probe : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        m_bind = std::make_unique<ScopedTimeSource>(m_clock);
        DelayLoops = 10000; // 10 us of virtual time at 1 ns a pass
    }
    VirtualClock m_clock;
    std::unique_ptr<ScopedTimeSource> m_bind;
    FakeSystem m_sys;
    test::RecordingHost m_host;
};

TEST_F(Probe, NoPortsAtAll)
{
    TComm comm(m_sys);
    FindProgrammer(comm, m_host);
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(m_host.panel[kPanelPort], " Port: none");
    EXPECT_EQ(comm.GetPortName(), "COM1");
}

TEST_F(Probe, ProgrammerOnTheSecondPort)
{
    FakePort& first = m_sys.add("/dev/ttyS0");
    FakePort& second = m_sys.add("/dev/ttyUSB0");
    second.ctsFollowsDtr = true;
    TComm comm(m_sys);
    const auto tried = FindProgrammer(comm, m_host);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[0].outcome, PortProbe::NoAnswer);
    EXPECT_EQ(tried[1].outcome, PortProbe::Found);
    // Both are serial-core ports. The silent port: RTS on, DTR on, CTS asked until the limit,
    // then closed, and nothing written to it.
    EXPECT_EQ(Calls(first.calls.begin(), first.calls.begin() + 6),
              (Calls{"configure", "dtr 0", "rts 0", "rts 1", "dtr 1", "cts"}));
    EXPECT_EQ(Calls(first.calls.end() - 3, first.calls.end()), (Calls{"dtr 0", "rts 0", "close"}));
    EXPECT_EQ(std::count(first.calls.begin(), first.calls.end(), "write ff"), 0);
    // The programmer: DTR on and off four times each, CTS following every change; then, with RTS
    // off, the transmitter-empty answer put to the proof (bytes written back to back and the
    // answer asked until it reads empty: a fake's answer, empty at once, is early), and RTS on.
    Calls expected{"configure", "dtr 0", "rts 0", "rts 1"};
    for (int k = 0; k < kProbeChanges; ++k) {
        expected.push_back(k % 2 == 0 ? "dtr 1" : "dtr 0");
        expected.push_back("cts");
    }
    expected.push_back("rts 0");
    for (int k = 0; k < kTemtProofTries; ++k) {
        expected.insert(expected.end(), kTemtProofBytes, "write ff");
        expected.push_back("sent");
    }
    expected.push_back("rts 1");
    EXPECT_EQ(tried[1].lineStatusProof, PortProbe::LineStatusProof::Early);
    EXPECT_EQ(tried[1].kind.family, PortFamily::Unknown);
    EXPECT_FALSE(tried[1].kind.statusReported);
    EXPECT_EQ(second.calls, expected);
    EXPECT_TRUE(comm.IsOpen());
    EXPECT_TRUE(second.rts);
    EXPECT_FALSE(second.dtr);
    EXPECT_EQ(m_host.panel[kPanelPort], "  Port: /dev/ttyUSB0");
    // RTS is held 100 ms on each port; the silent one waits 100 ms for CTS on top.
    EXPECT_GE(m_clock.millis(), 300u);

    // Probing again (as every operation does) first drops the open port.
    second.calls.clear();
    FindProgrammer(comm, m_host);
    EXPECT_EQ(std::vector<std::string>(second.calls.begin(), second.calls.begin() + 3),
              (Calls{"dtr 0", "rts 0", "close"}));
    EXPECT_TRUE(comm.IsOpen());
}

TEST_F(Probe, OnlyACtsThatFollowsBothWaysEveryTimeIsTheProgrammer)
{
    // A CTS stuck on (a virtual machine's port with nothing on it, a cdc_acm device), stuck off,
    // or following only once: no programmer.
    struct Case {
        const char* what;
        std::uint32_t modemBits;
        bool follows;
        int followsFor; // changes after which it stops following (0: always follows)
        PortProbe::Outcome outcome;
    };
    const Case cases[] = {
        {"follows", 0, true, 0, PortProbe::Found},
        {"stuck on", kModemCts, false, 0, PortProbe::NoAnswer},
        {"stuck off", 0, false, 0, PortProbe::NoAnswer},
        {"follows twice, then stuck", 0, true, 2, PortProbe::NoAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem sys;
        FakePort& port = sys.add("P");
        port.modemBits = c.modemBits;
        port.ctsFollowsDtr = c.follows;
        port.followsForChanges = c.followsFor;
        TComm comm(sys);
        EXPECT_EQ(probePort(comm, "P").outcome, c.outcome);
        EXPECT_EQ(comm.IsOpen(), c.outcome == PortProbe::Found);
    }
}

TEST_F(Probe, ACdcAcmDeviceIsNeverOpened)
{
    FakePort& acm = m_sys.add("/dev/ttyACM0");
    acm.kind = portKindOf(PortFamily::CdcAcm, "cdc_acm");
    acm.ctsFollowsDtr = true; // whatever its lines would do
    TComm comm(m_sys);
    const auto tried = FindProgrammer(comm, m_host);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].outcome, PortProbe::NotProgrammer);
    EXPECT_TRUE(m_sys.opens.empty());
    EXPECT_TRUE(acm.calls.empty());
}

TEST_F(Probe, PassesOverPortsThatDoNotOpen)
{
    m_sys.add("held").openResult = SerialError::Busy;
    m_sys.add("denied").openResult = SerialError::AccessDenied;
    m_sys.add(""); // a listed port without a name
    m_sys.ports[""].openResult = SerialError::NotFound;
    m_sys.add("silent");
    TComm comm(m_sys);
    const auto tried = FindProgrammer(comm, m_host);
    ASSERT_EQ(tried.size(), 4u);
    EXPECT_EQ(tried[0].error, SerialError::Busy);
    EXPECT_EQ(tried[1].error, SerialError::AccessDenied);
    EXPECT_EQ(tried[3].outcome, PortProbe::NoAnswer);
    EXPECT_TRUE(m_host.messages.empty());
    EXPECT_EQ(m_host.panel[kPanelPort], " Port: none");
    EXPECT_FALSE(comm.IsOpen());
    EXPECT_EQ(comm.GetPortName(), "silent");
}
