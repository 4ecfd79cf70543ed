#include "link/protocol.h"

#include "link/comm.h"
#include "link/delays.h"

namespace tornivel
{

// Timing of one clock, next to the bit loops:
// - Each clock is a write of ClockByte followed by Delay100us. The 100 us wait is longer than the
//   86.8 us frame (10 bits at 115200 baud), so the pulse has ended before DTR changes again or
//   CTS is sampled, as long as the one-byte write has started the frame by the time it returns.
// - Microchip's program/verify mode needs only 100 ns of set-up and hold around each falling
//   clock edge and 1 us between a command and its data (Microchip DS30262, PIC16F8X programming);
//   every wait here is a lower bound far above those, and longer waits do no harm.
// - EnterProgramMode holds MCLR low for 100 us and waits 100 us after raising it, well above the
//   chip's few microseconds of MCLR set-up.

namespace
{
inline void setDtr(bool on)
{
    if (CommPort) CommPort->SetDtr(on);
}

inline void clock()
{
    if (CommPort) CommPort->Write(&ClockByte, 1);
    Delay100us();
}

inline bool cts()
{
    return CommPort && CommPort->GetModemLine(1);
}
} // namespace

void SendCommand(std::uint8_t code)
{
    for (int k = 0; k < 6; ++k) {
        setDtr(((code >> k) & 1) != 0);
        clock();
    }
}

void LoadData(std::uint32_t word)
{
    setDtr(false); // start
    clock();
    for (int k = 0; k < 14; ++k) {
        setDtr(((word >> k) & 1) != 0);
        clock();
    }
    setDtr(false); // stop
    clock();
}

std::uint32_t ReadData()
{
    std::uint32_t word = 0;
    setDtr(true);
    clock(); // start: nothing sampled
    for (int k = 0; k < 14; ++k) {
        clock();
        if (cts()) word |= 1u << k;
    }
    clock(); // stop
    return word;
}

void EnterProgramMode()
{
    if (CommPort) {
        CommPort->SetDtr(false);
        CommPort->SetRts(false);
    }
    Delay100us();
    if (CommPort) CommPort->SetRts(true);
    Delay100us();
}

} // namespace tornivel
