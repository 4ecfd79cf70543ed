#include "link/vcdtrace.h"

#include <algorithm>
#include <cstdio>

#include "link/timesource.h"

namespace tornivel
{

namespace
{

constexpr int kLines = 4;
int indexOf(TraceLine l)
{
    return static_cast<int>(l);
}

// A device that records what passes through it into the trace and passes everything on.
class TracingDevice : public SerialDevice, public PinPort
{
  public:
    TracingDevice(std::unique_ptr<SerialDevice> inner, WireTrace& trace, std::string name)
        : m_inner(std::move(inner)), m_trace(trace), m_name(std::move(name))
    {
        m_trace.port(m_name, timeSource().nanos());
    }
    ~TracingDevice() override
    {
        m_inner.reset(); // closes the device
        m_trace.port("", timeSource().nanos());
    }

    SerialError configure() override { return m_inner->configure(); }
    SerialError setDtr(bool on) override { return line(TraceLine::DataOut, on, m_inner->setDtr(on)); }
    SerialError setRts(bool on) override { return line(TraceLine::Vpp, on, m_inner->setRts(on)); }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        const SerialError e = m_inner->modemStatus(bits);
        if (e == SerialError::Ok)
            m_trace.record(TraceLine::DataIn, (bits & kModemCts) != 0, timeSource().nanos());
        return e;
    }
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        const std::uint64_t now = timeSource().nanos();
        const SerialError e = m_inner->write(data, count);
        if (e != SerialError::Ok) return e;
        // The frames leave back to back, the first no earlier than the write, each bit a tenth of
        // a frame (kept whole, so that no rounding adds up): RB6 is high while TXD is at space
        // (the start bit and each 0 bit).
        std::uint64_t start = std::max(now, m_lineFreeAt);
        for (std::size_t i = 0; i < count; ++i) {
            for (int bit = 0; bit < 10; ++bit) {
                const bool mark = bit == 9 || (bit >= 1 && ((data[i] >> (bit - 1)) & 1) != 0);
                m_trace.record(TraceLine::Clock, !mark,
                               start + static_cast<std::uint64_t>(bit) * kFrameNanos / 10);
            }
            start += kFrameNanos;
        }
        m_lineFreeAt = start;
        return e;
    }
    SerialError transmitterEmpty(bool& empty) override { return m_inner->transmitterEmpty(empty); }
    SerialError drain() override { return m_inner->drain(); }
    PortKind kind() const override { return m_inner->kind(); }
    SerialError ctsChanges(std::uint32_t& count) override { return m_inner->ctsChanges(count); }
    PinPort* pins() override { return m_inner->pins() ? this : nullptr; }
    std::string note() const override { return m_inner->note(); }

    // The pin wire: state i goes out at step i of the transfer, sample i is taken just before it.
    SerialError transfer(const std::uint8_t* states, std::size_t count, std::uint8_t* samples) override
    {
        PinPort* pins = m_inner->pins();
        const std::uint64_t t0 = timeSource().nanos();
        const SerialError e = pins->transfer(states, count, samples);
        if (e != SerialError::Ok) return e;
        const std::uint64_t step = pins->stepNanos();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t at = t0 + i * step;
            m_trace.record(TraceLine::DataIn, lineOn(samples[i], kPinCts), at);
            m_trace.record(TraceLine::Clock, lineOn(states[i], kPinTxd), at);
            m_trace.record(TraceLine::DataOut, lineOn(states[i], kPinDtr), at);
            m_trace.record(TraceLine::Vpp, lineOn(states[i], kPinRts), at);
        }
        return e;
    }
    std::uint64_t stepNanos() const override { return m_inner->pins()->stepNanos(); }
    std::size_t samplesPerPacket() const override { return m_inner->pins()->samplesPerPacket(); }
    SerialError setOutputs(std::uint8_t mask) override { return m_inner->pins()->setOutputs(mask); }

  private:
    SerialError line(TraceLine l, bool on, SerialError e)
    {
        if (e == SerialError::Ok) m_trace.record(l, on, timeSource().nanos());
        return e;
    }

    std::unique_ptr<SerialDevice> m_inner;
    WireTrace& m_trace;
    std::string m_name;
    std::uint64_t m_lineFreeAt = 0; // when the last frame written has left
};

const char* commandName(std::uint8_t code)
{
    switch (code) {
    case 0x00:
        return "LoadConfig";
    case 0x01:
        return "EraseSetup1";
    case 0x02:
        return "LoadProgram";
    case 0x03:
        return "LoadData";
    case 0x04:
        return "ReadProgram";
    case 0x05:
        return "ReadData";
    case 0x06:
        return "Increment";
    case 0x07:
        return "EraseSetup2";
    case 0x08:
        return "BeginProgramming";
    case 0x09:
        return "BulkEraseProgram";
    case 0x0B:
        return "BulkEraseData";
    case 0x18:
        return "BeginProgrammingOnly";
    default:
        return nullptr;
    }
}

// VCD's strings are one token: no blanks.
std::string token(const std::string& s)
{
    std::string t = s.empty() ? "-" : s;
    std::replace_if(
        t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }, '_');
    return t;
}

} // namespace

std::string TracedCommand::text() const
{
    char buf[40];
    const char* name = commandName(code);
    if (name)
        std::snprintf(buf, sizeof buf, "%s", name);
    else
        std::snprintf(buf, sizeof buf, "Cmd%02X", static_cast<unsigned>(code));
    std::string t = buf;
    if (hasData) {
        std::snprintf(buf, sizeof buf, ":%04X", static_cast<unsigned>(data));
        t += buf;
    }
    return t;
}

std::uint64_t WireTrace::sinceStart(std::uint64_t nanos)
{
    if (!m_started) {
        m_started = true;
        m_start = nanos;
    }
    return nanos < m_start ? 0 : nanos - m_start;
}

void WireTrace::record(TraceLine line, bool level, std::uint64_t nanos)
{
    const int i = indexOf(line);
    if (m_seen[i] && m_level[i] == level) return;
    m_seen[i] = true;
    m_level[i] = level;
    m_changes.push_back({sinceStart(nanos), line, level});
}

void WireTrace::port(const std::string& name, std::uint64_t nanos)
{
    m_ports.push_back({sinceStart(nanos), name});
}

std::vector<WireTrace::Change> WireTrace::sorted() const
{
    // Frames are recorded ahead of the calls that follow them: order by time, and keep the
    // order of recording within one time.
    std::vector<Change> s = m_changes;
    std::stable_sort(s.begin(), s.end(), [](const Change& a, const Change& b) { return a.nanos < b.nanos; });
    return s;
}

std::vector<WireTrace::Change> WireTrace::changes(TraceLine line) const
{
    std::vector<Change> out;
    for (const Change& c : sorted())
        if (c.line == line) out.push_back(c);
    return out;
}

std::vector<TracedCommand> WireTrace::commands() const
{
    std::vector<TracedCommand> out;
    bool level[kLines] = {false, false, false, false};
    enum { Command, Load, Read } phase = Command;
    int clocks = 0;
    std::uint32_t bits = 0;
    TracedCommand current;
    const auto restart = [&] {
        phase = Command;
        clocks = 0;
        bits = 0;
    };
    for (const Change& c : sorted()) {
        const int i = indexOf(c.line);
        const bool was = level[i];
        level[i] = c.level;
        if (c.line == TraceLine::Vpp) {
            if (was != c.level) restart();
            continue;
        }
        if (c.line != TraceLine::Clock || was == c.level || !level[indexOf(TraceLine::Vpp)]) continue;
        if (c.level) { // rising: a read's bits stand on data in
            if (phase == Command && clocks == 0) current = TracedCommand{c.nanos, 0, false, 0};
            if (phase == Read && clocks >= 2 && clocks <= 15 && level[indexOf(TraceLine::DataIn)])
                bits |= 1u << (clocks - 2);
            continue;
        }
        // Falling: the chip latches data out.
        const bool bit = level[indexOf(TraceLine::DataOut)];
        if (phase == Command) {
            if (bit) bits |= 1u << clocks;
            if (++clocks < 6) continue;
            current.code = static_cast<std::uint8_t>(bits);
            const std::uint8_t cmd = current.code & 0x0F;
            clocks = 0;
            bits = 0;
            if (cmd == 0x00 || cmd == 0x02 || cmd == 0x03) {
                phase = Load;
            } else if (cmd == 0x04 || cmd == 0x05) {
                phase = Read;
            } else {
                out.push_back(current);
                restart();
            }
            continue;
        }
        if (phase == Load && bit) bits |= 1u << clocks;
        if (++clocks < 16) continue;
        current.hasData = true;
        current.data = phase == Load ? (bits >> 1) & 0x3FFF : bits & 0x3FFF;
        out.push_back(current);
        restart();
    }
    return out;
}

std::string WireTrace::vcd() const
{
    static const char kId[kLines] = {'c', 'o', 'i', 'v'};
    std::string out = "$version Tornivel wire trace $end\n"
                      "$timescale 1 ns $end\n"
                      "$scope module programmer $end\n"
                      "$var wire 1 c clock $end\n"
                      "$var wire 1 o data_out $end\n"
                      "$var wire 1 i data_in $end\n"
                      "$var wire 1 v vpp $end\n"
                      "$var string 1 m command $end\n"
                      "$var string 1 p port $end\n"
                      "$upscope $end\n"
                      "$enddefinitions $end\n"
                      "#0\n$dumpvars\n0c\n0o\n0i\n0v\ns- m\ns- p\n$end\n";
    // Every change, command and port note in time order; one time stamp for all at one time.
    struct Item {
        std::uint64_t nanos;
        std::string text;
    };
    std::vector<Item> items;
    for (const Change& c : sorted())
        items.push_back({c.nanos, std::string(1, c.level ? '1' : '0') + kId[indexOf(c.line)]});
    for (const TracedCommand& cmd : commands())
        items.push_back({cmd.nanos, "s" + token(cmd.text()) + " m"});
    for (const PortNote& p : m_ports)
        items.push_back({p.nanos, "s" + token(p.name) + " p"});
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.nanos < b.nanos; });
    std::uint64_t at = 0;
    for (const Item& it : items) {
        if (it.nanos != at) {
            out += "#" + std::to_string(it.nanos) + "\n";
            at = it.nanos;
        }
        out += it.text + "\n";
    }
    out += "#" + std::to_string(at + 1000) + "\n"; // the last level lasts a moment, so that viewers show it
    return out;
}

SerialError TracingSerialSystem::open(const std::string& name, std::unique_ptr<SerialDevice>& device)
{
    std::unique_ptr<SerialDevice> inner;
    const SerialError e = m_inner.open(name, inner);
    if (e != SerialError::Ok || !inner) return e;
    device = std::make_unique<TracingDevice>(std::move(inner), m_trace, name);
    return e;
}

} // namespace tornivel
