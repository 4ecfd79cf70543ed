#include "link/delays.h"

#include "link/pinwire.h"
#include "link/timesource.h"

namespace tornivel
{

std::int32_t DelayLoops = 100000;

namespace
{
// The calibration loop runs for this long on the millisecond clock.
constexpr std::uint32_t kCalibrationMs = 1000;
// DelayLoops before the calibration: the first loops of the calibration use it.
constexpr std::int32_t kUncalibratedLoops = 100000;
} // namespace

void calibrateDelays()
{
    DelayLoops = kUncalibratedLoops;
    std::int32_t count = 1;
    const std::uint32_t start = timeSource().millis();
    while (static_cast<std::uint32_t>(timeSource().millis() - start) < kCalibrationMs) {
        timeSource().spin(DelayLoops); // the bare counting loop: this is what is being measured
        ++count;
    }
    DelayLoops = count;
}

// Each delay first sends the pin states queued on a bit-bang line (sendQueuedPins): the time it
// keeps is counted from the states' being out on the pins, never from their being queued.

void Delay10us()
{
    sendQueuedPins();
    if (DelayLoops > 0) timeSource().busyWait(DelayLoops, 10'000);
}

void Delay100us()
{
    sendQueuedPins();
    if (DelayLoops > 0) timeSource().busyWait(10 * static_cast<std::int64_t>(DelayLoops), 100'000);
}

void Delay100usSince(std::uint64_t start)
{
    sendQueuedPins();
    if (DelayLoops > 0) timeSource().busyWaitFrom(start, 10 * static_cast<std::int64_t>(DelayLoops), 100'000);
}

void DelayMs(std::int32_t ms)
{
    // 100 x ms times the ten-microsecond loop, taken in one piece: on real time it sleeps on its
    // deadline for most of it instead of spinning.
    sendQueuedPins();
    if (ms <= 0 || DelayLoops <= 0) return;
    const std::int64_t tens = 100 * static_cast<std::int64_t>(ms);
    timeSource().longWait(tens * DelayLoops, static_cast<std::uint64_t>(tens) * 10'000);
}

} // namespace tornivel
