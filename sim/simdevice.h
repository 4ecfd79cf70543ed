// The passive adapter on the serial port, with the simulated chip in its socket. It turns line
// calls into pin levels at the times a real port would produce them: DTR -> RB7, RB7 -> CTS,
// each space-level run of a TXD frame -> one clock pulse on RB6, RTS -> programming voltage on
// MCLR. Written bytes go through a modelled transmitter, so a frame is on the line only once the
// transmitter sends it, and the chip sees every line event in time order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link/serialdevice.h"
#include "sim/simchip.h"

namespace tornivel::sim
{

// How a kind of serial port moves the lines in time, and what its driver answers.
struct AdapterProfile {
    const char* name;   // for reports
    const char* driver; // the kernel driver it behaves like (the host's port table knows it by this)
    PortFamily family = PortFamily::SerialCore;
    std::uint32_t baud = 115200;
    std::uint64_t startLatencyNanos = 0; // from a write to its start bit, the transmitter idle
    // Where above startLatencyNanos, a write to an idle transmitter starts after a latency of up to
    // this many nanoseconds, drawn from a fixed sequence (the same run after run): three writes in
    // four within 50 us of the least, the fourth anywhere up to this (the tty layer's deferred
    // start, run when the scheduler gets to it).
    std::uint64_t startLatencyMaxNanos = 0;
    std::uint64_t lineEffectNanos = 0; // from a line call to the change on the pin
    std::uint64_t lineCallNanos = 0;   // how long a line call keeps the caller
    std::uint64_t statusCallNanos = 0; // how long a status read keeps the caller
    std::uint64_t drainCallNanos = 0;  // what a drain costs beyond what it waits for
    // Whether a drain waits for the adapter's transmitter to empty (the serial core, ftdi_sio
    // and cp210x ask it); otherwise it returns once the adapter has the bytes, as their frame
    // starts.
    bool drainWaitsForTransmitter = true;
    // A drain that asks the adapter whether its transmitter is empty (ftdi_sio's and cp210x's
    // tx_empty, a control request each) returns only with the answer that finds it empty: one
    // bus round trip after the transmitter emptied.
    std::uint64_t drainAskNanos = 0;
    // A reported status: the adapter samples its input pins every `reportIntervalNanos` and the
    // host sees a sample `reportDelayNanos` after it was taken. 0: a status read asks the pins.
    std::uint64_t reportIntervalNanos = 0;
    std::uint64_t reportDelayNanos = 0;
    // What TIOCSERGETLSR answers: the transmitter now (the serial core), the adapter's state when
    // its last status packet was sent, one every `statusPacketNanos` (ftdi_sio), or nothing.
    // HoldingRegister: empty as soon as the last frame has begun (a driver whose tx_empty reads
    // THRE or the FIFO's level alone, as a few SoC and FPGA UART drivers do); the serial core
    // still answers "not empty" while bytes wait in its buffer, and tcdrain, which asks the same,
    // returns as the last frame begins.
    enum class LineStatus { Live, FromPackets, None, HoldingRegister } lineStatus = LineStatus::Live;
    std::uint64_t statusPacketNanos = 0;
    // CTS reads on whatever the pins do (cdc_acm's TIOCMGET).
    bool ctsAlwaysOn = false;
    // The driver counts each report whose CTS differs from the report before (TIOCGICOUNT, as
    // ch341 and pl2303 do), after storing it; only with a reported status.
    bool countsCtsChanges = false;
    // An FT232R in synchronous bit-bang mode (the port then opens as the adapter's pins): each
    // byte sets D0-D7 for one step of `bitBangStepNanos`, the pins being read just before; the
    // bytes reach the adapter `usbOutNanos` after the transfer is made; the samples come back
    // in packets of `samplesPerPacket`, a full one as soon as it is full, a part one when the
    // latency timer runs out, and reach the host `usbInNanos` after they were sent.
    bool bitBang = false;
    std::uint64_t bitBangStepNanos = 1'000;
    // The step the adapter really keeps, if not bitBangStepNanos (a fault: a faster clock than
    // the one it reports). A transfer returns once its last sample is back: its time on the clock
    // follows the steps as the adapter really made them (and the bus brought them), and the way
    // out and back, so a faster clock returns sooner.
    std::uint64_t bitBangActualStepNanos = 0;
    std::uint64_t usbOutNanos = 0;
    std::uint64_t usbInNanos = 0;
    std::uint64_t latencyTimerNanos = 0;
    std::size_t samplesPerPacket = 0;
    // The adapter's buffers and the bus (bit-bang): the adapter holds `txFifoBytes` states at a
    // time, and past those it puts a state out no sooner than the bus has brought it, at most
    // one every `busStepNanos` (each step costs the bus a byte out and a sample back); where the
    // states come slower than its clock, it holds the pins and waits.
    std::size_t txFifoBytes = 0;
    std::uint64_t busStepNanos = 0;
    // libftdi hands the bus `chunkStates` states a USB transfer, and the next chunk once the last
    // has completed and its callback has run, `chunkGapNanos` later: where the bus is what holds
    // the steps back the FIFO is empty by then, and the adapter waits out the gap. (Its 256-byte
    // RX FIFO rides out the same gap on the way back, 0.43 ms of samples at the bus's rate.)
    std::size_t chunkStates = 0;
    std::uint64_t chunkGapNanos = 0;
    // The level shifter and the passive adapter: a line the adapter drives (TXD to RB6, DTR to
    // RB7, RTS to MCLR) is undefined for `slewNanos` after it changes, and CTS for
    // `ctsSlewNanos` after RB7 has; a sample taken while CTS is undefined reads the level before.
    std::uint64_t slewNanos = 0;
    std::uint64_t ctsSlewNanos = 0;

    // A UART on the main board: the frame starts within microseconds, the lines are registers.
    static AdapterProfile nativeUart();
    // A serial-core UART whose driver answers TIOCSERGETLSR from the holding register
    // (LineStatus::HoldingRegister), with the tty layer's deferred start: up to 2 ms from a write
    // to its first frame.
    static AdapterProfile earlyTemt();
    // An FTDI adapter (ftdi_sio): the byte leaves with a later bus frame, about 1 ms after the
    // write; each line change and status read is a control request of about 1 ms;
    // TIOCSERGETLSR answers from the last bulk-in status packet, one per latency-timer period
    // (16 ms by default).
    static AdapterProfile ftdi(std::uint64_t latencyTimerNanos = 16'000'000);
    // A CP210x (cp210x): as the FTDI, without TIOCSERGETLSR.
    static AdapterProfile cp210x();
    // A CH34x (ch341-uart): the status comes from the interrupt endpoint's reports, one every
    // `reportNanos` (1 to 16 ms, by chip and host), seen a USB frame later; a drain returns
    // once the adapter has the bytes.
    static AdapterProfile ch34x(std::uint64_t reportNanos);
    // A USB CDC ACM device (ttyACM, an Arduino): CTS always on.
    static AdapterProfile cdcAcm();
    // An FT232R driven in synchronous bit-bang mode, as the program sets it up: 2 us steps
    // (500 kHz, which the full-speed bus keeps up with); a full-speed bulk transfer out and its
    // samples back take about 1 ms (half each way); samples in 62-byte packets (64 with the two
    // status bytes), a part packet after the 1 ms latency timer; a 128-byte TX FIFO and a
    // full-speed bus (busStepNanos: 1.67 us a step); its outputs start at 0 when the mode is set; and
    // an RS-232 level shifter whose lines slew for 3 us (6 V/us over +-10 V), CTS too.
    static AdapterProfile ft232rBitBang();
    // The two USB kinds the wire tests use: status read live (FTDI) and reported (CH34x, 2 ms).
    static AdapterProfile usbLive() { return ftdi(); }
    static AdapterProfile usbReported() { return ch34x(2'000'000); }

    std::uint64_t bitNanos(int bits) const { return std::uint64_t{1'000'000'000u} * bits / baud; }
};

class SimProgrammer
{
  public:
    enum class Socket {
        Chip,        // a chip in the socket
        EmptyFollow, // no chip: RB7 undriven, CTS follows DTR
        EmptyStuck,  // no chip: CTS stuck off
    };

    SimChip chip;
    Socket socket = Socket::Chip;
    AdapterProfile profile = AdapterProfile::nativeUart();
    // A port whose wait for the transmitter returns at once (a driver that does not know when its
    // frames have gone): its drain returns at once and its transmitter reads empty. A host that
    // relies on it alone moves before its clocks are on the line.
    bool waitSentReturnsAtOnce = false;
    // The programming voltage never reaches MCLR (a broken adapter, no supply): the chip stays
    // out of program/verify mode and never drives RB7.
    bool noProgrammingVoltage = false;
    // The process is paused for this long (descheduled, stopped and continued) right after the
    // next transmitter-empty answer that finds the frame still going; once.
    std::uint64_t pauseInTransmitterWaitNanos = 0;

    // The adapter unplugged: every call fails with an I/O error, CTS reads off, no open succeeds.
    void setGone(bool gone) { m_gone = gone; }

    // Opens the adapter's port; Busy while another open is held.
    SerialError open(std::unique_ptr<SerialDevice>& device);
    bool isOpen() const { return m_open; }

    // Plays the line up to now and lets a finished programming cycle take effect: call before
    // looking at the chip.
    void settle();

    // Pin levels, for tests.
    bool dtr() const { return m_dtrPin; }
    bool rts() const { return m_rtsPin; }
    bool cts() const;

    // What the host did, for tests and the benchmark.
    long long bytesWritten = 0; // clock bytes: one pulse each when the host sends ClockByte
    long long rtsRises = 0;     // times the programming voltage was switched on
    long long dtrCalls = 0, rtsCalls = 0, statusCalls = 0, drainCalls = 0;
    long long writeCalls = 0; // write() calls, each with one byte or a run of them
    // Called after each write with the time from it to its last frame's start (the benchmark's
    // floor where the start latency varies from write to write).
    std::function<void(std::uint64_t)> onWrite;
    long long pinTransfers = 0, pinSteps = 0; // bit-bang transfers and the steps put out
    long long pinStepsPastFifo = 0;           // of those, the steps of each transfer past the TX FIFO's
    // Reads of the CTS change count; the samples taken as soon as a read found it moved (a status
    // read right after it), and for those the least a host could have waited: from the last
    // frame's end to when the report that moved the count came.
    long long countCalls = 0, countMoves = 0;
    std::uint64_t countMoveIdealNanos = 0;
    // Every change of RB6, RB7 (as driven through DTR) and MCLR, in time order, while
    // recordPins is set.
    struct PinChange {
        char pin; // 'C' clock (RB6), 'D' data (RB7), 'M' programming voltage (MCLR)
        bool level;
        std::uint64_t t;
    };
    bool recordPins = false;
    std::vector<PinChange> pinChanges;

  private:
    friend class SimDevice;
    friend class SimPinDevice;
    enum class Pin { Clock, Dtr, Rts };
    struct Event {
        std::uint64_t t;
        Pin pin;
        bool level;
    };

    // A line change at `t`, after every change already scheduled for `t` or before. Nearly every
    // change is the latest so far (a frame's edges, a line call's effect): it goes at the end.
    void schedule(std::uint64_t t, Pin pin, bool level)
    {
        if (m_events.empty() || m_events.back().t <= t)
            m_events.push_back({t, pin, level});
        else
            insertEvent({t, pin, level});
    }
    void insertEvent(const Event& e);
    void sendFrame(std::uint64_t now, std::uint8_t byte);
    // Applies every change scheduled up to `t`, in time order.
    void playUntil(std::uint64_t t)
    {
        if (m_head < m_events.size() && m_events[m_head].t <= t) play(t);
    }
    void play(std::uint64_t t);
    void apply(const Event& e);
    void recordChange(const Event& e);
    void moveCtsLine(bool level, std::uint64_t t, std::uint64_t settled);
    void noteCts(std::uint64_t t);
    bool ctsAt(std::uint64_t t) const;
    bool readCts(std::uint64_t t) const;     // what a status read at `t` reports
    std::uint32_t ctsCount(std::uint64_t t); // the driver's CTS change count at `t`
    void close();

    bool m_gone = false;
    bool m_open = false;
    bool m_dtrPin = false;
    bool m_rtsPin = false;
    bool m_clockPin = false;
    // In time order; those before m_head have been played. Emptied once all are played, so that
    // m_head is the size only while it is empty.
    std::vector<Event> m_events;
    std::size_t m_head = 0;
    std::uint64_t m_txFreeAt = 0;
    std::uint64_t m_txBusySince = 0;  // the start of the frames still going at m_txFreeAt
    std::uint64_t m_txLastStart = 0;  // the start of the last frame
    std::uint64_t m_writeLatency = 0; // the start latency of the write being sent
    std::uint64_t m_latencySeed = 0x2545F4914F6CDD1Dull;
    std::vector<std::pair<std::uint64_t, bool>> m_ctsHistory; // changes of the CTS pin
    // The clock edges of the last byte's frame, from its start bit: at most one a bit.
    struct FrameEdge {
        std::uint64_t offset;
        bool level;
    };
    std::array<FrameEdge, 10> m_frameEdges{};
    std::size_t m_frameEdgeCount = 0;
    std::uint8_t m_frameByte = 0;
    std::uint32_t m_frameBaud = 0;
    std::uint64_t m_frameNanos = 0;
    std::uint64_t m_pinsFreeAt = 0; // when the bit-bang adapter has put out its last step
    // The CTS line as the bit-bang adapter samples it: `m_ctsLineTo` from m_ctsLineSettles on,
    // `m_ctsLineFrom` before.
    bool m_ctsLineFrom = false, m_ctsLineTo = false;
    std::uint64_t m_ctsLineSettles = 0;
    bool ctsLineAt(std::uint64_t t) const { return t >= m_ctsLineSettles ? m_ctsLineTo : m_ctsLineFrom; }
    // The change count: reports up to m_countedReport have been counted, the last showing
    // m_countedLevel.
    std::uint32_t m_ctsCount = 0;
    std::uint64_t m_countedReport = 0;
    bool m_countedLevel = false;
    std::uint64_t m_lastCountingReport = 0; // the last report that moved the count
    std::uint32_t m_countReturned = 0;      // the count the last read gave
    std::uint64_t m_moveSeenAt = 0;         // when a read last found it moved (0: none pending)
    std::uint64_t m_moveIdealNanos = 0;
};

// A serial system whose ports are those of `base` (may be null) followed by the simulated
// programmer under `name`.
class SimSerialSystem : public SerialSystem
{
  public:
    SimSerialSystem(SimProgrammer& programmer, SerialSystem* base = nullptr, std::string name = "SIM")
        : m_programmer(programmer), m_base(base), m_name(std::move(name))
    {
    }
    std::vector<std::string> listPorts() override;
    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override;
    PortKind kindOf(const std::string& name) override;

  private:
    SimProgrammer& m_programmer;
    SerialSystem* m_base;
    std::string m_name;
};

} // namespace tornivel::sim
