#include "link/comm.h"

#include <algorithm>

#include "link/timesource.h"

namespace tornivel
{

TComm* CommPort = nullptr;

const char* describe(SerialError e)
{
    switch (e) {
    case SerialError::Ok:
        return "ok";
    case SerialError::NotFound:
        return "no such device";
    case SerialError::Busy:
        return "in use by another program";
    case SerialError::AccessDenied:
        return "permission denied";
    case SerialError::NotSerial:
        return "not a serial port";
    case SerialError::Io:
        return "input/output error";
    case SerialError::Unsupported:
        return "no modem lines (the device cannot switch DTR and RTS or read CTS)";
    case SerialError::Other:
        return "the device failed";
    }
    return "unknown error";
}

TComm::TComm(SerialSystem& system) : m_system(system) {}

TComm::~TComm()
{
    Disconnect();
}

void TComm::note(SerialError e)
{
    if (e == SerialError::Ok) return;
    m_lineError = e;
    if (e == SerialError::Io) m_ioFailed = true;
}

void TComm::lineChanged()
{
    if (m_kind.statusReported) m_lastLineChange = timeSource().nanos();
}

void TComm::Open()
{
    m_ioFailed = false;
    m_lineError = SerialError::Ok;
    m_dtrLevel.reset();
    std::unique_ptr<SerialDevice> device;
    m_openError = m_system.open(PortName, device);
    if (m_openError != SerialError::Ok || !device) {
        if (m_openError == SerialError::Ok) m_openError = SerialError::Other;
        Opened = false;
        return;
    }
    Handle = std::move(device);
    m_kind = Handle->kind();
    m_pins = Handle->pins();
    m_countsCts = false;
    m_ctsCountValid = false;
    m_pinState = kPinsIdle;
    m_pinQueue.clear();
    m_pinSamples.clear();
    m_settleNanos = kUnmeasuredStatusSettleNanos;
    Opened = true;
}

void TComm::Close()
{
    if (m_pins) {
        sendPins();
        m_pins = nullptr;
    }
    Handle.reset();
    Opened = false;
    m_dtrLevel.reset();
}

void TComm::Connect()
{
    if (Opened) return;
    Open();
    if (!Opened) return;
    note(Handle->configure());
    SetDtr(false);
    SetRts(false);
}

void TComm::Disconnect()
{
    if (!Opened) return;
    SetDtr(false);
    SetRts(false);
    Close();
}

std::size_t TComm::queuePins(std::uint8_t state, int steps)
{
    const std::size_t at = m_pinQueue.size();
    m_pinState = state & kPinOutputs;
    if (steps > 0) m_pinQueue.insert(m_pinQueue.end(), static_cast<std::size_t>(steps), m_pinState);
    return at;
}

SerialError TComm::sendPins()
{
    m_pinSamples.clear();
    if (!m_pins || m_pinQueue.empty()) return SerialError::Ok;
    // A part packet of samples waits for the adapter's latency timer; a full one comes at once.
    if (const std::size_t packet = m_pins->samplesPerPacket(); packet > 0 && m_pinQueue.size() % packet != 0)
        m_pinQueue.insert(m_pinQueue.end(), packet - m_pinQueue.size() % packet, m_pinState);
    m_pinSamples.resize(m_pinQueue.size());
    const SerialError e = m_pins->transfer(m_pinQueue.data(), m_pinQueue.size(), m_pinSamples.data());
    m_pinQueue.clear();
    if (e != SerialError::Ok) std::fill(m_pinSamples.begin(), m_pinSamples.end(), kPinCts); // CTS off
    note(e);
    return e;
}

void TComm::Write(const std::uint8_t* data, int count)
{
    if (!Opened || count <= 0) return;
    if (m_pins) {
        // Each byte as its 8N1 frame on TXD, kPinStepsPerBit steps a bit.
        for (int i = 0; i < count; ++i)
            for (int bit = 0; bit < 10; ++bit) {
                const bool mark = bit == 9 || (bit >= 1 && ((data[i] >> (bit - 1)) & 1) != 0);
                queuePins(withLine(m_pinState, kPinTxd, !mark), kPinStepsPerBit);
            }
        return;
    }
    m_lastWriteNanos = timeSource().nanos();
    m_clocksSinceSample += count;
    note(Handle->write(data, static_cast<std::size_t>(count)));
}

void TComm::waitSent()
{
    if (!Opened) return;
    if (m_pins) {
        sendPins();
        return;
    }
    note(waitTransmitter());
    lineChanged(); // the last clock pulse has just ended
}

SerialError TComm::waitTransmitter()
{
    TimeSource& ts = timeSource();
    if (m_kind.trustsLineStatus()) {
        // Nothing written leaves before one frame after its write began: that much is slept
        // (after the caller's 100 us it has passed), and the bit is asked only after it.
        ts.waitUntil(m_lastWriteNanos + kFrameNanos);
        const std::uint64_t start = ts.nanos();
        for (;;) {
            // Stuck only if it is still busy when asked again after the limit: a pause of the
            // process during the wait (descheduled, stopped and continued) fails nothing.
            const bool overdue = ts.nanos() - start > kTransmitterStuckNanos;
            bool empty = false;
            const SerialError e = Handle->transmitterEmpty(empty);
            if (e == SerialError::Unsupported) {
                // Not the serial core's after all: of unknown kind from now on.
                m_kind = portKindOf(PortFamily::Unknown, "");
                break;
            }
            if (e != SerialError::Ok) return e;
            if (empty) return SerialError::Ok;
            if (overdue) return SerialError::Io;
            ts.yield();
        }
    }
    if (const SerialError e = Handle->drain(); e != SerialError::Ok) return e;
    ts.waitUntil(ts.nanos() + kFrameNanos); // the adapter shifts the last byte out
    return SerialError::Ok;
}

void TComm::SetPortName(const std::string& name)
{
    if (Opened) return;
    if (name != PortName) PortName = name;
}

std::uint32_t TComm::modemBit(int line) const
{
    switch (line) {
    case kModemLineCts:
        return kModemCts;
    case kModemLineDsr:
        return kModemDsr;
    case kModemLineRing:
        return kModemRing;
    case kModemLineDcd:
        return kModemDcd;
    default:
        return 0;
    }
}

bool TComm::GetModemLine(int line)
{
    if (!Opened) return false;
    if (m_kind.statusReported) timeSource().waitUntil(m_lastLineChange + m_settleNanos);
    const bool on = modemLineNow(line);
    if (m_countsCts && line == kModemLineCts) {
        m_ctsCountValid = ctsChangeCount(m_ctsCount) == SerialError::Ok;
        m_clocksSinceSample = 0;
    }
    return on;
}

SerialError TComm::ctsChangeCount(std::uint32_t& count)
{
    count = 0;
    if (!Opened) return SerialError::Other;
    return Handle->ctsChanges(count);
}

bool TComm::ctsAfterOneClock()
{
    if (!Opened) return false;
    // More than one clock since (or a line change): the pin may have changed twice, and a moved
    // count could be a report of the level between.
    if (!m_countsCts || !m_ctsCountValid || m_clocksSinceSample != 1 || !m_kind.statusReported)
        return GetModemLine(kModemLineCts);
    TimeSource& ts = timeSource();
    const std::uint64_t deadline = m_lastLineChange + m_settleNanos;
    for (;;) {
        std::uint32_t count = 0;
        if (ctsChangeCount(count) != SerialError::Ok) break; // the whole settle, as anywhere
        if (count != m_ctsCount) {
            // The driver stores a report before it counts it: the status now is that report,
            // made after the pin changed, and the pin changes no more before the next clock.
            const bool on = modemLineNow(kModemLineCts);
            m_ctsCount = count;
            m_clocksSinceSample = 0;
            return on;
        }
        const std::uint64_t now = ts.nanos();
        if (now >= deadline) break;
        ts.waitUntil(std::min(deadline, now + kCtsCountPollNanos));
    }
    return GetModemLine(kModemLineCts);
}

bool TComm::modemLineNow(int line, SerialError* error)
{
    if (!Opened) {
        if (error) *error = SerialError::Other;
        return false;
    }
    if (m_pins) {
        // One more step, whose sample shows the pins the queue leaves; only CTS is wired.
        const std::size_t at = queuePins(m_pinState);
        const SerialError e = sendPins();
        if (error) *error = e;
        return e == SerialError::Ok && line == kModemLineCts && lineOn(m_pinSamples[at], kPinCts);
    }
    std::uint32_t status = 0;
    const SerialError e = Handle->modemStatus(status);
    note(e);
    if (error) *error = e;
    return e == SerialError::Ok && (status & modemBit(line)) != 0;
}

bool TComm::EscapeFunction(int code)
{
    if (!Opened) return false;
    if (m_pins) {
        std::uint8_t state = m_pinState;
        switch (code) {
        case kLineRtsOn:
        case kLineRtsOff:
            state = withLine(state, kPinRts, code == kLineRtsOn);
            break;
        case kLineDtrOn:
        case kLineDtrOff:
            state = withLine(state, kPinDtr, code == kLineDtrOn);
            m_dtrLevel = code == kLineDtrOn;
            break;
        default:
            return false;
        }
        queuePins(state, kPinStepsPerBit);
        return true;
    }
    m_ctsCountValid = false;
    SerialError e;
    switch (code) {
    case kLineRtsOn:
        e = Handle->setRts(true);
        break;
    case kLineRtsOff:
        e = Handle->setRts(false);
        break;
    case kLineDtrOn:
    case kLineDtrOff:
        e = Handle->setDtr(code == kLineDtrOn);
        if (e == SerialError::Ok)
            m_dtrLevel = code == kLineDtrOn;
        else
            m_dtrLevel.reset();
        break;
    default:
        return false;
    }
    note(e);
    lineChanged();
    return e == SerialError::Ok;
}

void TComm::SetDtr(bool on)
{
    static constexpr int codes[2] = {kLineDtrOff, kLineDtrOn};
    if (Opened) EscapeFunction(codes[on ? 1 : 0]);
}

void TComm::SetRts(bool on)
{
    static constexpr int codes[2] = {kLineRtsOff, kLineRtsOn};
    if (Opened) EscapeFunction(codes[on ? 1 : 0]);
}

} // namespace tornivel
