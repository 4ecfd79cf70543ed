#include "link/timesource.h"

#include <chrono>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#endif
#ifdef __linux__
#include <sys/prctl.h>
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

namespace
{
#ifndef _WIN32
// Sleeps until `wake` on CLOCK_MONOTONIC (steady_clock's clock here), on the absolute time, so
// that a signal or a late wake-up never stretches or shortens the wait.
void sleepUntil(std::uint64_t wake)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake / 1'000'000'000u);
    ts.tv_nsec = static_cast<long>(wake % 1'000'000'000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The timer slack is the thread's own: set once in each thread that waits.
void tightenTimerSlack()
{
#ifdef __linux__
    thread_local bool done = false;
    if (done) return;
    done = true;
    ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(RealTimeSource::kTimerSlackNanos), 0, 0, 0);
#endif
}
#else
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
#endif
} // namespace

void RealTimeSource::busyWait(std::int64_t passes, std::uint64_t minNanos)
{
    // On real time the wait lasts its nominal time on the monotonic clock (read through the vDSO:
    // no system call), whatever the processor's speed is now compared with the calibration.
    // Without a nominal time it is the bare counting loop.
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    busyWaitFrom(nanos(), passes, minNanos);
}

void RealTimeSource::busyWaitFrom(std::uint64_t start, std::int64_t passes, std::uint64_t minNanos)
{
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    const std::uint64_t deadline = start + minNanos;
#ifndef _WIN32
    if (deadline >= nanos() + kShortSleepMinNanos) {
        tightenTimerSlack();
        sleepUntil(deadline - kShortSpinTailNanos);
    }
#endif
    while (nanos() < deadline) {
    }
}

void RealTimeSource::waitUntil(std::uint64_t deadline)
{
#ifndef _WIN32
    if (deadline > nanos() + kSpinTailNanos) sleepUntil(deadline - kSpinTailNanos);
#else
    if (HANDLE timer = highResolutionTimer(); timer && deadline > nanos() + kWindowsTimerTailNanos) {
        // A relative due time in 100 ns units (negative): the rest of the wait less the tail.
        const std::uint64_t rest = deadline - kWindowsTimerTailNanos - nanos();
        LARGE_INTEGER due{};
        due.QuadPart = -static_cast<LONGLONG>(rest / 100u);
        if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            ::WaitForSingleObject(timer, INFINITE);
    } else if (!timer && deadline > nanos() + kSpinTailNanos) {
        std::this_thread::sleep_until(
            std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline - kSpinTailNanos)));
    }
#endif
    while (nanos() < deadline) {
    }
}

void RealTimeSource::longWait(std::int64_t passes, std::uint64_t minNanos)
{
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    waitUntil(nanos() + minNanos);
}

void RealTimeSource::yield()
{
    std::this_thread::yield();
}

namespace
{
RealTimeSource g_real;
TimeSource* g_current = &g_real;
} // namespace

TimeSource& timeSource()
{
    return *g_current;
}

TimeSource* setTimeSource(TimeSource* t)
{
    TimeSource* previous = g_current == &g_real ? nullptr : g_current;
    g_current = t ? t : &g_real;
    return previous;
}

} // namespace tornivel
