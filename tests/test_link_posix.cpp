// The Linux serial device: errno values, and a pseudo-terminal standing in for a tty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakeserial.h"
#include "link/comm.h"
#include "link/ftdibitbang.h"
#include "link/posixerrors.h"
#include "link/posixserial.h"
#include "link/protocol.h"
#include "link/timesource.h"
#include "link/udevports.h"
#include "link/usbwatchdog.h"
#include "sim/simdevice.h"
#include "tempdir.h"

using namespace tornivel;
using test::FakePort;
using test::FakeSystem;

TEST(PosixErrors, UnplugErrorsOfAnOpenDeviceAreIo)
{
    struct Case {
        int e;
        SerialError atOpen, onOpenDevice;
    };
    const Case cases[] = {
        {EIO, SerialError::Io, SerialError::Io},
        {ENXIO, SerialError::Busy, SerialError::Io},
        {ENODEV, SerialError::Busy, SerialError::Io},
        {EPIPE, SerialError::Other, SerialError::Io},
        {EPROTO, SerialError::Other, SerialError::Io},
        {ETIMEDOUT, SerialError::Other, SerialError::Io},
        {ENOENT, SerialError::NotFound, SerialError::Other},
        {EACCES, SerialError::AccessDenied, SerialError::AccessDenied},
        {ENOTTY, SerialError::Unsupported, SerialError::Unsupported},
        {EINVAL, SerialError::Unsupported, SerialError::Unsupported},
        {EBUSY, SerialError::Busy, SerialError::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e);
        EXPECT_EQ(serialErrorOfOpen(c.e), c.atOpen);
        EXPECT_EQ(serialErrorOfOpenDevice(c.e), c.onOpenDevice);
    }
    // Through the line: any of them marks the adapter as gone.
    FakeSystem sys;
    FakePort& port = sys.add("COM1");
    TComm comm(sys);
    comm.Connect();
    port.lineResult = serialErrorOfOpenDevice(ETIMEDOUT);
    const std::uint8_t b = ClockByte;
    comm.Write(&b, 1);
    EXPECT_TRUE(comm.ioFailed());
}

// ---- the Linux tty device on a pseudo-terminal

namespace
{
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    Pty()
    {
        char buf[256];
        if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    }
    ~Pty()
    {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};
} // namespace

TEST(PosixSerial, OpensATerminalExclusively)
{
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    auto sys = makePlatformSerialSystem();
    std::unique_ptr<SerialDevice> a, b;
    ASSERT_EQ(sys->open(pty.name, a), SerialError::Ok);
    EXPECT_EQ(a->configure(), SerialError::Ok);
    EXPECT_EQ(sys->open(pty.name, b), SerialError::Busy);
    // A pty has no modem lines: the calls fail cleanly.
    std::uint32_t bits = 0;
    EXPECT_NE(a->setDtr(true), SerialError::Ok);
    EXPECT_NE(a->modemStatus(bits), SerialError::Ok);
    const std::uint8_t clk = 0xF0;
    EXPECT_EQ(a->write(&clk, 1), SerialError::Ok);
    std::uint8_t got = 0;
    EXPECT_EQ(read(pty.master, &got, 1), 1);
    EXPECT_EQ(got, 0xF0); // raw: no character processing
    a.reset();
    EXPECT_EQ(sys->open(pty.name, b), SerialError::Ok); // free again after close
}

TEST(PosixSerial, RefusesWhatIsNotASerialPort)
{
    auto sys = makePlatformSerialSystem();
    std::unique_ptr<SerialDevice> d;
    char path[] = "/tmp/tornivel-notserial-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(sys->open(path, d), SerialError::NotSerial);
    unlink(path);
    EXPECT_EQ(sys->open("/dev/null", d), SerialError::NotSerial);
    EXPECT_EQ(sys->open("/dev/tornivel-no-such-port", d), SerialError::NotFound);
    EXPECT_EQ(sys->open("", d), SerialError::NotFound);
    EXPECT_FALSE(d);

    // Through TComm: stays closed.
    TComm comm(*sys);
    comm.SetPortName("/dev/null");
    comm.Connect();
    EXPECT_FALSE(comm.IsOpen());
}

TEST(PosixSerial, ListingGivesExistingDevicePaths)
{
    auto sys = makePlatformSerialSystem();
    const auto ports = sys->listPorts();
    for (const auto& p : ports) {
        SCOPED_TRACE(p);
        EXPECT_EQ(p.rfind("/dev/", 0), 0u);
        EXPECT_EQ(access(p.c_str(), F_OK), 0);
        EXPECT_EQ(p.find("/dev/pts/"), std::string::npos);
        EXPECT_NE(p, "/dev/tty");
        EXPECT_NE(p, "/dev/console");
    }
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), naturalLess));
    EXPECT_TRUE(naturalLess("/dev/ttyS2", "/dev/ttyS10"));
    EXPECT_FALSE(naturalLess("/dev/ttyUSB0", "/dev/ttyS1"));
}

TEST(PosixSerial, PortKindsByTheTtysDriverChainInSysfs)
{
    // A copy of the sysfs layout as the kernel makes it: the serial core's ttys carry the UART's
    // attributes; a usb-serial tty's device sits on the usb-serial bus, bound to the port driver
    // ("ch341-uart", not the interface's "ch341"); a ttyACM's device is the interface cdc_acm binds.
    test::TempDir root;
    const auto dir = [&](const std::string& p) { std::filesystem::create_directories(root / p); };
    const auto link = [&](const std::string& target, const std::string& at) {
        std::filesystem::create_directory_symlink(root / target, root / at);
    };
    dir("bus/usb-serial/drivers/ftdi_sio");
    dir("bus/usb-serial/drivers/ch341-uart");
    dir("bus/usb-serial/drivers/pl2303");
    dir("bus/usb-serial/drivers/cp210x");
    dir("bus/usb-serial/drivers/mystery");
    dir("bus/usb/drivers/cdc_acm");
    dir("bus/platform/drivers/serial8250");
    dir("bus/platform/drivers/odd_uart");
    dir("class/tty");
    struct Case {
        const char* tty;
        const char* bus;    // "" for the serial core, whose tty has uartclk
        const char* driver; // "" for none
        const char* description;
    };
    const Case cases[] = {
        {"ttyS0", "", "serial8250", "native UART"},
        {"ttyAMA0", "", "", "native UART"},
        {"ttyUSB0", "usb-serial", "ftdi_sio", "USB serial (FTDI)"},
        {"ttyUSB1", "usb-serial", "ch341-uart", "USB serial (CH34x), status reported"},
        {"ttyUSB2", "usb-serial", "pl2303", "USB serial (PL2303), status reported"},
        {"ttyUSB3", "usb-serial", "cp210x", "USB serial (CP210x)"},
        {"ttyUSB4", "usb-serial", "mystery", "USB serial (unknown driver), status treated as reported"},
        {"ttyACM0", "usb", "cdc_acm", "USB CDC ACM device, CTS always on: never the programmer"},
        {"ttyX0", "platform", "odd_uart", "serial port of unknown kind, status treated as reported"},
        {"ttyGone", nullptr, nullptr, "serial port of unknown kind, status treated as reported"},
    };
    for (const Case& c : cases) {
        if (!c.bus) continue; // no such tty at all
        const std::string dev = std::string("devices/") + c.tty;
        dir(dev);
        dir(std::string("class/tty/") + c.tty);
        link(dev, std::string("class/tty/") + c.tty + "/device");
        if (c.bus[0] == 0) {
            std::ofstream(root / ("class/tty/" + std::string(c.tty) + "/uartclk")) << "1843200\n";
            if (c.driver[0]) link("bus/platform/drivers/" + std::string(c.driver), dev + "/driver");
        } else {
            link("bus/" + std::string(c.bus), dev + "/subsystem");
            link("bus/" + std::string(c.bus) + "/drivers/" + c.driver, dev + "/driver");
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty);
        EXPECT_STREQ(ttyPortKindIn(root / "class/tty", c.tty).description, c.description);
    }
}

TEST(PosixSerial, AnFt232rIsOpenedForBitBangOrFallsBackToItsTty)
{
    // A pseudo-terminal stands in for the tty of an adapter whose USB device is described in a
    // copy of sysfs: the tty's device is the usb-serial port, under the interface, under the
    // device with its IDs, bus and address.
    Pty pty;
    ASSERT_FALSE(pty.name.empty());
    const std::string base = pty.name.substr(pty.name.rfind('/') + 1);
    struct Case {
        const char* what;
        const char* release;
        const char* noBitBang; // TORNIVEL_NO_BITBANG, or null
        SerialError opener;    // what the bit-bang open gives
        bool openerCalled;
        PortFamily family;
        const char* note;
    };
    const Case cases[] = {
        {"FT232R, bit-bang", "0600", nullptr, SerialError::Ok, true, PortFamily::BitBang, ""},
        {"FT232R, no access", "0600", nullptr, SerialError::AccessDenied, true, PortFamily::UsbSerial,
         "FT232R bit-bang not used: no access to the USB device /dev/bus/usb/003/007"},
        {"FT232R, turned off", "0600", "1", SerialError::Ok, false, PortFamily::UsbSerial,
         "FT232R bit-bang turned off (TORNIVEL_NO_BITBANG)"},
        {"FT232R, switch empty", "0600", "", SerialError::Ok, true, PortFamily::BitBang, ""},
        {"FT232BM, no synchronous bit-bang", "0400", nullptr, SerialError::Ok, false, PortFamily::UsbSerial,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir root;
        const auto dir = [&](const std::string& p) { std::filesystem::create_directories(root / p); };
        const auto link = [&](const std::string& target, const std::string& at) {
            std::filesystem::create_directory_symlink(root / target, root / at);
        };
        const auto attr = [&](const std::string& p, const std::string& v) {
            std::ofstream(root / p) << v << "\n";
        };
        const std::string device = "devices/usb3/3-2", interface = device + "/3-2:1.0";
        const std::string port = interface + "/ttyUSB0";
        dir(port);
        dir("bus/usb-serial/drivers/ftdi_sio");
        dir("class/tty/" + base);
        attr(device + "/idVendor", "0403");
        attr(device + "/idProduct", "6001");
        attr(device + "/bcdDevice", c.release);
        attr(device + "/busnum", "3");
        attr(device + "/devnum", "7");
        attr(interface + "/bInterfaceNumber", "00");
        link("bus/usb-serial", port + "/subsystem");
        link("bus/usb-serial/drivers/ftdi_sio", port + "/driver");
        link(port, "class/tty/" + base + "/device");

        const auto usb = usbAdapterOfTty(root / "class/tty", base);
        ASSERT_TRUE(usb.has_value());
        EXPECT_EQ(usb->bus, 3u);
        EXPECT_EQ(usb->address, 7u);
        EXPECT_EQ(usb->interfaceName, "3-2:1.0");

        if (c.noBitBang)
            setenv("TORNIVEL_NO_BITBANG", c.noBitBang, 1);
        else
            unsetenv("TORNIVEL_NO_BITBANG");
        sim::SimProgrammer adapter;
        adapter.profile = sim::AdapterProfile::ft232rBitBang();
        bool called = false;
        auto system = makePosixSerialSystem(
            root / "class/tty", [&](const UsbAdapter& a, std::unique_ptr<SerialDevice>& d, std::string& why) {
                called = true;
                EXPECT_EQ(a.address, 7u);
                if (c.opener != SerialError::Ok) {
                    why = "no access to the USB device /dev/bus/usb/003/007";
                    return c.opener;
                }
                return adapter.open(d);
            });
        std::unique_ptr<SerialDevice> d;
        ASSERT_EQ(system->open(pty.name, d), SerialError::Ok);
        unsetenv("TORNIVEL_NO_BITBANG");
        EXPECT_EQ(called, c.openerCalled);
        EXPECT_EQ(d->kind().family, c.family);
        EXPECT_EQ(d->pins() != nullptr, c.family == PortFamily::BitBang);
        if (c.family != PortFamily::BitBang) {
            EXPECT_EQ(d->note(), c.note);
        }
    }
}

TEST(PosixSerial, TheFt232rsBitBangOpenFailsCleanlyWithoutItsUsbDevice)
{
    // No such USB device here (bus 255, address 255): the open says why, names the udev rule,
    // and leaves no watchdog process behind.
    if (!bitBangBuiltIn()) GTEST_SKIP() << "built without libftdi1";
    UsbAdapter a;
    a.vendor = kFtdiVendor;
    a.product = kFt232rProduct;
    a.release = kFt232rRelease;
    a.bus = 255;
    a.address = 255;
    a.ttyName = "ttyUSB9";
    std::unique_ptr<SerialDevice> d;
    std::string why;
    EXPECT_EQ(openFtdiBitBang(a, d, why), SerialError::AccessDenied);
    EXPECT_FALSE(d);
    EXPECT_NE(why.find("/dev/bus/usb/255/255"), std::string::npos) << why;
    EXPECT_NE(why.find("60-tornivel-ft232r.rules"), std::string::npos) << why;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // no child at all
    EXPECT_EQ(errno, ECHILD);
}

TEST(PosixSerial, TheUsbWatchdogGivesBackWhenTheProgramLetsGoOrIsKilled)
{
    // A FIFO stands in for the USB device file: the watchdog holds it open for writing, so a
    // reader sees "no data yet" while the watchdog lives and end of file once it has acted and
    // ended. It must hold nothing else of the program: the killed program's pipe then reads end
    // of file too.
    test::TempDir dir;
    const std::string fifo = dir / "usb";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RealTimeSource clock;
    const auto endsWithin = [&](int fd, std::uint64_t nanos) {
        const std::uint64_t until = clock.nanos() + nanos;
        char c;
        for (;;) {
            const ssize_t n = read(fd, &c, 1);
            if (n == 0) return true;
            if (clock.nanos() > until) return false;
            clock.waitUntil(clock.nanos() + 2'000'000);
        }
    };
    char c;
    {
        // A lock the program holds while the watchdog runs is the program's alone: once the
        // program closes its file, another open takes the lock.
        const std::string locked = dir / "chip.lock";
        const int lock = open(locked.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
        UsbWatchdog w;
        std::string why;
        ASSERT_TRUE(w.start(fifo, 0, why)) << why;
        EXPECT_EQ(read(reader, &c, 1), -1);
        EXPECT_EQ(errno, EAGAIN);
        close(lock);
        const int again = open(locked.c_str(), O_RDWR);
        EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the watchdog holds the program's lock";
        close(again);
        w.finish();
        EXPECT_TRUE(endsWithin(reader, 2'000'000'000));
    }
    int sync[2];
    ASSERT_EQ(pipe(sync), 0);
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(sync[0]);
        UsbWatchdog w;
        std::string why;
        const char ok = w.start(fifo, 0, why) ? 'y' : 'n';
        [[maybe_unused]] const ssize_t n = write(sync[1], &ok, 1);
        for (;;)
            pause();
    }
    close(sync[1]);
    ASSERT_EQ(read(sync[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(read(reader, &c, 1), -1); // the watchdog holds the device
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(endsWithin(reader, 2'000'000'000));
    EXPECT_EQ(read(sync[0], &c, 1), 0); // and held nothing else of the program
    close(sync[0]);
    close(reader);
}

TEST(PosixSerial, RealHardwareWhenNamed)
{
    const char* port = std::getenv("TORNIVEL_TEST_PORT");
    if (!port) GTEST_SKIP() << "set TORNIVEL_TEST_PORT to a serial port to run";
    auto sys = makePlatformSerialSystem();
    TComm comm(*sys);
    comm.SetPortName(port);
    comm.Connect();
    ASSERT_TRUE(comm.IsOpen());
    comm.SetRts(true);
    comm.SetDtr(true);
    comm.GetModemLine(1);
    EXPECT_FALSE(comm.ioFailed());
    comm.Disconnect();
}
