#include "link/probe.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "link/delays.h"
#include "link/timesource.h"

namespace tornivel
{

namespace
{
// RTS is held for 100 ms first so that the programming voltage has settled.
constexpr int kProbeRtsSettleMs = 100;
// Before change k the probe waits k times this, once CTS has been seen to lag by more than
// kProbeLagNanos (a reported status; a native UART or a live status skips the waits): 1.7 ms
// divides no report period of 1-16 ms, so the changes fall at spread phases of the cycle.
constexpr std::uint64_t kProbeStaggerNanos = 1'700'000;
constexpr std::uint64_t kProbeLagNanos = 500'000;
// Between two CTS reads while waiting for it to follow.
constexpr std::uint64_t kProbePollNanos = 20'000;

// Changes DTR and waits for CTS to follow: the time from the change's return to the return of
// the first status read that shows it, or nothing.
std::optional<std::uint64_t> follow(TComm& comm, bool level)
{
    TimeSource& ts = timeSource();
    comm.SetDtr(level);
    const std::uint64_t t0 = ts.nanos();
    for (;;) {
        SerialError e = SerialError::Ok;
        const bool cts = comm.modemLineNow(kModemLineCts, &e);
        const std::uint64_t t = ts.nanos();
        if (e != SerialError::Ok) return std::nullopt;
        if (cts == level) return t - t0;
        if (t - t0 > kProbeFollowLimitNanos) return std::nullopt;
        ts.waitUntil(t + kProbePollNanos);
    }
}
// A frame of all ones: the start bit alone is a pulse on the clock pin, 8.7 us.
constexpr std::uint8_t kTemtProofByte = 0xFF;

// The proof: the shortest time TEMT stayed clear, or nothing where the port has no such answer
// (then of unknown kind from here on) or it never cleared.
std::optional<std::uint64_t> temtShortest(TComm& comm)
{
    TimeSource& ts = timeSource();
    std::uint8_t bytes[kTemtProofBytes];
    std::fill(std::begin(bytes), std::end(bytes), kTemtProofByte);
    std::optional<std::uint64_t> shortest;
    for (int attempt = 0; attempt < kTemtProofTries; ++attempt) {
        const std::uint64_t t0 = ts.nanos();
        comm.Write(bytes, kTemtProofBytes);
        for (;;) {
            bool empty = false;
            const SerialError e = comm.transmitterEmptyNow(empty);
            const std::uint64_t t = ts.nanos();
            if (e == SerialError::Unsupported) {
                comm.waitSent(); // asks again, finds none, and the port is of unknown kind
                return std::nullopt;
            }
            if (e != SerialError::Ok || t - t0 > kTransmitterStuckNanos) return std::nullopt;
            if (empty) {
                shortest = std::min(shortest.value_or(t - t0), t - t0);
                break;
            }
            ts.yield();
        }
        // An early answer leaves the last frame on the line for up to a frame more.
        ts.waitUntil(ts.nanos() + kFrameNanos);
    }
    return shortest;
}
} // namespace

PortProbe probePort(TComm& comm, const std::string& name)
{
    PortProbe p;
    p.name = name;
    p.kind = comm.system().kindOf(name);
    if (!p.kind.mayBeProgrammer()) {
        // Moving its lines could reset it (an Arduino), and its CTS tells nothing.
        p.outcome = PortProbe::NotProgrammer;
        return p;
    }
    comm.SetPortName(name);
    comm.Connect();
    if (!comm.IsOpen()) {
        p.outcome = PortProbe::OpenFailed;
        p.error = comm.lastOpenError();
        return p;
    }
    p.kind = comm.kind();
    p.note = comm.deviceNote();
    comm.SetRts(true);
    DelayMs(kProbeRtsSettleMs);
    std::uint32_t countBefore = 0;
    const bool counting = p.kind.countsCtsChanges && comm.ctsChangeCount(countBefore) == SerialError::Ok;
    for (int k = 0; k < kProbeChanges; ++k) {
        if (p.slowestFollowNanos > kProbeLagNanos)
            timeSource().waitUntil(timeSource().nanos() + k * kProbeStaggerNanos);
        const auto took = follow(comm, k % 2 == 0); // on first, off last
        if (!took) {
            p.error = comm.lastLineError(); // a device without modem lines says so here
            comm.Disconnect();
            p.outcome = PortProbe::NoAnswer;
            return p;
        }
        p.slowestFollowNanos = std::max(p.slowestFollowNanos, *took);
    }
    p.settleNanos = kSettleMargin * p.slowestFollowNanos;
    comm.setStatusSettleNanos(p.settleNanos);
    // The count is relied on only where it moved with every change CTS was seen to make.
    std::uint32_t countAfter = 0;
    p.countsCtsChanges = counting && comm.ctsChangeCount(countAfter) == SerialError::Ok &&
                         countAfter - countBefore >= static_cast<std::uint32_t>(kProbeChanges);
    comm.setCountsCtsChanges(p.countsCtsChanges);
    // Only now that the port has answered as the programmer are bytes written to it (a serial
    // console or a modem on another port sees none): with RTS off for the proof, the chip held in
    // reset, and on again with its 100 ms after.
    if (p.kind.family == PortFamily::SerialCore && comm.provesLineStatus()) {
        comm.SetRts(false);
        const auto shortest = temtShortest(comm);
        p.temtShortestNanos = shortest.value_or(0);
        const bool proven = shortest && *shortest >= kTemtProofMinNanos;
        if (comm.kind().family == PortFamily::SerialCore) {
            p.lineStatusProof =
                proven ? PortProbe::LineStatusProof::Proven : PortProbe::LineStatusProof::Early;
            if (!proven) comm.distrustLineStatus();
        }
        p.kind = comm.kind();
        comm.SetRts(true);
        DelayMs(kProbeRtsSettleMs);
    }
    p.outcome = PortProbe::Found;
    return p;
}

std::vector<PortProbe> FindProgrammer(TComm& comm)
{
    comm.Disconnect();
    std::vector<PortProbe> tried;
    for (const std::string& name : comm.system().listPorts()) {
        tried.push_back(probePort(comm, name));
        if (tried.back().outcome == PortProbe::Found) break;
    }
    return tried;
}

std::vector<PortProbe> probeAllPorts(TComm& comm)
{
    comm.Disconnect();
    std::vector<PortProbe> tried;
    for (const std::string& name : comm.system().listPorts()) {
        tried.push_back(probePort(comm, name));
        comm.Disconnect();
    }
    return tried;
}

} // namespace tornivel
