#include "sim/simdevice.h"

#include <algorithm>
#include <iterator>

#include "link/pinport.h"
#include "link/timesource.h"

namespace tornivel::sim
{

AdapterProfile AdapterProfile::nativeUart()
{
    AdapterProfile p{"native", "serial8250"};
    p.startLatencyNanos = 3'000;  // the interrupt that fills the transmit register
    p.drainCallNanos = 4'000'000; // tcdrain sleeps at least a scheduler tick (HZ 250)
    return p;
}

AdapterProfile AdapterProfile::earlyTemt()
{
    AdapterProfile p = nativeUart();
    p.name = "early-temt";
    p.driver = "soc-uart";
    p.startLatencyMaxNanos = 2'000'000;
    p.lineStatus = LineStatus::HoldingRegister;
    p.drainWaitsForTransmitter = false; // tcdrain asks the same early answer
    return p;
}

AdapterProfile AdapterProfile::ftdi(std::uint64_t latencyTimerNanos)
{
    AdapterProfile p{"ftdi", "ftdi_sio", PortFamily::UsbSerial};
    p.startLatencyNanos = 1'000'000; // the byte goes out with a later 1 ms bus frame
    p.lineEffectNanos = 500'000;     // a control request reaches the adapter within the frame
    p.lineCallNanos = 1'000'000;     // and completes about a millisecond after it was made
    p.statusCallNanos = 1'000'000;
    p.drainCallNanos = 125'000;  // one microframe to learn that the transfer completed
    p.drainAskNanos = 1'000'000; // then tx_empty's control request, like a status read
    p.lineStatus = LineStatus::FromPackets;
    p.statusPacketNanos = latencyTimerNanos;
    return p;
}

AdapterProfile AdapterProfile::cp210x()
{
    AdapterProfile p = ftdi();
    p.name = "cp210x";
    p.driver = "cp210x";
    p.lineStatus = LineStatus::None;
    return p;
}

AdapterProfile AdapterProfile::ch34x(std::uint64_t reportNanos)
{
    AdapterProfile p = cp210x();
    p.countsCtsChanges = true;
    p.name = "ch34x";
    p.driver = "ch341-uart";
    p.statusCallNanos = 5'000;          // answered from the driver's copy of the last report
    p.drainWaitsForTransmitter = false; // ch341 has no tx_empty: it never asks the adapter
    p.drainAskNanos = 0;
    p.reportIntervalNanos = reportNanos;
    p.reportDelayNanos = 1'000'000;
    return p;
}

AdapterProfile AdapterProfile::cdcAcm()
{
    AdapterProfile p = ch34x(16'000'000);
    p.name = "cdc-acm";
    p.driver = "cdc_acm";
    p.family = PortFamily::CdcAcm;
    p.ctsAlwaysOn = true;
    return p;
}

AdapterProfile AdapterProfile::ft232rBitBang()
{
    AdapterProfile p = ftdi(1'000'000);
    p.name = "ft232r-bitbang";
    p.driver = "ftdi-bitbang";
    p.family = PortFamily::BitBang;
    p.bitBang = true;
    p.bitBangStepNanos = 2'000; // the rate the program sets (link/ftdibitbang.cpp)
    p.usbOutNanos = 500'000;
    p.usbInNanos = 500'000;
    p.latencyTimerNanos = 1'000'000;
    p.samplesPerPacket = 62;
    p.txFifoBytes = 128; // FT232R datasheet: 128-byte transmit, 256-byte receive buffer
    // Full speed carries at most 19 bulk packets of 64 bytes a 1 ms frame, out and in together;
    // a step costs 1/64 of a packet out and 1/62 of one back: about 599 steps a frame.
    p.busStepNanos = std::uint64_t{1'000'000} * (64 + 62) / (19 * 64 * 62); // 1.67 us
    p.chunkStates = 16384;     // the chunk the program sets in libftdi (link/ftdibitbang.cpp)
    p.chunkGapNanos = 125'000; // the completion's interrupt, libusb's event thread, the resubmit
    p.slewNanos = 3'000;
    p.ctsSlewNanos = 3'000;
    return p;
}

namespace
{
TimeSource& ts()
{
    return timeSource();
}
} // namespace

class SimDevice : public SerialDevice
{
  public:
    explicit SimDevice(SimProgrammer& p) : m_p(p) {}
    ~SimDevice() override { m_p.close(); }

    SerialError configure() override { return m_p.m_gone ? SerialError::Io : SerialError::Ok; }
    SerialError setDtr(bool on) override
    {
        if (m_p.m_gone) return SerialError::Io;
        ++m_p.dtrCalls;
        lineCall(SimProgrammer::Pin::Dtr, on);
        return SerialError::Ok;
    }
    SerialError setRts(bool on) override
    {
        if (m_p.m_gone) return SerialError::Io;
        ++m_p.rtsCalls;
        lineCall(SimProgrammer::Pin::Rts, on);
        return SerialError::Ok;
    }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        bits = 0;
        if (m_p.m_gone) return SerialError::Io;
        ++m_p.statusCalls;
        const std::uint64_t now = ts().nanos();
        if (m_p.m_moveSeenAt && now - m_p.m_moveSeenAt <= 1'000) {
            ++m_p.countMoves;
            m_p.countMoveIdealNanos += m_p.m_moveIdealNanos;
        }
        m_p.m_moveSeenAt = 0;
        const std::uint64_t t = statusCall();
        if (m_p.readCts(t)) bits |= kModemCts;
        return SerialError::Ok;
    }
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        if (m_p.m_gone) return SerialError::Io;
        const std::uint64_t now = ts().nanos();
        m_p.m_writeLatency = m_p.profile.startLatencyNanos;
        if (m_p.profile.startLatencyMaxNanos > m_p.profile.startLatencyNanos) {
            std::uint64_t& x = m_p.m_latencySeed; // xorshift64
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            const std::uint64_t spread = m_p.profile.startLatencyMaxNanos - m_p.profile.startLatencyNanos;
            m_p.m_writeLatency +=
                x % 4 == 0 ? (x >> 2) % (spread + 1) : (x >> 2) % std::min<std::uint64_t>(spread + 1, 50'001);
        }
        for (std::size_t i = 0; i < count; ++i)
            m_p.sendFrame(now, data[i]);
        m_p.bytesWritten += static_cast<long long>(count);
        ++m_p.writeCalls;
        if (m_p.onWrite && count > 0) m_p.onWrite(m_p.m_txLastStart - now);
        m_p.playUntil(now);
        return SerialError::Ok;
    }
    SerialError ctsChanges(std::uint32_t& count) override
    {
        count = 0;
        if (m_p.m_gone) return SerialError::Io;
        if (!m_p.profile.countsCtsChanges || m_p.profile.reportIntervalNanos == 0)
            return SerialError::Unsupported;
        ++m_p.countCalls;
        const std::uint64_t t = statusCall();
        count = m_p.ctsCount(t);
        if (count != m_p.m_countReturned) {
            // A status read right after this one takes the sample on the count (for the
            // benchmark's floor and the tests): from the last frame's end, the least a host could
            // have waited is until the report that moved the count came.
            const AdapterProfile& a = m_p.profile;
            const std::uint64_t came = m_p.m_lastCountingReport * a.reportIntervalNanos + a.reportDelayNanos;
            m_p.m_moveSeenAt = t;
            m_p.m_moveIdealNanos = came > m_p.m_txFreeAt ? came - m_p.m_txFreeAt : 0;
            m_p.m_countReturned = count;
        }
        return SerialError::Ok;
    }
    SerialError transmitterEmpty(bool& empty) override
    {
        empty = false;
        if (m_p.m_gone) return SerialError::Io;
        const AdapterProfile& a = m_p.profile;
        if (a.lineStatus == AdapterProfile::LineStatus::None) return SerialError::Unsupported;
        ++m_p.drainCalls;
        const std::uint64_t now = ts().nanos();
        m_p.playUntil(now);
        if (m_p.waitSentReturnsAtOnce) {
            empty = true;
        } else if (a.lineStatus == AdapterProfile::LineStatus::Live) {
            empty = now >= m_p.m_txFreeAt;
        } else if (a.lineStatus == AdapterProfile::LineStatus::HoldingRegister) {
            empty = now >= m_p.m_txLastStart; // the last frame has begun, and nothing waits
        } else {
            // The adapter's state when it sent its last status packet: a byte still on its way
            // over the bus then is not in the adapter, and it said "empty".
            const std::uint64_t packet = now / a.statusPacketNanos * a.statusPacketNanos;
            empty = !(m_p.m_txBusySince <= packet && packet < m_p.m_txFreeAt);
        }
        if (!empty && m_p.pauseInTransmitterWaitNanos) {
            ts().waitUntil(now + m_p.pauseInTransmitterWaitNanos);
            m_p.pauseInTransmitterWaitNanos = 0;
            m_p.playUntil(ts().nanos());
        }
        return SerialError::Ok;
    }
    SerialError drain() override
    {
        if (m_p.m_gone) return SerialError::Io;
        ++m_p.drainCalls;
        const AdapterProfile& a = m_p.profile;
        std::uint64_t until = ts().nanos() + a.drainCallNanos;
        if (!m_p.waitSentReturnsAtOnce)
            until = std::max(until, a.drainWaitsForTransmitter ? m_p.m_txFreeAt + a.drainAskNanos
                                                               : m_p.m_txLastStart);
        ts().waitUntil(until);
        m_p.playUntil(ts().nanos());
        return SerialError::Ok;
    }
    PortKind kind() const override { return portKindOf(m_p.profile.family, m_p.profile.driver); }

  private:
    // A status read or count read: it keeps the caller statusCallNanos and answers as of its end,
    // which it returns.
    std::uint64_t statusCall()
    {
        if (m_p.profile.statusCallNanos) ts().waitUntil(ts().nanos() + m_p.profile.statusCallNanos);
        const std::uint64_t t = ts().nanos();
        m_p.playUntil(t);
        return t;
    }
    void lineCall(SimProgrammer::Pin pin, bool level)
    {
        const std::uint64_t now = ts().nanos();
        m_p.playUntil(now);
        m_p.schedule(now + m_p.profile.lineEffectNanos, pin, level);
        if (m_p.profile.lineCallNanos) ts().waitUntil(now + m_p.profile.lineCallNanos);
        m_p.playUntil(ts().nanos());
    }

    SimProgrammer& m_p;
};

// The FT232R in synchronous bit-bang mode, with the programmer on its pins (through the
// adapter's level shifter: a 0 on TXD is RB6 high, a 0 on DTR is RB7 high, a 0 on RTS is the
// programming voltage, CTS reads 0 while RB7 is high). The line calls of the serial seam are
// each one transfer of a state; the program drives it through pins().
class SimPinDevice : public PinSerialDevice
{
  public:
    explicit SimPinDevice(SimProgrammer& p) : m_p(p) {}
    ~SimPinDevice() override { m_p.close(); }

    SerialError setDtr(bool on) override
    {
        ++m_p.dtrCalls;
        return PinSerialDevice::setDtr(on);
    }
    SerialError setRts(bool on) override
    {
        ++m_p.rtsCalls;
        return PinSerialDevice::setRts(on);
    }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        ++m_p.statusCalls;
        return PinSerialDevice::modemStatus(bits);
    }
    PortKind kind() const override { return portKindOf(m_p.profile.family, m_p.profile.driver); }

    SerialError transfer(const std::uint8_t* states, std::size_t count, std::uint8_t* samples) override
    {
        if (m_p.m_gone) return SerialError::Io;
        const AdapterProfile& a = m_p.profile;
        const std::uint64_t step = a.bitBangActualStepNanos ? a.bitBangActualStepNanos : a.bitBangStepNanos;
        ++m_p.pinTransfers;
        m_p.pinSteps += static_cast<long long>(count);
        if (count > a.txFifoBytes) m_p.pinStepsPastFifo += static_cast<long long>(count - a.txFifoBytes);
        const std::uint64_t start = std::max(ts().nanos() + a.usbOutNanos, m_p.m_pinsFreeAt);
        std::uint64_t lastPacketSent = start;
        std::uint64_t arrival = ts().nanos();
        std::uint64_t t = start;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) t += step;
            // Past its FIFO, a state is there no sooner than the bus has brought it.
            if (a.busStepNanos && i >= a.txFifoBytes) {
                const std::uint64_t gaps = a.chunkStates ? i / a.chunkStates * a.chunkGapNanos : 0;
                t = std::max(t, start + (i - a.txFifoBytes) * a.busStepNanos + gaps);
            }
            // The pins are read just before the byte's outputs are set.
            m_p.playUntil(t);
            samples[i] = withLine(0, kPinCts, m_p.m_gone ? false : m_p.ctsLineAt(t));
            apply(states[i], t);
            const bool packetFull = a.samplesPerPacket && (i + 1) % a.samplesPerPacket == 0;
            if (packetFull) {
                lastPacketSent = t;
                arrival = t + a.usbInNanos;
            }
        }
        const std::uint64_t end = count ? t + step : start;
        m_p.m_pinsFreeAt = end;
        if (!a.samplesPerPacket || count % a.samplesPerPacket != 0) {
            // A part packet waits for the latency timer, restarted by each packet sent.
            arrival = std::max(t, lastPacketSent + a.latencyTimerNanos) + a.usbInNanos;
        }
        ts().waitUntil(std::max(arrival, end));
        m_p.playUntil(ts().nanos());
        return SerialError::Ok;
    }
    std::uint64_t stepNanos() const override { return m_p.profile.bitBangStepNanos; }
    std::size_t samplesPerPacket() const override { return m_p.profile.samplesPerPacket; }
    // A control request: it takes effect within the bus frame and returns a frame later.
    SerialError setOutputs(std::uint8_t mask) override
    {
        if (m_p.m_gone) return SerialError::Io;
        const std::uint64_t now = ts().nanos();
        const std::uint64_t t = std::max(now + m_p.profile.lineEffectNanos, m_p.m_pinsFreeAt);
        m_p.playUntil(t);
        const std::uint8_t before = pinsOut();
        m_outputs = mask;
        drive(before, t);
        ts().waitUntil(std::max(t, now + m_p.profile.lineCallNanos));
        m_p.playUntil(ts().nanos());
        return SerialError::Ok;
    }

  private:
    SerialError present() const override { return m_p.m_gone ? SerialError::Io : SerialError::Ok; }
    // The pins as they are: an output shows the latch, an input is pulled up (the line off).
    std::uint8_t pinsOut() const { return static_cast<std::uint8_t>((m_latch & m_outputs) | ~m_outputs); }
    void apply(std::uint8_t state, std::uint64_t t)
    {
        const std::uint8_t before = pinsOut();
        m_state = state;
        m_latch = state;
        drive(before, t);
    }
    void drive(std::uint8_t before, std::uint64_t t)
    {
        const std::uint8_t now = pinsOut();
        const std::uint8_t changed = static_cast<std::uint8_t>(now ^ before);
        if (changed & kPinDtr) m_p.schedule(t, SimProgrammer::Pin::Dtr, lineOn(now, kPinDtr));
        if (changed & kPinRts) m_p.schedule(t, SimProgrammer::Pin::Rts, lineOn(now, kPinRts));
        if (changed & kPinTxd) m_p.schedule(t, SimProgrammer::Pin::Clock, lineOn(now, kPinTxd));
        m_p.playUntil(t);
    }

    SimProgrammer& m_p;
    // The FT232R's output latch, 0 when bit-bang mode is set, and the pins it drives (none
    // until the host makes them outputs).
    std::uint8_t m_latch = 0;
    std::uint8_t m_outputs = 0;
};

SerialError SimProgrammer::open(std::unique_ptr<SerialDevice>& device)
{
    if (m_gone) return SerialError::NotFound;
    if (m_open) return SerialError::Busy;
    m_open = true;
    m_ctsHistory.assign(1, {ts().nanos(), cts()});
    m_ctsLineFrom = m_ctsLineTo = cts();
    m_ctsLineSettles = 0;
    m_ctsCount = 0;
    m_countReturned = 0;
    if (profile.reportIntervalNanos) {
        const std::uint64_t t = ts().nanos();
        const std::uint64_t seen = t > profile.reportDelayNanos ? t - profile.reportDelayNanos : 0;
        m_countedReport = seen / profile.reportIntervalNanos;
        m_countedLevel = cts();
    }
    if (profile.bitBang)
        device = std::make_unique<SimPinDevice>(*this);
    else
        device = std::make_unique<SimDevice>(*this);
    return SerialError::Ok;
}

void SimProgrammer::close()
{
    // Closing a tty first lets the transmitter drain, then drops DTR and RTS (HUPCL), and so the
    // programming voltage.
    if (m_txFreeAt > ts().nanos()) ts().waitUntil(m_txFreeAt);
    const std::uint64_t t = std::max(ts().nanos(), m_events.empty() ? 0 : m_events.back().t);
    playUntil(t);
    schedule(t, Pin::Dtr, false);
    schedule(t, Pin::Rts, false);
    playUntil(t);
    m_open = false;
}

void SimProgrammer::settle()
{
    const std::uint64_t t = ts().nanos();
    playUntil(t);
    chip.settle(t);
}

bool SimProgrammer::cts() const
{
    if (m_gone) return false;
    switch (socket) {
    case Socket::EmptyStuck:
        return false;
    case Socket::EmptyFollow:
        return m_dtrPin;
    case Socket::Chip:
        break;
    }
    return chip.driving() ? chip.dataOut() : m_dtrPin; // the chip's output prevails over DTR
}

void SimProgrammer::insertEvent(const Event& e)
{
    // After every change at the same time: those were scheduled first.
    const auto at = std::upper_bound(m_events.begin() + static_cast<std::ptrdiff_t>(m_head), m_events.end(),
                                     e.t, [](std::uint64_t t, const Event& b) { return t < b.t; });
    m_events.insert(at, e);
}

void SimProgrammer::sendFrame(std::uint64_t now, std::uint8_t byte)
{
    // 8N1, least significant bit first: start (space), eight data bits (0 = space), stop (mark).
    // RB6 is high while TXD is at space, so every run of space-level bits is one clock pulse.
    // The edges of a frame depend only on the byte and the speed: kept for the last byte sent.
    if (byte != m_frameByte || profile.baud != m_frameBaud || m_frameEdgeCount == 0) {
        m_frameEdgeCount = 0;
        bool level = false; // idle line: mark, RB6 low
        for (int i = 0; i < 10; ++i) {
            const bool mark = i == 9 || (i >= 1 && ((byte >> (i - 1)) & 1) != 0);
            if (!mark != level) {
                level = !mark;
                m_frameEdges[m_frameEdgeCount++] = {profile.bitNanos(i), level};
            }
        }
        m_frameByte = byte;
        m_frameBaud = profile.baud;
        m_frameNanos = profile.bitNanos(10);
    }
    const std::uint64_t start = std::max(now + m_writeLatency, m_txFreeAt);
    for (std::size_t i = 0; i < m_frameEdgeCount; ++i)
        schedule(start + m_frameEdges[i].offset, Pin::Clock, m_frameEdges[i].level);
    if (start > m_txFreeAt) m_txBusySince = start;
    m_txLastStart = start;
    m_txFreeAt = start + m_frameNanos;
}

// One line change, as the chip and the lines see it. Inline in play(), which runs it for every
// edge of every frame.
inline void SimProgrammer::apply(const Event& e)
{
    if (recordPins) recordChange(e);
    const bool chipThere = socket == Socket::Chip;
    const std::uint64_t settled = e.t + profile.slewNanos;
    switch (e.pin) {
    case Pin::Clock:
        m_clockPin = e.level;
        if (chipThere) chip.setClock(e.level, e.t, settled);
        break;
    case Pin::Dtr:
        m_dtrPin = e.level;
        if (chipThere) chip.setDataIn(e.level, e.t, settled);
        break;
    case Pin::Rts:
        if (e.level && !m_rtsPin) ++rtsRises;
        m_rtsPin = e.level;
        if (chipThere && !noProgrammingVoltage) chip.setMclr(e.level, e.t);
        break;
    }
    if (profile.reportIntervalNanos) noteCts(e.t); // read live: no history needed
    // RB7 moves once the edge or the DTR change that moves it has settled; CTS follows it.
    if (const bool level = cts(); level != m_ctsLineTo) moveCtsLine(level, e.t, settled);
}

void SimProgrammer::play(std::uint64_t t)
{
    // apply() schedules nothing: the events stay where they are while they are played.
    const std::size_t n = m_events.size();
    while (m_head < n && m_events[m_head].t <= t)
        apply(m_events[m_head++]);
    if (m_head == n) {
        m_events.clear();
        m_head = 0;
    }
}

void SimProgrammer::moveCtsLine(bool level, std::uint64_t t, std::uint64_t settled)
{
    m_ctsLineFrom = ctsLineAt(t);
    m_ctsLineTo = level;
    m_ctsLineSettles = settled + profile.ctsSlewNanos;
}

void SimProgrammer::recordChange(const Event& e)
{
    static constexpr char kNames[] = {'C', 'D', 'M'};
    const bool before = e.pin == Pin::Dtr ? m_dtrPin : e.pin == Pin::Rts ? m_rtsPin : m_clockPin;
    if (before != e.level) pinChanges.push_back({kNames[static_cast<int>(e.pin)], e.level, e.t});
}

void SimProgrammer::noteCts(std::uint64_t t)
{
    const bool level = cts();
    if (!m_ctsHistory.empty() && m_ctsHistory.back().second == level) return;
    m_ctsHistory.emplace_back(t, level);
    // Keep what a report can still show: everything after the horizon and the level before it.
    // With a change count, also every report not counted yet.
    const std::uint64_t keep = profile.reportIntervalNanos + profile.reportDelayNanos + 1'000'000;
    std::uint64_t horizon = t > keep ? t - keep : 0;
    if (profile.countsCtsChanges) {
        const std::uint64_t counted = m_countedReport * profile.reportIntervalNanos;
        horizon = std::min(horizon,
                           counted > profile.reportIntervalNanos ? counted - profile.reportIntervalNanos : 0);
    }
    if (m_ctsHistory.size() > 256 && horizon > 0) {
        const auto firstKept = std::lower_bound(
            m_ctsHistory.begin(), m_ctsHistory.end(), horizon,
            [](const std::pair<std::uint64_t, bool>& a, std::uint64_t v) { return a.first < v; });
        if (firstKept - m_ctsHistory.begin() > 1) m_ctsHistory.erase(m_ctsHistory.begin(), firstKept - 1);
    }
}

bool SimProgrammer::ctsAt(std::uint64_t t) const
{
    // The history starts with the level at open; before that, the same level.
    const auto after = std::upper_bound(
        m_ctsHistory.begin(), m_ctsHistory.end(), t,
        [](std::uint64_t v, const std::pair<std::uint64_t, bool>& a) { return v < a.first; });
    if (after == m_ctsHistory.begin()) return m_ctsHistory.empty() ? cts() : after->second;
    return std::prev(after)->second;
}

std::uint32_t SimProgrammer::ctsCount(std::uint64_t t)
{
    // Each report visible by `t` in turn, as the driver takes them.
    const std::uint64_t seen = t > profile.reportDelayNanos ? t - profile.reportDelayNanos : 0;
    const std::uint64_t last = seen / profile.reportIntervalNanos;
    for (std::uint64_t j = m_countedReport + 1; j <= last; ++j) {
        const bool level = ctsAt(j * profile.reportIntervalNanos);
        if (level != m_countedLevel) {
            ++m_ctsCount;
            m_lastCountingReport = j;
        }
        m_countedLevel = level;
    }
    if (last > m_countedReport) m_countedReport = last;
    return m_ctsCount;
}

bool SimProgrammer::readCts(std::uint64_t t) const
{
    if (m_gone) return false;
    if (profile.ctsAlwaysOn) return true;
    if (profile.reportIntervalNanos == 0) return cts();
    const std::uint64_t seen = t > profile.reportDelayNanos ? t - profile.reportDelayNanos : 0;
    return ctsAt(seen / profile.reportIntervalNanos * profile.reportIntervalNanos);
}

std::vector<std::string> SimSerialSystem::listPorts()
{
    std::vector<std::string> ports;
    if (m_base) ports = m_base->listPorts();
    ports.push_back(m_name);
    return ports;
}

SerialError SimSerialSystem::open(const std::string& name, std::unique_ptr<SerialDevice>& device)
{
    if (name == m_name) return m_programmer.open(device);
    if (m_base) return m_base->open(name, device);
    return SerialError::NotFound;
}

PortKind SimSerialSystem::kindOf(const std::string& name)
{
    if (name == m_name) return portKindOf(m_programmer.profile.family, m_programmer.profile.driver);
    if (m_base) return m_base->kindOf(name);
    return portKindOf(PortFamily::Unknown, "");
}

} // namespace tornivel::sim
