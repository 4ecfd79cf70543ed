// tornivel-cli: the programmer's operations from scripts and terminals, on the same core as the
// window (the same loader, the same step machines, the same messages).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#ifdef _WIN32
#include <windows.h>

#include "hexfile/widepath.h"
#else
#include <unistd.h>
#endif
#include <vector>

#include "hexfile/fileio.h"
#include "hexfile/hexload.h"
#include "hexfile/hexrecords.h"
#include "image/messages.h"
#include "link/delays.h"
#include "link/probe.h"
#include "link/timesource.h"
#include "operations/session.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

using namespace tornivel;

namespace
{

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNoProgrammer = 3, kFileError = 4, kClosedPipe = 141 };

const char* const kUsageText =
    "usage: tornivel-cli [--port NAME | --sim CHIPFILE [--instant]] [--yes | --no] [--verbose] COMMAND "
    "[ARGS]\n"
    "  ports                      list the serial ports, what the probe found on each and its kind\n"
    "  dump FILE.hex [--json]     load FILE exactly as the Open command does and print the image\n"
    "  read [-o OUT.hex]          read the chip; write it to OUT.hex, or print it\n"
    "  write FILE.hex             load FILE, write it to the chip (blank check, rebuild question, verify "
    "after)\n"
    "  verify FILE.hex            load FILE and verify the chip against it\n"
    "  erase                      erase the chip (asks the erase question)\n"
    "  --verbose                  name the port, its kind and measured settle, and the chip\n"
    "  --help                     show this help and exit\n"
    "  --version                  show the version and exit\n";

struct Options {
    std::optional<std::string> port;
    std::optional<std::string> simFile;
    bool instant = false;
    std::optional<bool> answer; // --yes / --no
    bool json = false;
    bool verbose = false;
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

// The termination signals while a device operation runs: noted, so that the operation can end
// cleanly (lines down, the port as it was found); each handler fires once, so a second signal
// ends the tool at once.
class InterruptGuard
{
  public:
    InterruptGuard()
    {
#ifndef _WIN32
        struct sigaction sa {
        };
        sa.sa_handler = [](int sig) { s_signal = sig; };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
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
    int dump(const std::string& file);
    int device(const std::string& command);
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
};

int Cli::answer(const std::string& text)
{
    if (m_opt.answer) {
        line(text);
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
    char buf[32];
    if (nanos < 1'000'000)
        std::snprintf(buf, sizeof buf, "%.0f us", static_cast<double>(nanos) / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.2f ms", static_cast<double>(nanos) / 1e6);
    return buf;
}

// "CTS follows DTR within 3.10 ms, settle 6.20 ms" (the settle only where the status is reported).
std::string followText(const PortProbe& p)
{
    std::string t = "CTS follows DTR within " + millisText(p.slowestFollowNanos);
    t += p.kind.statusReported ? ", settle " + millisText(p.settleNanos) : ", status read live";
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

void Cli::progress(const Progress& p)
{
    if (!m_tty || p.total <= 0) return;
    const int percent = p.done * 100 / p.total;
    if (percent == m_shownPercent) return;
    m_shownPercent = percent;
    const int filled = percent * 30 / 100;
    std::fprintf(stderr, "\r%-7s [%s%s] %3d%%", operationName(p.operation),
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(30 - filled), '.').c_str(), percent);
    std::fflush(stderr);
}

int Cli::run()
{
    if (m_opt.words.empty()) return usage("no command given");
    const std::string& cmd = m_opt.words[0];
    const std::size_t args = m_opt.words.size() - 1;
    if (cmd == "ports") return args == 0 ? ports() : usage("ports takes no file");
    if (cmd == "dump") return args == 1 ? dump(m_opt.words[1]) : usage("dump takes one file");
    if (cmd == "read" || cmd == "erase") return args == 0 ? device(cmd) : usage(cmd + " takes no file");
    if (cmd == "write" || cmd == "verify") return args == 1 ? device(cmd) : usage(cmd + " takes one file");
    return usage("unknown command '" + cmd + "'");
}

int Cli::loadInto(HeadlessSession& s, const std::string& file, bool complete, HexLoadResult* result)
{
    HexLoadResult r;
    try {
        r = openHexFile(file, s.img, s);
    } catch (const std::exception& e) {
        line(e.what()); // the file could not be opened or read, or is no regular file
        return kFileError;
    }
    if (result) *result = r;
    if (r.outcome == HexLoadResult::Failed) return kFileError;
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

int Cli::dump(const std::string& file)
{
    std::unique_ptr<SerialSystem> none = makePlatformSerialSystem();
    HeadlessSession s(*none);
    s.onMessage = [](const std::string& text, const std::string&, int) {
        line(text);
        return kIdOk;
    };
    HexLoadResult r;
    if (int status = loadInto(s, file, false, &r); status != kOk) return status;
    if (m_opt.json) {
        std::string j =
            std::string("{\"loaded\": ") + (r.outcome == HexLoadResult::Loaded ? "true" : "false");
        const auto list = [&](const char* name, int n, auto get) {
            j += std::string(", \"") + name + "\": [";
            for (int i = 0; i < n; ++i)
                j += (i ? ", " : "") + std::to_string(get(i));
            j += "]";
        };
        list("code", kCodeWords, [&](int i) { return s.img.GetCode(i); });
        list("eeprom", kEepromBytes, [&](int i) { return s.img.GetEeprom(i); });
        list("id", kIdentWords, [&](int i) { return s.img.GetIdent(i); });
        j += ", \"config\": " + std::to_string(s.img.GetConfig());
        // Where a record has text after its checksum (write and verify refuse such a file).
        j += ", \"text_after_checksum_line\": " +
             (r.trailingTextLine ? std::to_string(r.trailingTextLine) : std::string("null")) + "}\n";
        std::fputs(j.c_str(), stdout);
    } else {
        std::fputs(renderImage(s.img).c_str(), stdout);
    }
    return kOk;
}

std::string Cli::chooseSystem()
{
    m_system = m_platform.get();
    if (m_opt.simFile) {
        const std::string& command = m_opt.words[0];
        const bool changesChip = command == "write" || command == "erase";
        const std::string err =
            m_chipFile.open(*m_opt.simFile, m_programmer.chip,
                            changesChip ? sim::ChipFile::Use::ReadWrite : sim::ChipFile::Use::ReadOnly);
        if (!err.empty()) return err;
        m_chosen = std::make_unique<sim::SimSerialSystem>(m_programmer);
        m_system = m_chosen.get();
        // The simulated programmer and every wait on a virtual clock: no time passes for real.
        if (m_opt.instant) m_bind.emplace(m_virtualClock);
    } else if (m_opt.port) {
        m_chosen = std::make_unique<SinglePortSystem>(*m_platform, *m_opt.port);
        m_system = m_chosen.get();
    }
    return {};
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
    for (const PortProbe& p : probes) {
        found = found || p.outcome == PortProbe::Found;
        std::printf("%s\t%s\t%s\n", p.name.c_str(), probeText(p).c_str(), p.kind.description);
    }
    return found ? kOk : kNoProgrammer;
}

int Cli::device(const std::string& command)
{
    int interrupted = 0;
    if (const std::string err = chooseSystem(); !err.empty()) {
        line(err);
        return kFileError;
    }
    int status = kOk;
    {
        HeadlessSession s(*m_system);
        OperationEngine& e = s.engine();
        s.onMessage = [&](const std::string& text, const std::string&, int flags) {
            if (m_tty && m_shownPercent >= 0) std::fputc('\n', stderr), m_shownPercent = -1;
            if (flags == kMbYesNo) return answer(text);
            // The port named with --port: why it is no programmer, before the message.
            if (e.outcome() == Outcome::ProgrammerNotFound && m_opt.port && !s.lastProbe().empty())
                reasonNotFound(s.lastProbe().front());
            if (e.mismatch()) line(mismatchText(*e.mismatch())); // where a verify found a difference
            line(text);
            return kIdOk;
        };
        if (command == "write" || command == "verify") {
            if (int st = loadInto(s, m_opt.words[1], true); st != kOk) return st;
        }
        calibrateIfVirtual();

        // Ctrl-C, SIGTERM or SIGHUP: the operation ends at the next step, the lines are dropped
        // and the port's settings restored as the line closes, the chip file saved; a second
        // signal ends the tool at once.
        const InterruptGuard interrupts;
        if (command == "read") e.ReadDevExecute();
        if (command == "write") e.WriteDevExecute();
        if (command == "verify") e.VerifyDevExecute();
        if (command == "erase") e.EraseDevExecute();
        if (m_opt.verbose) {
            for (const PortProbe& p : s.lastProbe())
                if (p.outcome == PortProbe::Found)
                    line("Port " + p.name + ": " + p.kind.description + "; " + followText(p) + ".");
            if (e.Mode != ModeIdle) line("Chip: " + chipDescription(e.chip()) + ".");
        }
        s.runUntilIdle([&] {
            progress(e.progress());
            if (InterruptGuard::signal()) e.Mode = ModeIdle;
        });
        if (const int sig = InterruptGuard::signal()) {
            if (m_tty && m_shownPercent >= 0) std::fputc('\n', stderr), m_shownPercent = -1;
            line(command == "write" || command == "erase"
                     ? "Interrupted: the chip may be only partly changed."
                     : "Interrupted.");
            interrupted = 128 + sig;
        }
        if (m_tty && m_shownPercent >= 0) std::fputc('\n', stderr);
        status = interrupted ? interrupted : exitStatusOf(e.outcome());

        if (status == kOk && command == "read") {
            if (m_opt.out) {
                if (const std::string err = writeFileAtomically(*m_opt.out, imageToHex(s.img));
                    !err.empty()) {
                    line(err); // the old file, if any, is as it was
                    status = kFileError;
                }
            } else {
                std::fputs(renderImage(s.img).c_str(), stdout);
            }
        }
    } // the line is released: DTR and RTS off
    saveChip(status);
    return status;
}

int runTool(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)what;
            return std::string(argv[++i]);
        };
        if (a == "--port") {
            if (!(o.port = value("a port name"))) return usage("--port needs a port name");
        } else if (a == "--sim") {
            if (!(o.simFile = value("a chip file"))) return usage("--sim needs a chip file");
        } else if (a == "--instant") {
            o.instant = true;
        } else if (a == "--yes" || a == "--no") {
            if (o.answer && *o.answer != (a == "--yes")) return usage("--yes and --no together");
            o.answer = a == "--yes";
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-o") {
            if (!(o.out = value("a file"))) return usage("-o needs a file");
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsageText, stdout);
            return kOk;
        } else if (a == "--version") {
            std::printf("tornivel-cli %s\n", TORNIVEL_VERSION);
            return kOk;
        } else if (!a.empty() && a[0] == '-') {
            return usage("unknown option '" + a + "'");
        } else {
            o.words.push_back(a);
        }
    }
    if (o.port && o.simFile) return usage("--port and --sim together");
    if (o.instant && !o.simFile) return usage("--instant goes with --sim");
    if (o.json && (o.words.empty() || o.words[0] != "dump")) return usage("--json goes with dump");
    if (o.out && (o.words.empty() || o.words[0] != "read")) return usage("-o goes with read");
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
