// Linux: a small process that gives a USB interface back to its kernel driver once the program
// lets it go or dies. libusb binds the driver again when the program releases the interface; a
// killed program releases it too (the kernel closes its usbfs file), but nothing binds the driver
// again, and the adapter's tty would stay gone until it is plugged in anew.
#pragma once

#include <string>
#include <sys/types.h>

namespace tornivel
{

class UsbWatchdog
{
  public:
    UsbWatchdog() = default;
    UsbWatchdog(const UsbWatchdog&) = delete;
    UsbWatchdog& operator=(const UsbWatchdog&) = delete;
    ~UsbWatchdog() { finish(); }

    // Opens the USB device file (/dev/bus/usb/BBB/DDD) and starts the process, which holds only
    // that file and its end of a socket pair and ignores the terminal's signals; returns once it
    // has let go of everything else of the program's. Once the program's end
    // closes (finish, or the program's death), it asks the kernel to bind the driver to interface
    // `interfaceNumber` (USBDEVFS_CONNECT; nothing happens where one is bound) and ends. Returns
    // false with the reason in `why`: the device file could not be opened (no access: the udev
    // rule), or no process could be started.
    bool start(const std::string& usbPath, unsigned interfaceNumber, std::string& why);
    // Lets it give the interface back now, and waits for it to end (two seconds at most).
    void finish();

  private:
    int m_pipe = -1; // the program's end of the socket pair
    pid_t m_pid = -1;
};

} // namespace tornivel
