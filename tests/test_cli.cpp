// The command-line tool, run as a user runs it: as a separate process with no terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pty.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include "sim/chipfile.h"

namespace
{

struct Result {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Cli : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tornivel-cli-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        chip = dir + "/chip.hex";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the tool with `args` (already quoted), stdin from /dev/null.
    Result cli(const std::string& args, const std::string& prefix = "",
               const std::string& tool = TORNIVEL_CLI, const std::string& stdoutTo = "",
               const std::string& stdinFrom = "/dev/null")
    {
        const std::string out = dir + "/out.txt", err = dir + "/err.txt";
        const std::string cmd = prefix + "'" + tool + "' " + args + " <'" + stdinFrom + "' >'" +
                                (stdoutTo.empty() ? out : stdoutTo) + "' 2>'" + err + "'";
        const int raw = std::system(cmd.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    std::string sim() const { return "--sim '" + chip + "' --instant "; }
    static std::string data(const char* name) { return std::string("'" TORNIVEL_TEST_DATA "/") + name + "'"; }

    std::string dir, chip;
};

} // namespace

TEST_F(Cli, ExitStatusesAndMessageLines)
{
    struct Case {
        std::string args;
        int status;
        std::string err; // the whole of standard error, or a line of it
    };
    const Case cases[] = {
        {"", 2, "tornivel-cli: no command given\n"},
        {"--version", 0, ""},
        {"--help", 0, ""},
        {"frobnicate", 2, "tornivel-cli: unknown command 'frobnicate'\n"},
        {"--port x --sim y read", 2, "tornivel-cli: --port and --sim together\n"},
        {"dump", 2, "tornivel-cli: dump takes one file\n"},
        {"dump " + data("blink32.hex"), 0, ""}, // INHX32 with an upper address of 0000h
        {"dump /nonexistent.hex", 4, "Cannot open file \"/nonexistent.hex\". No such file or directory\n"},
        {"--port /dev/null read", 3, "/dev/null: cannot open: not a serial port\nProgrammer not found!\n"},
        {"--port /dev/tornivel-none read", 3,
         "/dev/tornivel-none: cannot open: no such device\nProgrammer not found!\n"},
        {sim() + "--max-diffs 1 verify " + data("blink.hex"), 1,
         "chip 3FFF, image 0001 at 2000H\nIdentification verify error.\n"},
        {sim() + "write " + data("blink32.hex"), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.status == 2)
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        else
            EXPECT_EQ(r.err, c.err);
    }
}

// ---- the parts: -c, chips, --sim-chip, --force

TEST_F(Cli, ThePartsAreListedAndChosenByName)
{
    const Result list = cli("chips");
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find(
                  "PIC16F84\tno ID\t1024 words\t64 EEPROM bytes\t16F8x\tno device ID: choose it with -c\n"),
              std::string::npos);
    EXPECT_NE(
        list.out.find("PIC16F628A\t1060h\t2048 words\t128 EEPROM bytes\t16F62xA\tRB4 (pin 10) to ground; "
                      "bulk erase needs VDD 4.5-5.5 V\n"),
        std::string::npos);
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 7);

    // gpasm's INHX32 for a 16F628A: its words above 03FFh fit that part, not the PIC16F84.
    const Result dump = cli("-c 16f628a dump " + data("blink628a.hex"));
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find(" 0500 0BA0 2D00 0BA1 2D00 0008"), std::string::npos);
    EXPECT_NE(dump.out.find(" FOSC: INTOSC I/O\n"), std::string::npos);
    EXPECT_NE(dump.out.find(" Part: PIC16F628A\n"), std::string::npos);
    const Result json = cli("--chip=PIC16F628A dump --json " + data("blink628a.hex"));
    EXPECT_NE(json.out.find(", \"part\": \"PIC16F628A\", \"code_words\": 2048, \"eeprom_bytes\": 128}\n"),
              std::string::npos);
    const Result tooBig = cli("dump " + data("blink628a.hex"));
    EXPECT_EQ(tooBig.status, 4);
    EXPECT_EQ(tooBig.err, TORNIVEL_TEST_DATA "/blink628a.hex:4: Data not defined for PIC16F84. (word address "
                                             "0500h is outside the PIC16F84)\n");
    // A PIC16F84's file loads into the larger part, the rest blank.
    const Result small = cli("-c 16F628A dump " + data("blink.hex"));
    EXPECT_EQ(small.status, 0);
    EXPECT_NE(small.out.find(" 07F8 3FFF 3FFF"), std::string::npos);

    const Result unknown = cli("-c 16f877a dump " + data("blink.hex"));
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.rfind("tornivel-cli: unknown chip '16f877a' (tornivel-cli chips lists them)\n", 0),
              0u);
    EXPECT_EQ(cli("--sim-chip 16f628a read").status, 2);
    EXPECT_EQ(cli(sim() + "--force read").status, 2);
}

TEST_F(Cli, APic16F628AIsWrittenReadAndVerifiedOnTheSimulator)
{
    const Result w = cli(sim() + "--sim-chip 16f628a -v write " + data("blink628a.hex"));
    EXPECT_EQ(w.status, 0) << w.err;
    // Without -c the chip's ID names the part; the socket note comes once.
    EXPECT_NE(w.err.find("Chip: PIC16F628A revision 0 (device ID 1060h), taken as the part.\n"),
              std::string::npos);
    const std::string note = "its RB4 (pin 10) must be tied to ground";
    EXPECT_NE(w.err.find(note), std::string::npos);
    EXPECT_EQ(w.err.find(note, w.err.find(note) + 1), std::string::npos);
    EXPECT_NE(w.err.find("Write, bulk erase of program memory"), std::string::npos);
    EXPECT_EQ(slurp(chip).rfind(":0AFF0000504943313646363238418D\n", 0), 0u); // the file names its part

    const std::string back = dir + "/back.hex";
    EXPECT_EQ(cli(sim() + "read -o '" + back + "'").status, 0);
    EXPECT_EQ(cli("-c 16f628a dump '" + back + "'").out, cli("-c 16f628a dump " + data("blink628a.hex")).out);
    EXPECT_EQ(cli(sim() + "verify " + data("blink628a.hex")).status, 0);
    EXPECT_EQ(cli(sim() + "-c 16f628a verify " + data("blink628a.hex")).status, 0);

    // The chip file holds a 16F628A: another part asked for is an error, the file kept.
    const std::string before = slurp(chip);
    const Result other = cli(sim() + "--sim-chip 16f84 read");
    EXPECT_EQ(other.status, 4);
    EXPECT_EQ(other.err, "Chip file \"" + chip + "\" holds a PIC16F628A, not a PIC16F84.\n");
    EXPECT_EQ(slurp(chip), before);
}

TEST_F(Cli, WriteToAPic16F628AChosenAsAPic16F627AStopsBeforeAnyChange)
{
    ASSERT_EQ(cli(sim() + "--sim-chip 16f628a write " + data("blink628a.hex")).status, 0);
    const std::string before = slurp(chip);
    for (const char* command : {"--yes write ", "verify "}) {
        const Result r = cli(sim() + "-c 16f627a " + command + data("blink.hex"));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The chip in the programmer is a PIC16F628A (device ID 1060h), not a PIC16F627A.\n");
    }
    EXPECT_EQ(cli(sim() + "-c 16f627a --yes erase").status, 1);
    EXPECT_EQ(slurp(chip), before);
}

TEST_F(Cli, ALockOutConfigurationWordIsRefusedWithoutForce)
{
    // MCLRE = 0 with the internal oscillator (3F10h): the chip would run before MCLR rises.
    const std::string file = dir + "/lockout.hex";
    std::ofstream(file) << ":020000000C28CA\n:02400E00103F61\n:00000001FF\n";
    const Result refused = cli(sim() + "--sim-chip 16f628a write '" + file + "'");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Configuration word 3F10h not written: MCLR is off (MCLRE = 0)"),
              std::string::npos);
    EXPECT_NE(refused.err.find("Give --force to write it all the same.\n"), std::string::npos);
    EXPECT_NE(access(chip.c_str(), F_OK), 0); // the chip untouched: its file never written
    // The same word is harmless on a PIC16F84 (no such bits), and --force writes it.
    EXPECT_EQ(cli(sim() + "--sim-chip 16f628a --force write '" + file + "'").status, 0);
    EXPECT_EQ(cli("-c 16f628a dump '" + file + "'").status, 0);
    EXPECT_NE(slurp(chip).find(":02400E00103F61\n"), std::string::npos);
}

TEST_F(Cli, HelpAndVersionInTheUsualForm)
{
    const Result v = cli("--version");
    EXPECT_EQ(v.out, "tornivel-cli " TORNIVEL_VERSION "\n");
    const Result h = cli("--help");
    EXPECT_EQ(h.out.rfind("usage: tornivel-cli ", 0), 0u);
    EXPECT_NE(h.out.find("--version"), std::string::npos);
}

TEST_F(Cli, WriteReadDumpRoundTripAcrossCommands)
{
    Result w = cli(sim() + "write " + data("blink.hex"));
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    // The chip file carries the chip to the next command.
    tornivel::sim::SimChip c;
    ASSERT_EQ(tornivel::sim::loadChipFile(c, chip), "");
    EXPECT_EQ(c.code[0], 0x1683);
    EXPECT_EQ(c.configWord(), 0x3FF1);

    const std::string out = dir + "/read.hex";
    Result r = cli(sim() + "read -o '" + out + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Result a = cli("dump --json '" + out + "'");
    const Result b = cli("dump --json " + data("blink.hex"));
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out.rfind("{\"loaded\": true, \"code\": [5763, 390,", 0), 0u) << a.out.substr(0, 60);

    EXPECT_EQ(cli(sim() + "verify " + data("blink.hex")).status, 0);
    const Result text = cli("dump " + data("blink.hex"));
    EXPECT_NE(text.out.find(" 0000 1683 0186 1283 3001 0686 2007 2803 0B8C\n"), std::string::npos);
}

TEST_F(Cli, RebuildQuestionByFlagOrRefusedWithoutTerminal)
{
    ASSERT_EQ(cli(sim() + "write " + data("plain.hex")).status, 0);

    Result no = cli(sim() + "--no write " + data("blink.hex"));
    EXPECT_EQ(no.status, 1);
    EXPECT_EQ(no.err, "CODE memory not blank.Rebuild PIC?\n");

    Result asked = cli(sim() + "write " + data("blink.hex"));
    EXPECT_EQ(asked.status, 1);
    EXPECT_NE(asked.err.find("--yes"), std::string::npos);
    tornivel::sim::SimChip c;
    ASSERT_EQ(tornivel::sim::loadChipFile(c, chip), "");
    EXPECT_EQ(c.code[0], 0x303F); // still the first program's movlw 0x3F

    Result yes = cli("write " + data("blink.hex") + " --yes " + sim()); // options after the command too
    EXPECT_EQ(yes.status, 0) << yes.err;
    ASSERT_EQ(tornivel::sim::loadChipFile(c, chip), "");
    EXPECT_EQ(c.code[0], 0x1683);

    EXPECT_EQ(cli(sim() + "erase").status, 1); // the erase question, no terminal
    EXPECT_EQ(cli(sim() + "--yes erase").status, 0);
    ASSERT_EQ(tornivel::sim::loadChipFile(c, chip), "");
    EXPECT_EQ(c.code[0], 0x3FFF);
}

TEST_F(Cli, PortsExplainsAPermissionError)
{
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    std::string prefix;
    std::string tool = TORNIVEL_CLI;
    if (geteuid() == 0) {
        // Root opens anything: run the tool as nobody, from a copy nobody can reach.
        if (std::system("command -v runuser >/dev/null 2>&1") != 0) GTEST_SKIP() << "runuser is missing";
        chmod(name, 0600);
        chmod(dir.c_str(), 0777);
        tool = dir + "/tornivel-cli";
        ASSERT_EQ(std::system(("cp '" TORNIVEL_CLI "' '" + tool + "' && chmod 755 '" + tool + "'").c_str()),
                  0);
        if (std::system(("runuser -u nobody -- test -x '" + tool + "'").c_str()) != 0)
            GTEST_SKIP() << "nobody cannot run programs from " << dir;
        prefix = "runuser -u nobody -- ";
    } else {
        chmod(name, 0);
    }
    const Result r = cli(std::string("--port '") + name + "' ports", prefix, tool);
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("cannot open: permission denied"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("dialout"), std::string::npos);
}

TEST_F(Cli, SimulatedPortIsListed)
{
    const Result r = cli(sim() + "ports");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "SIM\tprogrammer found, CTS follows DTR within 0 us, status read live, transmitter-empty "
              "answer proven (clear 351 us at least for 4 frames of 347 us)\tnative UART\n");
    // --verbose names the port, its kind and the chip before the operation runs.
    const Result v = cli(sim() + "--verbose read");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(
        v.err.rfind("Port SIM: native UART; CTS follows DTR within 0 us, status read live, transmitter-empty "
                    "answer proven (clear 351 us at least for 4 frames of 347 us).\n"
                    "Chip: PIC16F84 (no device ID).\n"
                    "Read, program memory: ",
                    0),
        0u)
        << v.err;
    EXPECT_NE(v.err.find("Read, configuration word: "), std::string::npos); // each phase's time
}

TEST_F(Cli, VerboseOnRealTimeSaysHowTheWaitsSlept)
{
    // Without --instant the waits run on the real clock and learn this machine's wake-ups.
    const Result r = cli("--sim '" + chip + "' --verbose --yes erase");
    EXPECT_EQ(r.status, 0);
    const auto at = r.err.find("Timing, 100 us waits: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("wake-ups were late by", at), std::string::npos) << r.err;
    // The erase's long waits learned their own.
    EXPECT_NE(r.err.find("Timing, waits of 1 ms and more: sleep margin "), std::string::npos) << r.err;
}

namespace
{
struct stat statOf(const std::string& path)
{
    struct stat st {
    };
    lstat(path.c_str(), &st);
    return st;
}
} // namespace

TEST_F(Cli, FilesAreReadAndWrittenSafely)
{
    const std::string blink = TORNIVEL_TEST_DATA "/blink.hex";
    const std::string fifo = dir + "/fifo.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream cut(dir + "/cut.hex", std::ios::binary);
        const std::string text = slurp(blink);
        cut << text.substr(0, text.find('\n') + 1); // the first record alone
    }
    const std::string cut = "'" + dir + "/cut.hex'";
    struct Case {
        std::string args;
        int status;
        std::string err;   // a part of standard error
        std::string out;   // a part of standard output
        bool chipFileMade; // whether the command leaves a chip file
    };
    const Case cases[] = {
        {"dump '" + fifo + "'", 4, "Not a regular file.", "", false},
        {"dump /dev/zero", 4, "\"/dev/zero\". Not a regular file.", "", false},
        {sim() + "write '" + fifo + "'", 4, "Not a regular file.", "", false},
        {sim() + "write " + cut, 4, "has no end record and may be incomplete.", "", false},
        {sim() + "verify " + cut, 4, "has no end record and may be incomplete.", "", false},
        {"dump --json " + cut, 0, "", "{\"loaded\": false, \"code\": [5763,", false},
        {sim() + "read -o /dev/full", 4, "Not a regular file.", "", false}, // a read makes no chip file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        unlink(chip.c_str());
        const Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out.substr(0, 80);
        EXPECT_EQ(access(chip.c_str(), F_OK) == 0, c.chipFileMade);
    }
    // Standard output on a full disk is an error too.
    const Result full = cli("dump " + data("blink.hex"), "", TORNIVEL_CLI, "/dev/full");
    EXPECT_EQ(full.status, 4);
    EXPECT_NE(full.err.find("Cannot write to standard output."), std::string::npos) << full.err;
}

TEST_F(Cli, ChipFileIsReplacedWholeThroughItsLinkAndKeepsItsMode)
{
    // The chip file is a link to a file elsewhere with its own mode; someone has planted links
    // at the names a fixed temporary file would have had.
    const std::string real = dir + "/real.hex", victim = dir + "/victim";
    {
        std::ofstream(victim) << "precious\n";
    }
    ASSERT_EQ(symlink(real.c_str(), chip.c_str()), 0);
    for (const std::string& planted : {chip + ".tmp", real + ".tmp"})
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(cli(sim() + "write " + data("plain.hex")).status, 0);
    EXPECT_TRUE(S_ISLNK(statOf(chip).st_mode)); // still the link
    chmod(real.c_str(), 0640);
    ASSERT_EQ(cli(sim() + "--yes write " + data("blink.hex")).status, 0);
    EXPECT_EQ(statOf(real).st_mode & 07777, 0640u);
    EXPECT_EQ(slurp(victim), "precious\n");
    tornivel::sim::SimChip c;
    ASSERT_EQ(tornivel::sim::loadChipFile(c, real), "");
    EXPECT_EQ(c.code[0], 0x1683);

    // A command that leaves the chip as it was does not rewrite its file.
    const ino_t before = statOf(real).st_ino;
    ASSERT_EQ(cli(sim() + "verify " + data("blink.hex")).status, 0);
    EXPECT_EQ(statOf(real).st_ino, before);

    // No temporary files are left behind: only the files of the test, the lock and the planted links.
    const std::set<std::string> expected = {"chip.hex",     "real.hex",      "victim",  "chip.hex.tmp",
                                            "real.hex.tmp", "real.hex.lock", "out.txt", "err.txt"};
    DIR* d = opendir(dir.c_str());
    ASSERT_TRUE(d);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") {
            EXPECT_TRUE(expected.count(name)) << name;
        }
    }
    closedir(d);
}

TEST_F(Cli, AChipFileInUseIsRefused)
{
    ASSERT_EQ(cli(sim() + "write " + data("plain.hex")).status, 0);
    // Another program holds the chip file while this one runs: it refuses and changes nothing.
    const Result r = cli(sim() + "--yes erase", "flock '" + chip + ".lock' ");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Chip file \"" + chip + "\" is in use by another program.\n");
    tornivel::sim::SimChip c;
    ASSERT_EQ(tornivel::sim::loadChipFile(c, chip), "");
    EXPECT_EQ(c.code[0], 0x303F); // not erased
}

TEST_F(Cli, ReadOutputOnAFullDiskKeepsTheOldFile)
{
    // A disk with room for the old file and not for a new one: a tmpfs of two pages, mounted in
    // a mount namespace of its own (root only).
    // What it needs, tried: a private mount namespace and a tmpfs in it (a chroot whose / is no
    // mount point refuses the private propagation).
    if (geteuid() != 0 ||
        std::system("unshare -m --propagation private sh -c 'mount -t tmpfs tornivel-probe /mnt' "
                    ">/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and a private mount namespace to mount a small file system";
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    const std::string disk = dir + "/disk";
    mkdir(disk.c_str(), 0700);
    const std::string script =
        "mount -t tmpfs -o size=8k tornivel-test '" + disk + "' && printf 'old file\\n' >'" + disk +
        "/out.hex' && head -c 3000 /dev/zero >'" + disk + "/filler' && '" TORNIVEL_CLI "' --sim '" + chip +
        "' --instant read -o '" + disk + "/out.hex'; s=$?; cat '" + disk + "/out.hex'; ls -A '" + disk +
        "'; exit $s";
    [[maybe_unused]] const int status =
        std::system(("unshare -m --propagation private sh -c \"" + script + "\" </dev/null >'" + dir +
                     "/out.txt' 2>'" + dir + "/err.txt'")
                        .c_str());
    const std::string out = slurp(dir + "/out.txt");
    const std::string err = slurp(dir + "/err.txt");
    EXPECT_NE(err.find("Cannot "), std::string::npos) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(out, "old file\nfiller\nout.hex\n"); // the old file whole, no temporary left
}

namespace
{
// A pseudo-terminal as a terminal named by mistake is: cooked mode with echo, at 9600 baud.
struct Terminal {
    int master = -1, slave = -1;
    char name[256] = {};
    termios before{};
    Terminal()
    {
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || tcgetattr(slave, &before) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        before.c_lflag |= ICANON | ECHO;
        cfsetospeed(&before, B9600);
        if (tcsetattr(slave, TCSANOW, &before) != 0) ADD_FAILURE() << "cannot set the terminal";
    }
    ~Terminal()
    {
        close(slave);
        close(master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    // Its settings are those it had before the tool opened it.
    void expectAsFound() const
    {
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(cfgetospeed(&after), B9600);
    }
};
} // namespace

TEST_F(Cli, APortNamedByMistakeIsLeftAsItWasFound)
{
    // A terminal named with --port: the tool says why it is no programmer and leaves its settings
    // as they were.
    const Terminal t;
    const Result r = cli(std::string("--port '") + t.name + "' read");
    t.expectAsFound();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, std::string(t.name) +
                         ": no answer: no modem lines (the device cannot switch DTR and RTS or read CTS)\n"
                         "Programmer not found!\n");
}

TEST_F(Cli, AReaderThatClosesThePipeEndsTheToolQuietly)
{
    // `dump FILE | head` with the reader gone before the tool writes, from a parent that ignores
    // SIGPIPE (so the write fails instead of ending the tool): no message, the status of a
    // program that SIGPIPE ended, as on Windows.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const std::string errPath = dir + "/err.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string file = TORNIVEL_TEST_DATA "/blink.hex";
    const char* argv[] = {TORNIVEL_CLI, "dump", file.c_str(), nullptr};
    const auto previous = std::signal(SIGPIPE, SIG_IGN); // inherited by the tool
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TORNIVEL_CLI, &actions, nullptr, const_cast<char**>(argv), environ);
    std::signal(SIGPIPE, previous);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    ASSERT_EQ(spawned, 0);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 141);
    EXPECT_EQ(slurp(errPath), "");
}

TEST_F(Cli, ARecordWithTextAfterItsChecksumIsRefusedByWriteAndVerify)
{
    // One flipped bit turned the line end between two records into a character: the loader
    // reads the first record alone and would drop the second without a word.
    const std::string file = dir + "/merged.hex";
    std::ofstream(file, std::ios::binary)
        << ":020000000C28CA" << static_cast<char>('\n' ^ 0x20) << ":020002003F308D\n:00000001FF\n";
    for (const char* command : {"write", "verify"}) {
        SCOPED_TRACE(command);
        const Result r = cli(sim() + command + " '" + file + "'");
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "File \"" + file + "\" has text after the checksum in line 1 and may be damaged.\n");
    }
    const Result d = cli("dump --json '" + file + "'");
    EXPECT_EQ(d.status, 0); // loaded as the window's Open loads it
    EXPECT_NE(d.out.find("\"text_after_checksum_line\": 1,"), std::string::npos)
        << d.out.substr(d.out.size() - 60);
    const Result clean = cli("dump --json " + data("blink.hex"));
    EXPECT_NE(clean.out.find("\"text_after_checksum_line\": null,"), std::string::npos);
}

TEST_F(Cli, LoadErrorsNameTheFileAndLine)
{
    // The loader's own texts, each after the file and the line it found at fault; a record one
    // checksum digit short and a second record far out on a line are refused, not half-loaded.
    struct Case {
        const char* name;
        std::string text;
        std::string err; // after "FILE:"
    };
    const std::string good = ":020000000C28CA\n";
    const Case cases[] = {
        {"empty", "", " Bad HEX file.\n"},
        {"no mark", good + "020002003F308D\n:00000001FF\n", "2: No Intel HEX format.\n"},
        {"checksum digit short", ":02000000FE000\n:00000001FF\n", "1: Poor data in file.\n"},
        {"crc", good + good + ":020004003F308C\n:00000001FF\n", "3: CRC error in file.\n"},
        {"not for the chip", good + ":02080000FF3FB8\n:00000001FF\n",
         "2: Data not defined for PIC16F84. (word address 0400h is outside the PIC16F84)\n"},
        {"two records on a line, 1,100 blanks apart",
         ":020000000C28CA" + std::string(1100, ' ') + ":020002003F308D\n:00000001FF\n",
         "has text after the checksum in line 1 and may be damaged.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/in.hex";
        std::ofstream(file, std::ios::binary) << c.text;
        const std::string err =
            c.err.rfind("has", 0) == 0 ? "File \"" + file + "\" " + c.err : file + ":" + c.err;
        for (const char* command : {"--yes write", "verify"}) {
            SCOPED_TRACE(command);
            const Result r = cli(sim() + command + " '" + file + "'");
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, err);
        }
        const Result fromStdin = cli(sim() + "--yes write -", "", TORNIVEL_CLI, "", file);
        EXPECT_EQ(fromStdin.status, 4);
        if (c.err.rfind("has", 0) != 0) {
            EXPECT_EQ(fromStdin.err, "standard input:" + c.err);
        }
        EXPECT_NE(access(chip.c_str(), F_OK), 0); // nothing was written to the chip
    }
}

TEST_F(Cli, ASignalEndsTheOperationCleanly)
{
    // A write on the simulated programmer in real time (about 11 s), ended after a second: the
    // tool stops at the next step, drops the lines, keeps the chip file whole and exits 128 + the
    // signal's number.
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const std::string errPath = dir + "/err.txt";
        const std::string file = TORNIVEL_TEST_DATA "/blink.hex";
        const char* argv[] = {TORNIVEL_CLI, "--sim", chip.c_str(), "write", file.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, TORNIVEL_CLI, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        usleep(1'000'000);
        kill(pid, sig);
        const auto t0 = std::chrono::steady_clock::now();
        int raw = 0;
        ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal";
        EXPECT_EQ(WEXITSTATUS(raw), 128 + sig);
        EXPECT_EQ(slurp(errPath), "Interrupted: the chip may be only partly changed.\n");
        tornivel::sim::SimChip back;
        EXPECT_EQ(tornivel::sim::loadChipFile(back, chip), ""); // saved whole
        std::remove(chip.c_str());
    }
}

TEST_F(Cli, ASignalEndsAPortWriteThatStallsAndLeavesThePortAsFound)
{
    // A terminal named with --port whose output has stalled (stopped, as by a reader that holds
    // it up), with modem lines lent by the preloaded shim and CTS wired to DTR: the read's first
    // clocks find no room. One signal ends the wait and the tool cleanly; two in a row end it at
    // once, by the signal; with none the write gives up after 2 s and the adapter counts as
    // lost. Each way DTR and RTS end off and the port has its settings back.
    struct Case {
        const char* name;
        int sig;
        int signals;
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, 1}, {"SIGTERM", SIGTERM, 1}, {"Ctrl-C twice", SIGINT, 2}, {"no signal", 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Terminal t;
        ASSERT_EQ(tcflow(t.slave, TCOOFF), 0); // nothing written leaves
        const std::string log = dir + "/lines.txt", errPath = dir + "/err.txt";
        std::remove(log.c_str());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
        env.push_back(std::string("LD_PRELOAD=") + TORNIVEL_PTYLINES);
        env.push_back("TORNIVEL_PTYLINES_LOG=" + log);
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const char* argv[] = {TORNIVEL_CLI, "--port", t.name, "read", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, TORNIVEL_CLI, &actions, nullptr, const_cast<char**>(argv), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        // Stuck once the port has its programming voltage (RTS) and the tool waits to write.
        const auto t0 = std::chrono::steady_clock::now();
        const auto stuck = [&] {
            const std::string state = slurp("/proc/" + std::to_string(pid) + "/syscall");
            // In write(2), or in poll(2) waiting for room.
            return slurp(log).find(" 1") != std::string::npos &&
                   (state.rfind("1 ", 0) == 0 || state.rfind("7 ", 0) == 0);
        };
        while (!stuck() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20))
            usleep(20'000);
        ASSERT_TRUE(stuck()) << slurp(errPath);
        usleep(300'000); // waiting, not on its way through
        for (int i = 0; i < c.signals; ++i)
            kill(pid, c.sig);
        const auto t1 = std::chrono::steady_clock::now();
        int raw = 0;
        while (waitpid(pid, &raw, WNOHANG) == 0 &&
               std::chrono::steady_clock::now() - t1 < std::chrono::seconds(5))
            usleep(20'000);
        if (std::chrono::steady_clock::now() - t1 >= std::chrono::seconds(5)) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
            ADD_FAILURE() << "the signal did not end the tool";
        }
        t.expectAsFound();
        if (c.signals == 0) {
            ASSERT_TRUE(WIFEXITED(raw));
            EXPECT_EQ(WEXITSTATUS(raw), 3);
            EXPECT_EQ(slurp(errPath), "Programmer not found!\n");
        } else if (c.signals == 1) {
            ASSERT_TRUE(WIFEXITED(raw)) << "ended by the signal";
            EXPECT_EQ(WEXITSTATUS(raw), 128 + c.sig);
            EXPECT_EQ(slurp(errPath), "Interrupted.\n");
        } else {
            // The second signal may come while the first is still being handled.
            EXPECT_TRUE((WIFSIGNALED(raw) && WTERMSIG(raw) == c.sig) ||
                        (WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + c.sig));
        }
        const std::string lines = slurp(log);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines.substr(lines.size() - 4), "0 0\n"); // DTR and RTS off at the end
    }
}

TEST_F(Cli, AReplacedFileKeepsItsOwnerModeAndAttributes)
{
    // As root (sudo), replacing a user's chip file or read -o file keeps what the user had: owner,
    // group, mode and extended attributes (an ACL is one), so the user can still read it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
    const std::string out = dir + "/out.hex";
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    std::ofstream(out) << ":00000001FF\n";
    for (const std::string& f : {chip, out}) {
        ASSERT_EQ(chown(f.c_str(), 4321, 4322), 0);
        ASSERT_EQ(chmod(f.c_str(), 0640), 0);
        const char note[] = "kept";
        if (setxattr(f.c_str(), "user.tornivel", note, sizeof note, 0) != 0)
            GTEST_SKIP() << "no user extended attributes on this file system";
    }
    EXPECT_EQ(cli(sim() + "--yes erase").status, 0);           // replaces the chip file
    EXPECT_EQ(cli(sim() + "read -o '" + out + "'").status, 0); // replaces out.hex
    for (const std::string& f : {chip, out}) {
        SCOPED_TRACE(f);
        struct stat st {
        };
        ASSERT_EQ(stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        char value[16] = {};
        EXPECT_EQ(getxattr(f.c_str(), "user.tornivel", value, sizeof value), 5);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_NE(slurp(out).find(":00000001FF"), std::string::npos);
}

TEST_F(Cli, TheChipFilesLockIsARegularFileTakenForReal)
{
    // Whatever sits at CHIPFILE.lock: a FIFO or a symlink is refused at once with a message, never
    // waited on or followed.
    const std::string lock = chip + ".lock";
    ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
    Result r = cli(sim() + "read");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Lock file \"" + lock + "\" is not a regular file: not used.\n");
    std::remove(lock.c_str());
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), lock.c_str()), 0);
    r = cli(sim() + "read");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Lock file \"" + lock + "\" is a symbolic link: not used.\n");
    EXPECT_NE(access((dir + "/elsewhere").c_str(), F_OK), 0);
    std::remove(lock.c_str());

    // Made under umask 077, the lock file still has the chip file's permission bits.
    std::ofstream(chip) << "";
    std::remove(chip.c_str());
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    ASSERT_EQ(chmod(chip.c_str(), 0664), 0);
    std::remove(lock.c_str());
    EXPECT_EQ(cli(sim() + "read", "umask 077; ").status, 0);
    struct stat st {
    };
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST_F(Cli, ASaveFindsTheChipFileAsItLeftItOrKeepsBothVersions)
{
    // Program A has the chip file open; meanwhile its lock file is deleted and another program
    // saves, or a program that takes no lock writes the file. A's save then leaves the file as it
    // is, says what changed, and puts A's chip beside it: neither version is lost.
    using tornivel::sim::ChipFile;
    using tornivel::sim::SimChip;
    const std::string lock = chip + ".lock";
    const auto otherProgramSaves = [&](std::uint16_t word) {
        SimChip c;
        ChipFile b;
        ASSERT_EQ(b.open(chip, c), "");
        c.code[0] = word;
        ASSERT_EQ(b.save(c), "");
    };
    const auto writeWithoutLock = [&](std::uint16_t word) { // as an editor would: in place
        SimChip c;
        c.code[0] = word;
        std::ofstream(chip, std::ios::binary) << tornivel::sim::chipToHex(c);
    };
    struct Case {
        const char* name;
        bool fileAtStart;
        std::function<void()> meanwhile;
        std::string change; // what A is told changed; empty: A's save goes through
    };
    const Case cases[] = {
        {"nothing happened", true, [] {}, ""},
        {"lock deleted, another program made the file and quit", false,
         [&] {
             std::remove(lock.c_str());
             otherProgramSaves(0x0002);
         },
         "another program made it"},
        {"written in place without a lock", true, [&] { writeWithoutLock(0x0002); },
         "its contents were changed"},
        {"replaced by a rename", true,
         [&] {
             writeWithoutLock(0x0002);
             std::filesystem::rename(chip, chip + ".x");
             std::filesystem::copy_file(chip + ".x", chip);
             std::filesystem::remove(chip + ".x");
         },
         "another file is in its place"},
        {"deleted", true, [&] { std::remove(chip.c_str()); }, "it was deleted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directory(dir);
        if (c.fileAtStart) otherProgramSaves(0x0001);
        SimChip chipA;
        ChipFile a;
        ASSERT_EQ(a.open(chip, chipA), "");
        c.meanwhile();
        const std::string theirs = slurp(chip);
        chipA.code[0] = 0x0003;
        const std::string aside = chip + ".unsaved-" + std::to_string(getpid());
        const std::string error = a.save(chipA);
        SimChip back;
        if (c.change.empty()) {
            EXPECT_EQ(error, "");
            ASSERT_EQ(tornivel::sim::loadChipFile(back, chip), "");
            EXPECT_EQ(back.code[0], 0x0003);
            // and the next save finds the file it saved
            chipA.code[0] = 0x0004;
            EXPECT_EQ(a.save(chipA), "");
            EXPECT_NE(access(aside.c_str(), F_OK), 0);
            continue;
        }
        EXPECT_EQ(error, "Chip file \"" + chip + "\" changed while this program used it: " + c.change +
                             ". It was left as it is; this program's chip is in \"" + aside + "\".");
        EXPECT_EQ(slurp(chip), theirs); // theirs, untouched
        ASSERT_EQ(tornivel::sim::loadChipFile(back, aside), "");
        EXPECT_EQ(back.code[0], 0x0003); // and A's beside it
    }
}

TEST_F(Cli, AChipFileUsedUnderAnotherNameOrWhileItsLockIsGoneIsInUse)
{
    // The chip file itself is locked while in use: a hard link to it, or its own name after the
    // lock file was deleted, is refused as in use; a second program waits for none of it. The
    // first program's lock file held by another program at save: A's chip is kept beside it.
    using tornivel::sim::ChipFile;
    using tornivel::sim::SimChip;
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    const std::string link = dir + "/link.hex";
    ASSERT_EQ(::link(chip.c_str(), link.c_str()), 0);
    SimChip chipA, chipB;
    ChipFile a;
    ASSERT_EQ(a.open(chip, chipA), "");
    for (const std::string& name : {link, chip}) {
        SCOPED_TRACE(name);
        if (name == chip) std::remove((chip + ".lock").c_str());
        ChipFile b;
        EXPECT_EQ(b.open(name, chipB), "Chip file \"" + name + "\" is in use by another program.");
        const Result r = cli("--sim '" + name + "' --instant --yes erase");
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, "Chip file \"" + name + "\" is in use by another program.\n");
    }
    // The lock file is gone and another program holds a new one when A saves.
    chipA.code[0] = 0x0003;
    const int fd = open((chip + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const std::string aside = chip + ".unsaved-" + std::to_string(getpid());
    EXPECT_EQ(a.save(chipA), "Chip file \"" + chip +
                                 "\" is in use by another program. It was left as it is; "
                                 "this program's chip is in \"" +
                                 aside + "\".");
    close(fd);
    SimChip back;
    ASSERT_EQ(tornivel::sim::loadChipFile(back, chip), "");
    EXPECT_EQ(back.code[0], 0x1683); // blink's, as it was
    ASSERT_EQ(tornivel::sim::loadChipFile(back, aside), "");
    EXPECT_EQ(back.code[0], 0x0003);
}

TEST_F(Cli, ADeletedLockDuringARunLosesNoWrite)
{
    // As a user runs it: an erase in real time, its lock file deleted, a write meanwhile. With a
    // chip file there at the start, the write is refused as in use; without one, the write goes
    // through and the erase, finding the file made meanwhile, leaves it and keeps its own chip
    // beside it.
    for (bool fileAtStart : {true, false}) {
        SCOPED_TRACE(fileAtStart);
        std::remove(chip.c_str());
        std::remove((chip + ".lock").c_str());
        if (fileAtStart) {
            ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
        }
        // The steps in a shell: the erase in the background, its lock file deleted once
        // it is there (at most 10 s), the write, and the erase waited for.
        const std::string errPath = dir + "/erase-err.txt", lock = chip + ".lock";
        const std::string script = dir + "/steps.sh";
        std::ofstream(script) << "'" TORNIVEL_CLI "' --sim '" << chip << "' --yes erase </dev/null 2>'"
                              << errPath << "' &\nerase=$!\necho $erase >'" << dir
                              << "/erase.pid'\ntimeout 10 sh -c 'until [ -e \"$0\" ]; "
                              << "do sleep 0.01; done' '" << lock << "'\nsleep 0.1\nrm -f '" << lock << "'\n'"
                              << TORNIVEL_CLI "' " << sim() << "--yes write " << data("protected.hex")
                              << " </dev/null >/dev/null 2>'" << dir << "/err.txt'\necho $? >'" << dir
                              << "/write.status'\nwait $erase\necho $? >'" << dir << "/erase.status'\n";
        ASSERT_EQ(std::system(("timeout 60 sh '" + script + "'").c_str()), 0);
        const int eraseStatus = std::stoi(slurp(dir + "/erase.status"));
        const std::string pid = std::to_string(std::stoi(slurp(dir + "/erase.pid")));
        const Result w = {std::stoi(slurp(dir + "/write.status")), "", slurp(dir + "/err.txt")};
        const Result v = cli(sim() + "verify " + data("protected.hex"));
        if (fileAtStart) {
            EXPECT_EQ(eraseStatus, 0) << slurp(errPath);
            EXPECT_EQ(w.status, 4);
            EXPECT_EQ(w.err, "Chip file \"" + chip + "\" is in use by another program.\n");
            EXPECT_NE(v.status, 0); // erased, and the write said it did not run
        } else {
            EXPECT_EQ(eraseStatus, 4);
            EXPECT_EQ(slurp(errPath),
                      "Do you wisch erase PIC?\nChip file \"" + chip +
                          "\" changed while this program used it: another program made it. It "
                          "was left as it is; this program's chip is in \"" +
                          chip + ".unsaved-" + pid + "\".\n");
            EXPECT_EQ(w.status, 0) << w.err;
            EXPECT_EQ(v.status, 0) << v.err; // the write is there
        }
    }
}

TEST_F(Cli, OddChipFileNamesAreRefusedBeforeAnythingIsMade)
{
    // A folder or an empty name is no chip file: refused before any lock file is made or the
    // operation runs. A read of a missing chip file makes none; a long name gets a lock file of
    // a name the file system takes.
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(symlink(sub.c_str(), (dir + "/to-sub").c_str()), 0);
    const bool rootLockBefore = access("/.lock", F_OK) == 0;
    struct Case {
        std::string name;
        std::string err;
    };
    const Case cases[] = {
        {"/", "Chip file \"/\" is a folder: a chip file is a file.\n"},
        {sub + "/", "Chip file \"" + sub + "/\" is a folder: a chip file is a file.\n"},
        {sub, "Chip file \"" + sub + "\" is a folder: a chip file is a file.\n"},
        {dir + "/missing/", "Chip file \"" + dir + "/missing/\" is a folder: a chip file is a file.\n"},
        {dir + "/to-sub", "Chip file \"" + dir + "/to-sub\" is a folder: a chip file is a file.\n"},
        {".", "Chip file \".\" is a folder: a chip file is a file.\n"},
        {"", "No chip file: its name is empty.\n"},
    };
    for (const Case& c : cases)
        for (const char* command : {"read", "--yes erase"}) {
            SCOPED_TRACE(c.name + " " + command);
            const Result r = cli("--sim '" + c.name + "' --instant " + command);
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.out, ""); // nothing ran
        }
    EXPECT_EQ(access("/.lock", F_OK) == 0, rootLockBefore);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(sub), {}), 0);

    // A read of a missing chip file leaves it missing.
    const Result r = cli(sim() + "read");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(access(chip.c_str(), F_OK), 0);

    // Names up to 255 characters: the lock file's name is cut short where needed, the chip
    // file's never.
    for (std::size_t length : {243u, 250u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = dir + "/" + std::string(length - 4, 'c') + ".hex";
        Result w = cli("--sim '" + name + "' --instant write " + data("blink.hex"));
        EXPECT_EQ(w.status, 0) << w.err;
        w = cli("--sim '" + name + "' --instant --yes erase");
        EXPECT_EQ(w.status, 0) << w.err;
        tornivel::sim::SimChip back;
        EXPECT_EQ(tornivel::sim::loadChipFile(back, name), "");
        EXPECT_EQ(back.code[0], 0x3FFF);
    }
}

TEST_F(Cli, TemporariesOfKilledWritersAreRemoved)
{
    // A temporary named for a process that no longer runs is removed by the next write of the
    // same file, the chip file's or read -o's, named with its folder or bare; one of a running
    // process is left alone. A name too long for the whole temporary's name has it cut short.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string inDir = "cd '" + dir + "' && ";
    const std::string longName = std::string(246, 'n') + ".hex"; // 250 characters
    struct Case {
        const char* name;
        std::string args;   // the command, run in `dir`
        std::string target; // the file it writes
        std::string stem;   // its temporaries' names before the PID
    };
    const Case cases[] = {
        {"chip file by path", sim() + "--yes erase", "chip.hex", "chip.hex.tnv-"},
        {"chip file, bare name", "--sim chip.hex --instant --yes erase", "chip.hex", "chip.hex.tnv-"},
        {"read -o, bare name", sim() + "read -o out.hex", "out.hex", "out.hex.tnv-"},
        {"read -o, 250 characters", sim() + "read -o " + longName, longName, std::string(233, 'n') + ".tnv-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cli(sim() + "--yes write " + data("blink.hex")).status, 0);
        const std::string stale = dir + "/" + c.stem + std::to_string(gone) + "-AbC123";
        const std::string live = dir + "/" + c.stem + std::to_string(getpid()) + "-AbC123";
        std::ofstream(stale) << "x";
        std::ofstream(live) << "x";
        ASSERT_EQ(access(stale.c_str(), F_OK), 0);
        const Result r = cli(c.args, inDir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(access(stale.c_str(), F_OK), 0);
        EXPECT_EQ(access(live.c_str(), F_OK), 0);
        std::remove(live.c_str());
        EXPECT_NE(slurp(dir + "/" + c.target).find(":00000001FF"), std::string::npos);
        // Nothing else is left beside the chip file, its lock and the output.
        std::set<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
        for (const char* known : {"out.txt", "err.txt", "chip.hex", "chip.hex.lock", c.target.c_str()})
            names.erase(known);
        EXPECT_EQ(names, std::set<std::string>{});
        std::remove((dir + "/" + c.target).c_str());
    }
}

TEST_F(Cli, LongNamesAreWritten)
{
    // Names up to the file system's longest: the temporary's name is cut short, never the
    // target's, whether unnamed temporaries are linked into place or named ones are made.
    for (std::size_t length : {243u, 247u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = dir + "/" + std::string(length - 4, 'x') + ".hex";
        Result r = cli(sim() + "read -o '" + name + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        r = cli(sim() + "read -o '" + name + "'"); // and replaced
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(slurp(name).find(":00000001FF"), std::string::npos);
        std::remove(name.c_str());
    }
}

TEST_F(Cli, LinksInStickyFoldersAreFollowedAsTheKernelsRuleAllows)
{
    // Another user's link in a sticky folder anyone may write (/tmp) is not followed by root,
    // whatever fs.protected_symlinks says: neither read -o, nor the chip file's lock and save, nor
    // the load of a HEX file reach through it. The user's own links, the folder owner's and links in other
    // folders are.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of another user";
    const std::string mine = dir + "/mine"; // root's own folder, 0700
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    struct Case {
        const char* name;
        mode_t folderMode;
        uid_t folderOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable folder", 01777, 0, 4321, false},
        {"root's own link there", 01777, 0, 0, true},
        {"the folder owner's link", 01777, 4321, 4321, true},
        {"sticky, writable by its group only", 01775, 0, 4321, true},
        {"world-writable, not sticky", 0777, 0, 4321, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = dir + "/shared";
        std::filesystem::remove_all(shared);
        std::filesystem::remove_all(mine);
        ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), c.folderOwner, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        // A secret of root's behind a link named like the output, and a link as the chip file
        // into root's folder.
        // And a link as the program to load, to a program only root may read.
        const std::string secret = mine + "/secret", out = shared + "/out.hex", chipLink = shared + "/c.hex";
        const std::string program = mine + "/program.hex", in = shared + "/in.hex";
        std::ofstream(secret) << "root's\n";
        ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
        std::ofstream(program) << slurp(TORNIVEL_TEST_DATA "/blink.hex");
        ASSERT_EQ(chmod(program.c_str(), 0600), 0);
        ASSERT_EQ(symlink(secret.c_str(), out.c_str()), 0);
        ASSERT_EQ(symlink((mine + "/c.hex").c_str(), chipLink.c_str()), 0);
        ASSERT_EQ(symlink(program.c_str(), in.c_str()), 0);
        for (const std::string& l : {out, chipLink, in})
            ASSERT_EQ(lchown(l.c_str(), c.linkOwner, c.linkOwner), 0);

        const std::string refusal =
            "\" not followed: it lies in a sticky folder anyone may write and belongs to "
            "neither this user nor the folder's owner.\n";
        Result r = cli(sim() + "read -o '" + out + "'");
        EXPECT_EQ(r.status, c.followed ? 0 : 4) << r.err;
        if (c.followed) {
            EXPECT_NE(slurp(secret).find(":00000001FF"), std::string::npos);
        } else {
            EXPECT_EQ(r.err, "Symbolic link \"" + out + refusal);
            EXPECT_EQ(slurp(secret), "root's\n");
        }
        EXPECT_TRUE(S_ISLNK(statOf(out).st_mode));

        r = cli("dump '" + in + "'");
        EXPECT_EQ(r.status, c.followed ? 0 : 4) << r.err;
        if (!c.followed) {
            EXPECT_EQ(r.err, "Symbolic link \"" + in + refusal);
        }

        r = cli("--sim '" + chipLink + "' --instant --yes write " + data("blink.hex"));
        EXPECT_EQ(r.status, c.followed ? 0 : 4) << r.err;
        if (c.followed) {
            EXPECT_EQ(access((mine + "/c.hex").c_str(), F_OK), 0);
        } else {
            EXPECT_EQ(r.err, "Symbolic link \"" + chipLink + refusal);
            EXPECT_NE(access((mine + "/c.hex").c_str(), F_OK), 0); // nothing made there
            EXPECT_NE(access((mine + "/c.hex.lock").c_str(), F_OK), 0);
        }
    }
}

TEST_F(Cli, SavesOnAFileSystemWithoutModes)
{
    // A FAT image through FUSE, as on a USB stick: it holds no modes or owners (chmod and chown
    // answer ENOSYS), so keeping them is no error. New files and replaced ones, the chip file's
    // and read -o's.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for /dev/fuse";
    if (std::system("command -v mkfs.vfat && command -v fusefat && command -v fusermount") != 0)
        GTEST_SKIP() << "mkfs.vfat or fusefat is missing (dosfstools, fusefat)";
    const std::string image = dir + "/fat.img", mnt = dir + "/stick";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    ASSERT_EQ(std::system(("mkfs.vfat -C '" + image + "' 1024 >/dev/null").c_str()), 0);
    if (std::system(("timeout 20 fusefat -o rw+ '" + image + "' '" + mnt + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "fusefat cannot mount here (no usable /dev/fuse)";
    struct Unmount {
        std::string mnt;
        ~Unmount()
        {
            [[maybe_unused]] int s = std::system(("timeout 20 fusermount -u '" + mnt + "'").c_str());
        }
    } unmount{mnt};
    const std::string chipOnStick = mnt + "/c.hex", out = mnt + "/out.hex";
    const std::string onStick = "--sim '" + chipOnStick + "' --instant ";
    const Result w = cli(onStick + "write " + data("blink.hex")); // a new chip file
    EXPECT_EQ(w.status, 0) << w.err;
    const Result e = cli(onStick + "--yes erase"); // replaced
    EXPECT_EQ(e.status, 0) << e.err;
    for (int i = 0; i < 2; ++i) { // a new file, then replaced
        const Result r = cli(sim() + "read -o '" + out + "'");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(cli(onStick + "verify " + data("plain.hex")).status, 1); // erased: nothing matches
    tornivel::sim::SimChip back;
    EXPECT_EQ(tornivel::sim::loadChipFile(back, chipOnStick), "");
    EXPECT_EQ(back.code[0], 0x3FFF);
    EXPECT_NE(slurp(out).find(":00000001FF"), std::string::npos);
}

TEST_F(Cli, AnOwnerAFileSystemCouldHoldButRefusesIsStillAnError)
{
    // A user replacing another user's file in a folder anyone may write: the owner cannot be
    // kept, the file system holds owners, so the old file is left as it was.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    const std::string shared = dir + "/shared", out = shared + "/out.hex";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::ofstream(out) << "root's\n";
    ASSERT_EQ(chmod(out.c_str(), 0666), 0);
    const std::string outside = "/tmp/tornivel-nobody-" + std::to_string(getpid());
    const Result r = cli("--sim '" + shared + "/c.hex' --instant read -o '" + out + "'",
                         "setpriv --reuid=65534 --regid=65534 --clear-groups ", TORNIVEL_CLI, outside);
    std::remove(outside.c_str());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "Cannot replace file \"" + out +
                         "\": its owner and group could not be kept; it was left as it was.\n");
    EXPECT_EQ(slurp(out), "root's\n");
}

TEST_F(Cli, ReadAndVerifyNeedNoWritableFolder)
{
    // A chip file in a folder this user cannot write: read and verify work without the lock file
    // they cannot make; write still needs it.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    std::remove((chip + ".lock").c_str());
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(chip.c_str(), 0644), 0);
    const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    const std::string outside = "/tmp/tornivel-nobody-" + std::to_string(getpid());
    const auto as = [&](const std::string& args) { return cli(args, nobody, TORNIVEL_CLI, outside); };
    // The program to verify against, where that user can read it (the checkout may be in a
    // folder of root's).
    const std::string blink = dir + "/blink.hex";
    std::ofstream(blink) << slurp(TORNIVEL_TEST_DATA "/blink.hex");
    ASSERT_EQ(chmod(blink.c_str(), 0644), 0);
    Result r = as(sim() + "verify '" + blink + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    r = as(sim() + "read");
    EXPECT_EQ(r.status, 0) << r.err;
    r = as(sim() + "--yes erase");
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("Cannot lock chip file"), std::string::npos) << r.err;
    std::remove(outside.c_str());
}

TEST_F(Cli, OptionsAsUsersOfItsPeersExpect)
{
    // getopt_long's conventions: "=VALUE" or the next word, short forms, options anywhere, "--".
    const std::string blink = TORNIVEL_TEST_DATA "/blink.hex";
    struct Case {
        std::string args;
        int status;
        std::string err; // the start of standard error
    };
    const Case cases[] = {
        {"--port=/dev/null read", 3, "/dev/null: cannot open: not a serial port\nProgrammer not found!\n"},
        {"-p /dev/null read", 3, "/dev/null: cannot open: not a serial port\n"},
        {"--sim='" + chip + "' --instant write '" + blink + "'", 0, ""},
        {"-s '" + chip + "' --instant verify '" + blink + "'", 0, ""},
        {"verify '" + blink + "' --sim '" + chip + "' --instant", 0, ""},
        {"-s '" + chip + "' --instant -q -y erase", 0, ""}, // quiet: not even the question answered
        {"-s '" + chip + "' --instant -y erase", 0, "Do you wisch erase PIC?\n"},
        {"dump -- -no-such.hex", 4, "Cannot open file \"-no-such.hex\"."},
        {"--port", 2, "tornivel-cli: --port needs a value\n"},
        {"-o", 2, "tornivel-cli: -o needs a value\n"},
        {"--bogus read", 2, "tornivel-cli: unknown option '--bogus'\n"},
        {"-x read", 2, "tornivel-cli: unknown option '-x'\n"},
        {"-v -q read", 2, "tornivel-cli: --verbose and --quiet together\n"},
        {"-V", 0, ""},
        {"-h", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
        if (c.err.empty() && c.status == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_NE(cli("--help").out.find("Exit status: 0 success"), std::string::npos);
}

TEST_F(Cli, ADashIsStandardInputOrOutput)
{
    const std::string blink = TORNIVEL_TEST_DATA "/blink.hex";
    ASSERT_EQ(cli(sim() + "write -", "", TORNIVEL_CLI, "", blink).status, 0);
    EXPECT_EQ(cli(sim() + "verify -", "", TORNIVEL_CLI, "", blink).status, 0);
    Result r = cli(sim() + "read -o -");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(":1000000083168601831201308606072003288C0B95\n", 0), 0u) << r.out.substr(0, 60);
    EXPECT_NE(access((dir + "/-").c_str(), F_OK), 0); // no file named "-"
    // /dev/stdout into a pipe: written into, not replaced.
    const std::string piped = "bash -c \"'" TORNIVEL_CLI "' " + sim() + "read -o /dev/stdout 2>'" + dir +
                              "/err.txt' | cat >'" + dir + "/piped.txt'; exit \\${PIPESTATUS[0]}\"";
    EXPECT_EQ(WEXITSTATUS(std::system(piped.c_str())), 0);
    EXPECT_EQ(slurp(dir + "/piped.txt").rfind(":1000000083168601831201308606072003288C0B95\n", 0), 0u);
    EXPECT_EQ(slurp(dir + "/err.txt"), "");
}

TEST_F(Cli, ProgressOnATerminalEndsAtAHundredPercentWithItsTime)
{
    // Standard error on a terminal: one bar per operation, ending at 100 % and the seconds it
    // took; the erase has its bar too. Not on a file (the other tests), nor with --quiet.
    for (const char* command : {"read", "-y erase"}) {
        SCOPED_TRACE(command);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string cmd = "exec '" TORNIVEL_CLI "' " + sim() + command + " >/dev/null";
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string seen;
        char buf[512];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            seen.append(buf, static_cast<std::size_t>(n));
        int raw = 0;
        waitpid(pid, &raw, 0);
        close(master);
        EXPECT_EQ(WEXITSTATUS(raw), 0);
        EXPECT_NE(seen.find("100% "), std::string::npos) << seen;
        EXPECT_NE(seen.find(" s\r\n"), std::string::npos) << seen;
    }
}

TEST_F(Cli, AReplacementWithoutProcFallsBackToANamedTemporary)
{
    // The unnamed temporary needs /proc to be linked into place: without it (a chroot, a
    // container) the named way is taken, and nothing is left behind.
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime reads its options and the threads from /proc";
#endif
    if (geteuid() != 0 ||
        std::system("unshare -m --propagation private sh -c 'umount -l /proc' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and a private mount namespace to hide /proc";
    ASSERT_EQ(cli(sim() + "write " + data("blink.hex")).status, 0);
    const std::string out = dir + "/out.hex";
    std::ofstream(out) << ":00000001FF\n";
    const std::string cmd = "unshare -m --propagation private sh -c \"umount -l /proc && '" TORNIVEL_CLI
                            "' " +
                            sim() + "read -o '" + out + "'\" </dev/null >/dev/null 2>'" + dir + "/err.txt'";
    EXPECT_EQ(WEXITSTATUS(std::system(cmd.c_str())), 0) << slurp(dir + "/err.txt");
    EXPECT_EQ(slurp(out).rfind(":1000000083168601831201308606072003288C0B95\n", 0), 0u);
    DIR* d = opendir(dir.c_str());
    int temporaries = 0;
    while (const dirent* e = readdir(d))
        temporaries += std::string(e->d_name).find(".tnv-") != std::string::npos;
    closedir(d);
    EXPECT_EQ(temporaries, 0);
}

// ---- the workbench's operations through the tool

TEST_F(Cli, AVerifyListsEveryDifferenceAndABlankCheckNamesTheFirstUsedAddress)
{
    // A blank chip against blink.hex: every word the file holds differs, listed in the order read.
    Result r = cli(sim() + "verify " + data("blink.hex"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(0, 31), "chip 3FFF, image 0001 at 2000H\n");
    EXPECT_NE(r.err.find("chip 3FFF, image 3FF1 at 2007H\nchip 3FFF, image 1683 at 0000H\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("chip 3FFF, image 0008 at 000BH\nchip FF, image 55 at 00H\n"), std::string::npos);
    EXPECT_NE(r.err.find("\n22 differences.\nIdentification verify error.\n"), std::string::npos) << r.err;
    r = cli(sim() + "verify --max-diffs=3 " + data("blink.hex"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "chip 3FFF, image 0001 at 2000H\nchip 3FFF, image 0002 at 2001H\n"
                     "chip 3FFF, image 0003 at 2002H\n3 differences (--max-diffs reached).\n"
                     "Identification verify error.\n");

    r = cli(sim() + "blank-check");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(cli(sim() + "-q -y write --region=eeprom " + data("blink.hex")).status, 0);
    r = cli(sim() + "blank-check");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "first used at 00H: 55\nChip not blank.\n");
    ASSERT_EQ(cli(sim() + "-q -y write " + data("blink.hex")).status, 0);
    r = cli(sim() + "blank-check");
    EXPECT_EQ(r.err, "first used at 0000H: 1683\nChip not blank.\n");
    EXPECT_EQ(cli(sim() + "blank-check --region id").err, "first used at 2000H: 0001\nChip not blank.\n");
}

TEST_F(Cli, ACodeWriteKeepsTheChipsEeprom)
{
    // blink.hex holds EEPROM bytes, plain.hex none: a code write of plain.hex keeps blink's.
    struct Case {
        std::string options;
        int status;
        std::string question; // the line the write asks besides the rebuild question
        std::string keep = "";
    };
    const Case cases[] = {
        {"", 0, ""},
        {"--sim-chip=16f628a -c 16f628a ", 0, "", "--keep-others "},
        {"--sim-chip=16f628a -c 16f628a ", 0,
         "The write erases the whole chip first: data EEPROM, ID words, configuration word will be blank. "
         "Write "
         "all the same?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::remove(chip.c_str());
        ASSERT_EQ(cli(sim() + c.options + "-y write " + data("blink.hex")).status, 0);
        const Result r = cli(sim() + c.options + c.keep + "-y write --region code " + data("plain.hex"));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "CODE memory not blank.Rebuild PIC?\n" + c.question);
        const Result back = cli(sim() + "-c " + (c.options.empty() ? "16f84" : "16f628a") + " read -o -");
        ASSERT_EQ(back.status, 0);
        // plain.hex's three words; blink's ID words and EEPROM bytes kept, or erased.
        const std::string code = ":060000003F308C0063009C\n";
        if (c.question.empty()) {
            EXPECT_EQ(back.out.find(code), 0u) << back.out;
            EXPECT_NE(back.out.find(":084000000100020003000400AE\n"), std::string::npos) << back.out;
            EXPECT_NE(back.out.find(":0A4200005500AA0048006900000004\n"), std::string::npos) << back.out;
        } else {
            EXPECT_EQ(back.out, code + ":00000001FF\n");
        }
    }
    EXPECT_EQ(cli(sim() + "--keep-others write " + data("plain.hex")).status, 2); // needs --region
    EXPECT_EQ(cli(sim() + "--region=flash write " + data("plain.hex")).err.substr(0, 38),
              "tornivel-cli: unknown region 'flash' (");
}

namespace
{
// The tool started with its input from a pipe the test writes, its output into files.
struct Running {
    pid_t pid = 0;
    int input = -1;
    std::string out;
    // Waits up to `limit` for `text` in the output; whether it came.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(20)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (slurp(out).find(text) != std::string::npos) return true;
            usleep(20'000);
        }
        return false;
    }
    void type(const char* text) const
    {
        ASSERT_EQ(write(input, text, std::strlen(text)), (ssize_t)std::strlen(text));
    }
    void kill9() const
    {
        kill(pid, SIGKILL);
        int raw = 0;
        waitpid(pid, &raw, 0);
        close(input);
    }
};

Running start(const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::vector<char*> argv{const_cast<char*>(TORNIVEL_CLI)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Running r;
    EXPECT_EQ(posix_spawn(&r.pid, TORNIVEL_CLI, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    r.input = fds[1];
    r.out = out;
    return r;
}
} // namespace

TEST_F(Cli, SerialNumbersNeverRepeatAcrossRunsCutOff)
{
    // Production of blink.hex, the next number in blink.hex.serial beside it.
    const std::string hex = dir + "/blink.hex";
    std::filesystem::copy_file(TORNIVEL_TEST_DATA "/blink.hex", hex);
    const std::string counter = hex + ".serial";
    const std::string out = dir + "/run.txt", err = dir + "/run-err.txt";

    // Run 1: one chip, then killed while it waits for the next.
    Running r = start({"--sim", chip, "--instant", "-y", "production", "--serial", "1000", hex}, out, err);
    r.type("\n");
    ASSERT_TRUE(r.waitFor("chip 1: serial 1000: OK\n")) << slurp(err);
    r.kill9();
    EXPECT_EQ(slurp(counter), "1001\n");

    // Run 2: killed in the middle of a chip's write (on the real clock a write takes seconds).
    r = start({"--sim", chip, "-y", "production", "--serial", "1000", hex}, out, err);
    r.type("\n");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (slurp(err).find("Serial number 1001.") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        usleep(20'000);
    usleep(300'000);
    r.kill9();
    EXPECT_EQ(slurp(out).find("chip 1"), std::string::npos); // it did not get through
    EXPECT_EQ(slurp(counter), "1002\n");                     // but 1001 is spent

    // Run 3: one chip per invocation: the next number, and the chip holds it (1002 = 03EAh).
    const Result third = cli(sim() + "-y write --serial 1000 '" + hex + "'");
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_NE(third.err.find("Serial number 1002.\n"), std::string::npos) << third.err;
    EXPECT_EQ(slurp(counter), "1003\n");
    const Result back = cli(sim() + "read");
    EXPECT_NE(back.out.find(" 2000    0000    0003    000E    000A"), std::string::npos) << back.out;

    // A counter file that holds no number stops the run before any chip, and stays as it was.
    std::ofstream(counter) << "x\n";
    const Result bad = cli(sim() + "-y write --serial 1 '" + hex + "'");
    EXPECT_EQ(bad.status, 4);
    EXPECT_EQ(slurp(counter), "x\n");
}
