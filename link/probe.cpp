#include "link/probe.h"

#include "link/delays.h"

namespace tornivel
{

namespace
{
// The adapter's CTS follows DTR through the chip's data pin; RTS is held for 100 ms first so the
// programming voltage has settled, then DTR for 10 ms before CTS is tested.
constexpr int kProbeRtsSettleMs = 100;
constexpr int kProbeDtrSettleMs = 10;
} // namespace

PortProbe probePort(TComm& comm, const std::string& name)
{
    PortProbe p;
    p.name = name;
    comm.SetPortName(name);
    comm.Connect();
    if (!comm.IsOpen()) {
        p.outcome = PortProbe::OpenFailed;
        p.error = comm.lastOpenError();
        return p;
    }
    comm.SetRts(true);
    DelayMs(kProbeRtsSettleMs);
    comm.SetDtr(true);
    DelayMs(kProbeDtrSettleMs);
    if (comm.GetModemLine(kModemLineCts)) {
        comm.SetDtr(false);
        p.outcome = PortProbe::Found;
        return p;
    }
    p.error = comm.lastLineError(); // a device without modem lines says so here
    comm.Disconnect();
    p.outcome = PortProbe::NoAnswer;
    return p;
}

std::vector<PortProbe> FindProgrammer(TComm& comm)
{
    comm.Disconnect();
    std::vector<PortProbe> tried;
    for (const std::string& name : comm.system().listPorts()) {
        tried.push_back(probePort(comm, name));
        if (tried.back().outcome == PortProbe::Found) break;
    }
    return tried;
}

std::vector<PortProbe> probeAllPorts(TComm& comm)
{
    comm.Disconnect();
    std::vector<PortProbe> tried;
    for (const std::string& name : comm.system().listPorts()) {
        tried.push_back(probePort(comm, name));
        comm.Disconnect();
    }
    return tried;
}

} // namespace tornivel
