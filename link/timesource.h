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
    void waitUntil(std::uint64_t deadline) override;
    void longWait(std::int64_t passes, std::uint64_t minNanos) override;
    void yield() override;

    // The last stretch of a sleeping wait that is spun instead: more than the usual wake-up
    // latency of a sleeping thread (timer slack 50 us plus scheduling), so the wait ends on time.
    static constexpr std::uint64_t kSpinTailNanos = 600'000;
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
