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
struct UsbDriver {
    const char* driver;
    const char* description;
    bool statusReported;
};
constexpr UsbDriver kUsbDrivers[] = {
    {"ftdi_sio", "USB serial (FTDI)", false},
    {"cp210x", "USB serial (CP210x)", false},
    {"ch341-uart", "USB serial (CH34x), status reported", true},
    {"pl2303", "USB serial (PL2303), status reported", true},
};
} // namespace

PortKind portKindOf(PortFamily family, const std::string& driver)
{
    switch (family) {
    case PortFamily::SerialCore:
        return {"serial-core", "native UART", PortFamily::SerialCore, false};
    case PortFamily::UsbSerial:
        for (const UsbDriver& d : kUsbDrivers)
            if (driver == d.driver) return {d.driver, d.description, family, d.statusReported};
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

} // namespace tornivel
