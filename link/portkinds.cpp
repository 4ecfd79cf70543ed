#include "link/portkinds.h"

namespace tornivel
{

namespace
{
// As the Linux drivers read the modem status (drivers/tty/serial, drivers/usb/serial,
// drivers/usb/class): serial-core UARTs read the modem status register; ftdi_sio and cp210x send
// a control request for every TIOCMGET; ch341 and pl2303 answer from the status their interrupt
// endpoint last delivered. Add a driver here once its source has been read.
constexpr PortKind kKinds[] = {
    {"serial8250", "native UART", false, 0},
    {"serial", "native UART", false, 0},
    {"uart-pl011", "native UART", false, 0},
    {"ftdi_sio", "USB serial (FTDI)", true, 0},
    {"cp210x", "USB serial (CP210x)", true, 0},
    {"ch341", "USB serial (CH34x), status reported", true, kReportedStatusSettleNanos},
    {"pl2303", "USB serial (PL2303), status reported", true, kReportedStatusSettleNanos},
    {"cdc_acm", "USB CDC ACM, status reported", true, kReportedStatusSettleNanos},
};
} // namespace

PortKind portKindOfDriver(const std::string& driver, bool onUsb)
{
    for (const PortKind& k : kKinds)
        if (driver == k.driver) return k;
    if (onUsb)
        return {"", "USB serial (unknown driver), status treated as reported", true,
                kReportedStatusSettleNanos};
    return {"", "serial port", false, 0};
}

} // namespace tornivel
