#include "link/usbwatchdog.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "link/timesource.h"

namespace tornivel
{

namespace
{
// How long finish() waits for the process before it ends it, and how often it looks.
constexpr std::uint64_t kFinishLimitNanos = 2'000'000'000;
constexpr std::uint64_t kFinishPollNanos = 5'000'000;

// In the child of a possibly threaded program: only calls that are safe after fork.
[[noreturn]] void run(int usb, int readEnd, int writeEnd, unsigned interfaceNumber) // readEnd: its socket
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
    // Tell the program that nothing of its own is held any more, then wait for its end to close.
    char c = 'r';
    while (::write(readEnd, &c, 1) < 0 && errno == EINTR) {
    }
    for (;;) {
        const ssize_t n = ::read(readEnd, &c, 1); // nothing is sent: only the end counts
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    usbdevfs_ioctl command{};
    command.ifno = static_cast<int>(interfaceNumber);
    command.ioctl_code = USBDEVFS_CONNECT;
    command.data = nullptr;
    ::ioctl(usb, USBDEVFS_IOCTL, &command); // fails harmlessly where the driver is bound
    ::_exit(0);
}
} // namespace

bool UsbWatchdog::start(const std::string& usbPath, unsigned interfaceNumber, std::string& why)
{
    finish();
    const int usb = ::open(usbPath.c_str(), O_RDWR | O_CLOEXEC);
    if (usb < 0) {
        why = std::string("no access to the USB device ") + usbPath + " (" + std::strerror(errno) +
              "; the udev rule 60-tornivel-ft232r.rules gives it to the logged-in user)";
        return false;
    }
    // A socket pair: the process says it is ready on it, and waits for the program's end to close.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        why = std::string("no socket for the watchdog: ") + std::strerror(errno);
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
    // Once it has shed the program's files (its locks among them), it says so.
    char ready = 0;
    ssize_t n;
    while ((n = ::read(m_pipe, &ready, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {
        why = "the watchdog process ended at once";
        finish();
        return false;
    }
    return true;
}

void UsbWatchdog::finish()
{
    if (m_pipe >= 0) ::close(m_pipe);
    m_pipe = -1;
    if (m_pid <= 0) return;
    RealTimeSource clock;
    const std::uint64_t until = clock.nanos() + kFinishLimitNanos;
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (clock.nanos() > until) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        clock.waitUntil(clock.nanos() + kFinishPollNanos);
    }
    m_pid = -1;
}

} // namespace tornivel
