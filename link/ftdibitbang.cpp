#include "link/ftdibitbang.h"

#include <cstdlib>
#include <cstring>

#ifdef TORNIVEL_HAVE_FTDI
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <ftdi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/pinport.h"
#include "link/timesource.h"
#include "link/usbwatchdog.h"
#endif

namespace tornivel
{

bool isFt232r(const UsbAdapter& a)
{
    return a.vendor == kFtdiVendor && a.product == kFt232rProduct && a.release == kFt232rRelease;
}

bool bitBangAllowed()
{
    const char* v = std::getenv("TORNIVEL_NO_BITBANG");
    return !v || !*v || std::strcmp(v, "0") == 0;
}

#ifndef TORNIVEL_HAVE_FTDI

bool bitBangBuiltIn()
{
    return false;
}

SerialError openFtdiBitBang(const UsbAdapter&, std::unique_ptr<SerialDevice>&, std::string& why)
{
    why = "this build has no bit-bang (built without libftdi1)";
    return SerialError::Unsupported;
}

#else

namespace
{
// The rate set with libftdi: it programs four times this into the chip in bit-bang mode (31,248,
// which the FT232R's divider makes 3 MHz / 96 = 31,250 exactly), and the FT232R's bit-bang clock
// runs at 16 times the programmed rate (FTDI AN232R-01), so a step is 1 / 500 kHz = 2 us. Not
// faster: a full-speed bus brings a step's byte out and its sample back no sooner than every
// 1.67 us (19 bulk packets a 1 ms frame, out and in together), so at 1 us the bus would set the
// pace, unevenly, and a time counted in steps would cost 1.67 times itself on the wire; at 2 us
// the adapter's own clock keeps every step, the wait of a programming cycle too. A transfer the
// bus still cannot keep up with only makes steps longer.
constexpr int kBitBangBaud = 7'812;
constexpr std::uint64_t kStepNanos = 2'000;
// 64-byte bulk-in packets, two of them the modem and line status.
constexpr std::size_t kSamplesPerPacket = 62;
// The latency timer, for the part packets that the padding does not avoid (a single status
// read): 1 ms, the shortest.
constexpr unsigned char kLatencyTimerMs = 1;
// libusb's limit for each chunk of a waveform's transfer (a run of 64 reads is some 25,000
// steps, 42 ms on the bus).
constexpr int kTransferTimeoutMs = 5'000;
constexpr unsigned kChunkBytes = 16'384;
// After the device is closed, ftdi_sio binds again and udev makes the tty anew: wait this long
// for it, so that the next operation's search finds the port.
constexpr std::uint64_t kTtyReturnNanos = 3'000'000'000;
constexpr std::uint64_t kTtyPollNanos = 20'000'000;

class FtdiBitBangDevice : public PinSerialDevice
{
  public:
    FtdiBitBangDevice(ftdi_context* ftdi, std::unique_ptr<UsbWatchdog> watchdog, UsbAdapter adapter)
        : m_ftdi(ftdi), m_watchdog(std::move(watchdog)), m_adapter(std::move(adapter))
    {
    }
    ~FtdiBitBangDevice() override
    {
        if (!m_gone) putState(kPinsIdle);
        ::ftdi_set_bitmode(m_ftdi, 0, BITMODE_RESET);
        ::ftdi_usb_close(m_ftdi); // releases the interface; libusb binds ftdi_sio again
        ::ftdi_free(m_ftdi);
        m_watchdog->finish();
        waitForTty();
    }

    PortKind kind() const override { return portKindOf(PortFamily::BitBang, "ftdi-bitbang"); }
    std::string note() const override
    {
        return "FT232R in synchronous bit-bang mode (TORNIVEL_NO_BITBANG=1: its tty)";
    }

    // The samples are read while the states are written, so that neither of the adapter's
    // buffers (128 bytes out, 256 in) fills and stops the other.
    SerialError transfer(const std::uint8_t* states, std::size_t count, std::uint8_t* samples) override
    {
        if (m_gone) return SerialError::Io;
        if (count == 0) return SerialError::Ok;
        if (count > static_cast<std::size_t>(INT_MAX)) return SerialError::Other;
        m_out.assign(states, states + count);
        ftdi_transfer_control* in = ::ftdi_read_data_submit(m_ftdi, samples, static_cast<int>(count));
        ftdi_transfer_control* out =
            in ? ::ftdi_write_data_submit(m_ftdi, m_out.data(), static_cast<int>(count)) : nullptr;
        const int wrote = out ? ::ftdi_transfer_data_done(out) : -1;
        const int read = in ? ::ftdi_transfer_data_done(in) : -1;
        if (wrote != static_cast<int>(count) || read != static_cast<int>(count)) {
            m_gone = true; // unplugged, or the adapter stopped answering: nothing more is sent
            return SerialError::Io;
        }
        m_state = states[count - 1];
        return SerialError::Ok;
    }
    std::uint64_t stepNanos() const override { return kStepNanos; }
    std::size_t samplesPerPacket() const override { return kSamplesPerPacket; }
    SerialError setOutputs(std::uint8_t mask) override
    {
        if (m_gone) return SerialError::Io;
        if (::ftdi_set_bitmode(m_ftdi, mask, BITMODE_SYNCBB) != 0) {
            m_gone = true;
            return SerialError::Io;
        }
        return SerialError::Ok;
    }

  private:
    SerialError present() const override { return m_gone ? SerialError::Io : SerialError::Ok; }
    void waitForTty()
    {
        // ftdi_sio's port appears under the interface again, then its tty.
        RealTimeSource clock;
        const std::string interface = "/sys/bus/usb/devices/" + m_adapter.interfaceName;
        const std::uint64_t until = clock.nanos() + kTtyReturnNanos;
        struct stat st {
        };
        while (::stat(interface.c_str(), &st) == 0 && clock.nanos() < until) {
            std::FILE* f = std::fopen(("/sys/class/tty/" + m_adapter.ttyName + "/dev").c_str(), "re");
            if (f) {
                std::fclose(f);
                break;
            }
            clock.waitUntil(clock.nanos() + kTtyPollNanos);
        }
    }

    ftdi_context* m_ftdi;
    std::unique_ptr<UsbWatchdog> m_watchdog;
    UsbAdapter m_adapter;
    std::vector<std::uint8_t> m_out;
    bool m_gone = false;
};

std::string usbPathOf(const UsbAdapter& a)
{
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", a.bus, a.address);
    return path;
}
} // namespace

bool bitBangBuiltIn()
{
    return true;
}

SerialError openFtdiBitBang(const UsbAdapter& a, std::unique_ptr<SerialDevice>& device, std::string& why)
{
    auto watchdog = std::make_unique<UsbWatchdog>();
    if (!watchdog->start(usbPathOf(a), a.interfaceNumber, why)) return SerialError::AccessDenied;
    ftdi_context* ftdi = ::ftdi_new();
    if (!ftdi) {
        why = "libftdi could not start";
        return SerialError::Other;
    }
    const auto fail = [&](const char* step) {
        why = std::string("libftdi: ") + step + ": " + ::ftdi_get_error_string(ftdi);
        ::ftdi_usb_close(ftdi);
        ::ftdi_free(ftdi);
        return SerialError::Other;
    };
    ftdi->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
    if (::ftdi_usb_open_bus_addr(ftdi, static_cast<std::uint8_t>(a.bus),
                                 static_cast<std::uint8_t>(a.address)) != 0)
        return fail("open");
    if (ftdi->type != TYPE_R) {
        why = "not an FT232R after all";
        ::ftdi_usb_close(ftdi);
        ::ftdi_free(ftdi);
        return SerialError::Unsupported;
    }
    ftdi->usb_read_timeout = kTransferTimeoutMs;
    ftdi->usb_write_timeout = kTransferTimeoutMs;
    // A run of reads is a few hundred thousand states: in chunks of 16 KB (libftdi's 4 KB
    // default would make four times the USB transfers, each with its completion and resubmit;
    // 16 KB is libftdi's own limit for a read on Linux).
    if (::ftdi_write_data_set_chunksize(ftdi, kChunkBytes) != 0 ||
        ::ftdi_read_data_set_chunksize(ftdi, kChunkBytes) != 0)
        return fail("chunk size");
    if (::ftdi_set_latency_timer(ftdi, kLatencyTimerMs) != 0) return fail("latency timer");
    // Synchronous bit-bang with every pin an input: a pin the mask makes an output drives the
    // output latch at once, and the latch is 0 (every line on) until a state is written (FTDI
    // AN232R-01; avrdude's ft245r saw the reset line drop as the mode was set). The pins stay
    // inputs, pulled up to the lines' idle level, until the program has written its idle state
    // (PinWire, through setOutputs).
    if (::ftdi_set_bitmode(ftdi, 0, BITMODE_SYNCBB) != 0) return fail("synchronous bit-bang");
    if (::ftdi_set_baudrate(ftdi, kBitBangBaud) != 0) return fail("bit-bang clock");
    if (::ftdi_tcioflush(ftdi) != 0) return fail("flush");
    auto d = std::make_unique<FtdiBitBangDevice>(ftdi, std::move(watchdog), a);
    if (d->configure() != SerialError::Ok || d->setRts(false) != SerialError::Ok) {
        why = "the adapter did not answer in bit-bang mode";
        return SerialError::Io;
    }
    device = std::move(d);
    return SerialError::Ok;
}

#endif

} // namespace tornivel
