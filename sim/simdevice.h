// The passive adapter on the serial port, with the simulated chip in its socket. It turns line
// calls into pin levels: DTR -> RB7, RB7 -> CTS, each space-level run of a TXD frame -> one
// clock pulse on RB6, RTS -> programming voltage on MCLR.
#pragma once

#include <memory>
#include <string>

#include "link/serialdevice.h"
#include "sim/simchip.h"

namespace tornivel::sim
{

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

    // The adapter unplugged: every call fails with an I/O error, CTS reads off, no open succeeds.
    void setGone(bool gone) { m_gone = gone; }
    bool gone() const { return m_gone; }

    // Opens the adapter's port; Busy while another open is held.
    SerialError open(std::unique_ptr<SerialDevice>& device);
    bool isOpen() const { return m_open; }

    // Line state, for tests.
    bool dtr() const { return m_dtr; }
    bool rts() const { return m_rts; }
    bool cts() const;
    long long bytesWritten = 0; // clock bytes: one pulse each when the host sends ClockByte
    long long rtsRises = 0;     // times the programming voltage was switched on

  private:
    friend class SimDevice;
    void lineDtr(bool on);
    void lineRts(bool on);
    void sendFrame(std::uint8_t byte);

    bool m_gone = false;
    bool m_open = false;
    bool m_dtr = false;
    bool m_rts = false;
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

  private:
    SimProgrammer& m_programmer;
    SerialSystem* m_base;
    std::string m_name;
};

} // namespace tornivel::sim
