// The programmer's workbench: Microchip's checksum, the mid-range disassembler and the wire trace,
// each against a reference of its own (the programming documents' tables, gputils' gpdasm
// and headers, sigrok-cli), and the tool's commands for them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "hexfile/hexload.h"
#include "image/checksum.h"
#include "image/disasm.h"
#include "image/memoryimage.h"
#include "link/comm.h"
#include "link/delays.h"
#include "link/protocol.h"
#include "link/timesource.h"
#include "link/vcdtrace.h"
#include "sim/simdevice.h"
#include "vcdcheck.h"

using namespace tornivel;
using tornivel::test::haveTool;
using tornivel::test::Ran;
using tornivel::test::shell;
using tornivel::test::slurp;

namespace
{

class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/tornivel-workbench-XXXXXX";
        if (::mkdtemp(tmpl)) m_path = tmpl;
    }
    ~TempDir()
    {
        if (!m_path.empty()) std::filesystem::remove_all(m_path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// ---------------------------------------------------------------------------------------------
// Checksum

// A part's rule from the device table, or where the table has no such part (yet), as its
// programming document describes it.
ChecksumRule ruleOf(const char* name, ChecksumRule described)
{
    const Part* p = findPart(name);
    return p ? checksumRuleOf(*p) : described;
}
const ChecksumRule kPic16F84A = ruleOf("PIC16F84A", {1024, 0x3FFF, 0x3FF0});
const ChecksumRule kPic16F83 = ruleOf("PIC16F83", {512, 0x3FFF, 0x3FF0});
const ChecksumRule kPic16F627A = ruleOf("PIC16F627A", {1024, 0x21FF, 0x2000});
const ChecksumRule kPic16F628A = ruleOf("PIC16F628A", {2048, 0x21FF, 0x2000});
const ChecksumRule kPic16F648A = ruleOf("PIC16F648A", {4096, 0x21FF, 0x2000});

// The IDs of Microchip's protected examples: the low nibbles of the unprotected
// checksum, ID 0 taking the most significant.
std::array<std::uint16_t, 4> idsOfNibbles(std::uint16_t v)
{
    return {static_cast<std::uint16_t>(0x3FF0 | (v >> 12)),
            static_cast<std::uint16_t>(0x3FF0 | ((v >> 8) & 0xF)),
            static_cast<std::uint16_t>(0x3FF0 | ((v >> 4) & 0xF)),
            static_cast<std::uint16_t>(0x3FF0 | (v & 0xF))};
}

TEST(Checksum, TheSpecificationsTablesForEveryPart)
{
    // DS30262 Table 5-1 and DS41196 Table 3-3: the blank part, and 25E6h at the first and the
    // last program address; unprotected with the blank configuration word, then protected with
    // the blank word's code-protection bits cleared and the IDs made of the unprotected sum.
    struct Case {
        const char* part;
        ChecksumRule rule;
        std::uint16_t protectedConfig;
        std::uint16_t blank, pattern, blankProtected, patternProtected;
    };
    const Case cases[] = {
        {"PIC16F84A", kPic16F84A, 0x000F, 0x3BFF, 0x07CD, 0x3C0E, 0x07DC},
        {"PIC16F83", kPic16F83, 0x000F, 0x3DFF, 0x09CD, 0x3E0E, 0x09DC},
        {"PIC16F627A", kPic16F627A, 0x1FFF, 0x1DFF, 0xE9CD, 0x1FFE, 0xEBCC},
        {"PIC16F628A", kPic16F628A, 0x1FFF, 0x19FF, 0xE5CD, 0x1BFE, 0xE7CC},
        {"PIC16F648A", kPic16F648A, 0x1FFF, 0x11FF, 0xDDCD, 0x13FE, 0xDFCC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.part);
        std::vector<std::uint16_t> code(static_cast<std::size_t>(c.rule.programWords), 0x3FFF);
        const std::array<std::uint16_t, 4> blankIds{0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF};
        EXPECT_EQ(microchipChecksum(c.rule, code, blankIds, 0x3FFF), c.blank);
        EXPECT_EQ(microchipChecksum(c.rule, code, idsOfNibbles(c.blank), c.protectedConfig),
                  c.blankProtected);
        code.front() = code.back() = 0x25E6;
        EXPECT_EQ(microchipChecksum(c.rule, code, blankIds, 0x3FFF), c.pattern);
        EXPECT_EQ(microchipChecksum(c.rule, code, idsOfNibbles(c.pattern), c.protectedConfig),
                  c.patternProtected);
    }
}

TEST(Checksum, MaskedBitsAndProtectionByAnyBit)
{
    std::vector<std::uint16_t> code(1024, 0x3FFF);
    const std::array<std::uint16_t, 4> ids{0x3FF1, 0x3FF2, 0x3FF3, 0x3FF4};
    // The 16F62xA's bits 12-9 read 1 or 0 depending on the document: they never count.
    EXPECT_EQ(microchipChecksum(kPic16F627A, code, ids, 0x3FFF),
              microchipChecksum(kPic16F627A, code, ids, 0x21FF));
    // The 16F84's CP bits protect as soon as one is 0, and the program then does not count.
    const std::uint16_t half = 0x3EFF; // one CP bit cleared
    const std::uint16_t sum = microchipChecksum(kPic16F84A, code, ids, half);
    EXPECT_EQ(sum, static_cast<std::uint16_t>(half + 0x1234));
    code[5] = 0;
    EXPECT_EQ(microchipChecksum(kPic16F84A, code, ids, half), sum);
    EXPECT_NE(microchipChecksum(kPic16F84A, code, ids, 0x3FFF),
              microchipChecksum(kPic16F84A, std::vector<std::uint16_t>(1024, 0x3FFF), ids, 0x3FFF));
}

TEST(Checksum, BlankImageOfEveryPartInTheTable)
{
    // Microchip's blank values, for the parts of the device table that have one.
    const std::map<std::string, std::uint16_t> blank = {{"PIC16F84", 0x3BFF},   {"PIC16F84A", 0x3BFF},
                                                        {"PIC16F83", 0x3DFF},   {"PIC16F627A", 0x1DFF},
                                                        {"PIC16F628A", 0x19FF}, {"PIC16F648A", 0x11FF}};
    int checked = 0;
    for (const Part& p : allParts()) {
        const auto it = blank.find(p.name);
        if (it == blank.end()) continue;
        SCOPED_TRACE(p.name);
        MemoryImage img(p);
        EXPECT_EQ(microchipChecksum(img), it->second);
        ++checked;
    }
    EXPECT_GE(checked, 3);
}

TEST(Checksum, OfLoadedImages)
{
    // Worked by hand from the files: the program words, 3FFFh for the rest, the configuration
    // word (blink.hex: twelve words, 3FF1h; plain.hex: three words, blank configuration);
    // protected.hex is protected (000Fh) with the IDs 0, A, 0, B: 000Fh + 0A0Bh.
    struct Case {
        const char* file;
        std::uint16_t sum;
    };
    const Case cases[] = {{"blink.hex", 0x4C49}, {"plain.hex", 0xAD30}, {"protected.hex", 0x0A1A}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MemoryImage img;
        struct Quiet : AppHost {
            int messageBox(const std::string&, const std::string&, int) override { return kIdOk; }
            void setPanelText(int, const std::string&) override {}
            void executeNewFile() override {}
        } host;
        ASSERT_EQ(openHexFile(std::string(TORNIVEL_TEST_DATA "/") + c.file, img, host).outcome,
                  HexLoadResult::Loaded);
        EXPECT_EQ(microchipChecksum(img), c.sum);
    }
}

// ---------------------------------------------------------------------------------------------
// Disassembler

TEST(Disasm, NamesFromTheHeadersBankByBank)
{
    const RegisterSet* f84 = registerSetOf("16f84a");
    ASSERT_EQ(f84, &pic16F8xRegisters());
    EXPECT_EQ(registerSetOf("PIC16F628A"), &pic16F62xARegisters());
    EXPECT_EQ(registerSetOf("PIC16F877"), nullptr);
    struct Case {
        std::uint16_t word;
        const RegisterSet* names;
        const char* text;
    };
    const Case cases[] = {
        {0x1683, f84, "bsf     STATUS, RP0"},
        {0x0186, f84, "clrf    PORTB  ; bank 1: TRISB"},
        {0x1406, f84, "bsf     PORTB, RB0  ; bank 1: TRISB, TRISB0"},
        {0x0B8C, f84, "decfsz  0x0c, F"},
        {0x080B, f84, "movf    INTCON, W"},
        {0x178B, f84, "bsf     INTCON, GIE"},
        {0x0066, f84, "tris    PORTB"},
        {0x3001, f84, "movlw   0x01"},
        {0x2007, f84, "call    0x0007"},
        {0x0008, f84, "return"},
        {0x3FFF, f84, "addlw   0xff"},
        {0x0001, f84, "dw      0x0001"},
        {0x009A, &pic16F62xARegisters(), "movwf   RCREG  ; bank 1: EEDATA"},
        {0x009F, &pic16F62xARegisters(), "movwf   CMCON  ; bank 1: VRCON"},
        {0x009B, &pic16F62xARegisters(), "movwf   0x1b  ; bank 1: EEADR"},
        {0x0186, nullptr, "clrf    0x06"},
        {0x1683, nullptr, "bsf     0x03, 0x5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(disassemble(c.word, c.names).text(), c.text) << std::hex << c.word;
}

// The register table against gputils' headers, where they are installed: every register and bit
// name a header defines is where the table has it (the table adds the mirrored core registers).
TEST(Disasm, RegisterTableMatchesGputilsHeaders)
{
    const std::string dir = "/usr/share/gputils/header/";
    if (!std::filesystem::exists(dir + "p16f84a.inc")) GTEST_SKIP() << "gputils' headers are not installed";
    for (const char* part : {"p16f84", "p16f84a", "p16f83", "p16c84", "p16f627a", "p16f628a", "p16f648a"}) {
        SCOPED_TRACE(part);
        const RegisterSet* set = registerSetOf(std::string(part).substr(1));
        ASSERT_NE(set, nullptr);
        std::istringstream in(slurp(dir + part + ".inc"));
        std::string line, section;
        std::map<std::string, unsigned> regs;
        std::map<std::pair<std::string, unsigned>, std::string> firstBitName;
        int checked = 0;
        while (std::getline(in, line)) {
            if (line.find("RAM Definitions") != std::string::npos ||
                line.find("Configuration Bits") != std::string::npos)
                break;
            if (line.find(";----- ") == 0) {
                section =
                    line.find(" Bits") != std::string::npos ? line.substr(7, line.find(' ', 7) - 7) : "";
                continue;
            }
            std::istringstream words(line);
            std::string name, equ, value;
            if (!(words >> name >> equ >> value) || equ != "EQU" || value.rfind("H'", 0) != 0) continue;
            const unsigned v = static_cast<unsigned>(std::stoul(value.substr(2), nullptr, 16));
            if (section.empty()) {
                if (name == "W" || name == "F" || name == "TMR1" || name == "CCPR1")
                    continue; // not registers / 16-bit pairs
                const RegisterName* r = set->at(v);
                ASSERT_NE(r, nullptr) << name;
                EXPECT_EQ(std::string(r->name), name);
                regs[name] = v;
                ++checked;
            } else if (regs.count(section) && v < 8) {
                firstBitName.emplace(std::make_pair(section, v), name); // the first a bit is given
            }
        }
        // The table names each bit as the header first does (T0IF, not its alias TMR0IF).
        for (const auto& [where, name] : firstBitName) {
            const RegisterName* r = set->at(regs[where.first]);
            EXPECT_STREQ(r->bits[where.second], name.c_str()) << where.first << " bit " << where.second;
            ++checked;
        }
        EXPECT_GT(checked, 10);
    }
}

// One line of gpdasm's listing: address, word, mnemonic and operands without the comment.
struct Listed {
    unsigned address, word;
    std::string mnemonic, operands;
};

std::vector<Listed> gpdasmListing(const std::string& processor, const std::string& hexFile)
{
    std::vector<Listed> out;
    const Ran r = shell("gpdasm -p " + processor + " '" + hexFile + "'");
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (const std::size_t semi = line.find(';'); semi != std::string::npos) line.erase(semi);
        std::istringstream words(line);
        std::string addr, word, mnemonic, rest, w;
        if (!(words >> addr >> word >> mnemonic) || addr.empty() || addr.back() != ':') continue;
        while (words >> w)
            rest += (rest.empty() ? "" : " ") + w;
        out.push_back({static_cast<unsigned>(std::stoul(addr, nullptr, 16)),
                       static_cast<unsigned>(std::stoul(word, nullptr, 16)), mnemonic, rest});
    }
    return out;
}

// Our operands with single blanks, as gpdasm's are compared.
std::string squeezed(const std::string& s)
{
    std::istringstream words(s);
    std::string w, out;
    while (words >> w)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

// Where gpdasm and the data sheets part ways; every other word must agree.
const char* knownDifference(unsigned word)
{
    if (word >= 0x0100 && word <= 0x017F && word != 0x0103)
        return "CLRW is 00 0001 0xxx xxxx (DS35007 Table 7-2); gpdasm decodes only gpasm's 0103h";
    if (word == 0x0061) return "gpdasm calls 0061h halt, which is no mid-range instruction";
    if (word >= 0x0065 && word <= 0x0067) return "gpdasm prints TRIS's operand as the word's low 7 bits";
    return nullptr;
}

TEST(Disasm, AgreesWithGpdasmOnAssembledImages)
{
    if (!haveTool("gpdasm")) GTEST_SKIP() << "gpdasm (Debian's gputils) is not installed";
    int compared = 0;
    for (const char* file : {"blink.hex", "plain.hex", "protected.hex", "instructions.hex"}) {
        SCOPED_TRACE(file);
        for (const Listed& l : gpdasmListing("p16f84a", std::string(TORNIVEL_TEST_DATA "/") + file)) {
            if (l.address >= 0x2000) continue; // IDs, configuration, EEPROM: data, not code
            const Instruction in = disassemble(static_cast<std::uint16_t>(l.word));
            EXPECT_EQ(in.mnemonic, l.mnemonic) << std::hex << l.address << ": " << l.word;
            EXPECT_EQ(squeezed(in.operands), l.operands) << std::hex << l.address << ": " << l.word;
            ++compared;
        }
    }
    EXPECT_GT(compared, 60); // instructions.hex holds every one of the 35
}

TEST(Disasm, AgreesWithGpdasmOnEveryWord)
{
    if (!haveTool("gpdasm")) GTEST_SKIP() << "gpdasm (Debian's gputils) is not installed";
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    // All 16384 words, 1024 to an INHX8M file; as a PIC16F648A's, whose 4096 words every CALL
    // and GOTO target fits (gpdasm gives dw for a target beyond the part).
    std::map<unsigned, std::string> differences;
    int compared = 0;
    for (unsigned base = 0; base < 0x4000; base += 0x400) {
        std::string hex;
        for (unsigned a = 0; a < 0x400; a += 8) {
            std::vector<unsigned> bytes{16, ((a * 2) >> 8) & 0xFF, (a * 2) & 0xFF, 0};
            for (unsigned i = 0; i < 8; ++i) {
                bytes.push_back((base + a + i) & 0xFF);
                bytes.push_back((base + a + i) >> 8);
            }
            unsigned sum = 0;
            char buf[8];
            hex += ':';
            for (unsigned b : bytes) {
                std::snprintf(buf, sizeof buf, "%02X", b);
                hex += buf;
                sum += b;
            }
            std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
            hex += buf;
        }
        hex += ":00000001FF\n";
        const std::string file = tmp.path() + "/words.hex";
        std::ofstream(file) << hex;
        const std::vector<Listed> listed = gpdasmListing("p16f648a", file);
        ASSERT_EQ(listed.size(), 0x400u);
        for (const Listed& l : listed) {
            ASSERT_EQ(l.word, base + l.address);
            const Instruction in = disassemble(static_cast<std::uint16_t>(l.word));
            const bool same = in.mnemonic == l.mnemonic && squeezed(in.operands) == l.operands;
            if (const char* why = knownDifference(l.word)) {
                if (!same) differences[l.word] = why;
                continue;
            }
            EXPECT_TRUE(same) << std::hex << l.word << ": ours " << in.text() << ", gpdasm " << l.mnemonic
                              << " " << l.operands;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 0x4000 - 127 - 1 - 3);
    EXPECT_EQ(differences.size(), 127u + 1 + 3);
    EXPECT_EQ(disassemble(0x0100).mnemonic, "clrw");
    EXPECT_EQ(disassemble(0x0061).mnemonic, "dw");
    EXPECT_EQ(disassemble(0x0065).text(), "tris    0x05");
}

// ---------------------------------------------------------------------------------------------
// Wire trace

// The simulated programmer on a virtual clock, reached through a tracing system.
struct TracedRig {
    VirtualClock clock;
    ScopedTimeSource bind{clock};
    sim::SimProgrammer programmer;
    sim::SimSerialSystem system{programmer};
    bool calibrated = (calibrateDelays(), true); // on the virtual clock, before the trace starts
    WireTrace trace;
    TracingSerialSystem traced{system, trace};
    TComm comm{traced};
    explicit TracedRig(const sim::AdapterProfile& profile)
    {
        programmer.profile = profile;
        comm.SetPortName("SIM");
        comm.Connect();
    }
};

// A few transactions of every kind; what the chip decoded is what the program sent.
std::vector<std::string> someTransactions(TracedRig& rig)
{
    rig.programmer.chip.code[0] = 0x1683;
    rig.programmer.chip.code[1] = 0x2ABC;
    EnterProgramMode(rig.comm);
    std::vector<std::string> sent;
    const DeviceIdReads id = ReadDeviceId(rig.comm);
    sent.push_back("LoadConfig:3FFF");
    for (int i = 0; i < 6; ++i)
        sent.push_back("Increment");
    char buf[32];
    for (std::uint32_t w : {id.withDtrHigh, id.withDtrLow}) {
        std::snprintf(buf, sizeof buf, "ReadProgram:%04X", static_cast<unsigned>(w));
        sent.push_back(buf);
    }
    EnterProgramMode(rig.comm); // the address back to 0
    for (int a = 0; a < 2; ++a) {
        SendCommand(rig.comm, CmdReadProgram);
        std::snprintf(buf, sizeof buf, "ReadProgram:%04X", static_cast<unsigned>(ReadData(rig.comm)));
        sent.push_back(buf);
        SendCommand(rig.comm, CmdIncrementAddress);
        sent.push_back("Increment");
    }
    SendCommand(rig.comm, CmdLoadData);
    LoadData(rig.comm, 0x00A5);
    sent.push_back("LoadData:00A5");
    SendCommand(rig.comm, CmdBeginProgramming);
    sent.push_back("BeginProgramming");
    DelayMs(10);
    rig.comm.Disconnect();
    return sent;
}

std::vector<std::string> texts(const std::vector<TracedCommand>& commands)
{
    std::vector<std::string> out;
    for (const TracedCommand& c : commands)
        out.push_back(c.text());
    return out;
}

struct WireCase {
    const char* name;
    sim::AdapterProfile (*profile)();
};

class WireTraceOn : public ::testing::TestWithParam<WireCase>
{
};

TEST_P(WireTraceOn, TheCommandsAreReadBackOffTheWaveform)
{
    TracedRig rig(GetParam().profile());
    const std::vector<std::string> sent = someTransactions(rig);
    ASSERT_EQ(sent[7], "ReadProgram:3FFF"); // a PIC16F84: no device ID
    EXPECT_EQ(sent[9], "ReadProgram:1683");
    EXPECT_EQ(texts(rig.trace.commands()), sent);
    // The lines end as the close leaves them: the programming voltage and data off.
    const auto vpp = rig.trace.changes(TraceLine::Vpp);
    ASSERT_FALSE(vpp.empty());
    EXPECT_FALSE(vpp.back().level);
    const std::string vcd = rig.trace.vcd();
    EXPECT_NE(vcd.find("$var wire 1 c clock $end"), std::string::npos);
    EXPECT_NE(vcd.find("\nsReadProgram:1683 m\n"), std::string::npos);
    EXPECT_NE(vcd.find("\nsSIM p\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wires, WireTraceOn,
                         ::testing::Values(WireCase{"byte_wire", &sim::AdapterProfile::nativeUart},
                                           WireCase{"usb_byte_wire", &sim::AdapterProfile::cp210x},
                                           WireCase{"pin_wire", &sim::AdapterProfile::ft232rBitBang}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WireTrace, ADataChangeInsideAFrameIsTracedAsTheChipSeesIt)
{
    // A host that moves DTR while the clock is still high: the trace shows the level the falling
    // edge met, so the decoded command is the wrong one, as on the chip.
    VirtualClock clock;
    ScopedTimeSource bind(clock);
    WireTrace trace;
    trace.record(TraceLine::Vpp, true, 0);
    std::uint64_t t = 10'000;
    const auto clockPulse = [&](bool data, bool moveEarly) {
        trace.record(TraceLine::DataOut, data, t);
        trace.record(TraceLine::Clock, true, t + 1000);
        if (moveEarly) trace.record(TraceLine::DataOut, !data, t + 2000);
        trace.record(TraceLine::Clock, false, t + 43'000);
        t += 100'000;
    };
    for (int k = 0; k < 6; ++k)
        clockPulse(((CmdReadProgram >> k) & 1) != 0, k == 1);
    ASSERT_EQ(trace.commands().size(), 1u);
    EXPECT_EQ(trace.commands()[0].text(), "Increment"); // 000110 where 000100 was meant
}

// sigrok-cli reads the file back, and its edges are the ones the program made.
TEST(WireTrace, SigrokReadsTheEdgesBack)
{
    if (!haveTool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    TracedRig rig(sim::AdapterProfile::nativeUart());
    someTransactions(rig);
    TempDir tmp;
    const std::string file = tmp.path() + "/trace.vcd";
    std::ofstream(file) << rig.trace.vcd();
    test::expectSigrokReadsTheEdges(rig.trace, file);
}

// ---------------------------------------------------------------------------------------------
// The tool

Ran tool(const std::string& args)
{
    return shell("'" TORNIVEL_CLI "' " + args + " </dev/null");
}

std::string data(const char* name)
{
    return std::string("'" TORNIVEL_TEST_DATA "/") + name + "'";
}

TEST(WorkbenchCli, ChecksumCommandAndDump)
{
    const Ran c = tool("checksum " + data("blink.hex"));
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, "4C49\n");
    const Ran d = tool("dump " + data("blink.hex"));
    EXPECT_NE(d.out.find("\n Configuration word: 3FF1h\n Checksum: 4C49h\n"), std::string::npos) << d.out;
    const Ran j = tool("dump --json " + data("blink.hex"));
    EXPECT_NE(j.out.find(", \"checksum\": 19529, "), std::string::npos) << j.out.substr(j.out.size() - 80);
    EXPECT_EQ(tool("checksum").status, 2);
    EXPECT_EQ(tool("checksum /nonexistent.hex").status, 4);
}

TEST(WorkbenchCli, DumpDisasmListsTheProgram)
{
    const Ran d = tool("dump --disasm " + data("blink.hex"));
    ASSERT_EQ(d.status, 0);
    EXPECT_EQ(d.out.rfind("0000  1683  bsf     STATUS, RP0\n"
                          "0001  0186  clrf    PORTB  ; bank 1: TRISB\n",
                          0),
              0u)
        << d.out;
    EXPECT_NE(d.out.find("000B  0008  return\n000C-03FF  blank (3FFF)\n"), std::string::npos) << d.out;
    EXPECT_EQ(tool("dump --disasm --json " + data("blink.hex")).status, 2);
    EXPECT_EQ(tool("--disasm checksum " + data("blink.hex")).status, 2);
}

TEST(WorkbenchCli, VerboseNamesTheChipForEveryOperation)
{
    TempDir tmp;
    const std::string sim = "--sim '" + tmp.path() + "/chip.hex' --instant ";
    // A write runs its verify after it, on the chip the write found: each names it.
    const Ran w = shell("'" TORNIVEL_CLI "' " + sim + "-v write " + data("blink.hex") + " </dev/null", "&1");
    ASSERT_EQ(w.status, 0) << w.out;
    const std::size_t first = w.out.find("Chip: PIC16F84 (no device ID).\nWrite, ");
    const std::size_t second = w.out.find("Chip: PIC16F84 (no device ID), as the write found it.\nVerify, ");
    EXPECT_NE(first, std::string::npos) << w.out;
    EXPECT_NE(second, std::string::npos) << w.out;
    EXPECT_LT(first, second);
}

TEST(WorkbenchCli, TraceOfAWriteHoldsItsCommands)
{
    TempDir tmp;
    const std::string sim = "--sim '" + tmp.path() + "/chip.hex' --instant ";
    const std::string vcd = tmp.path() + "/write.vcd";
    const Ran w = tool(sim + "--trace '" + vcd + "' write " + data("blink.hex"));
    ASSERT_EQ(w.status, 0);
    const std::string t = slurp(vcd);
    ASSERT_EQ(t.rfind("$version Tornivel wire trace $end\n$timescale 1 ns $end\n", 0), 0u)
        << t.substr(0, 200);
    // The write's first word, loaded and programmed, then read back by the verify.
    const std::size_t load = t.find("\nsLoadProgram:1683 m\n");
    const std::size_t begin = t.find("\nsBeginProgramming m\n", load);
    EXPECT_NE(load, std::string::npos);
    EXPECT_NE(begin, std::string::npos);
    EXPECT_NE(t.find("\nsReadProgram:1683 m\n", begin), std::string::npos);
    EXPECT_NE(t.find("\nsLoadProgram:0001 m\n"), std::string::npos); // the first ID word, at 2000h
    if (haveTool("sigrok-cli")) {
        const Ran show = shell("sigrok-cli -I vcd:downsample=1000 -i '" + vcd + "' --show");
        EXPECT_EQ(show.status, 0);
        for (const char* ch : {"- clock: logic", "- data_out: logic", "- data_in: logic", "- vpp: logic"})
            EXPECT_NE(show.out.find(ch), std::string::npos) << show.out;
    }
    EXPECT_EQ(tool("--trace '" + vcd + "' dump " + data("blink.hex")).status, 2);
    EXPECT_EQ(tool(sim + "--trace /nonexistent/dir/t.vcd read").status, 4);
}

} // namespace
