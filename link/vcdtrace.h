// The wire trace: the programmer's lines as the program drives and samples them (clock, data
// out, data in, programming voltage), with the commands read back off that waveform, written as
// a Value Change Dump that GTKWave and PulseView open. It taps the serial-device seam: a
// TracingSerialSystem wraps any other, and every device it opens records its line calls, its
// frames and its pin transfers, with their times from the clock seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/pinport.h"
#include "link/serialdevice.h"

namespace tornivel
{

// The lines of the trace, as the chip's pins see them: RB6 (clock), RB7 driven by DTR (data
// out), RB7 as CTS was sampled (data in), MCLR at the programming voltage (RTS).
enum class TraceLine { Clock, DataOut, DataIn, Vpp };

// One command read off the waveform: its code, its data word where it has one, and when its
// first clock rose.
struct TracedCommand {
    std::uint64_t nanos = 0;
    std::uint8_t code = 0;
    bool hasData = false;
    std::uint32_t data = 0;
    std::string text() const; // "LoadProgram:1683", "Increment", "Cmd3F"
};

class WireTrace
{
  public:
    // Time 0 of the trace is its first event (a port opened) on the clock seam.
    WireTrace() = default;

    // A line the program set to `level` at `nanos` (on the clock seam); the same level again is
    // no change.
    void record(TraceLine line, bool level, std::uint64_t nanos);
    // The port a device was opened on ("" when it closes), for the trace's port signal.
    void port(const std::string& name, std::uint64_t nanos);

    // The commands the chip would decode from the recorded waveform: six clocks of a command,
    // the data bit latched at each falling edge, least significant first; a load's 16 data clocks
    // the same way (start bit, bits 0-13, stop bit); a read's bit k as data in stood just before
    // clock k + 2 rose (the chip drives it from the rising edge before). The programming voltage
    // falling or rising starts afresh.
    std::vector<TracedCommand> commands() const;

    // The whole trace as a VCD file: 1 ns resolution, one wire a line, the decoded command and
    // the port as string signals (GTKWave shows them; PulseView reads the wires and skips them).
    std::string vcd() const;

    struct Change {
        std::uint64_t nanos;
        TraceLine line;
        bool level;
    };
    // The recorded changes of one line, in time order.
    std::vector<Change> changes(TraceLine line) const;

  private:
    std::vector<Change> sorted() const;
    std::uint64_t sinceStart(std::uint64_t nanos);

    bool m_started = false;
    std::uint64_t m_start = 0;
    std::vector<Change> m_changes;
    bool m_level[4] = {false, false, false, false};
    bool m_seen[4] = {false, false, false, false};
    struct PortNote {
        std::uint64_t nanos;
        std::string name;
    };
    std::vector<PortNote> m_ports;
};

// Opens devices of `inner` that record into `trace`. Both must outlive the devices it opens.
class TracingSerialSystem : public SerialSystem
{
  public:
    TracingSerialSystem(SerialSystem& inner, WireTrace& trace) : m_inner(inner), m_trace(trace) {}
    std::vector<std::string> listPorts() override { return m_inner.listPorts(); }
    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override;
    PortKind kindOf(const std::string& name) override { return m_inner.kindOf(name); }

  private:
    SerialSystem& m_inner;
    WireTrace& m_trace;
};

} // namespace tornivel
