// The Linux serial device: a tty opened exclusively, raw 115200 8N1, no flow control.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "link/ftdibitbang.h"
#include "link/posixerrors.h"
#include "link/posixserial.h"
#include "link/serialdevice.h"
#include "link/timesource.h"
#include "link/udevports.h"

namespace tornivel
{

SerialError serialErrorOfOpenDevice(int e)
{
    switch (e) {
    case EIO:
    case ENXIO:
    case ENODEV:
    case EPIPE:
    case EPROTO:
    case ETIMEDOUT:
        return SerialError::Io;
    case ENOTTY:
    case EINVAL:
        return SerialError::Unsupported;
    case EACCES:
    case EPERM:
        return SerialError::AccessDenied;
    default:
        return SerialError::Other;
    }
}

SerialError serialErrorOfOpen(int e)
{
    switch (e) {
    case ENOENT:
        return SerialError::NotFound;
    case ENXIO:
    case ENODEV:
    case EBUSY:
    case EWOULDBLOCK:
        return SerialError::Busy;
    case EACCES:
    case EPERM:
        return SerialError::AccessDenied;
    case EIO:
        return SerialError::Io;
    case ENOTTY:
    case EINVAL:
        return SerialError::Unsupported;
    default:
        return SerialError::Other;
    }
}

namespace
{

// A write that finds no room waits for it in slices of this, so that a stop asked for by a
// signal that came just before the wait began is seen within one slice.
constexpr int kWriteSliceMs = 50;
// A write gives up when no byte has left for this long: a port at 115200 baud empties even a
// full 4 KiB buffer in 0.36 s, so output that has not moved for 2 s has stalled (a terminal
// nobody reads, a hung adapter).
constexpr int kWriteStallMs = 2000;

volatile std::sig_atomic_t g_writesStopped = 0;

// The open ports as a signal handler may reach them: each one's descriptor (-1: a free place)
// and the settings it was found with.
struct OpenPort {
    std::atomic<int> fd{-1};
    termios found{};
    bool saved = false;
};
constexpr int kOpenPortPlaces = 8;
OpenPort g_openPorts[kOpenPortPlaces];
static_assert(std::atomic<int>::is_always_lock_free);

class PosixSerialDevice : public SerialDevice
{
  public:
    PosixSerialDevice(int fd, PortKind kind, std::string note)
        : m_fd(fd), m_kind(kind), m_note(std::move(note))
    {
        m_saved = ::tcgetattr(m_fd, &m_found) == 0;
        for (OpenPort& p : g_openPorts) {
            if (p.fd.load() >= 0) continue;
            p.found = m_found;
            p.saved = m_saved;
            p.fd.store(m_fd);
            m_place = &p;
            break;
        }
    }
    ~PosixSerialDevice() override
    {
        if (m_place) m_place->fd.store(-1);
        // Leave the port as it was found (a terminal named by mistake stays usable).
        if (m_saved) ::tcsetattr(m_fd, TCSANOW, &m_found);
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd); // also drops the flock
    }

    SerialError configure() override
    {
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0) return serialErrorOfOpenDevice(errno);
        ::cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD; // an inherited CRTSCTS would make RTS changes do nothing
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return serialErrorOfOpenDevice(errno);
        return SerialError::Ok;
    }

    SerialError setDtr(bool on) override { return modemBit(TIOCM_DTR, on); }
    SerialError setRts(bool on) override { return modemBit(TIOCM_RTS, on); }

    SerialError modemStatus(std::uint32_t& bits) override
    {
        int status = 0;
        bits = 0;
        if (::ioctl(m_fd, TIOCMGET, &status) != 0) return serialErrorOfOpenDevice(errno);
        if (status & TIOCM_CTS) bits |= kModemCts;
        if (status & TIOCM_DSR) bits |= kModemDsr;
        if (status & TIOCM_RNG) bits |= kModemRing;
        if (status & TIOCM_CAR) bits |= kModemDcd;
        return SerialError::Ok;
    }

    // Queues the bytes and returns: one write() where the driver has room for them, as it has
    // unless the output has stalled. Without room the write waits for it, in a way a signal
    // ends (stopPortWrites) and for kWriteStallMs without progress at most; the descriptor is
    // non-blocking, so that the kernel never waits in its place. Once stalled, the port takes
    // nothing more: the operation ends at its step's end instead of waiting again for each byte.
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        if (m_stalled) return SerialError::Io;
        std::size_t done = 0;
        int stalledMs = 0;
        while (done < count) {
            const ssize_t n = ::write(m_fd, data + done, count - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                stalledMs = 0;
                continue;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                return serialErrorOfOpenDevice(errno);
            for (;;) {
                if (g_writesStopped) return SerialError::Io;
                if (stalledMs >= kWriteStallMs) {
                    m_stalled = true;
                    return SerialError::Io;
                }
                pollfd p{m_fd, POLLOUT, 0};
                const int r = ::poll(&p, 1, kWriteSliceMs);
                if (r > 0) break;
                if (r == 0) stalledMs += kWriteSliceMs;
                if (r < 0 && errno != EINTR) return serialErrorOfOpenDevice(errno);
            }
        }
        return SerialError::Ok;
    }

    // TIOCSERGETLSR: the serial core reads the UART's line status register (TEMT: the shift
    // register is empty too); ftdi_sio answers from its last status packet; most other drivers
    // have none (ENOTTY, EINVAL).
    SerialError transmitterEmpty(bool& empty) override
    {
        empty = false;
        for (;;) {
            unsigned int lsr = 0;
            if (::ioctl(m_fd, TIOCSERGETLSR, &lsr) == 0) {
                empty = (lsr & TIOCSER_TEMT) != 0;
                return SerialError::Ok;
            }
            if (errno == EINTR) continue;
            if (errno == ENOTTY || errno == EINVAL) return SerialError::Unsupported;
            return serialErrorOfOpenDevice(errno);
        }
    }

    SerialError ctsChanges(std::uint32_t& count) override
    {
        count = 0;
        for (;;) {
            serial_icounter_struct icount{};
            if (::ioctl(m_fd, TIOCGICOUNT, &icount) == 0) {
                count = static_cast<std::uint32_t>(icount.cts);
                return SerialError::Ok;
            }
            if (errno == EINTR) continue;
            if (errno == ENOTTY || errno == EINVAL) return SerialError::Unsupported;
            return serialErrorOfOpenDevice(errno);
        }
    }

    // tcdrain(): returns once the driver has handed the bytes on (usb-serial: the transfer is
    // done and, where the driver can ask, as ftdi_sio does, the adapter's transmitter is empty).
    // It sleeps at least a scheduler tick on a native UART, which is why it is not used there.
    // A signal that asks the writes to stop ends this wait too, where it interrupts it.
    SerialError drain() override
    {
        if (m_stalled) return SerialError::Io; // what it would wait for never leaves
        while (::tcdrain(m_fd) != 0) {
            if (errno != EINTR) return serialErrorOfOpenDevice(errno);
            if (g_writesStopped) return SerialError::Io;
        }
        return SerialError::Ok;
    }

    PortKind kind() const override { return m_kind; }
    std::string note() const override { return m_note; }

  private:
    SerialError modemBit(int bit, bool on)
    {
        if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return serialErrorOfOpenDevice(errno);
        return SerialError::Ok;
    }

    int m_fd;
    PortKind m_kind;
    std::string m_note;
    termios m_found{};
    bool m_saved = false;
    OpenPort* m_place = nullptr;
    bool m_stalled = false; // a write found no room for kWriteStallMs
};

class PosixSerialSystem : public SerialSystem
{
  public:
    PosixSerialSystem(std::string classTty, BitBangOpener openBitBang)
        : m_classTty(std::move(classTty)), m_openBitBang(std::move(openBitBang))
    {
    }
    std::vector<std::string> listPorts() override { return listUdevSerialPorts(); }
    PortKind kindOf(const std::string& name) override { return kindOfTty(ttyName(name)); }

    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override
    {
        if (name.empty()) return SerialError::NotFound;
        // An FT232R is driven in bit-bang mode where it can be; otherwise through its tty, with
        // the reason kept for --verbose.
        std::string note;
        const std::string base = ttyName(name);
        if (const auto usb = base.empty() ? std::nullopt : usbAdapterOfTty(m_classTty, base);
            usb && isFt232r(*usb)) {
            if (!bitBangAllowed()) {
                note = "FT232R bit-bang turned off (TORNIVEL_NO_BITBANG)";
            } else if (m_openBitBang) {
                std::string why;
                if (m_openBitBang(*usb, device, why) == SerialError::Ok && device) return SerialError::Ok;
                device.reset();
                note = "FT232R bit-bang not used: " + why;
            }
        }
        const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return serialErrorOfOpen(errno);
        struct stat st {
        };
        termios t{};
        if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &t) != 0) {
            ::close(fd);
            return SerialError::NotSerial;
        }
        // Exclusive use: the advisory lock keeps out other programs that lock (and root, whom
        // TIOCEXCL does not stop); TIOCEXCL keeps out every other non-root open.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            return e == EWOULDBLOCK ? SerialError::Busy : serialErrorOfOpen(e);
        }
        ::ioctl(fd, TIOCEXCL);
        // The descriptor stays non-blocking: the write waits for room itself.
        device = std::make_unique<PosixSerialDevice>(fd, kindOfTty(base), note);
        return SerialError::Ok;
    }

  private:
    PortKind kindOfTty(const std::string& base) const
    {
        return base.empty() ? portKindOf(PortFamily::Unknown, "") : ttyPortKindIn(m_classTty, base);
    }
    // The tty's name in sysfs (the device node's, symlinks followed), "" where there is none.
    static std::string ttyName(const std::string& path)
    {
        char buf[PATH_MAX];
        if (!::realpath(path.c_str(), buf)) return {};
        const std::string dev(buf);
        const auto slash = dev.rfind('/');
        return slash == std::string::npos ? dev : dev.substr(slash + 1);
    }

    std::string m_classTty;
    BitBangOpener m_openBitBang;
};

} // namespace

void stopPortWrites(bool stop)
{
    g_writesStopped = stop ? 1 : 0;
}

void releasePortsNow()
{
    for (OpenPort& p : g_openPorts) {
        const int fd = p.fd.load();
        if (fd < 0) continue;
        int lines = TIOCM_DTR | TIOCM_RTS;
        ::ioctl(fd, TIOCMBIC, &lines);
        if (p.saved) ::tcsetattr(fd, TCSANOW, &p.found);
    }
}

std::unique_ptr<SerialSystem> makePlatformSerialSystem()
{
    return makePosixSerialSystem("/sys/class/tty",
                                 bitBangBuiltIn() ? BitBangOpener(openFtdiBitBang) : nullptr);
}

std::unique_ptr<SerialSystem> makePosixSerialSystem(const std::string& classTty, BitBangOpener openBitBang)
{
    return std::make_unique<PosixSerialSystem>(classTty, std::move(openBitBang));
}

} // namespace tornivel
