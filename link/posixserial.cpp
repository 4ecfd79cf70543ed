// The Linux serial device: a tty opened exclusively, raw 115200 8N1, no flow control.
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "link/serialdevice.h"
#include "link/udevports.h"

namespace tornivel
{

namespace
{

SerialError fromErrno(int e)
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

class PosixSerialDevice : public SerialDevice
{
  public:
    explicit PosixSerialDevice(int fd) : m_fd(fd) {}
    ~PosixSerialDevice() override
    {
        ::ioctl(m_fd, TIOCNXCL);
        ::close(m_fd); // also drops the flock
    }

    SerialError configure() override
    {
        termios t{};
        if (::tcgetattr(m_fd, &t) != 0) return fromErrno(errno);
        ::cfmakeraw(&t);
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD; // an inherited CRTSCTS would make RTS changes do nothing
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, B115200);
        ::cfsetospeed(&t, B115200);
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return fromErrno(errno);
        return SerialError::Ok;
    }

    SerialError setDtr(bool on) override { return modemBit(TIOCM_DTR, on); }
    SerialError setRts(bool on) override { return modemBit(TIOCM_RTS, on); }

    SerialError modemStatus(std::uint32_t& bits) override
    {
        int status = 0;
        bits = 0;
        if (::ioctl(m_fd, TIOCMGET, &status) != 0) return fromErrno(errno);
        if (status & TIOCM_CTS) bits |= kModemCts;
        if (status & TIOCM_DSR) bits |= kModemDsr;
        if (status & TIOCM_RNG) bits |= kModemRing;
        if (status & TIOCM_CAR) bits |= kModemDcd;
        return SerialError::Ok;
    }

    // One write() per call. No tcdrain(): on a native UART it sleeps a whole scheduler tick; the
    // caller's 100 us wait after each clock byte already covers the 86.8 us frame.
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        for (;;) {
            const ssize_t n = ::write(m_fd, data, count);
            if (n >= 0) return SerialError::Ok;
            if (errno != EINTR) return fromErrno(errno);
        }
    }

  private:
    SerialError modemBit(int bit, bool on)
    {
        if (::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return fromErrno(errno);
        return SerialError::Ok;
    }

    int m_fd;
};

class PosixSerialSystem : public SerialSystem
{
  public:
    std::vector<std::string> listPorts() override { return listUdevSerialPorts(); }

    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override
    {
        if (name.empty()) return SerialError::NotFound;
        const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return fromErrno(errno);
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
            return e == EWOULDBLOCK ? SerialError::Busy : fromErrno(e);
        }
        ::ioctl(fd, TIOCEXCL);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        device = std::make_unique<PosixSerialDevice>(fd);
        return SerialError::Ok;
    }
};

} // namespace

std::unique_ptr<SerialSystem> makePlatformSerialSystem()
{
    return std::make_unique<PosixSerialSystem>();
}

} // namespace tornivel
