// The seam between TComm and its device: how the line's calls reach the adapter. Chosen once
// when the port opens: a byte wire (TXD frames, line calls and the transmitter waits of a
// serial port) or a pin wire (the states of a bit-bang adapter's pins, queued and sent in one
// transfer).
#pragma once

#include <cstdint>

#include "link/serialdevice.h"

namespace tornivel
{

class Wire
{
  public:
    virtual ~Wire() = default;
    // Each byte as an 8N1 frame on TXD.
    virtual void write(const std::uint8_t* data, int count) = 0;
    // One line call, by EscapeFunction's codes; false for a code that is none.
    virtual bool setLine(int code) = 0;
    // The modem line as the port answers now (GetModemLine's numbers).
    virtual bool lineNow(int line, SerialError* error) = 0;
    // Returns once everything written or queued is out on the line.
    virtual void waitSent() = 0;
    // Sends what waits in a queue, if anything (a byte wire queues nothing).
    virtual void sendQueued() {}
};

} // namespace tornivel
