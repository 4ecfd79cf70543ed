// The search for the programmer among the serial ports.
#pragma once

#include <string>
#include <vector>

#include "link/comm.h"

namespace tornivel
{

// What the probe found on one port.
struct PortProbe {
    enum Outcome { Found, NoAnswer, OpenFailed } outcome = OpenFailed;
    std::string name;
    SerialError error = SerialError::Ok; // why it did not open, or why it could not answer
};

// Probes the port named by the line's current name: Connect, RTS on, 100 ms, DTR on, 10 ms, CTS?
// Found leaves the port open with RTS on and DTR off; anything else leaves it closed.
PortProbe probePort(TComm& comm, const std::string& name);

// Disconnects, lists the ports afresh and keeps the first that answers (its port left open).
// Returns what each port tried gave, the one found last.
std::vector<PortProbe> FindProgrammer(TComm& comm);

// Probes every listed port and leaves the line closed (the command-line tool's `ports`).
std::vector<PortProbe> probeAllPorts(TComm& comm);

} // namespace tornivel
