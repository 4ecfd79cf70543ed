// The search for the programmer among the serial ports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/comm.h"

namespace tornivel
{

// What the probe found on one port.
struct PortProbe {
    enum Outcome {
        Found,         // CTS followed DTR both ways, every time
        NoAnswer,      // it opened, but CTS did not follow DTR (or the lines failed)
        OpenFailed,    // it did not open
        NotProgrammer, // of a kind that never is one (cdc_acm): not opened
    } outcome = OpenFailed;
    std::string name;
    SerialError error = SerialError::Ok; // why it did not open, or why it could not answer
    PortKind kind = portKindOf(PortFamily::Unknown, "");
    // The slowest time CTS took to follow a DTR change, and the settle taken from it (Found).
    std::uint64_t slowestFollowNanos = 0;
    std::uint64_t settleNanos = 0;
    // Whether the driver's CTS change count moved with each change (then relied on).
    bool countsCtsChanges = false;
    // How the device is driven, where it says (an FT232R: bit-bang, or why not).
    std::string note;
    // A serial-core port's transmitter-empty answer, proven before it is trusted: the shortest
    // time it stayed clear after kTemtProofBytes written back to back (Early: shorter than their
    // frames take, and the port is then taken as of unknown kind for the transmitter wait).
    enum class LineStatusProof { NotAsked, Proven, Early } lineStatusProof = LineStatusProof::NotAsked;
    std::uint64_t temtShortestNanos = 0;
};

// The proof of the transmitter-empty answer, made once the port has answered as the programmer,
// with RTS off (the chip held in reset, so that the frames' pulses on its clock pin do nothing):
// kTemtProofBytes written back to back, kTemtProofTries times, and each time TEMT polled until it reads
// empty. A driver that reports the shift register clears it no sooner than the frames take to send (the last
// stop bit included), however late they start; one that reports the holding register or the FIFO clears it as
// the last frame begins, a frame sooner (or sooner still, where it reports room in the FIFO). The answer is
// proven if it stayed clear at least kTemtProofMinNanos every time: a quarter of a frame short of the frames'
// time, which a UART clock up to 6 % fast still keeps, and which an early answer breaks in any try whose
// frames start within three quarters of a frame (65 us) of the write. Where every write's frames start later
// than that, the two kinds of driver look the same from the host.
inline constexpr int kTemtProofBytes = 4;
inline constexpr int kTemtProofTries = 12;
inline constexpr std::uint64_t kTemtProofMinNanos = kTemtProofBytes * kFrameNanos - kFrameNanos / 4;

// How the probe tells the programmer and measures its port: with RTS on for 100 ms first (the
// programming voltage settles), DTR is changed kProbeChanges times, on and off in turn, each
// change at another phase of a reporting adapter's cycle (where CTS lags at all); each time CTS
// must follow within kProbeFollowLimitNanos. With no chip driving RB7, CTS follows DTR through
// the chip's data pin on the programmer; a port with nothing attached, or whose CTS is stuck,
// does not follow both ways.
inline constexpr int kProbeChanges = 12;
inline constexpr std::uint64_t kProbeFollowLimitNanos = 100'000'000; // 16 ms reports, USB frames, margin
// The settle before each CTS sample, from the slowest change the probe saw: twice it. A
// reported status lags the pin by a delivery D and up to one report period P; the staggered
// changes see nearly the worst phase, so the slowest is close to D + P (seven eighths of it and
// more in the model), and twice that covers the phase the probe may have missed, with the
// report periods after a change that a cached status needs to spare.
inline constexpr int kSettleMargin = 2;

// Probes the port named by the line's current name. Found leaves the port open with RTS on,
// DTR off and the measured settle set on the line; anything else leaves it closed.
PortProbe probePort(TComm& comm, const std::string& name);

// Disconnects, lists the ports afresh and keeps the first that answers (its port left open).
// Returns what each port tried gave, the one found last.
std::vector<PortProbe> FindProgrammer(TComm& comm);

// Probes every listed port and leaves the line closed (the command-line tool's `ports`).
std::vector<PortProbe> probeAllPorts(TComm& comm);

} // namespace tornivel
