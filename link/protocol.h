// The PIC16F84's serial program/verify mode, clock by clock, over the programmer's lines:
// DTR = data to the chip (RB7), CTS = data from it, TXD = clock (RB6), RTS = programming voltage.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tornivel
{

class TComm;

enum : std::uint8_t {
    CmdLoadConfig = 0,
    CmdEraseSetup1 = 1,
    CmdLoadProgram = 2,
    CmdLoadData = 3,
    CmdReadProgram = 4,
    CmdReadData = 5,
    CmdIncrementAddress = 6,
    CmdEraseSetup2 = 7,
    CmdBeginProgramming = 8,
};

// One frame of this byte at 115200 8N1 holds TXD at space for the start bit and the four low
// zero bits (5 x 8.68 us = 43.4 us) and makes one clock pulse; the frame lasts 86.8 us.
inline constexpr std::uint8_t ClockByte = 0xF0;

// All act on the line they are given; with the port closed they still spend their waits and
// touch no line.
void SendCommand(TComm& comm, std::uint8_t code); // six clocks, low six bits, least significant first
void LoadData(TComm& comm, std::uint32_t word);   // sixteen clocks: start, bits 0-13, stop
std::uint32_t ReadData(TComm& comm); // sixteen clocks with DTR on; bits sampled after clocks 2-15
// The same with DTR held at `dtr` through the data phase.
std::uint32_t ReadData(TComm& comm, bool dtr);
void EnterProgramMode(TComm& comm); // DTR off, RTS off, 100 us, RTS on, 100 us

// Begin Programming and the wait of the cycle it starts, `cycleMs` from its last clock. On a pin
// wire the wait is that many steps of the adapter's clock queued after the command (each step
// lasts at least stepNanos, however slow the bus), so that the cycle passes on the wire in the
// same transfer as what follows instead of in a round trip of its own; elsewhere the command is
// sent and the wait is DelayMs's. A transfer that comes back sooner than those steps last counts
// as a short transfer on the line (TComm::shortTransfers): the caller's cycle may have been cut.
void beginProgramming(TComm& comm, std::int32_t cycleMs);

// A read whose word may be taken later: on a pin wire the command and the word's clocks are
// only queued, and the word is decoded from the samples of the transfer that sends them (the
// next one: a read, a Begin Programming, a wait); on any other line it is read at once. takeRead
// gives the word once that transfer has returned.
struct LaterRead {
    std::size_t at = 0;     // the first step of the word's clocks, on a pin wire
    std::size_t clock = 0;  // and the steps of each clock
    std::uint32_t word = 0; // the word, where it was read at once
    bool pins = false;
};
LaterRead ReadLater(TComm& comm, std::uint8_t command);
std::uint32_t takeRead(const TComm& comm, const LaterRead& read);

// A run of reads: `count` locations from the address counter, each read with `command`
// (CmdReadProgram or CmdReadData, the whole 14 bits kept) and followed by Increment Address.
// On a pin wire the run goes out in one transfer and the samples are decoded after; elsewhere
// location by location, as the single calls do. False when the line failed.
bool ReadRun(TComm& comm, std::uint8_t command, int count, std::uint32_t* words);
// The longest run worth asking for at once on this line: kPinReadRun on a pin wire (the
// transfer's round trip paid once for them all), 1 elsewhere (nothing to gain: each read waits
// for its own samples anyway).
int readRunLength(const TComm& comm);
// 64 locations of about 400 steps each: some 40 ms on the bus, so that a step of an operation
// stays short, and a read of a 1K part takes 17 transfers.
inline constexpr int kPinReadRun = 64;
// A write onto a blank chip on a pin wire: 8 locations a transfer, each about 10.9 ms with its
// cycle on the wire, so that a step stays under 0.1 s and the transfers' round trips are an
// eighth of a millisecond a location.
inline constexpr int kPinWriteRun = 8;

// The device ID word (2006h) read twice: first with DTR held high through the data phase, then
// held low. A chip in program/verify mode drives RB7 then, and DTR cannot move it: both reads
// agree. With no chip, or a chip that never entered the mode (no programming voltage), CTS
// follows DTR and the reads give 3FFF and 0000. 102 clocks; the address counter is left in the
// configuration region, so program mode is entered again before anything else.
struct DeviceIdReads {
    std::uint32_t withDtrHigh = 0;
    std::uint32_t withDtrLow = 0;
    bool chipAnswers() const { return withDtrHigh == withDtrLow; }
};
DeviceIdReads ReadDeviceId(TComm& comm);

} // namespace tornivel
