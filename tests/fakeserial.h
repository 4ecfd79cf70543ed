// A serial system of recording fake devices, for the line and probe tests.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "link/serialdevice.h"

namespace tornivel::test
{

// One port's state and the calls it saw ("configure", "dtr 1", "rts 0", "cts", "write f0", "sent").
struct FakePort {
    SerialError openResult = SerialError::Ok;
    std::uint32_t modemBits = 0; // what modemStatus reports
    bool ctsFollowsDtr = false;  // a programmer without a chip
    int followsForChanges = 0;   // CTS stops following after this many DTR changes (0: never)
    int dtrChanges = 0;
    bool dtr = false, rts = false;
    bool open = false;
    std::vector<std::string> calls;
    SerialError lineResult = SerialError::Ok;               // what line calls return
    SerialError lsrResult = SerialError::Ok;                // what the transmitter-empty question returns
    bool recordWaitsApart = false;                          // "lsr" and "drain" instead of "sent"
    PortKind kind = portKindOf(PortFamily::SerialCore, ""); // a UART whose transmitter answers
};

class FakeDevice : public SerialDevice
{
  public:
    explicit FakeDevice(FakePort& p) : m_p(p) { m_p.open = true; }
    ~FakeDevice() override
    {
        m_p.calls.push_back("close");
        m_p.open = false;
    }
    SerialError configure() override
    {
        m_p.calls.push_back("configure");
        return m_p.lineResult;
    }
    SerialError setDtr(bool on) override
    {
        m_p.calls.push_back(on ? "dtr 1" : "dtr 0");
        if (on != m_p.dtr) ++m_p.dtrChanges;
        m_p.dtr = on;
        return m_p.lineResult;
    }
    SerialError setRts(bool on) override
    {
        m_p.calls.push_back(on ? "rts 1" : "rts 0");
        m_p.rts = on;
        return m_p.lineResult;
    }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        m_p.calls.push_back("cts");
        bits = m_p.modemBits;
        const bool stopped = m_p.followsForChanges && m_p.dtrChanges > m_p.followsForChanges;
        if (m_p.ctsFollowsDtr && !stopped && m_p.dtr) bits |= kModemCts;
        return m_p.lineResult;
    }
    SerialError write(const std::uint8_t* data, std::size_t n) override
    {
        for (std::size_t i = 0; i < n; ++i) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "write %02x", data[i]);
            m_p.calls.push_back(buf);
        }
        return m_p.lineResult;
    }
    // "sent": the wait for the transmitter, by its empty bit or by a drain.
    SerialError transmitterEmpty(bool& empty) override
    {
        m_p.calls.push_back(m_p.recordWaitsApart ? "lsr" : "sent");
        empty = true;
        return m_p.lsrResult != SerialError::Ok ? m_p.lsrResult : m_p.lineResult;
    }
    SerialError drain() override
    {
        m_p.calls.push_back(m_p.recordWaitsApart ? "drain" : "sent");
        return m_p.lineResult;
    }
    PortKind kind() const override { return m_p.kind; }

  private:
    FakePort& m_p;
};

class FakeSystem : public SerialSystem
{
  public:
    std::vector<std::string> names;
    std::map<std::string, FakePort> ports;
    std::vector<std::string> opens;

    FakePort& add(const std::string& name)
    {
        names.push_back(name);
        return ports[name];
    }
    std::vector<std::string> listPorts() override { return names; }
    PortKind kindOf(const std::string& name) override
    {
        auto it = ports.find(name);
        return it == ports.end() ? portKindOf(PortFamily::Unknown, "") : it->second.kind;
    }
    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override
    {
        opens.push_back(name);
        auto it = ports.find(name);
        if (it == ports.end()) return SerialError::NotFound;
        if (it->second.openResult != SerialError::Ok) return it->second.openResult;
        if (it->second.open) return SerialError::Busy;
        device = std::make_unique<FakeDevice>(it->second);
        return SerialError::Ok;
    }
};

} // namespace tornivel::test
