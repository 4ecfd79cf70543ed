#include "link/pinwire.h"

#include <algorithm>
#include <utility>

#include "link/comm.h"
#include "link/timesource.h"

namespace tornivel
{

namespace
{
// The pin wires open on this thread (a line belongs to the thread that drives it).
thread_local std::vector<PinWire*> t_openWires;
// A status read after a DTR change samples this many steps more, to see CTS follow: a loop of
// up to 40 steps (80 us at the FT232R's 2 us). With the change the transfer stays within one 62-sample
// packet, which the adapter holds whole: its steps run at the adapter's own clock, and the loop counted in
// them is the loop's time.
constexpr int kFollowSteps = 40;
} // namespace

thread_local constinit int detail::t_openPinWires = 0;

void detail::sendEveryQueue()
{
    for (PinWire* w : t_openWires)
        w->sendQueued();
}

PinWire::PinWire(TComm& comm, PinPort& port) : m_comm(comm), m_port(port)
{
    t_openWires.push_back(this);
    ++detail::t_openPinWires;
    // The idle state into the output latch first, while the pins are still inputs pulled up to
    // that level; only then are they driven. The other way round the outputs would start from
    // the latch's 0: the programming voltage on with RB6 and RB7 high.
    queue(kPinsIdle);
    if (send() == SerialError::Ok) m_comm.note(m_port.setOutputs(kPinOutputs));
}

PinWire::~PinWire()
{
    send();
    t_openWires.erase(std::remove(t_openWires.begin(), t_openWires.end(), this), t_openWires.end());
    --detail::t_openPinWires;
}

std::size_t PinWire::queue(std::uint8_t state, int steps)
{
    const std::size_t at = m_queue.size();
    m_state = state & kPinOutputs;
    if (steps > 0) m_queue.insert(m_queue.end(), static_cast<std::size_t>(steps), m_state);
    return at;
}

std::size_t PinWire::queueCycle(int steps)
{
    if (steps <= 0) return m_queue.size();
    ++m_cycles;
    m_cycleSteps += static_cast<std::uint64_t>(steps);
    return queue(m_state, steps);
}

int PinWire::phaseSteps() const
{
    const std::uint64_t step = m_port.stepNanos();
    if (m_loopSteps < 0) return pinStepsFor(kPinUnmeasuredPhaseNanos, step);
    return std::max(pinStepsFor(kPinMinPhaseNanos, step), m_loopSteps + 1);
}

SerialError PinWire::send()
{
    m_dtrChanged = false;
    m_samples.clear();
    if (m_queue.empty()) return SerialError::Ok;
    // A part packet of samples waits for the adapter's latency timer; a full one comes at once.
    if (const std::size_t packet = m_port.samplesPerPacket(); packet > 0 && m_queue.size() % packet != 0)
        m_queue.insert(m_queue.end(), packet - m_queue.size() % packet, m_state);
    m_samples.resize(m_queue.size());
    // What a transfer of programming cycles must take at least, if the adapter keeps its step:
    // every step but the last, whose sample ends it, on the adapter's clock. The cycles' idle
    // steps are most of them; the others run on the same clock, so counting them too is as safe
    // and catches a clock fast by less than the bus's round trip would hide against the idle
    // steps alone.
    const std::uint64_t step = m_port.stepNanos();
    ShortTransfer timed;
    timed.cycles = std::exchange(m_cycles, 0);
    timed.steps = m_queue.size();
    timed.idleNanos = std::exchange(m_cycleSteps, 0) * step;
    timed.requiredNanos = (timed.steps - 1) * step;
    TimeSource& clock = timeSource();
    const std::uint64_t handed = clock.nanos();
    const SerialError e = m_port.transfer(m_queue.data(), m_queue.size(), m_samples.data());
    timed.tookNanos = clock.nanos() - handed;
    m_queue.clear();
    if (e != SerialError::Ok) std::fill(m_samples.begin(), m_samples.end(), kPinCts); // CTS off
    m_comm.note(e);
    if (e == SerialError::Ok && timed.cycles > 0 && timed.tookNanos < timed.requiredNanos)
        m_comm.noteShortTransfer(timed);
    return e;
}

void PinWire::write(const std::uint8_t* data, int count)
{
    // Each byte as its 8N1 frame on TXD, kPinStepsPerBit steps a bit.
    for (int i = 0; i < count; ++i)
        for (int bit = 0; bit < 10; ++bit) {
            const bool mark = bit == 9 || (bit >= 1 && ((data[i] >> (bit - 1)) & 1) != 0);
            queue(withLine(m_state, kPinTxd, !mark), kPinStepsPerBit);
        }
}

bool PinWire::setLine(int code)
{
    std::uint8_t next = m_state;
    switch (code) {
    case kLineRtsOn:
    case kLineRtsOff:
        next = withLine(next, kPinRts, code == kLineRtsOn);
        break;
    case kLineDtrOn:
    case kLineDtrOff:
        next = withLine(next, kPinDtr, code == kLineDtrOn);
        m_comm.m_dtrLevel = code == kLineDtrOn;
        break;
    default:
        return false;
    }
    const bool dtrMoves = ((next ^ m_state) & kPinDtr) != 0;
    const std::size_t at = queue(next, kPinStepsPerBit);
    if (dtrMoves) {
        m_dtrChangedAt = at;
        m_dtrChanged = true;
    }
    return true;
}

bool PinWire::lineNow(int line, SerialError* error)
{
    // One more step, whose sample shows the pins the queue leaves; only CTS is wired. After a
    // DTR change, kFollowSteps more: where CTS shows the level before at the change and DTR's
    // level after it (RB7 undriven, the probe's case), the step where it first did is the loop.
    const bool timing = m_dtrChanged;
    const std::size_t changedAt = m_dtrChangedAt;
    const bool level = lineOn(m_state, kPinDtr);
    const std::size_t at = queue(m_state, timing ? kFollowSteps : 1) + (timing ? kFollowSteps - 1 : 0);
    const SerialError e = send();
    if (error) *error = e;
    if (e != SerialError::Ok) return false;
    if (timing && ctsAt(changedAt) != level) {
        for (std::size_t j = changedAt + 1; j <= at; ++j)
            if (ctsAt(j) == level) {
                m_loopSteps = std::max(m_loopSteps, static_cast<int>(j - changedAt));
                break;
            }
    }
    return line == kModemLineCts && ctsAt(at);
}

} // namespace tornivel
