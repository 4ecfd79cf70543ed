// The serial line to the programmer: open and close the port, apply the fixed settings, switch
// DTR and RTS, test CTS and write clock bytes. No call raises an error or shows a message.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/serialdevice.h"

namespace tornivel
{

// Line-control codes of EscapeFunction (the values of the Windows escape codes).
inline constexpr int kLineRtsOn = 3;
inline constexpr int kLineRtsOff = 4;
inline constexpr int kLineDtrOn = 5;
inline constexpr int kLineDtrOff = 6;

// Line numbers of GetModemLine.
inline constexpr int kModemLineCts = 1;
inline constexpr int kModemLineDsr = 2;
inline constexpr int kModemLineRing = 3;
inline constexpr int kModemLineDcd = 4;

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
    // For a port whose adapter reports its modem status late, the CTS sample first waits until
    // the report can reflect the last change made on the line.
    bool GetModemLine(int line);
    bool EscapeFunction(int code);
    void SetDtr(bool on);
    void SetRts(bool on);

    // Returns once the bytes written have left the transmitter. Nothing while closed.
    void waitSent();
    // The DTR level last set successfully since the port opened; none when unknown.
    std::optional<bool> dtrLevel() const { return m_dtrLevel; }
    // The kind of the open port.
    const PortKind& kind() const { return m_kind; }

    SerialSystem& system() { return m_system; }
    // Why the last Open failed (Ok after a successful one).
    SerialError lastOpenError() const { return m_openError; }
    // Set when the open device reported that it went away (an adapter unplugged); cleared by
    // clearIoFailure and by every Open.
    bool ioFailed() const { return m_ioFailed; }
    void clearIoFailure() { m_ioFailed = false; }
    // The last error of a line call, write or status read since the port opened (Ok if none).
    SerialError lastLineError() const { return m_lineError; }

  private:
    void note(SerialError e);
    void lineChanged();

    SerialSystem& m_system;
    std::unique_ptr<SerialDevice> Handle; // null while closed
    std::string PortName = "COM1";
    bool Opened = false;
    SerialError m_openError = SerialError::Ok;
    bool m_ioFailed = false;
    SerialError m_lineError = SerialError::Ok;
    std::optional<bool> m_dtrLevel;
    PortKind m_kind = portKindOfDriver("", false);
    std::uint64_t m_lastLineChange = 0; // on the time source's clock
};

// The one serial line of the program.
extern TComm* CommPort;

} // namespace tornivel
