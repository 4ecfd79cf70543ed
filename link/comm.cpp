#include "link/comm.h"

#include <algorithm>

#include "link/pinwire.h"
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

// The byte wire: TComm on a serial port. Clocks are TXD frames, the lines are the driver's
// line calls, and a wait for the frames asks the transmitter where its answer can be trusted.
class ByteWire : public Wire
{
  public:
    explicit ByteWire(TComm& comm) : c(comm) {}

    void write(const std::uint8_t* data, int count) override
    {
        c.m_lastWriteNanos = timeSource().nanos();
        c.m_clocksSinceSample += count;
        c.note(c.Handle->write(data, static_cast<std::size_t>(count)));
    }

    bool setLine(int code) override
    {
        c.m_ctsCountValid = false;
        SerialError e;
        switch (code) {
        case kLineRtsOn:
        case kLineRtsOff:
            e = c.Handle->setRts(code == kLineRtsOn);
            break;
        case kLineDtrOn:
        case kLineDtrOff:
            e = c.Handle->setDtr(code == kLineDtrOn);
            if (e == SerialError::Ok)
                c.m_dtrLevel = code == kLineDtrOn;
            else
                c.m_dtrLevel.reset();
            break;
        default:
            return false;
        }
        c.note(e);
        c.lineChanged();
        return e == SerialError::Ok;
    }

    bool lineNow(int line, SerialError* error) override
    {
        std::uint32_t status = 0;
        const SerialError e = c.Handle->modemStatus(status);
        c.note(e);
        if (error) *error = e;
        return e == SerialError::Ok && (status & c.modemBit(line)) != 0;
    }

    void waitSent() override
    {
        c.note(waitTransmitter());
        c.lineChanged(); // the last clock pulse has just ended
    }

  private:
    SerialError waitTransmitter();

    TComm& c;
};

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

void TComm::noteShortTransfer(const ShortTransfer& s)
{
    ++m_shortTransfers;
    m_lastShort = s;
}

std::string shortTransferText(const ShortTransfer& s)
{
    return "a transfer of " + std::to_string(s.cycles) + " programming cycle" + (s.cycles == 1 ? "" : "s") +
           " (" + std::to_string(s.steps) + " steps) came back in " + durationText(s.tookNanos) +
           ", under the " + durationText(s.requiredNanos) +
           " its steps last at the step the adapter reports (" + durationText(s.idleNanos) +
           " of them the cycles' idle steps): the adapter steps faster, and the "
           "cycles may have been cut short";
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
    m_wire.reset();
    m_pinWire = nullptr;
    Handle = std::move(device);
    m_kind = Handle->kind();
    if (PinPort* pins = Handle->pins()) {
        auto wire = std::make_unique<PinWire>(*this, *pins);
        m_pinWire = wire.get();
        m_wire = std::move(wire);
    } else {
        m_wire = std::make_unique<ByteWire>(*this);
    }
    m_countsCts = false;
    m_ctsCountValid = false;
    m_settleNanos = kUnmeasuredStatusSettleNanos;
    Opened = true;
    ++m_opens;
}

void TComm::Close()
{
    m_wire.reset(); // what is still queued goes out first
    m_pinWire = nullptr;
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

void TComm::Write(const std::uint8_t* data, int count)
{
    if (Opened && count > 0) m_wire->write(data, count);
}

void TComm::waitSent()
{
    if (Opened) m_wire->waitSent();
}

SerialError ByteWire::waitTransmitter()
{
    TimeSource& ts = timeSource();
    if (c.m_kind.trustsLineStatus()) {
        // Nothing written leaves before one frame after its write began: that much is slept
        // (after the caller's 100 us it has passed), and the bit is asked only after it.
        ts.waitUntil(c.m_lastWriteNanos + kFrameNanos);
        const std::uint64_t start = ts.nanos();
        for (;;) {
            // Stuck only if it is still busy when asked again after the limit: a pause of the
            // process during the wait (descheduled, stopped and continued) fails nothing.
            const bool overdue = ts.nanos() - start > kTransmitterStuckNanos;
            bool empty = false;
            const SerialError e = c.Handle->transmitterEmpty(empty);
            if (e == SerialError::Unsupported) {
                // Not the serial core's after all: of unknown kind from now on.
                c.m_kind = portKindOf(PortFamily::Unknown, "");
                break;
            }
            if (e != SerialError::Ok) return e;
            if (empty) return SerialError::Ok;
            if (overdue) return SerialError::Io;
            ts.yield();
        }
    }
    if (const SerialError e = c.Handle->drain(); e != SerialError::Ok) return e;
    ts.waitUntil(ts.nanos() + kFrameNanos); // the adapter shifts the last byte out
    return SerialError::Ok;
}

SerialError TComm::transmitterEmptyNow(bool& empty)
{
    empty = false;
    if (!Opened) return SerialError::Other;
    return Handle->transmitterEmpty(empty);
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
    return m_wire->lineNow(line, error);
}

bool TComm::EscapeFunction(int code)
{
    return Opened && m_wire->setLine(code);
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
