#include "link/protocol.h"

#include "link/comm.h"
#include "link/delays.h"

namespace tornivel
{

// Timing of one clock, next to the bit loops:
// - Each clock is a write of ClockByte, Delay100us, and then a wait until the transmitter is
//   empty. The 100 us are longer than the 86.8 us frame (10 bits at 115200 baud), so on a native
//   UART whose frame starts within a few microseconds of the write the pulse is over and the
//   wait for the transmitter returns at once. Where the frame starts later (a busy UART, or a
//   USB adapter that sends it with the next bus frame, a millisecond or more after the write),
//   that wait holds the next DTR change and CTS sample back until the pulse has ended.
// - The data level is changed only when it differs from the last level set: on a USB adapter
//   every line change is a request on the bus.
// - Microchip's program/verify mode needs only 100 ns of set-up and hold around each falling
//   clock edge and 1 us between a command and its data (Microchip DS30262, PIC16F8X programming);
//   every wait here is a lower bound far above those, and longer waits do no harm.
// - EnterProgramMode holds MCLR low for 100 us and waits 100 us after raising it, well above the
//   chip's few microseconds of MCLR set-up.

namespace
{
inline void setData(TComm& comm, bool on)
{
    if (comm.dtrLevel() != on) comm.SetDtr(on);
}

inline void clock(TComm& comm)
{
    comm.Write(&ClockByte, 1);
    Delay100usSince(comm.lastWriteNanos()); // the frame starts no earlier than its write
    comm.waitSent();
}

inline bool cts(TComm& comm)
{
    return comm.GetModemLine(kModemLineCts);
}
} // namespace

void SendCommand(TComm& comm, std::uint8_t code)
{
    for (int k = 0; k < 6; ++k) {
        setData(comm, ((code >> k) & 1) != 0);
        clock(comm);
    }
}

void LoadData(TComm& comm, std::uint32_t word)
{
    setData(comm, false); // start
    clock(comm);
    for (int k = 0; k < 14; ++k) {
        setData(comm, ((word >> k) & 1) != 0);
        clock(comm);
    }
    setData(comm, false); // stop
    clock(comm);
}

std::uint32_t ReadData(TComm& comm)
{
    return ReadData(comm, true);
}

std::uint32_t ReadData(TComm& comm, bool dtr)
{
    std::uint32_t word = 0;
    setData(comm, dtr);
    clock(comm); // start: nothing sampled
    for (int k = 0; k < 14; ++k) {
        clock(comm);
        if (cts(comm)) word |= 1u << k;
    }
    clock(comm); // stop
    return word;
}

DeviceIdReads ReadDeviceId(TComm& comm)
{
    SendCommand(comm, CmdLoadConfig); // the address counter to 2000h
    LoadData(comm, 0x3FFF);
    for (int i = 0; i < 6; ++i)
        SendCommand(comm, CmdIncrementAddress);
    DeviceIdReads r;
    SendCommand(comm, CmdReadProgram);
    r.withDtrHigh = ReadData(comm, true);
    SendCommand(comm, CmdReadProgram);
    r.withDtrLow = ReadData(comm, false);
    return r;
}

void EnterProgramMode(TComm& comm)
{
    comm.SetDtr(false);
    comm.SetRts(false);
    Delay100us();
    comm.SetRts(true);
    Delay100us();
}

} // namespace tornivel
