#include "link/ftdibitbang.h"

#include <cstdlib>
#include <cstring>

#ifdef TORNIVEL_HAVE_FTDI
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <ftdi.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/pinport.h"
#include "link/timesource.h"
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
// The rate set with libftdi: it programs four times this into the chip in bit-bang mode, and the
// FT232R's bit-bang clock runs at 16 times the programmed rate (FTDI AN232R-01), so a step is at
// least 1 / (15625 x 4 x 16) = 1 us. A transfer the bus cannot keep up with only makes steps
// longer.
constexpr int kBitBangBaud = 15625;
constexpr std::uint64_t kStepNanos = 1'000;
// 64-byte bulk-in packets, two of them the modem and line status.
constexpr std::size_t kSamplesPerPacket = 62;
// The latency timer, for the part packets that the padding does not avoid (a single status
// read): 1 ms, the shortest.
constexpr unsigned char kLatencyTimerMs = 1;
// libusb's limit for one transfer of a waveform (a read of a word is a few hundred steps; a
// write's longest transfer a few thousand).
constexpr int kTransferTimeoutMs = 5'000;
// After the device is closed, ftdi_sio binds again and udev makes the tty anew: wait this long
// for it, so that the next operation's search finds the port.
constexpr std::uint64_t kTtyReturnNanos = 3'000'000'000;
constexpr std::uint64_t kTtyPollNanos = 20'000'000;

// A process that gives the interface back to the kernel's driver once the program's end of a
// pipe closes: at the device's close, or when the program dies (the kernel closes its usbfs file
// and so releases the interface, but binds no driver again by itself).
class Watchdog
{
  public:
    bool start(const std::string& usbPath, unsigned interfaceNumber, std::string& why)
    {
        const int usb = ::open(usbPath.c_str(), O_RDWR | O_CLOEXEC);
        if (usb < 0) {
            why = std::string("no access to the USB device ") + usbPath + " (" + std::strerror(errno) +
                  "; the udev rule 60-tornivel-ft232r.rules gives it to the logged-in user)";
            return false;
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why = std::string("no pipe for the watchdog: ") + std::strerror(errno);
            ::close(usb);
            return false;
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            why = std::string("no watchdog process: ") + std::strerror(errno);
            ::close(usb);
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (pid == 0) run(usb, fds[0], fds[1], interfaceNumber); // never returns
        ::close(usb);
        ::close(fds[0]);
        m_pipe = fds[1];
        m_pid = pid;
        return true;
    }
    // Lets it give the interface back now, and waits for it (a bounded time).
    void finish()
    {
        if (m_pipe >= 0) ::close(m_pipe);
        m_pipe = -1;
        if (m_pid <= 0) return;
        RealTimeSource clock;
        const std::uint64_t until = clock.nanos() + 2'000'000'000;
        while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
            if (clock.nanos() > until) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                break;
            }
            clock.waitUntil(clock.nanos() + 5'000'000);
        }
        m_pid = -1;
    }
    ~Watchdog() { finish(); }

  private:
    // In the child of a possibly threaded program: only calls that are safe after fork.
    [[noreturn]] static void run(int usb, int readEnd, int writeEnd, unsigned interfaceNumber)
    {
        ::close(writeEnd);
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            ::sigaction(sig, &ignore, nullptr);
        // Keep nothing else of the program open (its locks, its sockets).
        const int a = usb < readEnd ? usb : readEnd, b = usb < readEnd ? readEnd : usb;
        for (int fd = 0; fd < a; ++fd)
            ::close(fd);
        if (b > a + 1) ::close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
        ::close_range(static_cast<unsigned>(b + 1), UINT_MAX, 0);
        char c;
        while (::read(readEnd, &c, 1) < 0 && errno == EINTR) {
        }
        usbdevfs_ioctl command{};
        command.ifno = static_cast<int>(interfaceNumber);
        command.ioctl_code = USBDEVFS_CONNECT;
        command.data = nullptr;
        ::ioctl(usb, USBDEVFS_IOCTL, &command); // fails harmlessly where the driver is bound
        ::_exit(0);
    }

    int m_pipe = -1;
    pid_t m_pid = -1;
};

class FtdiBitBangDevice : public SerialDevice, public PinPort
{
  public:
    FtdiBitBangDevice(ftdi_context* ftdi, std::unique_ptr<Watchdog> watchdog, UsbAdapter adapter)
        : m_ftdi(ftdi), m_watchdog(std::move(watchdog)), m_adapter(std::move(adapter))
    {
    }
    ~FtdiBitBangDevice() override
    {
        if (!m_gone) put(kPinsIdle);
        ::ftdi_set_bitmode(m_ftdi, 0, BITMODE_RESET);
        ::ftdi_usb_close(m_ftdi); // releases the interface; libusb binds ftdi_sio again
        ::ftdi_free(m_ftdi);
        m_watchdog->finish();
        waitForTty();
    }

    SerialError configure() override { return m_gone ? SerialError::Io : SerialError::Ok; }
    SerialError setDtr(bool on) override { return put(on ? (m_state & ~kPinDtr) : (m_state | kPinDtr)); }
    SerialError setRts(bool on) override { return put(on ? (m_state & ~kPinRts) : (m_state | kPinRts)); }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        std::uint8_t sample = 0;
        const std::uint8_t state = m_state;
        const SerialError e = transfer(&state, 1, &sample);
        bits = e == SerialError::Ok && (sample & kPinCts) == 0 ? kModemCts : 0;
        return e;
    }
    SerialError write(const std::uint8_t*, std::size_t) override { return SerialError::Unsupported; }
    SerialError transmitterEmpty(bool& empty) override
    {
        empty = true;
        return m_gone ? SerialError::Io : SerialError::Ok;
    }
    SerialError drain() override { return m_gone ? SerialError::Io : SerialError::Ok; }
    PortKind kind() const override { return portKindOf(PortFamily::BitBang, "ftdi-bitbang"); }
    PinPort* pins() override { return this; }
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

  private:
    SerialError put(std::uint8_t state)
    {
        std::uint8_t sample = 0;
        return transfer(&state, 1, &sample);
    }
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
    std::unique_ptr<Watchdog> m_watchdog;
    UsbAdapter m_adapter;
    std::vector<std::uint8_t> m_out;
    std::uint8_t m_state = kPinsIdle;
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
    auto watchdog = std::make_unique<Watchdog>();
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
    if (::ftdi_set_latency_timer(ftdi, kLatencyTimerMs) != 0) return fail("latency timer");
    if (::ftdi_set_bitmode(ftdi, kPinOutputs, BITMODE_SYNCBB) != 0) return fail("synchronous bit-bang");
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
