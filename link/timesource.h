// The clock seam: the 32-bit millisecond clock, a monotonic microsecond clock and the busy
// counting loop of the delays. Production binds the real ones; tests and the instant
// simulation bind a virtual clock on which a busy wait advances time instead of spinning.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tornivel
{

class TimeSource
{
  public:
    virtual ~TimeSource() = default;
    // Monotonic time in nanoseconds (the simulated chip times its cycles with it).
    virtual std::uint64_t nanos() = 0;
    // The millisecond clock: 32 bits wide, wraps after about 49.7 days.
    virtual std::uint32_t millis() = 0;
    // The counting loop of the delays: `passes` passes of an empty loop.
    virtual void spin(std::int64_t passes) = 0;
    // A delay of `passes` passes of the counting loop, which the calibration made `minNanos`
    // long. A virtual clock advances by the passes; the real one spins until `minNanos` have
    // passed, so that the wait is a lower bound even when the processor runs faster than it
    // did during the calibration.
    virtual void busyWait(std::int64_t passes, std::uint64_t minNanos) = 0;
    // The same wait counted from `start` (an earlier nanos()) on the real clock, so that what the
    // caller did since does not add to it; a virtual clock advances by the passes, as above.
    virtual void busyWaitFrom(std::uint64_t start, std::int64_t passes, std::uint64_t minNanos)
    {
        (void)start;
        busyWait(passes, minNanos);
    }
    // Returns once nanos() has reached `deadline`. The real clock sleeps on the absolute
    // monotonic deadline for all but its learned margin and spins that, so a wait costs little
    // CPU and still never ends early; a virtual clock simply moves to the deadline.
    virtual void waitUntil(std::uint64_t deadline) = 0;
    // A long delay (milliseconds): `passes` of the counting loop on a virtual clock, at least
    // `minNanos` from now on the real one, sleeping most of it.
    virtual void longWait(std::int64_t passes, std::uint64_t minNanos) = 0;
    // Gives the processor away for a moment while polling something that is not ready yet (the
    // real clock yields the thread; a virtual clock moves on by a microsecond).
    virtual void yield() = 0;
};

// How late a sleeping thread wakes on this machine and how much a spinning one loses, learned
// from the waits themselves, and the margin a wait keeps before its deadline: it sleeps until the
// margin before the deadline and spins the rest, or spins it all where the margin leaves no sleep
// worth taking. A wake-up later than the margin makes that wait longer, never shorter.
//
// The margin m is the one of the window's wake-ups that costs a wait least on average:
//     mean over the window of max(0, late - m)   (the wake-ups later than the margin)
//   + (spinLoss + kSpinPrice) * m                 (the spin of m)
// where spinLoss is what the spins themselves came out late per nanosecond spun (the thread
// descheduled while it spins: next to nothing where a core is free, a good part on a machine whose
// every core is taken, where a thread that spins uses up its share and is put behind the others),
// and kSpinPrice the processor time a spin takes. That m is the (1 - spinLoss - kSpinPrice) quantile
// of the lateness: the 98th percentile on a machine with a free core, lower where spinning is
// itself late. A 100 us wait can also spin whole, for (spinLoss + kSpinPrice) * 100 us and no
// late wake-up at all: it does where that costs less than its best sleep, as where a few per
// cent of the wake-ups come far later than the wait itself (the margin that would cover them
// would cost more than the wait, the one that does not loses them). Its sleep is judged twice:
// over the window (a burst of late wake-ups), and over the wake-ups of about the last
// kLongWindowWaits waits (late ones too rare for the window to judge: a machine with one wake-up
// in a few thousand milliseconds late loses a microsecond or so a sleep to them, and one in the
// window says nothing of how often they come). The window holds the wake-ups of the last
// kWindowWaits waits at most: while the waits spin whole only their probes wake up, and one late
// wake-up would otherwise stay in it for tens of thousands of waits, seconds of spinning on a
// machine that woke on time again. Pure logic on the numbers it is given, so that a test can
// feed it wake-ups.
class WakeMargin
{
  public:
    // The margin is taken from the last kWindow wake-ups, refreshed every kRefreshEvery waits:
    // a burst of late wake-ups raises it within a few dozen waits and leaves the window again
    // after a few hundred, and a few late ones (under 1 % of the window) move it not at all.
    static constexpr int kWindow = 512;
    static constexpr int kRefreshEvery = 32;
    // A wake-up leaves the window once this many waits have been planned since it, if it has
    // not left it before.
    static constexpr std::uint64_t kWindowWaits = kWindow;
    // The newest wake-ups stay in the window whatever their age: where the probes come one in
    // thousands of waits (every sleep far too late), the window still holds that.
    static constexpr std::size_t kWindowLeast = 4;
    // The long view of the sleeps' lateness: their mean beyond the margin, each wake-up's share
    // fading by 1/kLongWindowWaits a wait (1.6 s of 100 us waits).
    static constexpr double kLongWindowWaits = 16384;
    // What a nanosecond of spinning is worth in lateness (2 us per 100 us spun), for the
    // processor it takes: it makes the margin the 98th percentile where spins lose nothing, and a
    // 100 us wait spins whole only where its sleep would lose more than 2 % of it to late
    // wake-ups on average (the operations keep within 3 % of their floors on a machine that
    // wakes on time, 1-2 % of which go to the work between the waits; at 1 us a 100 us wait spun
    // whole on a machine that lost about 1 us a sleep, most of the processor for 1 % of time).
    static constexpr double kSpinPrice = 0.02;
    // What passes between the wake-up and the spin's first look at the clock (two reads of the
    // monotonic clock through the vDSO and the bookkeeping, measured well under 1 us).
    static constexpr std::uint64_t kGuardNanos = 2'000;
    // A sleep shorter than this is not worth its two system calls: the wait spins instead.
    static constexpr std::uint64_t kMinSleepNanos = 10'000;
    // The wait the margin is judged against: the clocks' 100 us.
    static constexpr std::uint64_t kShortWaitNanos = 100'000;
    // While the margin leaves a 100 us wait no room, one wait in so many still takes a probing
    // sleep of kProbeSleepNanos at its start, so that a machine that wakes on time again is
    // noticed. A probe that wakes too late makes its wait longer: the interval is chosen from the
    // window so that the probes add no more than kProbeBudgetNanos to a wait on average, and it is
    // kProbeFirst at least and kProbeLast at most (the window then turns over in 1.6 s of 100 us
    // waits at the fastest). The interval is judged over the last kWindow wake-ups whatever their
    // age.
    static constexpr std::uint64_t kProbeSleepNanos = kMinSleepNanos;
    static constexpr std::uint64_t kProbeBudgetNanos = 100;
    static constexpr int kProbeFirst = 32;
    static constexpr int kProbeLast = 1 << 16;

    // What the waits planned so far did, counted as they went (the benchmark takes the
    // difference over an operation).
    struct Tally {
        std::uint64_t waits = 0, slept = 0, spunWhole = 0, probes = 0;
        double waitedNanos = 0, spunNanos = 0;
        Tally operator-(const Tally& o) const
        {
            return {waits - o.waits,
                    slept - o.slept,
                    spunWhole - o.spunWhole,
                    probes - o.probes,
                    waitedNanos - o.waitedNanos,
                    spunNanos - o.spunNanos};
        }
    };

    // What the next part of a wait does, `remaining` before its deadline.
    struct Step {
        bool sleep = false;      // sleep for `nanos`, then record how late it woke
        std::uint64_t nanos = 0; // how long to sleep
        bool probe = false;      // a probing sleep (where the margin leaves no room)
    };
    // Decides how a wait of `remaining` starts (the caller spins after the sleep, or at once).
    Step plan(std::uint64_t remaining);
    // A sleep of a plan woke `late` nanoseconds after its time.
    void recordWake(std::uint64_t late);
    // A spin that had `spun` nanoseconds to go to its deadline ended `late` nanoseconds after it.
    void recordSpin(std::uint64_t spun, std::uint64_t late);

    // The margin now (nanoseconds before the deadline a wait wakes up at).
    std::uint64_t marginNanos() const { return m_margin; }
    // Whether a 100 us wait spins whole: the margin leaves it no sleep, or its sleep would lose
    // more to the late wake-ups than the spin costs.
    bool shortWaitsSpin() const { return m_spinWhole || m_margin + kMinSleepNanos > kShortWaitNanos; }
    // One wait in how many probes while the 100 us waits spin.
    int probeInterval() const { return m_probeInterval; }

    // How the margin was chosen, for the tool's --verbose and the benchmark.
    struct Report {
        std::size_t samples = 0;       // wake-ups in the window
        std::uint64_t medianNanos = 0; // their lateness
        std::uint64_t p99Nanos = 0;
        std::uint64_t maxNanos = 0;
        double spinLoss = 0; // lateness of the spins per nanosecond spun
        double quantile = 0; // the margin is this quantile of the lateness
        std::uint64_t marginNanos = 0;
        bool longWaits = false;     // the margin of the waits of kLongWaitNanos and more
        bool shortSpin = false;     // the 100 us waits spin whole
        bool spinCheaper = false;   // for that reason: cheaper than their sleep, though it would fit
        int probeInterval = 0;      // then: one wait in so many probes
        double longExcessNanos = 0; // the sleeps' mean lateness beyond the margin, the long view
        // What the waits did so far: planned, slept until the margin, spun whole (probes
        // included), probed; the time they had to go when planned, and the time they spun.
        Tally tally;
    };
    Report report() const;
    static std::string describe(const Report& r);
    // What the waits of a tally did, as describe() ends ("" for none).
    static std::string tallyText(const Tally& t);

  private:
    void refresh();

    std::vector<std::uint32_t> m_window = std::vector<std::uint32_t>(kWindow); // lateness, ns (capped)
    std::vector<std::uint32_t> m_sorted; // the window as the last refresh sorted it
    std::vector<std::uint64_t> m_stamps = std::vector<std::uint64_t>(kWindow); // m_waits at each
    std::size_t m_count = 0; // wake-ups recorded, kWindow at most
    std::size_t m_next = 0;  // where the next goes
    bool m_recorded = false; // a wake-up since the last refresh
    // The long view: the wake-ups' lateness beyond the margin, and their count, each faded.
    double m_longExcess = 0, m_longCount = 0;
    Tally m_tally;
    int m_sinceRefresh = 0;
    // The spins, over about the last kWindow (decayed by 1/kWindow each).
    double m_spun = 0, m_spinLate = 0;
    Report m_report;
    // With no wake-up seen yet every wait starts with a probe, until the first refresh: the
    // first dozens of waits learn the machine.
    std::uint64_t m_margin = kShortWaitNanos;
    bool m_spinWhole = false; // the 100 us waits spin whole though the margin leaves room
    int m_probeInterval = 1;
    int m_sinceProbe = 0;
};

class RealTimeSource : public TimeSource
{
  public:
    std::uint64_t nanos() override;
    std::uint32_t millis() override;
    void spin(std::int64_t passes) override;
    void busyWait(std::int64_t passes, std::uint64_t minNanos) override;
    void busyWaitFrom(std::uint64_t start, std::int64_t passes, std::uint64_t minNanos) override;
    void waitUntil(std::uint64_t deadline) override;
    void longWait(std::int64_t passes, std::uint64_t minNanos) override;
    void yield() override;

    // Every wait, the 100 us ones and the long ones alike, runs to an absolute monotonic deadline:
    // it sleeps until the learned margin (WakeMargin) before it and spins the rest. Linux sleeps
    // with the thread's timer slack at kTimerSlackNanos (the default 50 us would be added to
    // every wake-up), and asks the scheduler for a slice of kSliceNanos (sched_setattr's
    // sched_runtime, Linux 6.12 and later; no privilege needed, ignored before): a thread that
    // asks for a short slice is put on a core sooner when it wakes on a busy machine. Windows
    // sleeps on a high-resolution waitable timer (Windows 10 1803 and later), or on the
    // millisecond sleep without one, whose wake-ups the margin learns the same way.
    static constexpr std::uint64_t kTimerSlackNanos = 1'000;
    static constexpr std::uint64_t kSliceNanos = 100'000; // the shortest the scheduler takes

    // Sets the calling thread's timer slack and slice as the waits do (once per thread).
    static void prepareThread();

    // A thread wakes later from a long sleep than from a short one (its core has gone to other
    // work meanwhile, or into a deeper idle state): the waits of kLongWaitNanos and more (the
    // 10 ms cycle, the erase phases) learn their margin apart from the 100 us ones, the same way.
    static constexpr std::uint64_t kLongWaitNanos = 1'000'000;

    // How this clock's waits (the short ones, or those of kLongWaitNanos and more) chose their
    // margin so far.
    WakeMargin::Report marginReport(bool longWaits = false) const;

  private:
    // Held for the few instructions that plan a wait or note what it did (std::mutex is not
    // there on every MinGW's thread model).
    class Lock
    {
      public:
        explicit Lock(std::atomic_flag& f) : m_f(f)
        {
            while (m_f.test_and_set(std::memory_order_acquire)) {
            }
        }
        ~Lock() { m_f.clear(std::memory_order_release); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        std::atomic_flag& m_f;
    };
    mutable std::atomic_flag m_marginLock = ATOMIC_FLAG_INIT;
    WakeMargin m_short, m_long;
};

// While an operation runs, the thread that times it asks for a higher priority where the system
// lets it, under the ordinary time-sharing policy only: on Linux a nice value of kTimingNice (the
// thread's own, for the operation's steps; RLIMIT_NICE or CAP_SYS_NICE must allow it), on Windows
// THREAD_PRIORITY_HIGHEST within the process's normal class (any process may). That thread spins
// the last part of every wait: at a real-time priority (SCHED_FIFO, SCHED_RR, Windows' real-time
// class) a spin that never ended would keep its core from everything else, so those are never
// asked for. At nice -15 a thread weighs about 28 ordinary ones, so on a core it shares with
// other work it gets nearly all of the time and the other work still runs. Scoped: the thread gets
// back what it had at the end of the scope; nested scopes change nothing more.
class TimingPriority
{
  public:
    // The nice value asked for: -15, about 28.5 times the weight of nice 0 in the kernel's table
    // (29154 against 1024). With a build's jobs in the same session the benchmark's native
    // figures came out 1.05-1.09 of their floors at -15 against 1.11-1.26 at -10 (and 1.03-1.06
    // at -20, a smaller step again, for a thread that would leave a shared core's other work a
    // ninetieth of it while it spins).
    static constexpr int kTimingNice = -15;

    TimingPriority();
    ~TimingPriority();
    TimingPriority(const TimingPriority&) = delete;
    TimingPriority& operator=(const TimingPriority&) = delete;

    // The nice value to ask for, from the thread's `current` one and the lowest the system lets
    // it take (`lowestAllowed`: 20 - RLIMIT_NICE, or -20 with CAP_SYS_NICE): kTimingNice where
    // allowed, else as close to it as allowed, and `current` where that is no raise.
    static int niceFor(int current, int lowestAllowed);

    // What the last scope did, for the tool's --verbose and the benchmark.
    static std::string describe();
};

// Virtual time. One pass of the counting loop takes `nanosPerPass` (default 1 ns, a fast CPU);
// the millisecond clock starts at `startMillis`, so a test can start it just before the wrap.
class VirtualClock final : public TimeSource
{
  public:
    explicit VirtualClock(std::uint32_t startMillis = 0, std::uint64_t nanosPerPass = 1)
        : m_startMillis(startMillis), m_nanosPerPass(nanosPerPass)
    {
    }
    std::uint64_t nanos() override { return m_nanos; }
    std::uint32_t millis() override { return static_cast<std::uint32_t>(m_startMillis + m_nanos / 1000000u); }
    void spin(std::int64_t passes) override
    {
        if (passes > 0) m_nanos += static_cast<std::uint64_t>(passes) * m_nanosPerPass;
    }
    // Virtual time is exact: the counting loop alone.
    void busyWait(std::int64_t passes, std::uint64_t) override { spin(passes); }
    void busyWaitFrom(std::uint64_t, std::int64_t passes, std::uint64_t) override { spin(passes); }
    void waitUntil(std::uint64_t deadline) override
    {
        if (deadline > m_nanos) m_nanos = deadline;
    }
    void longWait(std::int64_t passes, std::uint64_t) override { spin(passes); }
    void yield() override { m_nanos += 1000u; }
    void advanceMicros(std::uint64_t us) { m_nanos += us * 1000u; }
    void advanceMillis(std::uint64_t ms) { m_nanos += ms * 1000000u; }

  private:
    std::uint64_t m_startMillis;
    std::uint64_t m_nanosPerPass;
    std::uint64_t m_nanos = 0;
};

// A duration for people: "87 us" below a millisecond, "3.10 ms" from one on.
std::string durationText(std::uint64_t nanos);

namespace detail
{
// The bound time source (setTimeSource); read inline, as every wait and every simulated line
// event asks it.
extern TimeSource* g_timeSource;
} // namespace detail

// The time source every delay and the simulated chip use. Never null: the real clock unless a
// test or the instant simulation has bound another.
inline TimeSource& timeSource()
{
    return *detail::g_timeSource;
}
// Binds `t` (nullptr: back to the real clock). Returns the previous one.
TimeSource* setTimeSource(TimeSource* t);
// The real clock the program uses when no other is bound (its margin is the program's).
RealTimeSource& realTimeSource();

// Binds a time source for one scope.
class ScopedTimeSource
{
  public:
    explicit ScopedTimeSource(TimeSource& t) : m_previous(setTimeSource(&t)) {}
    ~ScopedTimeSource() { setTimeSource(m_previous); }
    ScopedTimeSource(const ScopedTimeSource&) = delete;
    ScopedTimeSource& operator=(const ScopedTimeSource&) = delete;

  private:
    TimeSource* m_previous;
};

} // namespace tornivel
