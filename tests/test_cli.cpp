// The command-line tool, run as a user runs it: as a separate process with no terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pty.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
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
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // Runs the tool with `args` (already quoted), stdin from /dev/null.
    Result cli(const std::string& args, const std::string& prefix = "",
               const std::string& tool = TORNIVEL_CLI)
    {
        const std::string out = dir + "/out.txt", err = dir + "/err.txt";
        const std::string cmd =
            prefix + "'" + tool + "' " + args + " </dev/null >'" + out + "' 2>'" + err + "'";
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
        {"frobnicate", 2, "tornivel-cli: unknown command 'frobnicate'\n"},
        {"--port x --sim y read", 2, "tornivel-cli: --port and --sim together\n"},
        {"dump", 2, "tornivel-cli: dump takes one file\n"},
        {"dump " + data("blink32.hex"), 4, "Poor data in file.\n"},
        {"dump /nonexistent.hex", 4, "Cannot open file \"/nonexistent.hex\". No such file or directory\n"},
        {"--port /dev/null read", 3, "Programmer not found!\n"},
        {sim() + "verify " + data("blink.hex"), 1, "Identification verify error.\n"},
        {sim() + "write " + data("blink32.hex"), 4, "Poor data in file.\n"},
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
    EXPECT_EQ(r.out, "SIM\tprogrammer found\tnative UART\n");
}
