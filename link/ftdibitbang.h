// An FT232R USB-serial adapter driven in synchronous bit-bang mode (libftdi1) instead of through
// its tty: the program sets the adapter's TXD, RTS and DTR pins and samples CTS itself, so a whole
// command, data word or read goes to the adapter in one USB transfer.
#pragma once

#include <memory>
#include <string>

#include "link/serialdevice.h"
#include "link/udevports.h"

namespace tornivel
{

// FTDI's vendor ID and the FT232R's product ID and device release (bcdDevice 6.00): its bit-bang
// pins are the UART's own (D0 TXD, D2 RTS, D3 CTS, D4 DTR), behind the adapter's level shifter.
// The FT232BM shares the product ID but has no synchronous bit-bang (release 4.00).
inline constexpr unsigned kFtdiVendor = 0x0403;
inline constexpr unsigned kFt232rProduct = 0x6001;
inline constexpr unsigned kFt232rRelease = 0x0600;
bool isFt232r(const UsbAdapter& a);

// Whether bit-bang may be used: not when TORNIVEL_NO_BITBANG is set to anything but "" or "0".
bool bitBangAllowed();

// Whether this build can drive an FT232R in bit-bang mode (built with libftdi1).
bool bitBangBuiltIn();

// Opens the adapter in synchronous bit-bang mode. While it is open the kernel's ftdi_sio driver
// is detached from it (its tty is gone); closing the device gives the tty back, and so does a
// small watchdog process if the program is killed. Fails with the reason in `why`: no access to
// the USB device, or libftdi's error.
SerialError openFtdiBitBang(const UsbAdapter& a, std::unique_ptr<SerialDevice>& device, std::string& why);

} // namespace tornivel
