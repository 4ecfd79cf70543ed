// The serial ports the kernel has registered, from udev's device database.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "link/portkinds.h"

namespace tornivel
{

// Full device paths (/dev/ttyUSB0) of ttys backed by hardware, in natural name order
// (ttyS2 before ttyS10). Placeholder 8250 ports without a UART are dropped.
std::vector<std::string> listUdevSerialPorts();

// The kind of the tty `name` under `classTty` (/sys/class/tty, or a test's copy of it), from its
// driver chain in sysfs: a tty with the serial core's UART attributes, one whose device sits on
// the usb-serial bus (by its driver), a cdc_acm device, or unknown.
PortKind ttyPortKindIn(const std::string& classTty, const std::string& name);

// The USB device behind a usb-serial tty, from sysfs (the tty's device is the usb-serial port,
// its parent the USB interface, and that one's parent the device).
struct UsbAdapter {
    unsigned vendor = 0, product = 0, release = 0; // idVendor, idProduct, bcdDevice
    unsigned bus = 0, address = 0;                 // busnum, devnum
    unsigned interfaceNumber = 0;                  // bInterfaceNumber
    std::string interfaceName;                     // the interface's sysfs name (1-1.2:1.0)
    std::string ttyName;                           // ttyUSB0
};
// Nothing where the tty is not on a USB device.
std::optional<UsbAdapter> usbAdapterOfTty(const std::string& classTty, const std::string& name);

// Natural order of names: runs of digits compare by value.
bool naturalLess(const std::string& a, const std::string& b);

} // namespace tornivel
