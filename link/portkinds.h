// What kind of port a serial device is, by the kernel driver behind it, and the waits its modem
// lines need. A native UART changes and reads its lines at once; a USB-serial adapter carries
// each line change and each status read over the bus, and some adapters only report the modem
// status when their interrupt endpoint next delivers it.
#pragma once

#include <cstdint>
#include <string>

namespace tornivel
{

struct PortKind {
    const char* driver;      // the kernel driver's name ("" for anything not in the table)
    const char* description; // for the port list
    bool usb;                // the lines travel over USB
    // How long after the last change on the line the adapter's reported CTS can be trusted:
    // 0 where a status read asks the hardware itself.
    std::uint64_t statusSettleNanos;
};

// The kind of a driver by name; unknown drivers get a cautious entry (USB when `onUsb`).
PortKind portKindOfDriver(const std::string& driver, bool onUsb);

// The status settle time of a driver that reports CTS from its interrupt endpoint: longer than
// the endpoint's polling interval and the report's delivery together (a few milliseconds).
inline constexpr std::uint64_t kReportedStatusSettleNanos = 5'000'000;

} // namespace tornivel
