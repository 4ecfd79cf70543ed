// The clock seam: the 32-bit millisecond clock, a monotonic microsecond clock and the busy
// counting loop of the delays. Production binds the real ones; tests and the instant
// simulation bind a virtual clock on which a busy wait advances time instead of spinning.
#pragma once

#include <cstdint>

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
    // monotonic deadline for all but the last stretch and spins that, so a long wait costs little
    // CPU and still never ends early; a virtual clock simply moves to the deadline.
    virtual void waitUntil(std::uint64_t deadline) = 0;
    // A long delay (milliseconds): `passes` of the counting loop on a virtual clock, at least
    // `minNanos` from now on the real one, sleeping most of it.
    virtual void longWait(std::int64_t passes, std::uint64_t minNanos) = 0;
    // Gives the processor away for a moment while polling something that is not ready yet (the
    // real clock yields the thread; a virtual clock moves on by a microsecond).
    virtual void yield() = 0;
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

    // The last stretch of a long sleeping wait that is spun instead: more than the wake-up
    // latency of a sleeping thread with the default timer slack (50 us) plus scheduling, so a
    // millisecond wait ends on time.
    static constexpr std::uint64_t kSpinTailNanos = 600'000;
    // Linux: the short waits of the clocks (100 us) sleep too, with the thread's timer slack at
    // kTimerSlackNanos, until kShortSpinTailNanos before their deadline, and spin the rest.
    // Measured on this project's 2-core virtual machines (tornivel-bench's `sleep` line): with
    // 1 us of slack a thread wakes from an 80 us sleep 9 us late at the median, 12 us at the
    // 90th percentile and 31 us at the 99th. A 20 us tail left the native read 3.7 % over its
    // floor (the late wake-ups and the sleep's own cost); 40 us keeps it within 1.5 % at 0.39 of
    // a core. A wake-up later still makes that wait longer, never shorter. A wait with less than
    // kShortSleepMinNanos left only spins.
    static constexpr std::uint64_t kTimerSlackNanos = 1'000;
    static constexpr std::uint64_t kShortSpinTailNanos = 40'000;
    static constexpr std::uint64_t kShortSleepMinNanos = 50'000;
    // Windows: a high-resolution waitable timer (Windows 10 1803 and later) wakes within about
    // half a millisecond of its time, so the long waits sleep on it until this much before
    // their deadline. Without one they sleep as before (kSpinTailNanos), and the 100 us waits
    // spin.
    static constexpr std::uint64_t kWindowsTimerTailNanos = 1'500'000;
};

// Virtual time. One pass of the counting loop takes `nanosPerPass` (default 1 ns, a fast CPU);
// the millisecond clock starts at `startMillis`, so a test can start it just before the wrap.
class VirtualClock : public TimeSource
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

// The time source every delay and the simulated chip use. Never null: the real clock unless a
// test or the instant simulation has bound another.
TimeSource& timeSource();
// Binds `t` (nullptr: back to the real clock). Returns the previous one.
TimeSource* setTimeSource(TimeSource* t);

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
