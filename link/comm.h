// The serial line to the programmer: open and close the port, apply the fixed settings, switch
// DTR and RTS, test CTS and write clock bytes. No call raises an error or shows a message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/serialdevice.h"

namespace tornivel
{

// Line-control codes of EscapeFunction.
inline constexpr int SETRTS = 3;
inline constexpr int CLRRTS = 4;
inline constexpr int SETDTR = 5;
inline constexpr int CLRDTR = 6;

class TComm
{
  public:
    explicit TComm(SerialSystem& system);
    virtual ~TComm();
    TComm(const TComm&) = delete;
    TComm& operator=(const TComm&) = delete;

    bool IsOpen() const { return Opened; }
    virtual void Open();
    void Close();
    void Connect();
    void Disconnect();
    void Write(const std::uint8_t* data, int count);
    void SetPortName(const std::string& name);
    const std::string& GetPortName() const { return PortName; }
    bool GetModemLine(int line);
    bool EscapeFunction(int code);
    void SetDtr(bool on);
    void SetRts(bool on);

    SerialSystem& system() { return m_system; }
    // Why the last Open failed (Ok after a successful one).
    SerialError lastOpenError() const { return m_openError; }
    // Set when the open device reported an I/O error (an adapter unplugged); cleared by
    // clearIoFailure and by every Open.
    bool ioFailed() const { return m_ioFailed; }
    void clearIoFailure() { m_ioFailed = false; }

  private:
    void note(SerialError e);

    SerialSystem& m_system;
    std::unique_ptr<SerialDevice> Handle; // null while closed
    std::string PortName = "COM1";
    bool Opened = false;
    SerialError m_openError = SerialError::Ok;
    bool m_ioFailed = false;
};

// The one serial line of the program.
extern TComm* CommPort;

} // namespace tornivel
