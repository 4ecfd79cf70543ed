#include "link/protocol.h"

#include <vector>

#include "link/comm.h"
#include "link/delays.h"
#include "link/pinwire.h"

namespace tornivel
{

// Timing of one clock, next to the bit loops:
// - On a serial-core UART each clock is a write of ClockByte, 100 us from the write's start, and
//   then a wait until the transmitter is empty. The 100 us are longer than the 86.8 us frame (10
//   bits at 115200 baud), so where the frame starts within a few microseconds of the write the
//   pulse is over and the wait for the transmitter returns at once; where it starts later (a
//   busy UART) that wait holds the next DTR change and CTS sample back until the pulse has ended.
// - On every other port (USB adapters, and ports of unknown kind) the clocks that share a data
//   level go out as one run: the run's clock bytes in one write, then one wait until the last of
//   them has left (the drain and one frame). Each 0xF0 frame is still one pulse, frames back to
//   back keep 43.4 us high and 43.4 us low, and DTR moves only between runs, once the run is on
//   the line: the chip sees the same pulses and bits. A USB adapter sends each write a
//   millisecond or more after it was made, so a clock per write would cost that per clock.
// - The data level is changed only when it differs from the last level set: on a USB adapter
//   every line change is a request on the bus.
// - Microchip's program/verify mode needs only 100 ns of set-up and hold around each falling
//   clock edge and 1 us between a command and its data (Microchip DS30262, PIC16F8X programming);
//   every wait here is a lower bound far above those, and longer waits do no harm.
// - On a bit-bang adapter (the pin wire), the same bits go out as pin states queued on it, a
//   clock as a phase of steps high (PinWire::phaseSteps), with the data bit set at its rising
//   edge, and as many low; a read's samples are taken just before the next clock rises. The queue is sent
//   when a read needs its samples and when Begin Erase/Programming has been queued, whose cycle
//   the caller then times from the return; every other command waits in the queue for the next.
//   A programming cycle taken with beginProgramming is instead a run of idle steps after the
//   command: the next clock rises no sooner than the cycle's time after the falling edge that
//   began it, whenever the transfer goes, as long as the adapter keeps its step; the wire times
//   the transfer on the host's clock to catch one that does not (PinWire::queueCycle).
// - EnterProgramMode holds MCLR low for 100 us and waits 100 us after raising it, well above the
//   chip's few microseconds of MCLR set-up.

namespace
{
// EnterProgramMode's MCLR low time and the time after it rises (the 100 us of Delay100us).
constexpr std::uint64_t kEnterHoldNanos = 100'000;
// The longest run: a data word's fourteen bits with its start and stop bit.
constexpr int kLongestRun = 16;

inline void setData(TComm& comm, bool on)
{
    if (comm.dtrLevel() != on) comm.SetDtr(on);
}

// `count` clocks at the data level set now: one per write on a serial-core UART, else in runs.
void clocks(TComm& comm, int count)
{
    static constexpr std::uint8_t run[kLongestRun] = {
        ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte,
        ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte, ClockByte};
    const int longest = comm.clocksInRuns() ? kLongestRun : 1;
    while (count > 0) {
        const int n = count < longest ? count : longest;
        comm.Write(run, n);
        Delay100usSince(comm.lastWriteNanos()); // the frames start no earlier than their write
        comm.waitSent();
        count -= n;
    }
}

// `count` bits of `bits`, least significant first, one clock each; equal neighbours in one run.
void sendBits(TComm& comm, std::uint32_t bits, int count)
{
    int k = 0;
    while (k < count) {
        const bool level = ((bits >> k) & 1) != 0;
        int n = 1;
        while (k + n < count && (((bits >> (k + n)) & 1) != 0) == level)
            ++n;
        setData(comm, level);
        clocks(comm, n);
        k += n;
    }
}

inline bool cts(TComm& comm)
{
    return comm.GetModemLine(kModemLineCts);
}

// Bit-bang: one clock with the data bit `bit`; returns the index of its first step, whose sample
// shows the pins as the clock before left them.
std::size_t pinClock(PinWire& pins, bool bit)
{
    const int phase = pins.phaseSteps();
    const std::uint8_t data = withLine(pins.state(), kPinDtr, bit);
    const std::size_t at = pins.queue(withLine(data, kPinTxd, true), phase); // TXD at space: RB6 high
    pins.queue(withLine(data, kPinTxd, false), phase);
    return at;
}

void pinBits(PinWire& pins, std::uint32_t bits, int count)
{
    for (int k = 0; k < count; ++k)
        pinClock(pins, ((bits >> k) & 1) != 0);
}
} // namespace

void SendCommand(TComm& comm, std::uint8_t code)
{
    if (PinWire* pins = comm.pinWire()) {
        pinBits(*pins, code & 0x3Fu, 6);
        if ((code & 0x3F) == CmdBeginProgramming) pins->send(); // the cycle is timed from here
        return;
    }
    sendBits(comm, code & 0x3Fu, 6);
}

void beginProgramming(TComm& comm, std::int32_t cycleMs)
{
    PinWire* pins = comm.pinWire();
    if (!pins) {
        SendCommand(comm, CmdBeginProgramming);
        DelayMs(cycleMs); // the cycle began at the last clock's falling edge, which the line has sent
        return;
    }
    // The cycle begins at the last clock's falling edge, which the low phase just queued puts
    // out; that phase outlasts the clock's slew, and the idle steps after it are the cycle's
    // whole time, the clock held low and every other line as it is.
    pinBits(*pins, CmdBeginProgramming, 6);
    if (cycleMs > 0)
        pins->queueCycle(
            pinStepsFor(static_cast<std::uint64_t>(cycleMs) * 1'000'000u, pins->port().stepNanos()));
}

void LoadData(TComm& comm, std::uint32_t word)
{
    if (PinWire* pins = comm.pinWire()) {
        pinBits(*pins, (word & 0x3FFFu) << 1, 16);
        return;
    }
    sendBits(comm, (word & 0x3FFFu) << 1, 16); // start and stop bit 0
}

std::uint32_t ReadData(TComm& comm)
{
    return ReadData(comm, true);
}

std::uint32_t ReadData(TComm& comm, bool dtr)
{
    std::uint32_t word = 0;
    if (PinWire* pins = comm.pinWire()) {
        // Bit k is driven from the rising edge of clock k + 2 and held until the next rising
        // edge: it is sampled as late as that allows, in the first step of clock k + 3, whose
        // sample shows the pins just before that clock rises (two phases after the edge that
        // drove it: the clock's slew, the chip's and CTS's). The chip releases RB7 on the stop
        // clock.
        std::size_t at[16];
        for (int c = 0; c < 16; ++c)
            at[c] = pinClock(*pins, dtr); // start, bits 0-13, stop
        if (pins->send() != SerialError::Ok) return 0;
        for (int k = 0; k < 14; ++k)
            if (pins->ctsAt(at[k + 2])) word |= 1u << k;
        return word;
    }
    setData(comm, dtr);
    clocks(comm, 2); // the start bit, nothing sampled, and bit 0's clock
    for (int k = 0; k < 14; ++k) {
        if (k > 0) clocks(comm, 1);
        // After the first, each bit follows one clock after the last sample.
        if (k == 0 ? cts(comm) : comm.ctsAfterOneClock()) word |= 1u << k;
    }
    clocks(comm, 1); // stop
    return word;
}

int readRunLength(const TComm& comm)
{
    return comm.pinWire() ? kPinReadRun : 1;
}

LaterRead ReadLater(TComm& comm, std::uint8_t command)
{
    LaterRead r;
    PinWire* pins = comm.pinWire();
    if (!pins) {
        SendCommand(comm, command);
        r.word = ReadData(comm);
        return r;
    }
    // The sixteen clocks with DTR on, sampled as ReadData samples them.
    pinBits(*pins, command & 0x3Fu, 6);
    r.pins = true;
    r.at = pinClock(*pins, true);
    for (int c = 1; c < 16; ++c)
        pinClock(*pins, true);
    r.clock = 2 * static_cast<std::size_t>(pins->phaseSteps());
    return r;
}

std::uint32_t takeRead(const TComm& comm, const LaterRead& read)
{
    const PinWire* pins = comm.pinWire();
    if (!read.pins || !pins) return read.word;
    // Bit k is sampled in the first step of clock k + 2.
    std::uint32_t word = 0;
    for (int k = 0; k < 14; ++k)
        if (pins->ctsAt(read.at + (k + 2) * read.clock)) word |= 1u << k;
    return word;
}

bool ReadRun(TComm& comm, std::uint8_t command, int count, std::uint32_t* words)
{
    // On a pin wire the samples come back with the run's one transfer and are decoded after it;
    // elsewhere each word is read at once, straight into its place.
    PinWire* pins = comm.pinWire();
    std::vector<LaterRead> reads(pins ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i) {
        const LaterRead r = ReadLater(comm, command);
        if (comm.ioFailed()) return false;
        if (pins)
            reads[static_cast<std::size_t>(i)] = r;
        else
            words[i] = r.word;
        SendCommand(comm, CmdIncrementAddress);
    }
    if (!pins) return !comm.ioFailed();
    if (pins->send() != SerialError::Ok) return false;
    for (int i = 0; i < count; ++i)
        words[i] = takeRead(comm, reads[static_cast<std::size_t>(i)]);
    return !comm.ioFailed();
}

DeviceIdReads ReadDeviceId(TComm& comm)
{
    SendCommand(comm, CmdLoadConfig); // the address counter to 2000h
    LoadData(comm, 0x3FFF);
    for (int i = 0; i < 6; ++i)
        SendCommand(comm, CmdIncrementAddress);
    DeviceIdReads r;
    SendCommand(comm, CmdReadProgram);
    r.withDtrHigh = ReadData(comm, true);
    SendCommand(comm, CmdReadProgram);
    r.withDtrLow = ReadData(comm, false);
    return r;
}

void EnterProgramMode(TComm& comm)
{
    if (PinWire* pins = comm.pinWire()) {
        // The same 100 us each, counted in the adapter's steps (each at least stepNanos).
        const int steps = pinStepsFor(kEnterHoldNanos, pins->port().stepNanos());
        comm.SetDtr(false);
        pins->queue(kPinsIdle, steps); // TXD idle, DTR and RTS off: MCLR low
        pins->queue(withLine(kPinsIdle, kPinRts, true), steps);
        return;
    }
    comm.SetDtr(false);
    comm.SetRts(false);
    Delay100us();
    comm.SetRts(true);
    Delay100us();
}

} // namespace tornivel
