// What kind of port a serial device is, by the kernel driver behind it, and what its answers are
// worth. A serial-core UART changes and reads its lines at once and knows when its transmitter is
// empty; a USB-serial adapter carries each line change and each status read over the bus, and
// some adapters only report the modem status when their interrupt endpoint next delivers it. A
// port of unknown kind is taken for the slow, cautious kind.
#pragma once

#include <cstdint>
#include <string>

namespace tornivel
{

enum class PortFamily {
    SerialCore, // a UART of the kernel's serial core (8250, PL011, ...): TIOCSERGETLSR is the hardware's
    UsbSerial,  // bound through usb-serial (ftdi_sio, cp210x, ch341-uart, pl2303, ...)
    CdcAcm,     // a USB CDC ACM device (an Arduino, a modem): CTS always reads on, never the programmer
    BitBang,    // an FT232R driven in synchronous bit-bang mode: every pin set and sampled by the program
    Unknown,    // nothing known of the driver: a USB adapter with a reported status
};

struct PortKind {
    const char* driver;      // the kernel driver's name ("" where none was found)
    const char* description; // for the port list
    PortFamily family;
    // Whether the modem status is the adapter's last report rather than the pins now: a CTS
    // sample then waits the port's measured settle after the last change on the line.
    bool statusReported;
    // Whether the driver counts CTS changes per report (TIOCGICOUNT), read in its source; the
    // probe still proves it on the port before the count is relied on.
    bool countsCtsChanges = false;

    // Whether TIOCSERGETLSR tells when the last stop bit has left (only the serial core's UARTs:
    // ftdi_sio answers it from a status packet up to a latency-timer period old).
    // A bit-bang adapter has put out everything once its transfer has returned.
    bool trustsLineStatus() const
    {
        return family == PortFamily::SerialCore || family == PortFamily::BitBang;
    }
    // Whether the search may open it and move its lines.
    bool mayBeProgrammer() const { return family != PortFamily::CdcAcm; }
};

// A serial-core UART whose transmitter-empty answer the probe found early (its driver reports the
// holding register, not the shift register): the transmitter wait of a port of unknown kind
// (drained and given one frame), its modem lines still read live.
PortKind earlyLineStatusKind();

// The kind of a port by its family and driver's name, as sysfs shows it. A usb-serial driver
// not in the table gets a cautious entry (status reported), as does anything of unknown family.
PortKind portKindOf(PortFamily family, const std::string& driver);

} // namespace tornivel
