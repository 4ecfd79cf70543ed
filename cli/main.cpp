// tornivel-cli: the programmer's operations from scripts and terminals, on the same core as the
// window (the same loader, the same step machines, the same messages).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>

#include "hexfile/widepath.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "link/posixserial.h"
#endif
#include <vector>

#include "hexfile/fileio.h"
#include "hexfile/hexload.h"
#include "hexfile/hexrecords.h"
#include "image/checksum.h"
#include "image/disasm.h"
#include "image/messages.h"
#include "link/delays.h"
#include "link/probe.h"
#include "link/timesource.h"
#include "link/vcdtrace.h"
#include "operations/production.h"
#include "operations/session.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

using namespace tornivel;

namespace
{

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNoProgrammer = 3, kFileError = 4, kClosedPipe = 141 };

const char* const kUsageText =
    "usage: tornivel-cli [OPTIONS] COMMAND [ARGS]\n"
    "Commands:\n"
    "  ports                      list the serial ports, what the probe found on each and its kind\n"
    "  dump FILE.hex [--json]     load FILE exactly as the Open command does and print the image\n"
    "  dump FILE.hex --disasm     print its program memory as mid-range instructions\n"
    "  checksum FILE.hex          print Microchip's checksum of the image (as MPLAB shows it)\n"
    "  chips                      list the parts: name, device ID, sizes, algorithm, socket notes\n"
    "  read [-o OUT.hex]          read the chip; write it to OUT.hex, or print it\n"
    "  write FILE.hex             load FILE, write it to the chip (blank check, rebuild question, verify "
    "after)\n"
    "  verify FILE.hex            load FILE and verify the chip against it\n"
    "  erase                      erase the chip (asks the erase question)\n"
    "  blank-check                check that the chip is blank; exit 1 naming the first used address\n"
    "  production FILE.hex        write and verify chip after chip, each after Enter (q or end of input\n"
    "                             stops); with --serial each gets the next serial number\n"
    "  A FILE of - is standard input (write, verify, dump) or standard output (read -o -).\n"
    "Options:\n"
    "  -p, --port=NAME            use this serial port only (no search)\n"
    "  -c, --chip=NAME            the part (16f628a, PIC16F84A, ...; without it the one the chip's ID\n"
    "                             names, else the PIC16F84)\n"
    "  -s, --sim=CHIPFILE         use the simulated programmer, its chip kept in CHIPFILE\n"
    "      --sim-chip=NAME        with --sim: the part in the simulated socket (a new CHIPFILE's)\n"
    "      --force                with write: write a configuration word that locks this programmer out\n"
    "      --instant              with --sim: skip the hardware's waits\n"
    "  -r, --region=LIST          read, write, verify or blank-check only these of code, eeprom, id,\n"
    "                             config (a write keeps the others on the chip)\n"
    "      --keep-others          with a region write on a part every write erases (16F62xA): read the\n"
    "                             other regions first and write them back (else the write asks)\n"
    "      --max-diffs=N          with verify (and write): stop after N differences (else all are listed)\n"
    "      --serial=START[:STEP]  with write or production: a serial number per chip in the ID words,\n"
    "                             the next kept in FILE.hex.serial (written before each chip)\n"
    "      --serial-file=FILE     keep the next serial number in FILE\n"
    "      --serial-at=ADDR[:N]   put the serial number in N RETLW words (2) from program word ADDR\n"
    "  -y, --yes / -n, --no       answer the questions (rebuild, erase) without asking\n"
    "  -o, --output=OUT.hex       with read: write the chip to OUT.hex\n"
    "      --json                 with dump: print the image as JSON\n"
    "      --disasm               with dump: print the program as instructions\n"
    "      --trace=FILE.vcd       write the lines as driven and sampled, with the decoded commands\n"
    "  -v, --verbose              name the port, its kind and settle, the chip, each phase's time\n"
    "  -q, --quiet                print errors only\n"
    "  -h, --help                 show this help and exit\n"
    "  -V, --version              show the version and exit\n"
    "Exit status: 0 success, 1 the operation failed or a question was declined, 2 usage error,\n"
    "3 programmer not found, 4 a file could not be loaded, read or written, 128 + N ended by\n"
    "signal N (Ctrl-C: 130).\n"
    "Environment: TORNIVEL_NO_BITBANG=1 uses an FT232R adapter through its tty, not in bit-bang mode.\n";

struct Options {
    const Part* chip = nullptr;    // -c
    const Part* simChip = nullptr; // --sim-chip
    bool force = false;
    RegionSet regions = RegionSet::all(); // --region
    bool keepOthers = false;
    int maxDiffs = 0;
    std::optional<SerialRange> serial;
    std::optional<std::string> serialFile;
    SerialPlace serialPlace;
    bool serialAt = false;
    std::optional<std::string> port;
    std::optional<std::string> simFile;
    bool instant = false;
    std::optional<bool> answer; // --yes / --no
    bool json = false;
    bool disasm = false;
    std::optional<std::string> trace; // --trace FILE.vcd
    bool verbose = false;
    bool quiet = false;
    std::optional<std::string> out;
    std::vector<std::string> words; // the command and its file
};

// Whether a standard stream is a terminal the user types on. On Windows isatty() is true for any
// character device, NUL included: only a console counts.
bool isTerminal(int fd)
{
#ifdef _WIN32
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : STD_ERROR_HANDLE), &mode) != 0;
#else
    return isatty(fd) != 0;
#endif
}

// Whether standard output failed because its reader closed the pipe (`dump | head`). On Linux
// SIGPIPE ends the tool quietly before it gets here, where SIGPIPE is not ignored; Windows only
// fails the write.
bool readerClosedThePipe(int error)
{
#ifdef _WIN32
    (void)error;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (GetFileType(out) != FILE_TYPE_PIPE) return false;
    DWORD written = 0;
    if (WriteFile(out, "", 0, &written, nullptr)) return false;
    const DWORD e = GetLastError();
    return e == ERROR_NO_DATA || e == ERROR_BROKEN_PIPE;
#else
    return error == EPIPE;
#endif
}

// The termination signals while a device operation runs: the first is noted, and a port write
// or drain that waits for a stalled output gives up, so that the operation ends cleanly at its
// next step (lines down, the port as it was found). A second one ends the tool at once, as the
// signal does, once every open port has its lines down and its settings back. No SA_RESTART: a
// wait for the output must come back to see the first.
class InterruptGuard
{
  public:
    InterruptGuard()
    {
#ifndef _WIN32
        struct sigaction sa {
        };
        sa.sa_handler = [](int sig) {
            if (s_signal) {
                tornivel::releasePortsNow();
                ::signal(sig, SIG_DFL);
                ::raise(sig); // delivered as the handler returns
                return;
            }
            s_signal = sig;
            tornivel::stopPortWrites(true);
        };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &sa, &m_previous[i]);
#endif
    }
    ~InterruptGuard()
    {
#ifndef _WIN32
        for (int i = 0; i < 3; ++i)
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
#endif
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    static int signal()
    {
        return s_signal;
    }

  private:
#ifndef _WIN32
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_previous[3]{};
#endif
    static inline volatile std::sig_atomic_t s_signal = 0;
};

int usage(const std::string& why)
{
    if (!why.empty()) std::fprintf(stderr, "tornivel-cli: %s\n", why.c_str());
    std::fputs(kUsageText, stderr);
    return kUsage;
}

void line(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
}

// The exit status for how an operation ended.
int exitStatusOf(Outcome o)
{
    switch (o) {
    case Outcome::Done:
        return kOk;
    case Outcome::ProgrammerNotFound:
    case Outcome::LinkLost:
        return kNoProgrammer;
    default:
        return isFileError(o) ? kFileError : kFailed;
    }
}

// Where `read -o` writes: a file replaced whole; a pipe, socket or terminal named as a file
// (/dev/stdout into a pipe) is written into as it is, since it cannot be replaced. Any other
// device is refused, as before.
std::string writeOutput(const std::string& path, const std::string& text)
{
#ifndef _WIN32
    // Another user's link in a sticky folder is not followed, to a pipe or terminal either.
    if (std::string refused; symlinkTarget(path, refused), !refused.empty()) return refused;
    struct stat st {
    };
    if (::stat(path.c_str(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode))) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? 0 : O_NONBLOCK));
        if (fd < 0) return "Cannot write \"" + path + "\". " + std::strerror(errno);
        if (S_ISCHR(st.st_mode) && !::isatty(fd)) { // a device other than a terminal is no output
            ::close(fd);
            return writeFileAtomically(path, text);
        }
        const int e = writeAll(fd, text);
        ::close(fd);
        return e ? "Cannot write \"" + path + "\". " + std::strerror(e) : std::string();
    }
#endif
    return writeFileAtomically(path, text);
}

const char* phaseName(std::int16_t mode, std::uint16_t phase, const Part& part)
{
    // A 16F62xA's erase (Table 3-1 of its programming document), in the write and alone.
    static const char* const kBulkErase[] = {"bulk erase of program memory", "bulk erase of data EEPROM",
                                             "new entry"};
    const bool bulk = part.group == ChipGroup::Pic16F62xA;
    if (bulk && mode == ModeWrite && phase >= 6 && phase < 10)
        return phase == 6 ? "rebuild" : kBulkErase[phase - 7];
    if (bulk && mode == ModeErase && phase < 3) return kBulkErase[phase];
    static const char* const kRead[] = {"program memory", "data EEPROM", "ID words", "configuration word"};
    static const char* const kVerify[] = {"ID words and configuration word", "program memory", "data EEPROM"};
    static const char* const kWrite[] = {"blank check of program memory",
                                         "blank check of data EEPROM",
                                         "program memory",
                                         "data EEPROM",
                                         "ID words",
                                         "configuration word",
                                         "rebuild: protection check",
                                         "rebuild: protecting",
                                         "rebuild: erase",
                                         "rebuild: end",
                                         "reading the regions to keep"};
    static const char* const kErase[] = {"protecting", "erase", "end"};
    switch (mode) {
    case ModeRead:
        return phase < 4 ? kRead[phase] : "";
    case ModeVerify:
        return phase < 3 ? kVerify[phase] : "";
    case ModeWrite:
        return phase < 11 ? kWrite[phase] : "";
    case ModeErase:
        return phase < 3 ? kErase[phase] : "";
    case ModeBlankCheck:
        return phase < 4 ? kRead[phase] : "";
    }
    return "";
}

const char* operationName(std::int16_t mode)
{
    switch (mode) {
    case ModeRead:
        return "Read";
    case ModeWrite:
        return "Write";
    case ModeVerify:
        return "Verify";
    case ModeErase:
        return "Erase";
    case ModeBlankCheck:
        return "Blank";
    }
    return "";
}

class Cli
{
  public:
    explicit Cli(Options o) : m_opt(std::move(o)) {}
    int run();

  private:
    int ports();
    int chips();
    // The part chosen with -c, else (for write, verify and erase) the one the chip's ID names,
    // found before anything is loaded; null when the chip could not be told (the box shown).
    const Part* choosePart(HeadlessSession& s, const std::string& command);
    // Once per run, where the part needs it (a 16F62xA): RB4 to ground.
    void socketNote(const Part& part);
    bool m_socketNoted = false;
    // Prints the image, its listing or (checksumOnly) its checksum.
    int dump(const std::string& file, bool checksumOnly = false);
    int device(const std::string& command);
    // Runs one operation on the session to its end: the exit status.
    int operate(HeadlessSession& s, const std::string& command);
    // Chip after chip, each after Enter: the exit status.
    int production(HeadlessSession& s, const std::string& file);
    // With --serial: the counter read and the next number put into the image; the exit status.
    std::optional<SerialCounter> m_counter;
    int loadCounter(HeadlessSession& s, const std::string& file);
    int takeSerial(HeadlessSession& s, std::uint32_t& number);
    // Loads a file as the Open command does. With `complete`, a file that ends without its end
    // record is refused: it may have been cut short.
    int loadInto(HeadlessSession& s, const std::string& file, bool complete, HexLoadResult* result = nullptr);
    int answer(const std::string& text);
    // The serial system the options ask for; loads the simulated chip. Empty string: ready.
    std::string chooseSystem();
    void saveChip(int& status);

    std::unique_ptr<SerialSystem> m_platform = makePlatformSerialSystem();
    sim::SimProgrammer m_programmer;
    sim::ChipFile m_chipFile;
    std::unique_ptr<SerialSystem> m_chosen;
    SerialSystem* m_system = nullptr;
    // --trace: the lines of every port opened, saved when the command ends.
    WireTrace m_trace;
    std::unique_ptr<TracingSerialSystem> m_tracing;
    void saveTrace(int& status);
    VirtualClock m_virtualClock;
    std::optional<ScopedTimeSource> m_bind;
    void reasonNotFound(const PortProbe& p) const;
    void progress(const Progress& p);
    // The delays are calibrated only on the virtual clock, where it takes no time: on the real
    // clock every wait already spins on the monotonic clock, so a calibration would change nothing.
    void calibrateIfVirtual();

    Options m_opt;
    bool m_tty = isTerminal(2);
    int m_shownPercent = -1;
    std::int16_t m_barOperation = ModeIdle;
    std::chrono::steady_clock::time_point m_barStart;
    void drawBar(int percent, const std::string& tail);
    void endBar(bool completed);
};

int Cli::answer(const std::string& text)
{
    if (m_opt.answer) {
        if (!m_opt.quiet) line(text); // the question it answered
        return *m_opt.answer ? kIdYes : kIdNo;
    }
    if (isTerminal(0)) {
        std::fprintf(stderr, "%s [y/N] ", text.c_str());
        std::fflush(stderr);
        std::string reply;
        if (!std::getline(std::cin, reply)) reply.clear();
        const bool yes = !reply.empty() && (reply[0] == 'y' || reply[0] == 'Y');
        return yes ? kIdYes : kIdNo;
    }
    line(text);
    line("No terminal to answer on: give --yes or --no.");
    return kIdNo;
}

void Cli::calibrateIfVirtual()
{
    if (m_bind) calibrateDelays();
}

std::string millisText(std::uint64_t nanos)
{
    return durationText(nanos);
}

// "CTS follows DTR within 3.10 ms, settle 6.20 ms, CTS changes counted" (the settle only where the
// status is reported; the count where the driver keeps one).
std::string followText(const PortProbe& p)
{
    std::string t = "CTS follows DTR within " + millisText(p.slowestFollowNanos);
    t += p.kind.statusReported ? ", settle " + millisText(p.settleNanos) : ", status read live";
    if (p.countsCtsChanges) t += ", CTS changes counted";
    if (p.lineStatusProof == PortProbe::LineStatusProof::Proven)
        t += ", transmitter-empty answer proven (clear " + millisText(p.temtShortestNanos) +
             " at least for " + std::to_string(kTemtProofBytes) + " frames of " +
             millisText(kTemtProofBytes * kFrameNanos) + ")";
    if (p.lineStatusProof == PortProbe::LineStatusProof::Early)
        t += ", transmitter-empty answer early (clear only " + millisText(p.temtShortestNanos) + " for " +
             std::to_string(kTemtProofBytes) + " frames of " + millisText(kTemtProofBytes * kFrameNanos) +
             "): not trusted";
    return t;
}

std::string probeText(const PortProbe& p)
{
    switch (p.outcome) {
    case PortProbe::Found:
        return "programmer found, " + followText(p);
    case PortProbe::NoAnswer:
        return p.error == SerialError::Ok ? "no answer" : std::string("no answer: ") + describe(p.error);
    case PortProbe::NotProgrammer:
        return "not opened";
    case PortProbe::OpenFailed:
        break;
    }
    std::string what = std::string("cannot open: ") + describe(p.error);
    if (p.error == SerialError::AccessDenied)
        what += " (add your user to the dialout group: sudo usermod -aG dialout $USER, then log in again)";
    return what;
}

void Cli::reasonNotFound(const PortProbe& p) const
{
    if (p.outcome != PortProbe::Found) std::fprintf(stderr, "%s: %s\n", p.name.c_str(), probeText(p).c_str());
}

// On a terminal, a bar per operation that ends at 100 % with the time it took, as avrdude's do:
// "Read    [##############################] 100% 3.21 s". Nothing when standard error is no
// terminal, or with --quiet.
void Cli::progress(const Progress& p)
{
    if (p.operation != m_barOperation) {
        endBar(true);
        m_barOperation = p.operation;
        m_barStart = std::chrono::steady_clock::now();
    }
    if (!m_tty || m_opt.quiet || p.total <= 0 || p.operation == ModeIdle) return;
    const int percent = std::min(99, p.done * 100 / p.total); // 100 only once it has ended
    if (percent == m_shownPercent) return;
    m_shownPercent = percent;
    drawBar(percent, "");
}

void Cli::drawBar(int percent, const std::string& tail)
{
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%-7s [%s%s] %3d%%%s", operationName(m_barOperation),
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), percent, tail.c_str());
    std::fflush(stderr);
}

// Ends the bar on the screen: at 100 % with the elapsed time when its operation got through,
// where it stood otherwise.
void Cli::endBar(bool completed)
{
    if (m_shownPercent >= 0 && m_barOperation != ModeIdle) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_barStart).count();
        char tail[32];
        std::snprintf(tail, sizeof tail, " %.2f s", s);
        if (completed) drawBar(100, tail);
        std::fputc('\n', stderr);
    }
    m_shownPercent = -1;
}

int Cli::run()
{
    if (m_opt.words.empty()) return usage("no command given");
    const std::string& cmd = m_opt.words[0];
    const std::size_t args = m_opt.words.size() - 1;
    if (cmd == "ports") return args == 0 ? ports() : usage("ports takes no file");
    if (cmd == "dump") return args == 1 ? dump(m_opt.words[1]) : usage("dump takes one file");
    if (cmd == "checksum") return args == 1 ? dump(m_opt.words[1], true) : usage("checksum takes one file");
    if (cmd == "chips") return args == 0 ? chips() : usage("chips takes no file");
    if (cmd == "read" || cmd == "erase" || cmd == "blank-check")
        return args == 0 ? device(cmd) : usage(cmd + " takes no file");
    if (cmd == "write" || cmd == "verify" || cmd == "production")
        return args == 1 ? device(cmd) : usage(cmd + " takes one file");
    return usage("unknown command '" + cmd + "'");
}

int Cli::loadInto(HeadlessSession& s, const std::string& file, bool complete, HexLoadResult* result)
{
    HexLoadResult r;
    const std::string name = file == "-" ? "standard input" : file;
    // The loader's box text, said where it applies as compilers do: "FILE:LINE: Poor data in file."
    auto shown = std::move(s.onMessage);
    s.onMessage = [](const std::string&, const std::string&, int) { return kIdOk; };
    try {
        r = file == "-" ? openHexStream(stdin, name, s.img, s) : openHexFile(file, s.img, s);
    } catch (const std::exception& e) {
        s.onMessage = std::move(shown);
        line(e.what()); // the file could not be opened or read, or is no regular file
        return kFileError;
    }
    s.onMessage = std::move(shown);
    if (result) *result = r;
    if (r.outcome == HexLoadResult::Failed) {
        std::string where;
        if (r.badWordAddress >= 0)
            where = " (word address " + hex4(static_cast<int>(r.badWordAddress)) + "h is outside the " +
                    s.img.part().name + ")";
        line(name + ":" + (r.line ? std::to_string(r.line) + ":" : std::string()) + " " + r.message + where);
        return kFileError;
    }
    if (complete && r.outcome == HexLoadResult::NoEndRecord) {
        line("File \"" + file + "\" has no end record and may be incomplete.");
        return kFileError;
    }
    // Two records run together where a line end was lost: the second would be dropped unseen.
    if (complete && r.trailingTextLine) {
        line("File \"" + file + "\" has text after the checksum in line " +
             std::to_string(r.trailingTextLine) + " and may be damaged.");
        return kFileError;
    }
    return kOk;
}

int Cli::dump(const std::string& file, bool checksumOnly)
{
    std::unique_ptr<SerialSystem> none = makePlatformSerialSystem();
    HeadlessSession s(*none);
    s.onMessage = [](const std::string& text, const std::string&, int) {
        line(text);
        return kIdOk;
    };
    if (m_opt.chip) s.img.setPart(*m_opt.chip);
    HexLoadResult r;
    if (int status = loadInto(s, file, false, &r); status != kOk) return status;
    const std::uint16_t sum = microchipChecksum(s.img);
    if (checksumOnly) {
        std::printf("%s\n", hex4(sum).c_str());
    } else if (m_opt.disasm) {
        std::fputs(
            disassemblyListing(s.img, s.img.part().codeWords, registerSetOf(s.img.part().name)).c_str(),
            stdout);
    } else if (m_opt.json) {
        std::string j =
            std::string("{\"loaded\": ") + (r.outcome == HexLoadResult::Loaded ? "true" : "false");
        const auto list = [&](const char* name, int n, auto get) {
            j += std::string(", \"") + name + "\": [";
            for (int i = 0; i < n; ++i)
                j += (i ? ", " : "") + std::to_string(get(i));
            j += "]";
        };
        const Part& part = s.img.part();
        list("code", part.codeWords, [&](int i) { return s.img.GetCode(i); });
        list("eeprom", part.eepromBytes, [&](int i) { return s.img.GetEeprom(i); });
        list("id", part.identWords, [&](int i) { return s.img.GetIdent(i); });
        j += ", \"config\": " + std::to_string(s.img.GetConfig());
        j += ", \"checksum\": " + std::to_string(sum);
        // Where a record has text after its checksum (write and verify refuse such a file).
        j += ", \"text_after_checksum_line\": " +
             (r.trailingTextLine ? std::to_string(r.trailingTextLine) : std::string("null"));
        j += std::string(", \"part\": \"") + part.name +
             "\", \"code_words\": " + std::to_string(part.codeWords) +
             ", \"eeprom_bytes\": " + std::to_string(part.eepromBytes) + "}\n";
        std::fputs(j.c_str(), stdout);
    } else {
        std::fputs((renderImage(s.img) + " Checksum: " + hex4(sum) + "h\n Part: " + s.img.part().name + "\n")
                       .c_str(),
                   stdout);
    }
    return kOk;
}

const Part* Cli::choosePart(HeadlessSession& s, const std::string& command)
{
    if (m_opt.chip) return m_opt.chip;
    if (command == "read") return &defaultPart(); // a read takes the chip's part anyway
    const Part* found = s.engine().identifyPart();
    if (found && m_opt.verbose) {
        line("Chip: " + chipDescription(s.engine().chip(), *found) + ", taken as the part.");
        socketNote(*found);
    }
    return found;
}

void Cli::socketNote(const Part& part)
{
    if (m_socketNoted || !part.socket.rb4ToGround) return;
    m_socketNoted = true;
    line(std::string("Note: a ") + part.name +
         " has low-voltage programming on while blank: its RB4 (pin 10) must be tied to ground in the "
         "socket.");
}

int Cli::chips()
{
    for (const Part& p : allParts()) {
        std::string notes;
        const auto note = [&notes](const std::string& n) { notes += (notes.empty() ? "" : "; ") + n; };
        if (!p.hasDeviceId()) note("no device ID: choose it with -c");
        if (p.socket.rb4ToGround) note("RB4 (pin 10) to ground");
        if (p.socket.bulkEraseNeedsVdd45) note("bulk erase needs VDD 4.5-5.5 V");
        std::printf("%s\t%s\t%d words\t%d EEPROM bytes\t%s\t%s\n", p.name,
                    p.hasDeviceId() ? (hex4(p.deviceId) + "h").c_str() : "no ID", p.codeWords, p.eepromBytes,
                    p.group == ChipGroup::Pic16F62xA ? "16F62xA" : "16F8x",
                    notes.empty() ? "-" : notes.c_str());
    }
    return kOk;
}

std::string Cli::chooseSystem()
{
    m_system = m_platform.get();
    if (m_opt.simFile) {
        const std::string& command = m_opt.words[0];
        const bool changesChip = command == "write" || command == "erase" || command == "production";
        if (m_opt.simChip) m_programmer.chip.setPart(*m_opt.simChip); // a new chip file's part
        const std::string err =
            m_chipFile.open(*m_opt.simFile, m_programmer.chip,
                            changesChip ? sim::ChipFile::Use::ReadWrite : sim::ChipFile::Use::ReadOnly);
        if (!err.empty()) return err;
        if (m_opt.simChip && &m_programmer.chip.part() != m_opt.simChip)
            return "Chip file \"" + *m_opt.simFile + "\" holds a " + m_programmer.chip.part().name +
                   ", not a " + m_opt.simChip->name + ".";
        m_chosen = std::make_unique<sim::SimSerialSystem>(m_programmer);
        m_system = m_chosen.get();
        // The simulated programmer and every wait on a virtual clock: no time passes for real.
        if (m_opt.instant) m_bind.emplace(m_virtualClock);
    } else if (m_opt.port) {
        m_chosen = std::make_unique<SinglePortSystem>(*m_platform, *m_opt.port);
        m_system = m_chosen.get();
    }
    if (m_opt.trace) {
        m_tracing = std::make_unique<TracingSerialSystem>(*m_system, m_trace);
        m_system = m_tracing.get();
    }
    return {};
}

void Cli::saveTrace(int& status)
{
    if (!m_opt.trace) return;
    if (const std::string err = writeOutput(*m_opt.trace, m_trace.vcd()); !err.empty()) {
        line(err);
        if (status == kOk) status = kFileError;
    }
}

void Cli::saveChip(int& status)
{
    if (!m_opt.simFile) return;
    const std::string err = m_chipFile.save(m_programmer.chip);
    if (!err.empty()) {
        line(err);
        if (status == kOk) status = kFileError;
    }
}

int Cli::ports()
{
    if (const std::string err = chooseSystem(); !err.empty()) {
        line(err);
        return kFileError;
    }
    calibrateIfVirtual();
    TComm comm(*m_system);
    const auto probes = probeAllPorts(comm);
    if (probes.empty()) std::puts("no serial ports");
    bool found = false;
    std::vector<std::string> answered;
    for (const PortProbe& p : probes) {
        found = found || p.outcome == PortProbe::Found;
        if (p.outcome == PortProbe::Found) answered.push_back(p.name);
        std::printf("%s\t%s\t%s%s%s\n", p.name.c_str(), probeText(p).c_str(), p.kind.description,
                    p.note.empty() ? "" : "; ", p.note.c_str());
    }
    comm.Disconnect();
    // More than one programmer: the search takes the first; the tool keeps no settings, so the
    // choice goes on the command line, the same for every run of a script.
    if (answered.size() > 1) {
        std::string names;
        for (const std::string& n : answered)
            names += (names.empty() ? "" : ", ") + n;
        line(std::to_string(answered.size()) + " programmers answered (" + names +
             "): without --port the first " + "is used; choose one with --port NAME.");
    }
    int status = found ? kOk : kNoProgrammer;
    saveTrace(status);
    return status;
}

int Cli::device(const std::string& command)
{
    if (const std::string err = chooseSystem(); !err.empty()) {
        line(err);
        return kFileError;
    }
    int status = kOk;
    {
        HeadlessSession s(*m_system);
        OperationEngine& e = s.engine();
        s.onMessage = [&](const std::string& text, const std::string&, int flags) {
            // After a signal the operation is being ended: a port write it cut short is no lost
            // programmer, and no question is asked.
            if (InterruptGuard::signal()) return flags == kMbYesNo ? kIdNo : kIdOk;
            endBar(false);
            if (flags == kMbYesNo) return answer(text);
            // The port named with --port: why it is no programmer, before the message.
            if (e.outcome() == Outcome::ProgrammerNotFound && m_opt.port && !s.lastProbe().empty())
                reasonNotFound(s.lastProbe().front());
            // Where a verify found the chip different, every place; where a blank check found it used.
            for (const Mismatch& m : e.mismatches())
                line(mismatchText(m));
            if (e.mismatches().size() > 1) {
                const bool cut =
                    m_opt.maxDiffs > 0 && static_cast<int>(e.mismatches().size()) >= m_opt.maxDiffs;
                line(std::to_string(e.mismatches().size()) + " differences" +
                     (cut ? " (--max-diffs reached)." : "."));
            }
            if (e.firstUsed()) line(usedText(*e.firstUsed()));
            line(text);
            if (e.outcome() == Outcome::ProgrammerNotFound && !m_opt.port && !m_opt.simFile)
                line("(tornivel-cli ports shows what was found on each port.)");
            return kIdOk;
        };
        calibrateIfVirtual();
        const Part* part = choosePart(s, command);
        if (!part) {
            status = exitStatusOf(e.outcome());
            saveChip(status);
            return status;
        }
        s.img.setPart(*part);
        if (command == "write" || command == "verify" || command == "production") {
            if (int st = loadInto(s, m_opt.words[1], true); st != kOk) return st;
        }
        // A configuration word that would keep this programmer out of the chip for good.
        if ((command == "write" || command == "production") &&
            locksOut(*part, static_cast<std::uint32_t>(s.img.GetConfig())) && !m_opt.force) {
            line("Configuration word " + hex4(s.img.GetConfig()) +
                 "h not written: " + part->entry.lockOutWhy);
            line("Give --force to write it all the same.");
            return kFailed;
        }
        e.options.regions = m_opt.regions;
        e.options.keepOthers = m_opt.keepOthers;
        e.options.allDifferences = true; // the tool lists every difference
        e.options.maxDifferences = m_opt.maxDiffs;
        if (m_opt.serial) {
            if (int st = loadCounter(s, m_opt.words[1]); st != kOk) return st;
        }

        // Ctrl-C, SIGTERM or SIGHUP: the operation ends at the next step, the lines are dropped
        // and the port's settings restored as the line closes, the chip file saved; a second
        // signal ends the tool at once.
        const InterruptGuard interrupts;
        if (command == "production") {
            status = production(s, m_opt.words[1]);
        } else {
            std::uint32_t number = 0;
            status = m_opt.serial ? takeSerial(s, number) : kOk;
            if (status == kOk) status = operate(s, command);
        }

        if (status == kOk && command == "read") {
            if (m_opt.out && *m_opt.out != "-") {
                if (const std::string err = writeOutput(*m_opt.out, imageToHex(s.img)); !err.empty()) {
                    line(err); // the old file, if any, is as it was
                    status = kFileError;
                }
            } else if (m_opt.out) {
                std::fputs(imageToHex(s.img).c_str(), stdout); // -o -: the HEX file on standard output
            } else {
                std::fputs(renderImage(s.img).c_str(), stdout);
            }
        }
    } // the line is released: DTR and RTS off
    saveChip(status);
    saveTrace(status);
    return status;
}

int Cli::operate(HeadlessSession& s, const std::string& command)
{
    OperationEngine& e = s.engine();
    int interrupted = 0;
    const long long shortBefore = s.comm().shortTransfers();
    if (command == "read") e.ReadDevExecute();
    if (command == "write") e.WriteDevExecute();
    if (command == "verify") e.VerifyDevExecute();
    if (command == "erase") e.EraseDevExecute();
    if (command == "blank-check") e.BlankCheckExecute();
    if (m_opt.verbose) {
        for (const PortProbe& p : s.lastProbe()) {
            if (p.outcome != PortProbe::Found) continue;
            line("Port " + p.name + ": " + p.kind.description + "; " + followText(p) + ".");
            if (!p.note.empty()) line("Port " + p.name + ": " + p.note + ".");
        }
        if (e.Mode != ModeIdle) {
            line("Chip: " + chipDescription(e.chip(), e.part()) + ".");
            socketNote(e.part());
        }
    }
    // --verbose: how long each phase took, as it ends.
    std::int16_t mode = e.Mode;
    std::uint16_t phase = e.Phase;
    auto phaseStart = std::chrono::steady_clock::now();
    const auto phaseEnded = [&] {
        if (!m_opt.verbose || mode == ModeIdle) return;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - phaseStart).count();
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s, %s: %.2f s", operationName(mode),
                      phaseName(mode, phase, e.part()), secs);
        endBar(false);
        line(buf);
    };
    s.runUntilIdle([&] {
        if (e.Mode != mode || e.Phase != phase) {
            phaseEnded();
            // An operation the command runs next (a write's verify) names its chip too: the one
            // the write found, where it went on with the write's programmer.
            if (m_opt.verbose && e.Mode != mode && e.Mode != ModeIdle)
                line("Chip: " + chipDescription(e.chip(), e.part()) +
                     (e.keptProgrammer() ? ", as the write found it." : "."));
            mode = e.Mode;
            phase = e.Phase;
            phaseStart = std::chrono::steady_clock::now();
        }
        progress(e.progress());
        if (InterruptGuard::signal()) e.Mode = ModeIdle;
    });
    phaseEnded();
    // A bit-bang adapter that stepped faster than it reports: why the write failed.
    if (m_opt.verbose && s.comm().shortTransfers() != shortBefore)
        line("Port " + s.comm().GetPortName() + ": " + shortTransferText(*s.comm().lastShortTransfer()) +
             ".");
    // On the real clock: how far the waits slept, learned from this machine's wake-ups.
    if (m_opt.verbose && !m_bind)
        for (const bool longWaits : {false, true})
            line("Timing, " + WakeMargin::describe(realTimeSource().marginReport(longWaits)) + ".");
    if (m_opt.verbose && !m_bind) line("Timing, " + TimingPriority::describe() + ".");
    endBar(e.outcome() == Outcome::Done && !InterruptGuard::signal());
    if (const int sig = InterruptGuard::signal()) {
        line(command == "write" || command == "erase" ? "Interrupted: the chip may be only partly changed."
                                                      : "Interrupted.");
        interrupted = 128 + sig;
    }
    return interrupted ? interrupted : exitStatusOf(e.outcome());
}

int Cli::loadCounter(HeadlessSession& s, const std::string& file)
{
    if (!m_opt.serialFile && file == "-") {
        line("--serial with standard input needs --serial-file.");
        return kUsage;
    }
    m_counter.emplace(m_opt.serialFile ? *m_opt.serialFile : serialFileFor(file));
    if (const std::string err = m_counter->load(m_opt.serial->start); !err.empty()) {
        line(err);
        return kFileError;
    }
    // The place must take this number and the ones after it.
    if (const std::string err = checkSerialPlace(s.img, m_opt.serialPlace, m_counter->next()); !err.empty()) {
        line(err);
        return kFailed;
    }
    if (m_opt.verbose)
        line("Serial numbers: next " + std::to_string(m_counter->next()) +
             (m_counter->fromFile() ? " from " : " into ") + "\"" + m_counter->path() + "\", step " +
             std::to_string(m_opt.serial->step) + ".");
    return kOk;
}

// Takes the chip's number: the file holds the one after it before the chip is touched.
int Cli::takeSerial(HeadlessSession& s, std::uint32_t& number)
{
    if (const std::string err = checkSerialPlace(s.img, m_opt.serialPlace, m_counter->next()); !err.empty()) {
        line(err);
        return kFailed;
    }
    if (const std::string err = m_counter->take(m_opt.serial->step, number); !err.empty()) {
        line(err);
        return kFileError;
    }
    putSerial(s.img, m_opt.serialPlace, number);
    if (!m_opt.quiet) line("Serial number " + std::to_string(number) + ".");
    return kOk;
}

// A bench: the user puts a chip in, presses Enter, sees its result on standard output and puts
// the next one in; q or the end of the input ends the run, which counts what it did.
int Cli::production(HeadlessSession& s, const std::string& file)
{
    (void)file;
    int chips = 0, good = 0, status = kOk;
    for (;;) {
        if (!m_opt.quiet) {
            std::fprintf(stderr, "Chip %d: put it in the programmer and press Enter (q to stop). ",
                         chips + 1);
            std::fflush(stderr);
        }
        std::string reply;
        if (!std::getline(std::cin, reply) || reply == "q" || reply == "Q" || InterruptGuard::signal()) break;
        std::uint32_t number = 0;
        int st = m_opt.serial ? takeSerial(s, number) : kOk;
        if (st != kOk) {
            status = st;
            break;
        }
        st = operate(s, "write");
        saveChip(st); // the simulated chip as this chip left it
        ++chips;
        if (st == kOk) ++good;
        std::string result = "chip " + std::to_string(chips);
        if (m_opt.serial) result += ": serial " + std::to_string(number);
        std::printf("%s: %s\n", result.c_str(), st == kOk ? "OK" : "FAILED");
        std::fflush(stdout);
        if (st != kOk && st != kFailed) { // no programmer, a file, a signal: the run ends
            status = st;
            break;
        }
    }
    if (!m_opt.quiet) {
        std::string summary =
            "\n" + std::to_string(good) + " of " + std::to_string(chips) + " chips written and verified";
        if (m_counter) summary += "; next serial number " + std::to_string(m_counter->next());
        line(summary + ".");
    }
    if (status == kOk && good != chips) status = kFailed;
    // Ctrl-C at the prompt ends the run as a signal ends the tool.
    if (status == kOk && InterruptGuard::signal()) status = 128 + InterruptGuard::signal();
    return status;
}

int runTool(int argc, char** argv)
{
    Options o;
    // Options the usual way (getopt_long, MinGW's too): long ones with "=VALUE" or the next word,
    // short forms for the common ones, anywhere on the line, "--" ending them.
    enum {
        kOptInstant = 256,
        kOptJson,
        kOptVersion,
        kOptDisasm,
        kOptTrace,
        kOptKeepOthers,
        kOptMaxDiffs,
        kOptSerial,
        kOptSerialFile,
        kOptSerialAt,
        kOptSimChip,
        kOptForce
    };
    static const option kLong[] = {
        {"port", required_argument, nullptr, 'p'},
        {"sim", required_argument, nullptr, 's'},
        {"instant", no_argument, nullptr, kOptInstant},
        {"chip", required_argument, nullptr, 'c'},
        {"sim-chip", required_argument, nullptr, kOptSimChip},
        {"force", no_argument, nullptr, kOptForce},
        {"region", required_argument, nullptr, 'r'},
        {"keep-others", no_argument, nullptr, kOptKeepOthers},
        {"max-diffs", required_argument, nullptr, kOptMaxDiffs},
        {"serial", required_argument, nullptr, kOptSerial},
        {"serial-file", required_argument, nullptr, kOptSerialFile},
        {"serial-at", required_argument, nullptr, kOptSerialAt},
        {"yes", no_argument, nullptr, 'y'},
        {"no", no_argument, nullptr, 'n'},
        {"verbose", no_argument, nullptr, 'v'},
        {"quiet", no_argument, nullptr, 'q'},
        {"json", no_argument, nullptr, kOptJson},
        {"disasm", no_argument, nullptr, kOptDisasm},
        {"trace", required_argument, nullptr, kOptTrace},
        {"output", required_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kOptVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // the tool's own messages
    optind = 1;
    for (;;) {
        const int before = optind;
        const int c = getopt_long(argc, argv, ":c:p:r:s:ynvqo:hV", kLong, nullptr);
        if (c == -1) break;
        const std::string arg = before < argc ? argv[before] : "";
        switch (c) {
        case 'p':
            o.port = optarg;
            break;
        case 's':
            o.simFile = optarg;
            break;
        case kOptInstant:
            o.instant = true;
            break;
        case 'c':
        case kOptSimChip: {
            const Part* p = findPart(optarg);
            if (!p)
                return usage(std::string("unknown chip '") + optarg + "' (tornivel-cli chips lists them)");
            (c == 'c' ? o.chip : o.simChip) = p;
            break;
        }
        case kOptForce:
            o.force = true;
            break;
        case 'r': {
            std::string err;
            const auto set = parseRegions(optarg, err);
            if (!set) return usage(err);
            o.regions = *set;
            break;
        }
        case kOptKeepOthers:
            o.keepOthers = true;
            break;
        case kOptMaxDiffs: {
            char* end = nullptr;
            const long n = std::strtol(optarg, &end, 10);
            if (!*optarg || *end || n < 1 || n > 1000000) return usage("--max-diffs takes a number from 1");
            o.maxDiffs = static_cast<int>(n);
            break;
        }
        case kOptSerial: {
            std::string err;
            o.serial = parseSerialRange(optarg, err);
            if (!o.serial) return usage(err);
            break;
        }
        case kOptSerialFile:
            o.serialFile = optarg;
            break;
        case kOptSerialAt: {
            std::string err;
            const auto place = parseSerialPlace(optarg, err);
            if (!place) return usage(err);
            o.serialPlace = *place;
            o.serialAt = true;
            break;
        }
        case 'y':
        case 'n':
            if (o.answer && *o.answer != (c == 'y')) return usage("--yes and --no together");
            o.answer = c == 'y';
            break;
        case 'v':
            o.verbose = true;
            break;
        case 'q':
            o.quiet = true;
            break;
        case kOptJson:
            o.json = true;
            break;
        case kOptDisasm:
            o.disasm = true;
            break;
        case kOptTrace:
            o.trace = optarg;
            break;
        case 'o':
            o.out = optarg;
            break;
        case 'h':
            std::fputs(kUsageText, stdout);
            return kOk;
        case 'V':
        case kOptVersion:
            std::printf("tornivel-cli %s\n", TORNIVEL_VERSION);
            return kOk;
        case ':': // as typed: "--port" or "-p"
            return usage((arg.rfind("--", 0) == 0 || !optopt ? arg.substr(0, arg.find('='))
                                                             : std::string("-") + static_cast<char>(optopt)) +
                         " needs a value");
        default:
            return usage(
                "unknown option '" +
                (arg.rfind("--", 0) == 0 || !optopt ? arg : std::string("-") + static_cast<char>(optopt)) +
                "'");
        }
    }
    for (int i = optind; i < argc; ++i)
        o.words.emplace_back(argv[i]);
    if (o.verbose && o.quiet) return usage("--verbose and --quiet together");
    if (o.port && o.simFile) return usage("--port and --sim together");
    if (o.instant && !o.simFile) return usage("--instant goes with --sim");
    if (o.simChip && !o.simFile) return usage("--sim-chip goes with --sim");
    if (o.force && (o.words.empty() || o.words[0] != "write")) return usage("--force goes with write");
    if (o.json && (o.words.empty() || o.words[0] != "dump")) return usage("--json goes with dump");
    if (o.disasm && (o.words.empty() || o.words[0] != "dump")) return usage("--disasm goes with dump");
    if (o.disasm && o.json) return usage("--disasm and --json together");
    if (o.trace && (o.words.empty() || o.words[0] == "dump" || o.words[0] == "checksum"))
        return usage("--trace goes with a command that uses the programmer");
    if (o.out && (o.words.empty() || o.words[0] != "read")) return usage("-o goes with read");
    const std::string command = o.words.empty() ? "" : o.words[0];
    const bool writes = command == "write" || command == "production";
    if (!o.regions.isAll() && !writes && command != "read" && command != "verify" && command != "blank-check")
        return usage("--region goes with read, write, verify, blank-check or production");
    if (o.keepOthers && !writes) return usage("--keep-others goes with write");
    if (o.keepOthers && o.regions.isAll()) return usage("--keep-others goes with --region");
    if (o.maxDiffs && !writes && command != "verify") return usage("--max-diffs goes with verify or write");
    if ((o.serialFile || o.serialAt) && !o.serial)
        return usage("--serial-file and --serial-at go with --serial");
    if (o.serial && !writes) return usage("--serial goes with write or production");
    int status = Cli(std::move(o)).run();
    // What went to standard output must have arrived there (a full disk, a closed pipe).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int e = errno;
        // A reader that stopped reading (`dump | head`) is no error to report: the tool ends
        // quietly, with the status a shell gives a program that SIGPIPE ended (128 + 13).
        if (readerClosedThePipe(e)) return kClosedPipe;
        line(std::string("Cannot write to standard output. ") + std::strerror(e));
        if (status == kOk) status = kFileError;
    }
    return status;
}

#ifdef _WIN32
// The console shows what the tool prints (UTF-8, file names included) in UTF-8 while it runs.
class ConsoleUtf8
{
  public:
    ConsoleUtf8() : m_codePage(GetConsoleOutputCP())
    {
        if (m_codePage != 0 && m_codePage != CP_UTF8) SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleUtf8()
    {
        if (m_codePage != 0 && m_codePage != CP_UTF8) SetConsoleOutputCP(m_codePage);
    }
    ConsoleUtf8(const ConsoleUtf8&) = delete;
    ConsoleUtf8& operator=(const ConsoleUtf8&) = delete;

  private:
    UINT m_codePage;
};
#endif

} // namespace

#ifdef _WIN32
// The arguments as Windows has them, in UTF-16, so that a file name outside the ANSI code page
// arrives whole; the tool takes them on as UTF-8.
int wmain(int argc, wchar_t** wargv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(utf8Of(wargv[i]));
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const ConsoleUtf8 console;
    return runTool(argc, argv.data());
}
#else
int main(int argc, char** argv)
{
    return runTool(argc, argv);
}
#endif
