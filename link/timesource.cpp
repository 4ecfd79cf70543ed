#include "link/timesource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif
#ifdef __linux__
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tornivel
{

std::uint64_t RealTimeSource::nanos()
{
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

std::uint32_t RealTimeSource::millis()
{
    return static_cast<std::uint32_t>(nanos() / 1000000u);
}

void RealTimeSource::spin(std::int64_t passes)
{
    // The counter is volatile so that the compiler keeps every pass.
    for (volatile std::int64_t i = 0; i < passes;) {
        i = i + 1;
    }
}

// ---- the margin

WakeMargin::Step WakeMargin::plan(std::uint64_t remaining)
{
    // The refresh sorts the window (a few microseconds): done here, before the sleep, where the
    // wait has time to spare, and not in the spin after the wake-up.
    constexpr double kFade = 1.0 - 1.0 / kLongWindowWaits;
    m_longExcess *= kFade;
    m_longCount *= kFade;
    ++m_tally.waits;
    m_tally.waitedNanos += static_cast<double>(remaining);
    if (++m_sinceRefresh >= kRefreshEvery) refresh();
    const bool spins = m_spinWhole && remaining <= kShortWaitNanos;
    if (!spins && remaining >= m_margin + kMinSleepNanos) {
        ++m_tally.slept;
        return {true, remaining - m_margin, false};
    }
    ++m_tally.spunWhole;
    if (remaining >= kProbeSleepNanos + kMinSleepNanos && ++m_sinceProbe >= m_probeInterval) {
        m_sinceProbe = 0;
        ++m_tally.probes;
        return {true, kProbeSleepNanos, true};
    }
    return {};
}

void WakeMargin::recordWake(std::uint64_t late)
{
    m_window[m_next] = static_cast<std::uint32_t>(std::min<std::uint64_t>(late, UINT32_MAX));
    m_stamps[m_next] = m_tally.waits;
    m_next = (m_next + 1) % m_window.size();
    m_count = std::min(m_count + 1, m_window.size());
    m_recorded = true;
    m_longExcess += late > m_margin ? static_cast<double>(late - m_margin) : 0.0;
    m_longCount += 1.0;
}

void WakeMargin::recordSpin(std::uint64_t spun, std::uint64_t late)
{
    constexpr double kKeep = 1.0 - 1.0 / kWindow;
    m_spun = m_spun * kKeep + static_cast<double>(spun);
    m_spinLate = m_spinLate * kKeep + static_cast<double>(late);
    m_tally.spunNanos += static_cast<double>(spun);
}

void WakeMargin::refresh()
{
    m_sinceRefresh = 0;
    m_recorded = false;
    // A probe at the start of a 100 us wait makes it longer where it wakes later than this; the
    // probes' interval is judged over the last kWindow wake-ups whatever their age, the rest
    // over the recent ones.
    constexpr std::uint64_t kProbeRoom = kShortWaitNanos - kProbeSleepNanos - kGuardNanos;
    std::uint64_t probeExcess = 0;
    m_sorted.clear();
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::size_t newer = (m_next + m_window.size() - 1 - i) % m_window.size(); // wake-ups after it
        if (m_tally.waits - m_stamps[i] < kWindowWaits || newer < kWindowLeast)
            m_sorted.push_back(m_window[i]);
        if (m_window[i] > kProbeRoom) probeExcess += m_window[i] - kProbeRoom;
    }
    const std::size_t n = m_sorted.size();
    m_report = Report{};
    m_report.samples = n;
    if (n == 0) return;
    std::sort(m_sorted.begin(), m_sorted.end());
    const double spinLoss = m_spun > 0 ? std::min(1.0, m_spinLate / m_spun) : 0.0;
    const double price = spinLoss + kSpinPrice;
    // From the top down: cost(k) = (sum over j > k of (v[j] - v[k])) / n + price * v[k].
    std::size_t best = n - 1;
    double bestCost = price * m_sorted[n - 1];
    double above = 0; // the sum of v[j] for j > k
    for (std::size_t k = n - 1; k-- > 0;) {
        above += m_sorted[k + 1];
        const double v = m_sorted[k];
        const double cost = (above - static_cast<double>(n - 1 - k) * v) / static_cast<double>(n) + price * v;
        if (cost < bestCost) {
            bestCost = cost;
            best = k;
        }
    }
    m_margin = m_sorted[best] + kGuardNanos;
    // A 100 us wait that spins whole costs its spin and nothing late; its sleep costs what the
    // window says, or what the long view says where that is more.
    const double longExcess = m_longCount > 0 ? m_longExcess / m_longCount : 0.0;
    const double longCost = longExcess + price * static_cast<double>(m_margin);
    m_spinWhole = price * static_cast<double>(kShortWaitNanos) < std::max(bestCost, longCost);
    const std::uint64_t interval = probeExcess / m_count / kProbeBudgetNanos + 1;
    m_probeInterval = static_cast<int>(std::clamp<std::uint64_t>(interval, kProbeFirst, kProbeLast));
    m_report.longExcessNanos = longExcess;
    m_report.medianNanos = m_sorted[n / 2];
    m_report.p99Nanos = m_sorted[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1];
    m_report.maxNanos = m_sorted[n - 1];
    m_report.spinLoss = spinLoss;
    m_report.quantile = static_cast<double>(best + 1) / static_cast<double>(n);
}

WakeMargin::Report WakeMargin::report() const
{
    if (m_recorded || m_sinceRefresh > 0) {
        // Wake-ups since the last refresh: as the next one would take them.
        WakeMargin now = *this;
        now.refresh();
        return now.report();
    }
    Report r = m_report;
    r.marginNanos = m_margin;
    r.shortSpin = shortWaitsSpin();
    r.spinCheaper = m_spinWhole && m_margin + kMinSleepNanos <= kShortWaitNanos;
    r.probeInterval = m_probeInterval;
    r.tally = m_tally;
    return r;
}

std::string durationText(std::uint64_t nanos)
{
    char buf[32];
    if (nanos < 1'000'000)
        std::snprintf(buf, sizeof buf, "%.0f us", static_cast<double>(nanos) / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f ms", static_cast<double>(nanos) / 1e6);
    return buf;
}

std::string WakeMargin::tallyText(const Tally& t)
{
    if (t.waits == 0) return "";
    const auto percent = [&](double part, double whole) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f %%", whole > 0 ? 100.0 * part / whole : 0.0);
        return std::string(buf);
    };
    const auto waits = static_cast<double>(t.waits);
    return "; of the " + std::to_string(t.waits) + " waits so far " +
           percent(static_cast<double>(t.slept), waits) + " slept until the margin and " +
           percent(static_cast<double>(t.spunWhole), waits) + " spun whole (" + std::to_string(t.probes) +
           " of them after a probe), spinning " + percent(t.spunNanos, t.waitedNanos) + " of their time";
}

std::string WakeMargin::describe(const Report& r)
{
    const std::string which = r.longWaits ? "waits of 1 ms and more" : "100 us waits";
    if (r.samples == 0)
        return which + ": no sleep measured " + (r.tally.waits > 0 ? "lately" : "yet") +
               ", they sleep until 100 us before their end" + tallyText(r.tally);
    char quantile[64];
    std::snprintf(quantile, sizeof quantile, "%.1f", 100.0 * r.quantile);
    char loss[64];
    std::snprintf(loss, sizeof loss, "%.1f", 1000.0 * r.spinLoss);
    std::string t = which + ": sleep margin " + durationText(r.marginNanos) + ", ";
    const std::string why =
        r.spinCheaper ? ", their sleeps losing more to the wake-ups later than the margin than a spin costs"
                      : "";
    t += !r.longWaits && r.shortSpin
             ? "they spin whole" + why + " (one in " + std::to_string(r.probeInterval) +
                   " sleeps briefly to see whether that changes)"
             : "each sleeps until the margin before its end and spins the rest";
    t += ": the last " + std::to_string(r.samples) + " wake-ups were late by " + durationText(r.medianNanos) +
         " at the median, " + durationText(r.p99Nanos) + " at the 99th percentile, " +
         durationText(r.maxNanos) + " at most; spins came out late by " + loss +
         " us per ms spun; the margin covers " + quantile +
         " % of the wake-ups, where a later one costs a wait less than a longer spin would";
    char longExcess[64];
    std::snprintf(longExcess, sizeof longExcess, "%.2f", r.longExcessNanos / 1e3);
    if (!r.longWaits)
        t += "; over about the last " + std::to_string(static_cast<int>(kLongWindowWaits)) +
             " waits the sleeps woke " + longExcess + " us after the margin on average";
    return t + tallyText(r.tally);
}

// ---- the real clock

namespace
{
#ifndef _WIN32
// Sleeps until `wake` on CLOCK_MONOTONIC (steady_clock's clock here), on the absolute time, so
// that a signal or a late wake-up never stretches or shortens the wait.
bool sleepUntil(std::uint64_t wake)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(wake % 1'000'000'000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    return true;
}

// The timer slack and the slice are the thread's own: set once in each thread that waits.
void setUpThread()
{
#ifdef __linux__
    thread_local bool done = false;
    if (done) return;
    done = true;
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(RealTimeSource::kTimerSlackNanos), 0, 0, 0);
    // The slice: only for a thread of the ordinary policy, with its nice value and all else kept.
    struct SchedAttr {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
        std::uint32_t utilMin, utilMax;
    } attr{};
    if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0 && attr.policy == SCHED_OTHER) {
        attr.size = sizeof attr;
        attr.flags = 0;
        attr.runtime = RealTimeSource::kSliceNanos;
        ::syscall(SYS_sched_setattr, 0, &attr, 0);
    }
#endif
}
#else
void setUpThread() {}

// A high-resolution waitable timer per thread where Windows has one (null where not).
HANDLE highResolutionTimer()
{
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
    constexpr DWORD CREATE_WAITABLE_TIMER_HIGH_RESOLUTION = 0x00000002;
#endif
    struct Timer {
        HANDLE h = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
        ~Timer()
        {
            if (h) ::CloseHandle(h);
        }
    };
    thread_local Timer timer;
    return timer.h;
}

// Sleeps until `wake` on the steady clock: on the high-resolution timer, or on the millisecond
// sleep where there is none (its late wake-ups are learned like any other). False if it could not.
bool sleepUntil(std::uint64_t wake)
{
    using namespace std::chrono;
    const auto now = static_cast<std::uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    if (wake <= now) return true;
    if (HANDLE timer = highResolutionTimer()) {
        // A relative due time in 100 ns units (negative).
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>((wake - now) / 100u);
        if (!::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
        return ::WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    }
    std::this_thread::sleep_until(steady_clock::time_point(nanoseconds(wake)));
    return true;
}
#endif
} // namespace

void RealTimeSource::prepareThread()
{
    setUpThread();
}

void RealTimeSource::busyWait(std::int64_t passes, std::uint64_t minNanos)
{
    // On real time the wait lasts its nominal time on the monotonic clock (read through the vDSO:
    // no system call), whatever the processor's speed is now compared with the calibration.
    // Without a nominal time it is the bare counting loop.
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    waitUntil(nanos() + minNanos);
}

void RealTimeSource::busyWaitFrom(std::uint64_t start, std::int64_t passes, std::uint64_t minNanos)
{
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    waitUntil(start + minNanos);
}

void RealTimeSource::waitUntil(std::uint64_t deadline)
{
    const std::uint64_t now = nanos();
    if (deadline <= now) return;
    WakeMargin& margin = deadline - now >= kLongWaitNanos ? m_long : m_short;
    WakeMargin::Step step;
    {
        const Lock lock(m_marginLock);
        step = margin.plan(deadline - now);
    }
    std::optional<std::uint64_t> late; // of the sleep
    if (step.sleep) {
        prepareThread();
        const std::uint64_t wake = now + step.nanos;
        if (sleepUntil(wake)) {
            const std::uint64_t woke = nanos();
            late = woke > wake ? woke - wake : 0;
        }
    }
    const std::uint64_t spinFrom = nanos();
    std::uint64_t t = spinFrom;
    while (t < deadline)
        t = nanos();
    const Lock lock(m_marginLock);
    if (late) margin.recordWake(*late);
    if (spinFrom < deadline) margin.recordSpin(deadline - spinFrom, t - deadline);
}

void RealTimeSource::longWait(std::int64_t passes, std::uint64_t minNanos)
{
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    waitUntil(nanos() + minNanos);
}

WakeMargin::Report RealTimeSource::marginReport(bool longWaits) const
{
    const Lock lock(m_marginLock);
    WakeMargin::Report r = (longWaits ? m_long : m_short).report();
    r.longWaits = longWaits;
    return r;
}

void RealTimeSource::yield()
{
    std::this_thread::yield();
}

// ---- the timing thread's priority

namespace
{
thread_local int t_priorityDepth = 0; // TimingPriority scopes open on this thread
thread_local int t_priorityBefore = 0;
thread_local bool t_priorityRaised = false;
// What the last scope of any thread did (read by --verbose after the operation).
std::atomic<int> g_priorityState{0}; // 0 not tried, 1 raised, 2 not allowed, 3 already as high
std::atomic<int> g_priorityFrom{0}, g_priorityTo{0};

#ifdef __linux__
pid_t threadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}
#endif
} // namespace

int TimingPriority::niceFor(int current, int lowestAllowed)
{
    const int wanted = std::max(kTimingNice, lowestAllowed);
    return wanted < current ? wanted : current;
}

TimingPriority::TimingPriority()
{
    if (t_priorityDepth++ > 0) return;
    t_priorityRaised = false;
    // On a virtual clock no wait is timed by this thread, and the calls are not free (under wine
    // each is a round trip to its server, at every step of an operation).
    if (&timeSource() != &realTimeSource()) return;
#ifdef _WIN32
    HANDLE self = ::GetCurrentThread();
    t_priorityBefore = ::GetThreadPriority(self);
    if (t_priorityBefore != THREAD_PRIORITY_ERROR_RETURN && t_priorityBefore < THREAD_PRIORITY_HIGHEST &&
        ::SetThreadPriority(self, THREAD_PRIORITY_HIGHEST)) {
        t_priorityRaised = true;
        g_priorityState = 1;
        g_priorityFrom = t_priorityBefore;
        g_priorityTo = THREAD_PRIORITY_HIGHEST;
    } else {
        g_priorityState = t_priorityBefore >= THREAD_PRIORITY_HIGHEST ? 3 : 2;
    }
#elif defined(__linux__)
    const pid_t tid = threadId();
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (current == -1 && errno != 0) return;
    t_priorityBefore = current;
    g_priorityFrom = current;
    // With CAP_SYS_NICE any value; else RLIMIT_NICE's: as low as 20 - its soft limit.
    int to = niceFor(current, -20);
    if (to == current) {
        g_priorityState = 3;
        return;
    }
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), to) != 0) {
        rlimit limit{};
        const int lowest = ::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                               ? 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40))
                               : 20;
        to = niceFor(current, lowest);
        if (to == current || ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), to) != 0) {
            g_priorityState = 2;
            return;
        }
    }
    t_priorityRaised = true;
    g_priorityState = 1;
    g_priorityTo = to;
#endif
}

TimingPriority::~TimingPriority()
{
    if (--t_priorityDepth > 0 || !t_priorityRaised) return;
    t_priorityRaised = false;
#ifdef _WIN32
    ::SetThreadPriority(::GetCurrentThread(), t_priorityBefore);
#elif defined(__linux__)
    // Going back up is always allowed.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(threadId()), t_priorityBefore);
#endif
}

std::string TimingPriority::describe()
{
    const int from = g_priorityFrom, to = g_priorityTo;
#ifdef _WIN32
    const std::string unit = "thread priority ";
    const std::string how = "THREAD_PRIORITY_HIGHEST in the normal class";
    const std::string allowedBy;
#else
    const std::string unit = "nice ";
    const std::string how = "nice " + std::to_string(kTimingNice) + " under the ordinary policy";
    const std::string allowedBy = " (RLIMIT_NICE, CAP_SYS_NICE)";
#endif
    const std::string never = ", never a real-time policy, where a spin that never ended would keep its core "
                              "from everything else";
    switch (g_priorityState.load()) {
    case 1:
        return "priority: the timing thread ran at " + unit + std::to_string(to) +
               " while the operation ran (" + unit + std::to_string(from) +
               " otherwise), so that other work on its core takes less of its waits" + never;
    case 2:
        return "priority: the timing thread stayed at " + unit + std::to_string(from) + ": " + how +
               " is not allowed here" + allowedBy + "; other work on its core can take part of its waits" +
               never;
    case 3:
        return "priority: the timing thread already ran at " + unit + std::to_string(from) +
               ", no lower asked" + never;
    default:
        return "priority: no operation has run";
    }
}

namespace
{
RealTimeSource g_real;
} // namespace

TimeSource* detail::g_timeSource = &g_real;

RealTimeSource& realTimeSource()
{
    return g_real;
}

TimeSource* setTimeSource(TimeSource* t)
{
    TimeSource*& current = detail::g_timeSource;
    TimeSource* previous = current == &g_real ? nullptr : current;
    current = t ? t : &g_real;
    return previous;
}

} // namespace tornivel
