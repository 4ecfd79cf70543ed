#include "sim/simdevice.h"

namespace tornivel::sim
{

class SimDevice : public SerialDevice
{
  public:
    explicit SimDevice(SimProgrammer& p) : m_p(p) {}
    ~SimDevice() override
    {
        // Closing a tty drops DTR and RTS (HUPCL), and so the programming voltage.
        m_p.lineDtr(false);
        m_p.lineRts(false);
        m_p.m_open = false;
    }
    SerialError configure() override { return m_p.m_gone ? SerialError::Io : SerialError::Ok; }
    SerialError setDtr(bool on) override
    {
        if (m_p.m_gone) return SerialError::Io;
        m_p.lineDtr(on);
        return SerialError::Ok;
    }
    SerialError setRts(bool on) override
    {
        if (m_p.m_gone) return SerialError::Io;
        m_p.lineRts(on);
        return SerialError::Ok;
    }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        bits = 0;
        if (m_p.m_gone) return SerialError::Io;
        if (m_p.cts()) bits |= kModemCts;
        return SerialError::Ok;
    }
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        if (m_p.m_gone) return SerialError::Io;
        for (std::size_t i = 0; i < count; ++i)
            m_p.sendFrame(data[i]);
        m_p.bytesWritten += static_cast<long long>(count);
        return SerialError::Ok;
    }

  private:
    SimProgrammer& m_p;
};

SerialError SimProgrammer::open(std::unique_ptr<SerialDevice>& device)
{
    if (m_gone) return SerialError::NotFound;
    if (m_open) return SerialError::Busy;
    m_open = true;
    device = std::make_unique<SimDevice>(*this);
    return SerialError::Ok;
}

bool SimProgrammer::cts() const
{
    if (m_gone) return false;
    switch (socket) {
    case Socket::EmptyStuck:
        return false;
    case Socket::EmptyFollow:
        return m_dtr;
    case Socket::Chip:
        break;
    }
    return chip.driving() ? chip.dataOut() : m_dtr; // the chip's output prevails over DTR
}

void SimProgrammer::lineDtr(bool on)
{
    m_dtr = on;
    if (socket == Socket::Chip) chip.setDataIn(on);
}

void SimProgrammer::lineRts(bool on)
{
    if (on && !m_rts) ++rtsRises;
    m_rts = on;
    if (socket == Socket::Chip) chip.setMclr(on);
}

void SimProgrammer::sendFrame(std::uint8_t byte)
{
    if (socket != Socket::Chip) return;
    // 8N1, least significant bit first: start (space), eight data bits (0 = space), stop (mark).
    // RB6 is high while TXD is at space, so every run of space-level bits is one clock pulse.
    bool bits[10];
    bits[0] = false;
    for (int i = 0; i < 8; ++i)
        bits[1 + i] = ((byte >> i) & 1) != 0;
    bits[9] = true;
    for (bool mark : bits)
        chip.setClock(!mark);
    chip.setClock(false); // idle line: mark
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

} // namespace tornivel::sim
