#include "link/timesource.h"

#include <chrono>
#include <thread>
#ifndef _WIN32
#include <cerrno>
#include <ctime>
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

void RealTimeSource::busyWait(std::int64_t passes, std::uint64_t minNanos)
{
    // On real time the wait spins on the monotonic clock (read through the vDSO: no system
    // call), so it lasts its nominal time whatever the processor's speed is now compared with
    // the calibration. Without a nominal time it is the bare counting loop.
    if (minNanos == 0) {
        spin(passes);
        return;
    }
    const std::uint64_t start = nanos();
    while (nanos() - start < minNanos) {
    }
}

void RealTimeSource::waitUntil(std::uint64_t deadline)
{
    if (deadline > nanos() + kSpinTailNanos) {
        const std::uint64_t wake = deadline - kSpinTailNanos;
#ifndef _WIN32
        // steady_clock is CLOCK_MONOTONIC here: sleep on the absolute time, so that a signal or
        // a late wake-up never stretches or shortens the wait.
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wake / 1'000'000'000u);
        ts.tv_nsec = static_cast<long>(wake % 1'000'000'000u);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
#else
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
#endif
    }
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
