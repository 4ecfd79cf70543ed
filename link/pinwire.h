// The pin wire: TComm on a bit-bang adapter. Every line call, frame and waveform is a run of pin
// states in a queue, and the queue goes to the adapter in one transfer, which returns with the
// pins as the adapter sampled them at each step. The rule of this wire: no time passes while
// states wait in the queue. Whatever must wait (a status read, waitSent, every delay, the
// close) sends the queue first.
//
// A programming cycle spent on the wire is a run of idle steps (queueCycle), timed by the
// adapter's clock alone. Each transfer that holds such runs is timed on the host's clock, from
// the moment its first state is handed to the driver to when its last sample is back: that is
// an upper bound of the adapter's own time (the bus's latency is in it too), so a transfer that
// comes back sooner than its steps last at the step the adapter reports has been stepped faster
// than that, and its cycles may have been cut short. TComm notes it (shortTransfers), and the
// write that waited on those cycles fails. A slower adapter only makes every time longer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/pinport.h"
#include "link/wire.h"

namespace tornivel
{

class TComm;

class PinWire : public Wire
{
  public:
    PinWire(TComm& comm, PinPort& port);
    ~PinWire() override;
    PinWire(const PinWire&) = delete;
    PinWire& operator=(const PinWire&) = delete;

    void write(const std::uint8_t* data, int count) override;
    bool setLine(int code) override;
    bool lineNow(int line, SerialError* error) override;
    void waitSent() override { send(); }
    void sendQueued() override { send(); }

    PinPort& port() { return m_port; }
    // The output pins as the last queued state leaves them.
    std::uint8_t state() const { return m_state; }
    // Queues `state` for `steps` steps of the adapter's clock. Returns the index of its first step.
    std::size_t queue(std::uint8_t state, int steps = 1);
    // Queues the idle steps of a programming cycle: `steps` of the state the queue leaves, which
    // the transfer that sends them must take at least stepNanos each to come back from.
    std::size_t queueCycle(int steps);
    // Sends the queue, padded with its last state to whole packets of samples, and returns once
    // it has been put out; the samples, by queue index, are then in samples(). An error is noted
    // as for any line call (an unplugged adapter: ioFailed); a transfer of programming cycles
    // that came back sooner than its steps last, as a short transfer (TComm).
    SerialError send();
    const std::vector<std::uint8_t>& samples() const { return m_samples; }
    // The steps waiting in the queue.
    std::size_t queued() const { return m_queue.size(); }
    // The data line as sampled in the step `at` of the last transfer (CTS on reads 0).
    bool ctsAt(std::size_t at) const { return at < m_samples.size() && lineOn(m_samples[at], kPinCts); }
    // The steps of each clock phase on this line: one more than the longest loop from a DTR
    // change to CTS showing it that a status read has seen (the slews of RB7 and of CTS, so
    // more than either line's own, the clock's taken to be like DTR's: the same level shifter
    // drives both), at least kPinMinPhaseNanos; kPinUnmeasuredPhaseNanos until one was seen.
    int phaseSteps() const;

  private:
    TComm& m_comm;
    PinPort& m_port;
    std::uint8_t m_state = kPinsIdle;
    std::vector<std::uint8_t> m_queue;
    std::vector<std::uint8_t> m_samples;
    int m_cycles = 0;               // programming cycles in the queue
    std::uint64_t m_cycleSteps = 0; // and their idle steps
    std::size_t m_dtrChangedAt = 0; // the queue index of the last DTR change, if m_dtrChanged
    bool m_dtrChanged = false;
    int m_loopSteps = -1; // the longest DTR-to-CTS loop seen, in steps; -1: none yet
};

namespace detail
{
// The pin wires open on this thread: every delay asks, and on a byte wire there are none.
extern thread_local constinit int t_openPinWires;
void sendEveryQueue();
} // namespace detail

// Sends the queue of every pin wire open on this thread. Every delay calls it before it begins.
inline void sendQueuedPins()
{
    if (detail::t_openPinWires != 0) detail::sendEveryQueue();
}

} // namespace tornivel
