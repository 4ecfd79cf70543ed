/*
 * Finds the serial ports of a Linux system and tells what kind of hardware is behind each. Listing
 * goes through libudev and yields device nodes in natural order, while the kind and the USB
 * identity of a single tty are read straight from sysfs, below a class directory the caller passes
 * in. Those two lookups follow the kernel's symbolic links with realpath and judge by the last
 * component of the result. No state is kept between calls, and a link or attribute that can't be
 * read ends as an empty string or an empty optional, not as an exception.
 */
#include "link/udevports.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libudev.h>
#include <unistd.h>

namespace tornivel
{

// Orders names with runs of digits compared by value, so ttyUSB2 comes before ttyUSB10. It is a
// strict ordering as std::sort requires: names that differ only in leading zeros, such as tty01
// and tty1, are equivalent and neither is less.
bool naturalLess(const std::string& a, const std::string& b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie])))
                ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je])))
                ++je;
            const std::string da = a.substr(i, ie - i), db = b.substr(j, je - j);
            const auto strip = [](const std::string& s) {
                const auto p = s.find_first_not_of('0');
                return p == std::string::npos ? std::string() : s.substr(p);
            };
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare correctly as text. No conversion to an integer takes place, so a run of any
            // length can't overflow.
            const std::string sa = strip(da), sb = strip(db);
            if (sa.size() != sb.size()) return sa.size() < sb.size();
            if (sa != sb) return sa < sb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here, and the one with less left sorts first: ttyS before ttyS0.
    // Comparing what is left, not the whole lengths, keeps zero padding out of the result.
    return a.size() - i < b.size() - j;
}

namespace
{
// Empty when the path doesn't exist or can't be resolved; baseName() then gives an empty name,
// which matches no driver or subsystem.
std::string resolved(const std::string& path)
{
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

PortKind ttyPortKindIn(const std::string& classTty, const std::string& name)
{
    const std::string tty = classTty + "/" + name;
    // The serial core gives each of its ttys the UART's attributes (uartclk, port, irq, ...).
    if (::access((tty + "/uartclk").c_str(), F_OK) == 0) return portKindOf(PortFamily::SerialCore, "");
    const std::string driver = baseName(resolved(tty + "/device/driver"));
    if (baseName(resolved(tty + "/device/subsystem")) == "usb-serial")
        return portKindOf(PortFamily::UsbSerial, driver);
    if (driver == "cdc_acm") return portKindOf(PortFamily::CdcAcm, driver);
    return portKindOf(PortFamily::Unknown, driver);
}

namespace
{
// A sysfs attribute as a number in `base` (the USB IDs are hexadecimal, bus and address decimal).
std::optional<unsigned> attribute(const std::string& dir, const char* name, int base)
{
    std::FILE* f = std::fopen((dir + "/" + name).c_str(), "re");
    if (!f) return std::nullopt;
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read) return std::nullopt;
    char* end = nullptr;
    const unsigned long v = std::strtoul(line, &end, base);
    // No digits were found. A newline after the number is fine, as strtoul stops there: "0403\n"
    // in base 16 gives 1027.
    if (end == line) return std::nullopt;
    return static_cast<unsigned>(v);
}

std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}
} // namespace

std::optional<UsbAdapter> usbAdapterOfTty(const std::string& classTty, const std::string& name)
{
    const std::string tty = classTty + "/" + name;
    if (baseName(resolved(tty + "/device/subsystem")) != "usb-serial") return std::nullopt;
    // The resolved path nests port, interface and device, as in .../1-2/1-2:1.0/ttyUSB0, so two
    // steps up reach the directory with the USB IDs.
    const std::string port = resolved(tty + "/device");
    const std::string interface = parentOf(port);
    const std::string device = parentOf(interface);
    UsbAdapter a;
    const auto vendor = attribute(device, "idVendor", 16), product = attribute(device, "idProduct", 16);
    const auto release = attribute(device, "bcdDevice", 16), bus = attribute(device, "busnum", 10);
    const auto address = attribute(device, "devnum", 10),
               number = attribute(interface, "bInterfaceNumber", 16);
    // All or nothing: an adapter with any number missing is not reported half filled.
    if (!vendor || !product || !release || !bus || !address || !number) return std::nullopt;
    a.vendor = *vendor;
    a.product = *product;
    a.release = *release;
    a.bus = *bus;
    a.address = *address;
    a.interfaceNumber = *number;
    a.interfaceName = baseName(interface);
    a.ttyName = name;
    return a;
}

std::vector<std::string> listUdevSerialPorts()
{
    std::vector<std::string> ports;
    udev* u = udev_new();
    if (!u) return ports;
    udev_enumerate* e = udev_enumerate_new(u);
    if (e) {
        udev_enumerate_add_match_subsystem(e, "tty");
        udev_enumerate_scan_devices(e);
        udev_list_entry* entry;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (!dev) continue;
            const char* node = udev_device_get_devnode(dev);
            // Virtual terminals, consoles and pseudo-terminals have no parent device.
            const bool hardware = udev_device_get_parent(dev) != nullptr;
            // An 8250 port the kernel registered without finding a UART reports type 0.
            const char* type = udev_device_get_sysattr_value(dev, "type");
            const bool placeholder = type && std::strcmp(type, "0") == 0;
            // The node's text belongs to dev, so it is copied into the list before the unref
            // below. A tty without a type attribute is kept.
            if (node && hardware && !placeholder) ports.emplace_back(node);
            udev_device_unref(dev);
        }
        udev_enumerate_unref(e);
    }
    udev_unref(u);
    std::sort(ports.begin(), ports.end(), naturalLess);
    return ports;
}

} // namespace tornivel
