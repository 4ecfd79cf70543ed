#include "link/comm.h"

namespace tornivel
{

TComm* CommPort = nullptr;

const char* describe(SerialError e)
{
    switch (e) {
    case SerialError::Ok:
        return "ok";
    case SerialError::NotFound:
        return "no such device";
    case SerialError::Busy:
        return "in use by another program";
    case SerialError::AccessDenied:
        return "permission denied";
    case SerialError::NotSerial:
        return "not a serial port";
    case SerialError::Io:
        return "input/output error";
    case SerialError::Unsupported:
        return "operation not supported by the device";
    case SerialError::Other:
        return "cannot be opened";
    }
    return "unknown error";
}

TComm::TComm(SerialSystem& system) : m_system(system) {}

TComm::~TComm()
{
    Disconnect();
}

void TComm::note(SerialError e)
{
    if (e == SerialError::Io) m_ioFailed = true;
}

void TComm::Open()
{
    m_ioFailed = false;
    std::unique_ptr<SerialDevice> device;
    m_openError = m_system.open(PortName, device);
    if (m_openError != SerialError::Ok || !device) {
        if (m_openError == SerialError::Ok) m_openError = SerialError::Other;
        Opened = false;
        return;
    }
    Handle = std::move(device);
    Opened = true;
}

void TComm::Close()
{
    Handle.reset();
    Opened = false;
}

void TComm::Connect()
{
    if (Opened) return;
    Open();
    if (!Opened) return;
    note(Handle->configure());
    SetDtr(false);
    SetRts(false);
}

void TComm::Disconnect()
{
    if (!Opened) return;
    SetDtr(false);
    SetRts(false);
    Close();
}

void TComm::Write(const std::uint8_t* data, int count)
{
    if (!Opened || count <= 0) return;
    note(Handle->write(data, static_cast<std::size_t>(count)));
}

void TComm::SetPortName(const std::string& name)
{
    if (Opened) return;
    if (name != PortName) PortName = name;
}

bool TComm::GetModemLine(int line)
{
    if (!Opened) return false;
    std::uint32_t bit;
    switch (line) {
    case 1:
        bit = kModemCts;
        break;
    case 2:
        bit = kModemDsr;
        break;
    case 3:
        bit = kModemRing;
        break;
    case 4:
        bit = kModemDcd;
        break;
    default:
        bit = 0;
        break;
    }
    std::uint32_t status = 0;
    const SerialError e = Handle->modemStatus(status);
    note(e);
    return e == SerialError::Ok && (status & bit) != 0;
}

bool TComm::EscapeFunction(int code)
{
    if (!Opened) return false;
    SerialError e;
    switch (code) {
    case SETRTS:
        e = Handle->setRts(true);
        break;
    case CLRRTS:
        e = Handle->setRts(false);
        break;
    case SETDTR:
        e = Handle->setDtr(true);
        break;
    case CLRDTR:
        e = Handle->setDtr(false);
        break;
    default:
        return false;
    }
    note(e);
    return e == SerialError::Ok;
}

void TComm::SetDtr(bool on)
{
    static constexpr int codes[2] = {CLRDTR, SETDTR};
    if (Opened) EscapeFunction(codes[on ? 1 : 0]);
}

void TComm::SetRts(bool on)
{
    static constexpr int codes[2] = {CLRRTS, SETRTS};
    if (Opened) EscapeFunction(codes[on ? 1 : 0]);
}

} // namespace tornivel
