// The serial line to the programmer: open and close the port, apply the fixed settings, switch
// DTR and RTS, test CTS and write clock bytes. No call raises an error or shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/serialdevice.h"
#include "link/wire.h"

namespace tornivel
{

// Line-control codes of EscapeFunction (the values of the Windows escape codes).
inline constexpr int kLineRtsOn = 3;
inline constexpr int kLineRtsOff = 4;
inline constexpr int kLineDtrOn = 5;
inline constexpr int kLineDtrOff = 6;

// Line numbers of GetModemLine.
inline constexpr int kModemLineCts = 1;
inline constexpr int kModemLineDsr = 2;
inline constexpr int kModemLineRing = 3;
inline constexpr int kModemLineDcd = 4;

// The status settle of a port the probe has not measured: two of the slowest report periods
// known (16 ms, an FTDI's default latency timer) and a USB frame's delivery each.
inline constexpr std::uint64_t kUnmeasuredStatusSettleNanos = 2 * (16'000'000 + 1'000'000);

// A transmitter still busy when asked again this long after the wait began is stuck: hundreds
// of frames' worth, and longer than any adapter's queue of one byte.
inline constexpr std::uint64_t kTransmitterStuckNanos = 50'000'000;

// Between two reads of the CTS change count while a sample waits for it: a driver's count is a
// copy in memory, so polling costs a system call, and 20 us is short against a report period.
inline constexpr std::uint64_t kCtsCountPollNanos = 20'000;

class PinWire;

// A transfer of programming cycles on a bit-bang adapter that came back, on the host's clock,
// sooner than its steps last at the step the adapter reports (PinWire::send): the adapter stepped
// faster than that, and the cycles' idle steps may have ended before the cycles did.
struct ShortTransfer {
    int cycles = 0;                  // programming cycles in the transfer
    std::size_t steps = 0;           // its steps
    std::uint64_t idleNanos = 0;     // what the cycles' idle steps last at the reported step
    std::uint64_t requiredNanos = 0; // what the steps but the last last at it
    std::uint64_t tookNanos = 0;     // handed to the driver until its last sample was back
};
// For --verbose: "a transfer of 8 programming cycles (43586 steps) came back in 72.3 ms, under
// the 87.2 ms its steps last at the adapter's step (80.0 ms of them the cycles' idle steps): ...".
std::string shortTransferText(const ShortTransfer& s);

class TComm
{
  public:
    explicit TComm(SerialSystem& system);
    virtual ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    bool IsOpen() const { return Opened; }
    virtual void Open();
    void Close();
    void Connect();
    void Disconnect();
    void Write(const std::uint8_t* data, int count);
    void SetPortName(const std::string& name);
    const std::string& GetPortName() const { return PortName; }
    // For a port whose adapter reports its modem status late, the CTS sample first waits until
    // the report can reflect the last change made on the line (the port's status settle).
    bool GetModemLine(int line);
    // CTS after a single clock since the last CTS sample, where the data pin can have changed once
    // at most. On a port whose driver counts CTS changes (proven by the probe), a count that has
    // moved since that sample means a report after the change has come, and it is taken at once;
    // an unchanged bit still waits the whole settle. Elsewhere the same as GetModemLine.
    bool ctsAfterOneClock();
    // Whether CTS changes are counted on the open port (set by the probe once it has seen them).
    bool countsCtsChanges() const { return m_countsCts; }
    void setCountsCtsChanges(bool on) { m_countsCts = on; }
    // The driver's count of CTS changes now (Unsupported where it has none).
    SerialError ctsChangeCount(std::uint32_t& count);
    // The modem line as the port answers now, without the settle (the probe measures with it).
    bool modemLineNow(int line, SerialError* error = nullptr);
    bool EscapeFunction(int code);
    void SetDtr(bool on);
    void SetRts(bool on);

    // Returns once the bytes written have left the transmitter, the last stop bit included.
    // Nothing while closed. A serial-core UART is asked for its transmitter-empty bit; every
    // other port (usb-serial, whose driver answers that from stale status or not at all, and
    // ports of unknown kind) is drained and then given one frame time for the last byte.
    void waitSent();
    // When the last write began, on the time source's clock (its frames start no earlier).
    std::uint64_t lastWriteNanos() const { return m_lastWriteNanos; }
    // Whether clocks that share a data level go out as one write (every port but a serial-core
    // UART, whose clocks keep their 100 us each).
    bool clocksInRuns() const { return !m_kind.trustsLineStatus(); }

    // The pin wire, where the open device is a bit-bang adapter (null on a byte wire). The line
    // calls above then queue pin states; a status read, waitSent, Disconnect and every wait send
    // the queue. The protocol queues its waveforms on it, so that several commands go in one
    // transfer.
    PinWire* pinWire() const { return m_pinWire; }
    // Sends whatever waits in the wire's queue (nothing on a byte wire): an operation's step
    // ends with it, so that no time passes between steps with pin states queued.
    void sendQueued()
    {
        if (m_wire) m_wire->sendQueued();
    }
    // The DTR level last set successfully since the port opened; none when unknown.
    std::optional<bool> dtrLevel() const { return m_dtrLevel; }
    // The kind of the open port (a serial-core port without TIOCSERGETLSR becomes Unknown).
    const PortKind& kind() const { return m_kind; }
    // The transmitter-empty answer now, unproven (the probe proves it with this).
    SerialError transmitterEmptyNow(bool& empty);
    // The probe found the transmitter-empty answer early: of unknown kind for the transmitter
    // wait from now on, until the port is opened again.
    void distrustLineStatus() { m_kind = earlyLineStatusKind(); }
    // Whether the probe proves a serial-core port's transmitter-empty answer before it is trusted
    // (on unless a test turns it off to show what an unproven answer does).
    bool provesLineStatus() const { return m_proveLineStatus; }
    void setProvesLineStatus(bool on) { m_proveLineStatus = on; }
    // How long after the last line change a reported status can be trusted: measured by the
    // probe on the open port, cautious until then. Applied where kind().statusReported.
    std::uint64_t statusSettleNanos() const { return m_settleNanos; }
    void setStatusSettleNanos(std::uint64_t nanos) { m_settleNanos = nanos; }

    SerialSystem& system() { return m_system; }
    // What the open device says of how it is driven ("" if nothing; see SerialDevice::note).
    std::string deviceNote() const { return Handle ? Handle->note() : std::string(); }
    // Why the last Open failed (Ok after a successful one).
    SerialError lastOpenError() const { return m_openError; }
    // Set when the open device reported that it went away (an adapter unplugged); cleared by
    // clearIoFailure and by every Open.
    bool ioFailed() const { return m_ioFailed; }
    void clearIoFailure() { m_ioFailed = false; }
    // The last error of a line call, write or status read since the port opened (Ok if none).
    SerialError lastLineError() const { return m_lineError; }
    // The short transfers so far (PinWire: a transfer of programming cycles that came back sooner
    // than its steps last), counted over the line's whole life, and the last of them.
    long long shortTransfers() const { return m_shortTransfers; }
    const std::optional<ShortTransfer>& lastShortTransfer() const { return m_lastShort; }
    // Successful opens so far: an operation that goes on with the line another found compares them.
    long long opens() const { return m_opens; }

  private:
    friend class ByteWire;
    friend class PinWire;
    void note(SerialError e);
    void noteShortTransfer(const ShortTransfer& s);
    void lineChanged();
    std::uint32_t modemBit(int line) const;

    SerialSystem& m_system;
    std::unique_ptr<SerialDevice> Handle; // null while closed
    std::string PortName = "COM1";
    bool Opened = false;
    SerialError m_openError = SerialError::Ok;
    bool m_ioFailed = false;
    SerialError m_lineError = SerialError::Ok;
    long long m_shortTransfers = 0;
    std::optional<ShortTransfer> m_lastShort;
    long long m_opens = 0;
    std::optional<bool> m_dtrLevel;
    PortKind m_kind = portKindOf(PortFamily::Unknown, "");
    std::uint64_t m_lastLineChange = 0; // on the time source's clock
    std::uint64_t m_lastWriteNanos = 0; // when the last write began
    std::uint64_t m_settleNanos = kUnmeasuredStatusSettleNanos;
    bool m_countsCts = false;
    bool m_proveLineStatus = true;
    bool m_ctsCountValid = false; // m_ctsCount is the count at the last CTS sample
    std::uint32_t m_ctsCount = 0;
    long long m_clocksSinceSample = 0; // clock bytes written since that sample
    // How the open device is driven, chosen at Open: its frames and line calls (ByteWire), or
    // its pins, queued and sent in transfers (PinWire). Null while closed.
    std::unique_ptr<Wire> m_wire;
    PinWire* m_pinWire = nullptr; // m_wire, where it is the pin wire
};

// The one serial line of the program.
extern TComm* CommPort;

} // namespace tornivel
