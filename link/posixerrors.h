// How the Linux serial device turns errno values into serial errors.
#pragma once

#include "link/serialdevice.h"

namespace tornivel
{

// An error from opening a device.
SerialError serialErrorOfOpen(int e);
// An error from a write, a line call or a status read on a device that is open: the errors with
// which the kernel reports a device that went away (an unplugged USB adapter: EIO, ENXIO, ENODEV,
// EPIPE, EPROTO, ETIMEDOUT) are all Io.
SerialError serialErrorOfOpenDevice(int e);

} // namespace tornivel
