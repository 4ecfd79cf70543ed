// The bit-bang seam: an adapter whose pins the program sets and samples directly, a byte per
// step of the adapter's own clock (an FT232R in synchronous bit-bang mode). A whole command,
// data word or read, with its samples, goes to the adapter in one transfer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/serialdevice.h"

namespace tornivel
{

// The FT232R's bit-bang pins (FTDI AN232R-01): D0 TXD, D2 RTS, D3 CTS, D4 DTR. They are the
// chip's TTL pins, before the adapter's RS-232 level shifter, which inverts: a 0 on TXD is the
// space level (RB6 high), a 0 on RTS or DTR turns the line on, and CTS reads 0 when it is on.
inline constexpr std::uint8_t kPinTxd = 0x01;
inline constexpr std::uint8_t kPinRts = 0x04;
inline constexpr std::uint8_t kPinCts = 0x08;
inline constexpr std::uint8_t kPinDtr = 0x10;
// The pins driven; CTS and the rest are inputs.
inline constexpr std::uint8_t kPinOutputs = kPinTxd | kPinRts | kPinDtr;
// The pins with every line off: TXD at mark (idle, RB6 low), DTR and RTS off.
inline constexpr std::uint8_t kPinsIdle = kPinOutputs;

// `state` with the line on `pin` turned on or off (on is 0; for TXD, on is the space level).
constexpr std::uint8_t withLine(std::uint8_t state, std::uint8_t pin, bool on)
{
    return static_cast<std::uint8_t>(on ? (state & ~pin) : (state | pin));
}
// Whether the line on `pin` is on in `state` (a state put out, or a sample).
constexpr bool lineOn(std::uint8_t state, std::uint8_t pin)
{
    return (state & pin) == 0;
}

// The waveform, in steps of the adapter's clock. The chip needs 100 ns of data set-up and hold
// around each falling clock edge and 1 us between a command and its data (Microchip DS30262);
// the adapter's RS-232 level shifter needs a few microseconds to swing a line (a MAX232 type
// slews at 6 V/us or more, so about 3.3 us for +-10 V), and the passive adapter's resistors and
// zener add their own RC; while a line slews its level is undefined. Each clock is high for a
// phase, with the data bit set at its rising edge, then low for a phase with the bit held: set-up,
// hold, high and low time are each a phase less the slew. The phase is found on the line itself
// (PinWire::phaseSteps): never shorter than kPinMinPhaseNanos, and kPinUnmeasuredPhaseNanos
// until the loop from DTR back to CTS has been timed; each counted in whole steps of the adapter's
// clock (pinStepsFor), so that it holds at any step.
// A MAX232 type's 3.3 us swing with room to spare, whatever the loop showed.
inline constexpr std::uint64_t kPinMinPhaseNanos = 4'000;
// Slews of up to 8 us on every line, 100 ns to spare.
inline constexpr std::uint64_t kPinUnmeasuredPhaseNanos = 8'100;
// The steps of at least `stepNanos` each that last `nanos` or more.
constexpr int pinStepsFor(std::uint64_t nanos, std::uint64_t stepNanos)
{
    const std::uint64_t step = stepNanos > 0 ? stepNanos : 1;
    return static_cast<int>((nanos + step - 1) / step);
}
// A line change or a bit of an emulated 8N1 frame (the probe's and the generic calls) lasts this.
inline constexpr int kPinStepsPerBit = 2;

class PinPort
{
  public:
    virtual ~PinPort() = default;
    // Puts out `count` pin states, one per step, and fills `samples` with the pins as the adapter
    // read them just before putting out each state (so sample i shows the pins state i - 1 set).
    // Returns once every state has been put out and sampled.
    virtual SerialError transfer(const std::uint8_t* states, std::size_t count, std::uint8_t* samples) = 0;
    // The shortest a step can last: every time the waveform keeps is a number of steps, so it is
    // at least that many times this, however much slower the adapter or the bus runs.
    virtual std::uint64_t stepNanos() const = 0;
    // Samples come back in packets of this many (a full packet is sent at once; a part one only
    // when the adapter's latency timer runs out), 0 where it does not matter.
    virtual std::size_t samplesPerPacket() const { return 0; }
    // Makes the pins in `mask` outputs; the others are inputs, which the adapter pulls up (the
    // idle level of each line). An output drives what the last state put out set in the
    // adapter's output latch, and that is 0 (every line on) until a state has been put out: a
    // state is put out before the outputs are enabled (PinWire does), so that nothing moves.
    virtual SerialError setOutputs(std::uint8_t mask) = 0;
};

// A serial device on a bit-bang adapter. Its line calls are transfers of one state each, so
// that every caller of the serial seam works on it; TComm drives it through pins().
class PinSerialDevice : public SerialDevice, public PinPort
{
  public:
    SerialError configure() override { return present(); }
    SerialError setDtr(bool on) override { return putState(withLine(m_state, kPinDtr, on)); }
    SerialError setRts(bool on) override { return putState(withLine(m_state, kPinRts, on)); }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        std::uint8_t sample = 0;
        const std::uint8_t state = m_state;
        const SerialError e = transfer(&state, 1, &sample);
        bits = e == SerialError::Ok && lineOn(sample, kPinCts) ? kModemCts : 0;
        return e;
    }
    SerialError write(const std::uint8_t*, std::size_t) override { return SerialError::Unsupported; }
    // A transfer returns once its states are out: nothing is ever left to send.
    SerialError transmitterEmpty(bool& empty) override
    {
        empty = true;
        return present();
    }
    SerialError drain() override { return present(); }
    PinPort* pins() override { return this; }

  protected:
    // Ok while the adapter is there, Io once it has gone.
    virtual SerialError present() const = 0;
    SerialError putState(std::uint8_t state)
    {
        std::uint8_t sample = 0;
        return transfer(&state, 1, &sample);
    }
    // The outputs as the last state put out left them (each transfer keeps it).
    std::uint8_t m_state = kPinsIdle;
};

} // namespace tornivel
