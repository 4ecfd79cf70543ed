// The serial ports the kernel has registered, from udev's device database.
#pragma once

#include <string>
#include <vector>

#include "link/portkinds.h"

namespace tornivel
{

// Full device paths (/dev/ttyUSB0) of ttys backed by hardware, in natural name order
// (ttyS2 before ttyS10). Placeholder 8250 ports without a UART are dropped.
std::vector<std::string> listUdevSerialPorts();

// The kind of the tty at `path` (symlinks followed), from the driver sysfs names for it.
PortKind ttyPortKind(const std::string& path);

// Natural order of names: runs of digits compare by value.
bool naturalLess(const std::string& a, const std::string& b);

} // namespace tornivel
