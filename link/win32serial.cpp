// The Windows serial device and port list: COM ports through the Win32 communications calls,
// listed from the registry in the layout of the Windows family.
#include <windows.h>

#include "link/regports.h"
#include "link/serialdevice.h"
#include "link/timesource.h"
#include "link/win32registry.h"

namespace tornivel
{

namespace
{

SerialError fromLastError(DWORD e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SerialError::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialError::Busy;
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_OPERATION_ABORTED:
        return SerialError::Io;
    case ERROR_INVALID_FUNCTION: // a device without modem lines (a pipe or a pseudo-terminal
    case ERROR_NOT_SUPPORTED:    // behind a COM name) refuses the line calls
    case ERROR_INVALID_PARAMETER:
        return SerialError::Unsupported;
    default:
        return SerialError::Other;
    }
}

// How long an output queue may take to empty before the transmitter counts as stuck.
constexpr ULONGLONG kTransmitterStuckMs = 50;

class Win32SerialDevice : public SerialDevice
{
  public:
    explicit Win32SerialDevice(HANDLE h) : m_h(h) {}
    ~Win32SerialDevice() override { CloseHandle(m_h); }

    SerialError configure() override
    {
        DCB dcb;
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof dcb;
        char mode[] = "115200,n,8,1";
        BuildCommDCBA(mode, &dcb);
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        return SetCommState(m_h, &dcb) ? SerialError::Ok : fromLastError(GetLastError());
    }
    SerialError setDtr(bool on) override { return escape(on ? SETDTR : CLRDTR); }
    SerialError setRts(bool on) override { return escape(on ? SETRTS : CLRRTS); }
    SerialError modemStatus(std::uint32_t& bits) override
    {
        DWORD status = 0;
        bits = 0;
        if (!GetCommModemStatus(m_h, &status)) return fromLastError(GetLastError());
        bits = static_cast<std::uint32_t>(status); // MS_CTS_ON 0x10 ... MS_RLSD_ON 0x80
        return SerialError::Ok;
    }
    SerialError write(const std::uint8_t* data, std::size_t count) override
    {
        DWORD written = 0;
        if (!WriteFile(m_h, data, static_cast<DWORD>(count), &written, nullptr))
            return fromLastError(GetLastError());
        return SerialError::Ok;
    }
    // The driver's output queue is empty once ClearCommError reports no byte in it; the UART
    // then still shifts out the last byte, one frame at 115200 baud, which TComm waits for.
    // Windows has no transmitter-empty bit to ask.
    SerialError drain() override
    {
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            DWORD errors = 0;
            COMSTAT stat;
            const bool overdue = GetTickCount64() - start > kTransmitterStuckMs;
            if (!ClearCommError(m_h, &errors, &stat)) return fromLastError(GetLastError());
            if (stat.cbOutQue == 0) return SerialError::Ok;
            if (overdue) return SerialError::Io; // still queued when asked after the limit
            Sleep(0);
        }
    }

  private:
    SerialError escape(DWORD code)
    {
        return EscapeCommFunction(m_h, code) ? SerialError::Ok : fromLastError(GetLastError());
    }
    HANDLE m_h;
};

class Win32SerialSystem : public SerialSystem
{
  public:
    std::vector<std::string> listPorts() override
    {
        std::vector<std::string> ports;
        Win32Registry reg;
        ListSerialPorts(reg, windowsVersion(), ports);
        return ports;
    }

    SerialError open(const std::string& name, std::unique_ptr<SerialDevice>& device) override
    {
        HANDLE h =
            CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return fromLastError(GetLastError());
        if (GetFileType(h) != FILE_TYPE_CHAR) {
            CloseHandle(h);
            return SerialError::NotSerial;
        }
        SetCommMask(h, 0);
        device = std::make_unique<Win32SerialDevice>(h);
        return SerialError::Ok;
    }
};

} // namespace

std::unique_ptr<SerialSystem> makePlatformSerialSystem()
{
    return std::make_unique<Win32SerialSystem>();
}

} // namespace tornivel
