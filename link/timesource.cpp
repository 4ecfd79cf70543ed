#include "link/timesource.h"

#include <chrono>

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
