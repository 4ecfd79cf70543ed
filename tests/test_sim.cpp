#include <gtest/gtest.h>

#include <cstdio>

#include "link/protocol.h"
#include "sim/chipfile.h"
#include "simrig.h"
#include "tempdir.h"

using namespace tornivel;
using test::SimRig;

namespace
{
void programWord(TComm& c, std::uint8_t load, std::uint32_t value, bool waitCycle)
{
    SendCommand(c, load);
    LoadData(c, value);
    SendCommand(c, CmdBeginProgramming);
    if (waitCycle) DelayMs(10);
}
// Load Configuration, seven increments, 1, 7, Begin Programming, wait, 1, 7.
void codeProtectDisable(TComm& c)
{
    SendCommand(c, CmdLoadConfig);
    LoadData(c, 0x3FFF);
    for (int i = 0; i < 7; ++i)
        SendCommand(c, CmdIncrementAddress);
    SendCommand(c, CmdEraseSetup1);
    SendCommand(c, CmdEraseSetup2);
    SendCommand(c, CmdBeginProgramming);
    DelayMs(10);
    SendCommand(c, CmdEraseSetup1);
    SendCommand(c, CmdEraseSetup2);
}
} // namespace

class SimChipTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        rig.comm->SetPortName("SIM");
        rig.comm->Connect();
        ASSERT_TRUE(rig.comm->IsOpen());
        EnterProgramMode(*rig.comm);
    }
    SimRig rig;
    sim::SimChip& chip = rig.programmer.chip;
};

TEST_F(SimChipTest, ProgramsAndReadsBackAWord)
{
    ASSERT_TRUE(chip.inProgramMode());
    programWord(*rig.comm, CmdLoadProgram, 0x1234, true);
    SendCommand(*rig.comm, CmdReadProgram);
    EXPECT_EQ(ReadData(*rig.comm), 0x1234u);
    EXPECT_EQ(chip.code[0], 0x1234);
    EXPECT_EQ(chip.cyclesCompleted, 1);

    SendCommand(*rig.comm, CmdIncrementAddress);
    programWord(*rig.comm, CmdLoadData, 0x1A5, true); // data memory: low byte only
    SendCommand(*rig.comm, CmdReadData);
    EXPECT_EQ(ReadData(*rig.comm), 0xA5u);
    EXPECT_EQ(chip.eeprom[1], 0xA5);
    EXPECT_EQ(chip.protocolErrors, 0);
}

TEST_F(SimChipTest, AHostThatDoesNotWaitFailsToProgram)
{
    programWord(*rig.comm, CmdLoadProgram, 0x0055, false);
    SendCommand(*rig.comm, CmdReadProgram); // its clocks arrive during the cycle
    EXPECT_EQ(ReadData(*rig.comm), 0x3FFFu);
    EXPECT_EQ(chip.cyclesAborted, 1);
    EXPECT_EQ(chip.code[0], 0x3FFF);
}

TEST_F(SimChipTest, ConfigurationRegionAndReservedWords)
{
    SendCommand(*rig.comm, CmdLoadConfig);
    LoadData(*rig.comm, 0x3FFF);
    EXPECT_EQ(chip.pc(), 0x2000u);
    programWord(*rig.comm, CmdLoadProgram, 0x0123, true);
    for (int i = 0; i < 5; ++i)
        SendCommand(*rig.comm, CmdIncrementAddress);
    SendCommand(*rig.comm, CmdReadProgram);
    EXPECT_EQ(ReadData(*rig.comm), 0x3FFFu); // 0x2005: reserved
    SendCommand(*rig.comm, CmdIncrementAddress);
    SendCommand(*rig.comm, CmdIncrementAddress);
    programWord(*rig.comm, CmdLoadProgram, 0x3FF1, true);
    rig.programmer.settle(); // the cycle's time is over; no clock has come since
    EXPECT_EQ(chip.config[0], 0x0123);
    EXPECT_EQ(chip.configWord(), 0x3FF1);
}

TEST_F(SimChipTest, ProtectionHidesMemoryAndTheDisableSequenceErasesIt)
{
    chip.code[0] = 0x0ABC;
    chip.eeprom[0] = 0x12;
    chip.config[7] = 0x000F; // protected
    chip.config[0] = 0x0001;
    SendCommand(*rig.comm, CmdReadProgram);
    EXPECT_EQ(ReadData(*rig.comm), 0u);
    SendCommand(*rig.comm, CmdReadData);
    EXPECT_EQ(ReadData(*rig.comm), 0u);
    programWord(*rig.comm, CmdLoadProgram, 0x0001, true); // ignored while protected
    EXPECT_EQ(chip.code[0], 0x0ABC);

    codeProtectDisable(*rig.comm);
    EXPECT_EQ(chip.code[0], 0x3FFF);
    EXPECT_EQ(chip.config[0], 0x3FFF);
    EXPECT_EQ(chip.configWord(), 0x3FFF);
    EXPECT_EQ(chip.eeprom[0], 0xFF);
}

TEST_F(SimChipTest, DisableSequenceOnAnUnprotectedChipKeepsEeprom)
{
    chip.code[3] = 0x0001;
    chip.eeprom[0] = 0x12;
    codeProtectDisable(*rig.comm);
    EXPECT_EQ(chip.code[3], 0x3FFF);
    EXPECT_EQ(chip.eeprom[0], 0x12);
}

TEST_F(SimChipTest, EnteringWithDataHighIsRefused)
{
    rig.comm->SetRts(false);
    rig.comm->SetDtr(true);
    rig.comm->SetRts(true);
    EXPECT_FALSE(chip.inProgramMode());
    SendCommand(*rig.comm, CmdReadProgram);
    EXPECT_EQ(ReadData(*rig.comm), 0x3FFFu); // nobody drives RB7: CTS follows DTR
    EnterProgramMode(*rig.comm);
    EXPECT_TRUE(chip.inProgramMode());
}

TEST_F(SimChipTest, ClockBytesAreFramesNotBytes)
{
    // 0x55 holds five space-level runs: five pulses, latched as five 1 bits with DTR on.
    const std::uint8_t b = 0x55;
    rig.comm->SetDtr(true);
    rig.comm->Write(&b, 1);
    rig.comm->waitSent();
    rig.comm->SetDtr(false);
    rig.comm->Write(&ClockByte, 1); // the sixth bit: 0, giving 011111, a code the chip lacks
    rig.comm->waitSent();
    EXPECT_EQ(chip.protocolErrors, 1);
}

TEST(SimChipTiming, ShortTimesAroundTheClockAreCaughtAndLatchTheOldBit)
{
    // The pins driven by hand: Load Data for Program Memory, the word 0x0001, Begin Programming.
    // Each clock: the data bit set 5 us after the last falling edge, the rising edge 5 us later,
    // the falling edge 10 us after that. One time at a time is cut below the chip's minimum.
    enum Cut { None, Setup, Hold, High, Low, CommandToData };
    struct Case {
        const char* what;
        Cut cut;
        std::uint16_t programmed;
    };
    const Case cases[] = {
        {"every time kept", None, 0x0001},
        {"bit 0 set 50 ns before its falling edge", Setup, 0x0000}, // the start bit's 0 latched
        {"bit 0 changed 50 ns after its falling edge", Hold, 0x0001},
        {"bit 0's clock high 50 ns", High, 0x0001},
        {"bit 2's clock low 50 ns", Low, 0x0001},
        {"the data's first rising edge 500 ns after the command", CommandToData, 0x0001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim::SimChip chip;
        std::uint64_t t = 1'000'000;
        chip.setMclr(true, t);
        ASSERT_TRUE(chip.inProgramMode());
        const auto clockBit = [&](bool bit, Cut here) {
            if (here == Setup) {
                t += 10'000;
                chip.setClock(true, t);
                t += 10'000;
                chip.setDataIn(bit, t - 50);
                chip.setClock(false, t);
                return;
            }
            if (here == Low || here == CommandToData) {
                t += here == Low ? 50 : 500;
                chip.setDataIn(bit, t);
                chip.setClock(true, t);
            } else {
                chip.setDataIn(bit, t + 5'000);
                t += 10'000;
                chip.setClock(true, t);
            }
            t += here == High ? 50 : 10'000;
            chip.setClock(false, t);
            if (here == Hold) chip.setDataIn(!bit, t + 50);
        };
        const auto command = [&](int code) {
            for (int k = 0; k < 6; ++k)
                clockBit(((code >> k) & 1) != 0, None);
        };
        command(CmdLoadProgram);
        for (int k = 0; k < 16; ++k) {
            Cut here = None;
            if (k == 0 && c.cut == CommandToData) here = CommandToData;
            if (k == 1 && (c.cut == Setup || c.cut == Hold || c.cut == High)) here = c.cut;
            if (k == 3 && c.cut == Low) here = Low;
            clockBit(k == 1, here); // the start bit, bit 0 = 1, the rest and the stop bit 0
        }
        command(CmdBeginProgramming);
        chip.settle(t + 10'000'000);
        EXPECT_EQ(chip.timingErrors, c.cut == None ? 0 : 1);
        EXPECT_EQ(chip.code[0], c.programmed);
        EXPECT_EQ(chip.cyclesCompleted, 1);
    }
}

TEST(SimFaults, EmptySocketAndGoneAdapter)
{
    {
        SimRig rig;
        rig.programmer.socket = sim::SimProgrammer::Socket::EmptyFollow;
        rig.comm->SetPortName("SIM");
        rig.comm->Connect();
        EnterProgramMode(*rig.comm);
        SendCommand(*rig.comm, CmdReadProgram);
        EXPECT_EQ(ReadData(*rig.comm), 0x3FFFu);
    }
    {
        SimRig rig;
        rig.programmer.socket = sim::SimProgrammer::Socket::EmptyStuck;
        FindProgrammer(*rig.comm, rig.host);
        EXPECT_EQ(rig.host.panel[kPanelPort], " Port: none");
    }
    {
        SimRig rig;
        FindProgrammer(*rig.comm, rig.host);
        EXPECT_EQ(rig.host.panel[kPanelPort], "  Port: SIM");
        rig.programmer.setGone(true);
        SendCommand(*rig.comm, CmdReadProgram);
        EXPECT_EQ(ReadData(*rig.comm), 0u);
        EXPECT_TRUE(rig.comm->ioFailed());
        rig.comm->Disconnect();
        FindProgrammer(*rig.comm, rig.host);
        EXPECT_EQ(rig.host.panel[kPanelPort], " Port: none");
    }
}

TEST(SimChipFile, RoundTripsRawContents)
{
    sim::SimChip a;
    a.code[0] = 0x2805;
    a.code[1023] = 0;
    a.config[7] = 0x3F2F; // bits 13-4 mixed: kept as stored
    a.config[2] = 0x0007;
    a.eeprom[63] = 0x5A;
    const std::string text = sim::chipToHex(a);
    sim::SimChip b;
    EXPECT_EQ(sim::chipFromHex(b, text), "");
    EXPECT_EQ(b.code, a.code);
    EXPECT_EQ(b.config, a.config);
    EXPECT_EQ(b.eeprom, a.eeprom);

    EXPECT_NE(sim::chipFromHex(b, ":020000040000FA\n"), "");
    EXPECT_NE(sim::chipFromHex(b, ":020000000C28CA\n"), ""); // no end record: truncated

    test::TempDir dir;
    const std::string path = dir / "chip.hex";
    sim::SimChip c;
    EXPECT_EQ(sim::loadChipFile(c, path), ""); // missing: blank chip
    EXPECT_EQ(c.code[0], 0x3FFF);
    EXPECT_EQ(sim::saveChipFile(a, path), "");
    EXPECT_EQ(sim::loadChipFile(c, path), "");
    EXPECT_EQ(c.code, a.code);
}

TEST(SimChipFile, NoSingleBitFlipLoadsAnotherChip)
{
    // A chip file is read strictly: whatever its writer would not have written is refused, so a
    // damaged file never loads as a different chip.
    sim::SimChip a;
    for (int i = 0; i < 200; ++i)
        a.code[i] = static_cast<std::uint16_t>((i * 53 + 7) & 0x3FFF);
    for (int i = 0; i < 16; ++i)
        a.eeprom[i] = static_cast<std::uint8_t>(i * 5 + 1);
    a.config[0] = 0x0001;
    a.config[7] = 0x3FF1;
    const std::string text = sim::chipToHex(a);
    long long flips = 0, loaded = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        for (int bit = 0; bit < 8; ++bit) {
            std::string damaged = text;
            damaged[i] = static_cast<char>(damaged[i] ^ (1 << bit));
            sim::SimChip b;
            ++flips;
            if (sim::chipFromFileText(b, damaged).empty()) ++loaded;
        }
    EXPECT_EQ(loaded, 0) << "of " << flips << " single-bit flips";
    // Two records run together (a lost line end) and a lower-case digit are refused too; the
    // writer's own text is taken.
    const auto firstEnd = text.find('\n');
    sim::SimChip b;
    EXPECT_NE(sim::chipFromFileText(b, text.substr(0, firstEnd) + text.substr(firstEnd + 1)), "");
    EXPECT_EQ(sim::chipFromFileText(b, text), "");
    EXPECT_EQ(b.code, a.code);
}
