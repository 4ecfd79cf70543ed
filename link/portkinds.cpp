#include "link/portkinds.h"

namespace tornivel
{

namespace
{
// The usb-serial drivers whose modem status has been read in their sources (drivers/usb/serial):
// ftdi_sio and cp210x send a control request for every TIOCMGET (live); ch341 and pl2303 answer
// from the status their interrupt endpoint last delivered. In sysfs the tty's driver is
// "ch341-uart" for a CH34x ("ch341" is the USB interface's driver). Add a driver here once its
// source has been read.
// ch341_update_status and pl2303_update_line_status store each report's modem status and then,
// where CTS differs from the report before, count it (port->icount.cts, read by usb-serial's
// generic TIOCGICOUNT).
struct UsbDriver {
    const char* driver;
    const char* description;
    bool statusReported;
    bool countsCtsChanges;
};
constexpr UsbDriver kUsbDrivers[] = {
    {"ftdi_sio", "USB serial (FTDI)", false, false},
    {"cp210x", "USB serial (CP210x)", false, false},
    {"ch341-uart", "USB serial (CH34x), status reported", true, true},
    {"pl2303", "USB serial (PL2303), status reported", true, true},
};
} // namespace

PortKind portKindOf(PortFamily family, const std::string& driver)
{
    switch (family) {
    case PortFamily::SerialCore:
        return {"serial-core", "native UART", PortFamily::SerialCore, false};
    case PortFamily::UsbSerial:
        for (const UsbDriver& d : kUsbDrivers)
            if (driver == d.driver)
                return {d.driver, d.description, family, d.statusReported, d.countsCtsChanges};
        return {"usb-serial", "USB serial (unknown driver), status treated as reported", family, true};
    case PortFamily::CdcAcm:
        return {"cdc_acm", "USB CDC ACM device, CTS always on: never the programmer", family, true};
    case PortFamily::BitBang:
        return {"ftdi-bitbang", "USB serial (FT232R), synchronous bit-bang", family, false};
    case PortFamily::Unknown:
        break;
    }
    return {"", "serial port of unknown kind, status treated as reported", PortFamily::Unknown, true};
}

PortKind earlyLineStatusKind()
{
    return {"serial-core",
            "native UART whose transmitter-empty answer comes before the last frame has gone: taken as of "
            "unknown "
            "kind (drained and given one frame)",
            PortFamily::Unknown, false};
}

} // namespace tornivel
