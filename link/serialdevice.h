// The serial-device seam: one open serial port, and the system that lists and opens them.
// Errors are values. The Linux tty device, the Windows device, the simulated programmer and the
// tests' fakes implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/portkinds.h"

namespace tornivel
{

class PinPort;

enum class SerialError {
    Ok,
    NotFound,     // no such device
    Busy,         // held by another program
    AccessDenied, // no permission
    NotSerial,    // a file or a device that is not a serial port
    Io,           // the device stopped working (an unplugged adapter)
    Unsupported,  // the device has no such line (a pseudo-terminal has no modem lines)
    Other,
};

const char* describe(SerialError e);

// One 8N1 frame at the programmer's 115200 baud: 10 bits of 8.68 us. A device that can only
// tell when its driver has handed the bytes on waits this long more for the last one to leave.
inline constexpr std::uint64_t kFrameNanos = 86'806;

// Modem status bits as the line numbers of TComm::GetModemLine test them.
inline constexpr std::uint32_t kModemCts = 0x10;
inline constexpr std::uint32_t kModemDsr = 0x20;
inline constexpr std::uint32_t kModemRing = 0x40;
inline constexpr std::uint32_t kModemDcd = 0x80;

class SerialDevice
{
  public:
    virtual ~SerialDevice() = default; // closes the device
    // 115200 baud, 8N1, raw, no flow control of any kind.
    virtual SerialError configure() = 0;
    virtual SerialError setDtr(bool on) = 0;
    virtual SerialError setRts(bool on) = 0;
    virtual SerialError modemStatus(std::uint32_t& bits) = 0;
    // Queues the bytes for sending; the frames may start after it has returned.
    virtual SerialError write(const std::uint8_t* data, std::size_t count) = 0;
    // Whether the transmitter has sent every byte written, the last stop bit included (Linux:
    // TIOCSERGETLSR's TEMT). Unsupported where the driver has no such answer. What the answer is
    // worth depends on the driver: only a serial-core UART's is the hardware's now
    // (PortKind::trustsLineStatus); TComm::waitSent decides.
    virtual SerialError transmitterEmpty(bool& empty)
    {
        empty = false;
        return SerialError::Unsupported;
    }
    // Returns once the driver has handed every byte written on to the hardware (Linux: tcdrain;
    // where the driver can ask, the adapter's transmitter has emptied too). The last frame may
    // still be on the line for up to one frame time after it returns.
    virtual SerialError drain() = 0;
    // The kind of port, found at open.
    virtual PortKind kind() const { return portKindOf(PortFamily::Unknown, ""); }
    // How many changes of CTS the driver has counted (Linux: TIOCGICOUNT's cts). The usb-serial
    // drivers that keep a reported status (ch341, pl2303) count one each time a report shows
    // CTS other than the report before, after storing that report: a count that has moved since a
    // sample says the status now is a report made since. Unsupported where the driver has none.
    virtual SerialError ctsChanges(std::uint32_t& count)
    {
        count = 0;
        return SerialError::Unsupported;
    }
    // The adapter's pins for bit-bang, where the device drives them directly (null otherwise).
    // Every call above then works on the pins too.
    virtual PinPort* pins() { return nullptr; }
    // Why a faster way to the adapter was not taken, for --verbose ("" if there was none).
    virtual std::string note() const { return {}; }
};

class SerialSystem
{
  public:
    virtual ~SerialSystem() = default;
    // The serial ports, in the order the probe tries them.
    virtual std::vector<std::string> listPorts() = 0;
    // Exclusive open of a named serial device.
    virtual SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) = 0;
    // The kind of a listed port, without opening it.
    virtual PortKind kindOf(const std::string&) { return portKindOf(PortFamily::Unknown, ""); }
};

// The platform's serial ports: the kernel's tty devices on Linux, COM ports on Windows.
std::unique_ptr<SerialSystem> makePlatformSerialSystem();

} // namespace tornivel
