// What only Windows (here: wine) can show: the port list from a real registry, and the tool's
// session as a Windows user runs it, with files replaced in place and NUL as standard input.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link/comm.h"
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

namespace
{
// Creates a key with string values; false when the registry refuses it.
bool seed(HKEY root, const std::string& path, const std::vector<std::pair<const char*, const char*>>& values)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (const auto& [name, text] : values)
        ok = ok && RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                  static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}
} // namespace

TEST(WindowsRegistry, TheNtEnumTreeListsItsPorts)
{
    // The layout of today's Windows, which this one reports itself as.
    const std::string dev = "SYSTEM\\CurrentControlSet\\Enum\\TORNIVELTEST\\Port\\0";
    ASSERT_TRUE(seed(HKEY_LOCAL_MACHINE, dev, {{"Service", "Serial"}}));
    ASSERT_TRUE(seed(HKEY_LOCAL_MACHINE, dev + "\\Device Parameters", {{"PortName", "COM9"}}));
    Win32Registry reg;
    std::vector<std::string> ports;
    ListSerialPorts(reg, windowsVersion(), ports);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\TORNIVELTEST");
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM9"), ports.end()) << ports.size() << " ports";
}

TEST(WindowsRegistry, TheConfigManagerOfTheWindows95FamilyListsItsPorts)
{
    HKEY dyn = nullptr;
    if (RegCreateKeyExA(HKEY_DYN_DATA, "Config Manager\\Enum\\TORNIVEL0", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &dyn, nullptr) != ERROR_SUCCESS)
        GTEST_SKIP() << "this registry has no HKEY_DYN_DATA to write";
    RegCloseKey(dyn);
    ASSERT_TRUE(seed(HKEY_DYN_DATA, "Config Manager\\Enum\\TORNIVEL0", {{"HardWareKey", "TORNIVEL\\PORT0"}}));
    ASSERT_TRUE(
        seed(HKEY_LOCAL_MACHINE, "Enum\\TORNIVEL\\PORT0", {{"Class", "Ports"}, {"PORTNAME", "COM5"}}));
    Win32Registry reg;
    std::vector<std::string> ports;
    listPortsConfigManager(reg, ports);
    RegDeleteTreeA(HKEY_DYN_DATA, "Config Manager\\Enum\\TORNIVEL0");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, "Enum\\TORNIVEL");
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM5"), ports.end()) << ports.size() << " ports";
}

TEST(WindowsSerial, APortThatIsNotThereIsNotFound)
{
    auto serial = makePlatformSerialSystem();
    std::unique_ptr<SerialDevice> d;
    EXPECT_EQ(serial->open("COM250", d), SerialError::NotFound);
    EXPECT_FALSE(d);
}

TEST(WindowsSerial, Com1OnAPseudoTerminal)
{
    // COM1 mapped by wine to a pseudo-terminal that tests/wine_com1_test.py opened: the port opens
    // and takes its settings, the clock byte arrives at the other end, and the line calls, which a
    // pty cannot do, are reported as a device without modem lines.
    if (!std::getenv("TORNIVEL_COM1_PTY")) GTEST_SKIP() << "run by tests/wine_com1_test.py";
    auto serial = makePlatformSerialSystem();
    std::unique_ptr<SerialDevice> d;
    ASSERT_EQ(serial->open("COM1", d), SerialError::Ok);
    EXPECT_EQ(d->configure(), SerialError::Ok);
    const std::uint8_t clock = 0xF0;
    EXPECT_EQ(d->write(&clock, 1), SerialError::Ok);
    EXPECT_EQ(d->drain(), SerialError::Ok);
    const SerialError dtr = d->setDtr(true);
    std::uint32_t bits = 0;
    const SerialError status = d->modemStatus(bits);
    std::printf("setDtr: %s; modemStatus: %s\n", describe(dtr), describe(status));
    EXPECT_EQ(dtr, SerialError::Unsupported) << "described as " << describe(dtr);
    EXPECT_EQ(status, SerialError::Unsupported) << "described as " << describe(status);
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
    // Every difference, the first one first, then their count and the error.
    EXPECT_EQ(r.err.rfind("chip 3FFF, image 0001 at 2000H\nchip 3FFF, image 0002 at 2001H\n", 0), 0u)
        << r.err;
    EXPECT_TRUE(
        r.err.ends_with("\nchip FF, image 00 at 04H\n22 differences.\nIdentification verify error.\n"))
        << r.err;
}

namespace
{
std::wstring wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

bool existsW(const std::string& utf8)
{
    return GetFileAttributesW(wide(utf8).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The tool run through cmd with a command line in UTF-16, as a user types it.
ToolRun toolW(const test::TempDir& dir, const std::string& utf8Args)
{
    const std::string out = dir / "out.txt", err = dir / "err.txt";
    const std::string cmd =
        std::string(TORNIVEL_CLI " ") + utf8Args + " <NUL >\"" + out + "\" 2>\"" + err + "\"";
    const int status = _wsystem(wide(cmd).c_str());
    return {status, slurp(out), slurp(err)};
}
} // namespace

TEST(WindowsTool, FileNamesOutsideTheCodePageAreKeptWhole)
{
    const char* const names[] = {"\u03a9mega-\u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1", // Greek
                                 "\u010dip-\u017elu\u0165ou\u010dk\u00fd",                            // Czech
                                 "\u82af\u7247-\u8aad\u307f\u53d6\u308a"};                            // CJK
    for (const char* name : names) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const std::string prog = dir / (std::string("prog-") + name + ".hex");
        ASSERT_TRUE(CopyFileW(wide(TORNIVEL_TEST_DATA "/blink.hex").c_str(), wide(prog).c_str(), FALSE));
        const std::string chip = dir / (std::string("chip-") + name + ".hex");
        const std::string back = dir / (std::string("back-") + name + ".hex");
        const std::string sim = "--sim \"" + chip + "\" --instant ";
        ToolRun r = toolW(dir, sim + "write \"" + prog + "\"");
        ASSERT_EQ(r.status, 0) << r.err;
        r = toolW(dir, sim + "read -o \"" + back + "\"");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(existsW(chip));
        EXPECT_TRUE(existsW(back));
        r = toolW(dir, "dump \"" + back + "\"");
        EXPECT_EQ(r.out.rfind("CODE\n 0000 1683 0186 1283 3001 0686 2007 2803 0B8C\n", 0), 0u) << r.err;
        // Only the files named, and the chip file's lock: none under a name of other letters.
        int files = 0;
        WIN32_FIND_DATAW found;
        HANDLE h = FindFirstFileW(wide(dir / "*.hex*").c_str(), &found);
        for (BOOL more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileW(h, &found))
            ++files;
        if (h != INVALID_HANDLE_VALUE) FindClose(h);
        EXPECT_EQ(files, 4); // prog, chip, chip's lock, back
        // A message names the file as it was given.
        const std::string missing = dir / (std::string("missing-") + name + ".hex");
        r = toolW(dir, "dump \"" + missing + "\"");
        EXPECT_EQ(r.status, 4);
        EXPECT_NE(r.err.find(std::string("missing-") + name + ".hex"), std::string::npos) << r.err;
    }
}

TEST(WindowsTool, AReaderThatClosesThePipeEndsTheToolQuietly)
{
    // `tornivel-cli dump FILE | head`: the pipe's reader is gone before the tool writes. On Linux
    // SIGPIPE ends the tool without a word; here too, with the status a shell gives that (141).
    test::TempDir dir;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(readEnd); // the reader has quit
    const std::string errPath = dir / "err.txt";
    HANDLE err = CreateFileW(wide(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = writeEnd;
    si.hStdError = err;
    std::wstring cmd = wide(std::string(TORNIVEL_CLI " dump \"") + TORNIVEL_TEST_DATA "/blink.hex\"");
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(writeEnd);
    CloseHandle(err);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(status, 141u);
    EXPECT_EQ(slurp(errPath), "");
}
