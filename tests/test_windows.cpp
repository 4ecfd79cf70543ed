// What only Windows (here: wine) can show: the port list from a real registry, and the tool's
// session as a Windows user runs it, with files replaced in place and NUL as standard input.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "link/regports.h"
#include "link/serialdevice.h"
#include "link/win32registry.h"
#include "tempdir.h"

using namespace tornivel;

TEST(WindowsRegistry, TheDeviceMapListsItsPorts)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char value[] = "COM7";
    // The Windows NT family names its values Serial0, Serial1, ... (wine here has no ports of its own).
    ASSERT_EQ(RegSetValueExA(key, "Serial0", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value),
              ERROR_SUCCESS);
    Win32Registry reg;
    std::vector<std::string> ports;
    listPortsDeviceMap(reg, ports);
    RegDeleteValueA(key, "Serial0");
    RegCloseKey(key);
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM7"), ports.end()) << ports.size() << " ports";
    const WindowsVersion v = windowsVersion();
    EXPECT_EQ(v.platformId, 2u); // an NT
}

TEST(WindowsSerial, APortThatIsNotThereIsNotFound)
{
    auto serial = makePlatformSerialSystem();
    std::unique_ptr<SerialDevice> d;
    EXPECT_EQ(serial->open("COM250", d), SerialError::NotFound);
    EXPECT_FALSE(d);
}

namespace
{
std::string slurp(const std::string& path)
{
    std::ifstream in(path); // text mode: the tool writes CR LF
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun tool(const test::TempDir& dir, const std::string& args)
{
    const std::string out = dir / "out.txt", err = dir / "err.txt";
    const std::string cmd = std::string(TORNIVEL_CLI " ") + args + " <NUL >\"" + out + "\" 2>\"" + err + "\"";
    const int status = std::system(cmd.c_str());
    return {status, slurp(out), slurp(err)};
}
} // namespace

TEST(WindowsTool, TheReadmeSessionWithTheSimulatedProgrammer)
{
    test::TempDir dir;
    const std::string chip = "\"" + (dir / "chip.hex") + "\"";
    const std::string blink = "\"" TORNIVEL_TEST_DATA "/blink.hex\"";
    const std::string sim = "--sim " + chip + " --instant ";
    ToolRun r = tool(dir, sim + "write " + blink);
    ASSERT_EQ(r.status, 0) << r.err;
    // Every command after the first replaces the chip file: this is where a rename() that does not
    // replace broke the session.
    r = tool(dir, sim + "read -o \"" + (dir / "back.hex") + "\"");
    ASSERT_EQ(r.status, 0) << r.err;
    r = tool(dir, "dump \"" + (dir / "back.hex") + "\"");
    EXPECT_EQ(r.out.rfind("CODE\n 0000 1683 0186 1283 3001 0686 2007 2803 0B8C\n", 0), 0u)
        << r.out.substr(0, 80);
    EXPECT_EQ(tool(dir, sim + "verify " + blink).status, 0);
    r = tool(dir, sim + "erase"); // standard input is NUL: no terminal to answer on
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Do you wisch erase PIC?\nNo terminal to answer on: give --yes or --no.\n");
    EXPECT_EQ(tool(dir, sim + "--yes erase").status, 0);
    r = tool(dir, sim + "verify " + blink);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chip 3FFF, image 0001 at 2000H\nIdentification verify error.\n");
}
