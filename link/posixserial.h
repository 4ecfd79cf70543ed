// The Linux serial system with its parts named, for tests: where sysfs is, and how an FT232R is
// opened in bit-bang mode.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/serialdevice.h"
#include "link/udevports.h"

namespace tornivel
{

using BitBangOpener =
    std::function<SerialError(const UsbAdapter&, std::unique_ptr<SerialDevice>& device, std::string& why)>;

// The ttys under `classTty` (/sys/class/tty); an FT232R's opened with `openBitBang` first (none:
// always the tty), falling back to the tty when it fails.
std::unique_ptr<SerialSystem> makePosixSerialSystem(const std::string& classTty, BitBangOpener openBitBang);

// For signal handlers (both async-signal-safe). stopPortWrites(true): every port write or drain
// that waits for the output gives up (SerialError::Io), now and from then on; false allows them
// again. releasePortsNow: DTR and RTS off and the settings each open tty was found with, for a
// handler that then ends the program.
void stopPortWrites(bool stop);
void releasePortsNow();

} // namespace tornivel
