#include <algorithm>
#include <gtest/gtest.h>

#include "hexfile/hexload.h"
#include "link/pinwire.h"
#include "link/protocol.h"
#include "simrig.h"

using namespace tornivel;
using test::Message;
using test::SimRig;

namespace
{
// An image with something in every region.
void fillImage(MemoryImage& img, int config = 0x3FF1)
{
    for (int i = 0; i < kCodeWords; ++i)
        img.PutCode(i, (i * 37 + 5) & 0x3FFF);
    for (int i = 0; i < kEepromBytes; ++i)
        img.PutEeprom(i, (i * 11 + 3) & 0xFF);
    for (int i = 0; i < kIdentWords; ++i)
        img.PutIdent(i, 0x100 + i);
    img.PutConfig(config);
}

void expectChipHolds(sim::SimChip& chip, MemoryImage& img)
{
    chip.settle();
    for (int i = 0; i < kCodeWords; ++i)
        ASSERT_EQ(chip.code[i], img.GetCode(i)) << i;
    for (int i = 0; i < kEepromBytes; ++i)
        ASSERT_EQ(chip.eeprom[i], img.GetEeprom(i)) << i;
    for (int i = 0; i < kIdentWords; ++i)
        ASSERT_EQ(chip.config[i], img.GetIdent(i)) << i;
    ASSERT_EQ(chip.configWord(), img.GetConfig());
}
} // namespace

TEST(Operations, ReadThenVerifyUnchanged)
{
    SimRig rig;
    auto& chip = rig.programmer.chip;
    for (int i = 0; i < 1024; ++i)
        chip.code[i] = static_cast<std::uint16_t>(0x3FFF - i);
    chip.eeprom[7] = 0x77;
    chip.config[0] = 0x0ABC;
    chip.config[7] = 0x3FF2;

    rig.engine->ReadDevExecute();
    EXPECT_EQ(rig.engine->Mode, ModeRead);
    EXPECT_FALSE(rig.host.controlsEnabled);
    EXPECT_EQ(rig.host.operationText, "Read PIC........");
    EXPECT_EQ(rig.run(), 1093);
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_EQ(rig.host.panel[kPanelSource], " OPEN FILE: from device.");
    EXPECT_EQ(rig.img().GetCode(1023), 0x3FFF - 1023);
    EXPECT_EQ(rig.img().GetEeprom(7), 0x77);
    EXPECT_EQ(rig.img().GetIdent(0), 0x0ABC);
    EXPECT_EQ(rig.img().GetConfig(), 0x3FF2);
    EXPECT_EQ(rig.img().controls().oscillator, Oscillator::HS);

    rig.engine->VerifyDevExecute();
    EXPECT_EQ(rig.run(), 1089);
    EXPECT_TRUE(rig.host.messages.empty());
}

TEST(Operations, WriteOntoABlankChipThenVerify)
{
    SimRig rig;
    fillImage(rig.img());
    rig.img().PutCode(100, 0x3FFF); // blank cells cost no programming cycle
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty()); // no question, no failure
    expectChipHolds(rig.programmer.chip, rig.img());
    // Every cell but the blank code word and blank values was programmed once; ID, config too.
    int blank = 0;
    for (int i = 0; i < kCodeWords; ++i)
        blank += rig.img().GetCode(i) == 0x3FFF;
    for (int i = 0; i < kEepromBytes; ++i)
        blank += rig.img().GetEeprom(i) == 0xFF;
    EXPECT_EQ(rig.programmer.chip.cyclesCompleted, kCodeWords + kEepromBytes + kIdentWords + 1 - blank);
    EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
    EXPECT_EQ(rig.programmer.chip.protocolErrors, 0); // only codes the chip knows, on command boundaries
    // The write chained into a verify without an idle moment on the tool bar.
    EXPECT_EQ(rig.host.operationTexts, (std::vector<std::string>{"Write PIC........", "Verify PIC........"}));
}

TEST(Operations, AWritesVerifyGoesOnWithTheProgrammerTheWriteFound)
{
    // The chip has not left the socket between a write and its verify: the verify takes the
    // write's programmer and chip without a search of its own (entering program mode from reset
    // as ever), on a serial port and on a bit-bang adapter alike, which is let go at the end only.
    // A verify on its own searches; so does one whose line was opened again since the write.
    struct Case {
        const char* name;
        bool bitBang;
        bool write;  // a write, with its verify; else a verify alone
        bool reopen; // the line opened again between the write and its verify
        int probes;
    };
    const Case cases[] = {
        {"write, native port", false, true, false, 1},
        {"write, bit-bang", true, true, false, 1},
        {"verify alone, native port", false, false, false, 1},
        {"verify alone, bit-bang", true, false, false, 1},
        {"write, line opened again", false, true, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        if (c.bitBang) rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.chip.setPart(*findPart("PIC16F84A"));
        rig.img().setPart(*findPart("PIC16F84A"));
        fillImage(rig.img());
        if (!c.write) {
            rig.engine->WriteDevExecute();
            rig.run();
            ASSERT_EQ(rig.engine->outcome(), Outcome::Done);
        }
        int probes = 0;
        rig.host.onFindProgrammer = [&] {
            ++probes;
            FindProgrammer(*rig.comm, rig.host);
        };
        rig.host.onVerifyDev = [&] {
            if (c.reopen) {
                rig.comm->Disconnect();
                rig.comm->Connect();
            }
            rig.engine->VerifyDevExecute();
        };
        if (c.write)
            rig.engine->WriteDevExecute();
        else
            rig.engine->VerifyDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
        EXPECT_TRUE(rig.host.messages.empty());
        EXPECT_EQ(probes, c.probes);
        EXPECT_EQ(rig.engine->keptProgrammer(), c.write && !c.reopen);
        // The chip the write found is the one the verify reports, ID and all.
        EXPECT_EQ(rig.engine->chip().part, findPart("PIC16F84A"));
        EXPECT_EQ(rig.engine->part().name, std::string("PIC16F84A"));
        EXPECT_EQ(rig.host.operationTexts.back(), "Verify PIC........");
        EXPECT_EQ(rig.programmer.isOpen(), !c.bitBang);
    }
}

TEST(Operations, WriteOntoAUsedChipAskedNoLeavesItUntouched)
{
    SimRig rig;
    rig.programmer.chip.code[500] = 0x0001;
    fillImage(rig.img());
    rig.engine->WriteDevExecute();
    rig.host.answers = {kIdNo};
    rig.run();
    ASSERT_EQ(rig.host.messages.size(), 1u);
    EXPECT_EQ(rig.host.messages[0], (Message{"CODE memory not blank.Rebuild PIC?", "Warning.", kMbYesNo}));
    EXPECT_EQ(rig.host.operationText, "Erase PIC........");
    EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
    EXPECT_EQ(rig.programmer.chip.code[500], 0x0001);
    rig.engine->Timer1Timer();
    EXPECT_EQ(rig.host.operationText, "");
    EXPECT_TRUE(rig.host.controlsEnabled);
}

TEST(Operations, RebuildYesProgramsOverAnUnprotectedChip)
{
    SimRig rig;
    fillImage(rig.img());
    // The chip already holds the image: after Yes nothing is programmed.
    auto& chip = rig.programmer.chip;
    for (int i = 0; i < kCodeWords; ++i)
        chip.code[i] = static_cast<std::uint16_t>(rig.img().GetCode(i));
    for (int i = 0; i < kEepromBytes; ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(rig.img().GetEeprom(i));
    for (int i = 0; i < kIdentWords; ++i)
        chip.config[i] = static_cast<std::uint16_t>(rig.img().GetIdent(i));
    chip.config[7] = static_cast<std::uint16_t>(rig.img().GetConfig());
    rig.engine->WriteDevExecute();
    rig.host.answers = {kIdYes};
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
    EXPECT_EQ(chip.cyclesCompleted, 0);
    EXPECT_EQ(rig.host.operationTexts, (std::vector<std::string>{"Write PIC........", "Erase PIC........",
                                                                 "Write PIC........", "Verify PIC........"}));
}

TEST(Operations, RebuildYesErasesAProtectedChipFirst)
{
    SimRig rig;
    auto& chip = rig.programmer.chip;
    std::ranges::fill(chip.code, 0x0000);
    std::ranges::fill(chip.eeprom, 0x00);
    chip.config[7] = 0x0000; // protected
    fillImage(rig.img());
    rig.img().PutEeprom(3, 0xFF);
    rig.engine->WriteDevExecute();
    rig.host.answers = {kIdYes};
    const std::uint32_t t0 = rig.clock.millis();
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
    expectChipHolds(chip, rig.img());
    EXPECT_GE(rig.clock.millis() - t0, 20u); // the two 10 ms timed phases
    EXPECT_EQ(chip.protocolErrors, 0);
}

TEST(Operations, EepromRebuildQuestion)
{
    SimRig rig;
    rig.programmer.chip.eeprom[63] = 0x00;
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"EEPROM memory not blank.Rebuild PIC?"}));
}

TEST(Operations, ProtectedImageVerifiesInOneTick)
{
    SimRig rig;
    fillImage(rig.img(), 0x000F); // PROTECT on
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_TRUE(rig.programmer.chip.isProtected());
    rig.img().PutCode(0, 0x1111); // program memory is not compared any more
    rig.engine->VerifyDevExecute();
    EXPECT_EQ(rig.run(), 1);
    EXPECT_TRUE(rig.host.messages.empty());
}

TEST(Operations, ProgrammingFailuresInEachRegion)
{
    struct Case {
        const char* message;
        std::function<void(sim::SimChip&)> stick;
    };
    // On a bit-bang adapter a location's read-back goes with the next one's Load and Begin:
    // the failure is still found, in its region, the last location of a region included, and the
    // cycle begun with it keeps its time.
    const Case cases[] = {
        {"CODE programming failure.", [](sim::SimChip& c) { c.stuckCode = 1000; }},
        {"CODE programming failure.", [](sim::SimChip& c) { c.stuckCode = 1023; }},
        {"EEPROM programming failure.", [](sim::SimChip& c) { c.stuckEeprom = 5; }},
        {"EEPROM programming failure.", [](sim::SimChip& c) { c.stuckEeprom = 63; }},
        {"Identification programming failure.", [](sim::SimChip& c) { c.stuckConfig = 2; }},
        {"Configuration programming failure.", [](sim::SimChip& c) { c.stuckConfig = 7; }},
    };
    for (const bool bitBang : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            SCOPED_TRACE(bitBang);
            SimRig rig;
            if (bitBang) rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
            fillImage(rig.img());
            c.stick(rig.programmer.chip);
            rig.engine->WriteDevExecute();
            rig.run();
            EXPECT_EQ(rig.host.messages, (std::vector<Message>{{c.message, "Fatal error.", kMbOk}}));
            EXPECT_EQ(rig.engine->Mode, ModeIdle);
            EXPECT_NE(rig.host.operationText, "Verify PIC........"); // no verify follows
            EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
        }
}

TEST(Operations, VerifyErrors)
{
    // A bit-bang adapter reads runs of 64 locations in a step, and the first difference in a run
    // is the one reported.
    struct Case {
        const char* message;
        std::function<void(MemoryImage&)> change;
        int ticks, bitBangTicks;
        const char* where; // the first difference
    };
    const Case cases[] = {
        {"Identification verify error.", [](MemoryImage& m) { m.PutIdent(0, 1); }, 1, 1,
         "chip 3FFF, image 0001 at 2000H"},
        {"Configuration verify error.", [](MemoryImage& m) { m.PutConfig(0x3FF0); }, 1, 1,
         "chip 3FFF, image 3FF0 at 2007H"},
        {"CODE verify error.", [](MemoryImage& m) { m.PutCode(1023, 0); }, 1025, 17,
         "chip 3FFF, image 0000 at 03FFH"},
        {"CODE verify error.",
         [](MemoryImage& m) {
             m.PutCode(0x123, 0);
             m.PutCode(0x124, 0);
         },
         1 + 0x123 + 1, 6, "chip 3FFF, image 0000 at 0123H"},
        {"EEPROM verify error.", [](MemoryImage& m) { m.PutEeprom(0, 0); }, 1026, 18,
         "chip FF, image 00 at 00H"},
    };
    for (const bool bitBang : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.where);
            SCOPED_TRACE(bitBang);
            SimRig rig;
            if (bitBang) rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
            rig.programmer.chip.eeprom[0] = 0xFF;
            c.change(rig.img());
            const MemoryImage before = rig.img();
            rig.engine->VerifyDevExecute();
            EXPECT_EQ(rig.run(), bitBang ? c.bitBangTicks : c.ticks);
            EXPECT_EQ(rig.host.messages, (std::vector<Message>{{c.message, "Fatal error.", kMbOk}}));
            EXPECT_TRUE(rig.img() == before);
            ASSERT_TRUE(rig.engine->mismatch());
            EXPECT_EQ(mismatchText(*rig.engine->mismatch()), c.where);
            EXPECT_TRUE(isVerifyError(rig.engine->outcome()));
        }
}

TEST(Operations, ProgressCountsEachOperationsSteps)
{
    // At the start, half-way and at the end of each operation, on the virtual clock.
    struct Case {
        std::int16_t mode;
        int total;
    };
    for (const Case c :
         {Case{ModeRead, 1093}, Case{ModeVerify, 1089}, Case{ModeWrite, 2181}, Case{ModeErase, 3}}) {
        SCOPED_TRACE(c.mode);
        SimRig rig;
        fillImage(rig.img());
        rig.host.answers = {kIdYes};
        switch (c.mode) {
        case ModeRead:
            rig.engine->ReadDevExecute();
            break;
        case ModeVerify:
            rig.programmer.chip.config[7] = 0x3FFF;
            rig.img().clear();
            rig.engine->VerifyDevExecute();
            break;
        case ModeWrite:
            rig.engine->WriteDevExecute();
            break;
        case ModeErase:
            rig.engine->EraseDevExecute();
            break;
        }
        Progress p = rig.engine->progress();
        EXPECT_EQ(p.operation, c.mode);
        EXPECT_EQ(p.done, 0);
        EXPECT_EQ(p.total, c.total);
        int last = 0, halfway = -1;
        while (rig.engine->Mode == c.mode) {
            rig.engine->Tick();
            if (rig.engine->waiting()) rig.clock.advanceMicros(100);
            p = rig.engine->progress();
            if (p.operation != c.mode) break;
            EXPECT_GE(p.done, last); // never backwards
            EXPECT_LE(p.done, p.total);
            last = p.done;
            if (halfway < 0 && p.done * 2 >= p.total) halfway = p.done;
        }
        EXPECT_GE(halfway, c.total / 2);
        EXPECT_LE(halfway, c.total / 2 + 1);
        EXPECT_GE(last, c.total - 1); // the last step ends the operation
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    }
}

TEST(Operations, EraseTakesItsTimedWaitsThenBlanksTheImage)
{
    SimRig rig;
    auto& chip = rig.programmer.chip;
    std::ranges::fill(chip.code, 0x0001);
    std::ranges::fill(chip.eeprom, 0x01);
    chip.config[7] = 0x3FF1;
    fillImage(rig.img());
    rig.host.panel[kPanelSource] = " OPEN FILE: /tmp/a.hex";
    rig.host.answers = {kIdYes};
    rig.engine->EraseDevExecute();
    EXPECT_EQ(rig.host.messages,
              (std::vector<Message>{{"Do you wisch erase PIC?", "Confirmation.", kMbYesNo}}));
    const std::uint32_t t0 = rig.clock.millis();
    rig.run();
    EXPECT_GE(rig.clock.millis() - t0, 1010u);
    EXPECT_LT(rig.clock.millis() - t0, 1100u);
    EXPECT_TRUE(rig.img() == MemoryImage());
    EXPECT_EQ(rig.host.panel[kPanelSource], kNoFileText);
    chip.settle();
    for (auto w : chip.code)
        ASSERT_EQ(w, 0x3FFF);
    for (auto b : chip.eeprom)
        ASSERT_EQ(b, 0xFF); // protected by the erase's first step
    EXPECT_EQ(chip.configWord(), 0x3FFF);
}

TEST(Operations, EraseAnsweredNoChangesNothing)
{
    SimRig rig;
    rig.programmer.chip.code[0] = 1;
    rig.engine->EraseDevExecute();
    EXPECT_EQ(rig.engine->Mode, ModeIdle);
    EXPECT_TRUE(rig.comm->IsOpen()); // the programmer's port stays open from the search
    EXPECT_EQ(rig.programmer.chip.code[0], 1);
}

TEST(Operations, TimedPhaseWaitsAcrossTheClockWrap)
{
    SimRig rig(0xFFFFFFFFu - 500); // the 1000 ms wait spans the wrap
    rig.host.answers = {kIdYes};
    rig.engine->EraseDevExecute();
    rig.engine->Tick(); // phase 0: 10 ms cycle started
    const std::uint32_t t0 = rig.clock.millis();
    int ticks = 0;
    while (rig.engine->Mode != ModeIdle && ticks < 5000) {
        const bool wasWaiting = rig.engine->waiting();
        const auto phase = rig.engine->Phase;
        rig.engine->Tick();
        if (wasWaiting) {
            EXPECT_EQ(rig.engine->Phase, phase); // a waiting phase does nothing
        }
        if (rig.engine->waiting()) rig.clock.advanceMillis(1);
        ++ticks;
    }
    EXPECT_EQ(rig.engine->Mode, ModeIdle);
    const std::uint32_t spent = rig.clock.millis() - t0;
    EXPECT_GE(spent, 1010u);
    EXPECT_LT(spent, 1100u);
}

TEST(Operations, CommandsWhileRunningAreIgnored)
{
    SimRig rig;
    rig.engine->ReadDevExecute();
    for (int i = 0; i < 10; ++i)
        rig.engine->Tick();
    const auto phase = rig.engine->Phase;
    const auto address = rig.engine->Address;
    rig.engine->WriteDevExecute();
    rig.engine->VerifyDevExecute();
    rig.engine->EraseDevExecute();
    rig.engine->ReadDevExecute();
    EXPECT_EQ(rig.engine->Mode, ModeRead);
    EXPECT_EQ(rig.engine->Phase, phase);
    EXPECT_EQ(rig.engine->Address, address);
    EXPECT_TRUE(rig.host.messages.empty());
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
}

TEST(Operations, ProgrammerNotFoundLeavesTheImageUntouched)
{
    for (auto start : {&OperationEngine::ReadDevExecute, &OperationEngine::WriteDevExecute,
                       &OperationEngine::VerifyDevExecute, &OperationEngine::EraseDevExecute}) {
        SimRig rig;
        rig.programmer.socket = sim::SimProgrammer::Socket::EmptyStuck;
        fillImage(rig.img());
        const MemoryImage before = rig.img();
        ((*rig.engine).*start)();
        EXPECT_EQ(rig.host.messages,
                  (std::vector<Message>{{"Programmer not found!", "Command error.", kMbOk}}));
        EXPECT_EQ(rig.engine->Mode, ModeIdle);
        EXPECT_TRUE(rig.img() == before);
        EXPECT_EQ(rig.host.panel[kPanelPort], " Port: none");
    }
}

TEST(Operations, AdapterGoneMidWriteEndsWithAMessage)
{
    SimRig rig;
    fillImage(rig.img());
    const MemoryImage before = rig.img();
    rig.engine->WriteDevExecute();
    rig.onTick = [&](int tick) {
        if (tick == 1500) rig.programmer.setGone(true);
    };
    rig.run();
    EXPECT_EQ(rig.host.messages, (std::vector<Message>{{"Programmer not found!", "Fatal error.", kMbOk}}));
    EXPECT_EQ(rig.engine->Mode, ModeIdle);
    EXPECT_TRUE(rig.img() == before);
}

TEST(Operations, AdapterGoneMidReadKeepsWhatWasRead)
{
    SimRig rig;
    std::ranges::fill(rig.programmer.chip.code, 0x0123);
    rig.engine->ReadDevExecute();
    rig.onTick = [&](int tick) {
        if (tick == 10) rig.programmer.setGone(true);
    };
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"Programmer not found!"}));
    EXPECT_EQ(rig.img().GetCode(9), 0x0123);
    EXPECT_EQ(rig.img().GetCode(10), 0x3FFF); // nothing made up
    EXPECT_EQ(rig.host.panel[kPanelSource], kNoFileText);
}

TEST(Operations, SpinnerContinuesWhereItStopped)
{
    SimRig rig;
    rig.engine->ReadDevExecute();
    std::string shown;
    for (int i = 0; i < 5; ++i) {
        rig.engine->Timer1Timer();
        shown += rig.host.spinnerText;
    }
    EXPECT_EQ(shown, "-/|\\-");
    rig.run();
    rig.engine->Timer1Timer();
    rig.engine->VerifyDevExecute();
    rig.engine->Timer1Timer();
    EXPECT_EQ(rig.host.spinnerText, "/");
}

TEST(Operations, UnknownPhaseEndsTheOperation)
{
    SimRig rig;
    rig.engine->VerifyDevExecute();
    rig.engine->Phase = 42;
    rig.engine->Tick();
    EXPECT_EQ(rig.engine->Mode, ModeIdle);
    EXPECT_TRUE(rig.host.messages.empty());
}

TEST(Operations, EepromUpperBitsAreNoDifference)
{
    // A part whose data-memory reads carry junk above the byte: only the low byte counts, in the
    // blank check, in programming, in the read and in the verify.
    SimRig rig;
    rig.programmer.chip.eepromReadUpperBits = 0x2A;
    fillImage(rig.img());
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    rig.engine->ReadDevExecute();
    rig.run();
    EXPECT_EQ(rig.img().GetEeprom(1), (11 + 3) & 0xFF);
    rig.engine->VerifyDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
}

// ---- the wire's own time

namespace
{
// A chip with data everywhere and the protection off.
void fillChip(sim::SimChip& chip)
{
    for (int i = 0; i < kCodeWords; ++i)
        chip.code[i] = static_cast<std::uint16_t>((i * 53 + 7) & 0x3FFF);
    for (int i = 0; i < kEepromBytes; ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(i * 5 + 1);
    chip.config[7] = 0x3FF5;
}

void expectErased(sim::SimProgrammer& p)
{
    p.settle();
    for (auto w : p.chip.code)
        ASSERT_EQ(w, 0x3FFF);
    for (auto b : p.chip.eeprom)
        ASSERT_EQ(b, 0xFF);
    ASSERT_EQ(p.chip.configWord(), 0x3FFF);
}
} // namespace

TEST(Wire, TimedPhasesLastTheirTimeOnAFinelySteppedClock)
{
    // Ticks come back to back, so a timed phase sees the clock at any microsecond; a deadline
    // taken on whole milliseconds let the 10 ms cycle that protects the chip before the erase be
    // cut short, and the erase then kept the EEPROM.
    for (std::uint64_t step : {1u, 10u, 100u, 370u, 1000u}) {
        for (std::uint64_t offset : {0u, 250u, 999u}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " us, offset " << offset << " us");
            {
                SimRig rig;
                rig.waitStepMicros = step;
                rig.clock.advanceMicros(offset);
                fillChip(rig.programmer.chip);
                rig.host.answers = {kIdYes};
                rig.engine->EraseDevExecute();
                rig.run();
                EXPECT_TRUE(rig.host.messages.size() == 1);
                expectErased(rig.programmer);
                EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
            }
            {
                SimRig rig;
                rig.waitStepMicros = step;
                rig.clock.advanceMicros(offset);
                auto& chip = rig.programmer.chip;
                std::ranges::fill(chip.code, 0x0000);
                std::ranges::fill(chip.eeprom, 0x00);
                chip.config[7] = 0x0000; // protected
                for (int i = 0; i < 8; ++i)
                    rig.img().PutCode(i, 0x1000 + i);
                rig.img().PutEeprom(2, 0x42);
                rig.engine->WriteDevExecute();
                rig.host.answers = {kIdYes};
                rig.run();
                EXPECT_EQ(rig.messageTexts(),
                          (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
                expectChipHolds(chip, rig.img());
                EXPECT_EQ(chip.cyclesAborted, 0);
            }
        }
    }
}

TEST(Wire, EraseAndRebuildOnRealTime)
{
    // The same two scenarios with the real clock, where the waits sleep and spin for real.
    RealTimeSource real;
    {
        SimRig rig;
        ScopedTimeSource useReal(real);
        fillChip(rig.programmer.chip);
        rig.host.answers = {kIdYes};
        rig.engine->EraseDevExecute();
        rig.run();
        expectErased(rig.programmer);
        EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
    }
    {
        SimRig rig;
        ScopedTimeSource useReal(real);
        auto& chip = rig.programmer.chip;
        std::ranges::fill(chip.code, 0x0000);
        chip.config[7] = 0x0000;
        for (int i = 0; i < 8; ++i)
            rig.img().PutCode(i, 0x2000 + i);
        rig.img().PutConfig(0x000F); // protected again: the verify after it is one tick
        rig.engine->WriteDevExecute();
        rig.host.answers = {kIdYes};
        rig.run();
        EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
        expectChipHolds(chip, rig.img());
        EXPECT_EQ(chip.cyclesAborted, 0);
    }
}

struct WireCase {
    const char* profile;
    std::uint64_t startLatencyNanos;
};

void PrintTo(const WireCase& c, std::ostream* os)
{
    *os << c.profile << " +" << c.startLatencyNanos / 1000 << "us";
}

sim::AdapterProfile profileNamed(const std::string& name)
{
    if (name == "usb-live") return sim::AdapterProfile::usbLive();
    if (name == "usb-reported") return sim::AdapterProfile::usbReported();
    if (name == "cp210x") return sim::AdapterProfile::cp210x();
    if (name == "ch34x-1ms") return sim::AdapterProfile::ch34x(1'000'000);
    if (name == "ch34x-4ms") return sim::AdapterProfile::ch34x(4'000'000);
    if (name == "ch34x-16ms") return sim::AdapterProfile::ch34x(16'000'000);
    if (name == "ft232r-bitbang") return sim::AdapterProfile::ft232rBitBang();
    if (name == "early-temt") return sim::AdapterProfile::earlyTemt();
    return sim::AdapterProfile::nativeUart();
}

class WireTiming : public testing::TestWithParam<WireCase>
{
};

// A filled chip read, then the image written back onto it blanked with its verify: both give the
// image exactly, with no time of the chip's cut short and no cycle aborted.
void expectReadAndWriteGiveTheImage(SimRig& rig)
{
    fillChip(rig.programmer.chip);
    rig.engine->ReadDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));

    rig.programmer.chip.blank();
    rig.engine->WriteDevExecute(); // the image just read, onto a blank chip, verify after
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
    EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
    EXPECT_EQ(rig.programmer.chip.protocolErrors, 0);
    EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
}

TEST_P(WireTiming, ReadWriteAndVerifyGiveExactlyTheImage)
{
    SimRig rig;
    rig.programmer.profile = profileNamed(GetParam().profile);
    rig.programmer.profile.startLatencyNanos = GetParam().startLatencyNanos;
    expectReadAndWriteGiveTheImage(rig);
}

INSTANTIATE_TEST_SUITE_P(StartLatencies, WireTiming,
                         testing::Values(WireCase{"native", 0}, WireCase{"native", 60'000},
                                         WireCase{"native", 1'000'000}, WireCase{"native", 5'000'000},
                                         WireCase{"usb-live", 0}, WireCase{"usb-live", 60'000},
                                         WireCase{"usb-live", 1'000'000}, WireCase{"usb-live", 5'000'000},
                                         WireCase{"usb-reported", 0}, WireCase{"usb-reported", 60'000},
                                         WireCase{"usb-reported", 1'000'000},
                                         WireCase{"usb-reported", 5'000'000}, WireCase{"cp210x", 0},
                                         WireCase{"ch34x-1ms", 0}, WireCase{"ch34x-4ms", 0},
                                         WireCase{"ch34x-16ms", 0}, WireCase{"ft232r-bitbang", 0},
                                         WireCase{"early-temt", 0}, WireCase{"early-temt", 20'000}));

TEST(Wire, UsbClocksGoInRunsAndTheNativePortKeepsOneClockAWrite)
{
    // A read of one program word and the increment after it: 28 clocks. A USB port sends each
    // run of equal data bits as one write; a native UART one clock per write, 100 us apart.
    struct Case {
        const char* profile;
        long long writesPerWord;
    };
    for (const Case c : {Case{"native", 28}, Case{"usb-live", 21}, Case{"usb-reported", 21}}) {
        SCOPED_TRACE(c.profile);
        SimRig rig;
        rig.programmer.profile = profileNamed(c.profile);
        rig.programmer.chip.code[0] = 0x2AAA; // every bit differs from the one before
        rig.comm->SetPortName("SIM");
        rig.comm->Connect();
        EnterProgramMode(*rig.comm);
        const long long writes = rig.programmer.writeCalls, clocks = rig.programmer.bytesWritten;
        SendCommand(*rig.comm, CmdReadProgram);
        EXPECT_EQ(ReadData(*rig.comm), 0x2AAAu);
        SendCommand(*rig.comm, CmdIncrementAddress);
        rig.programmer.settle();
        EXPECT_EQ(rig.programmer.bytesWritten - clocks, 28);
        EXPECT_EQ(rig.programmer.writeCalls - writes, c.writesPerWord);
        EXPECT_EQ(rig.programmer.chip.pc(), 1u);
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
}

TEST(Wire, AReportedStatusIsTakenOnceItsChangeIsCountedAndOnlyThen)
{
    // A CH34x: the driver counts each report whose CTS differs from the one before. A bit that
    // differs from the last is taken as soon as the count moves; an unchanged bit still waits the
    // settle; two clocks since the last sample, or a driver without the count, also the settle.
    struct Case {
        const char* what;
        std::uint64_t reportNanos;
        bool driverCounts;
        int clocksBetween;
        bool countUsed;
    };
    const Case cases[] = {
        {"1 ms reports", 1'000'000, true, 1, true},
        {"16 ms reports", 16'000'000, true, 1, true},
        {"no count in the driver", 1'000'000, false, 1, false},
        {"two clocks between samples", 1'000'000, true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ch34x(c.reportNanos);
        rig.programmer.profile.countsCtsChanges = c.driverCounts;
        rig.programmer.chip.code[0] = 0x2AAA; // alternating bits, so every other one changes
        rig.programmer.chip.code[1] = 0x0FF0; // runs: mostly unchanged
        FindProgrammer(*rig.comm, rig.host);
        ASSERT_TRUE(rig.comm->IsOpen());
        EXPECT_EQ(rig.comm->countsCtsChanges(), c.driverCounts);
        EnterProgramMode(*rig.comm);
        if (c.clocksBetween == 1) {
            std::uint64_t took[2] = {};
            for (std::uint32_t want : {0x2AAAu, 0x0FF0u}) {
                const long long moves = rig.programmer.countMoves;
                const std::uint64_t t0 = rig.clock.nanos();
                SendCommand(*rig.comm, CmdReadProgram);
                EXPECT_EQ(ReadData(*rig.comm), want);
                SendCommand(*rig.comm, CmdIncrementAddress);
                // Changed bits (13 and 2 of the 13 after bit 0) are each taken at the count,
                // and the word takes less time for it.
                const long long changed = want == 0x2AAAu ? 13 : 2;
                EXPECT_EQ(rig.programmer.countMoves - moves, c.countUsed ? changed : 0);
                took[want == 0x2AAAu ? 0 : 1] = rig.clock.nanos() - t0;
            }
            if (c.countUsed) {
                EXPECT_LT(took[0], took[1]); // 13 bits at the count against 2
            } else {
                EXPECT_NEAR(static_cast<double>(took[0]), static_cast<double>(took[1]), 2e6);
            }
        } else {
            // The read by hand, with a second clock before each sample: the chip then puts out
            // each bit twice over (2 clocks a bit would be a different read); what counts is
            // that the count is not taken for it.
            SendCommand(*rig.comm, CmdReadProgram);
            rig.comm->SetDtr(true);
            const std::uint8_t two[2] = {ClockByte, ClockByte};
            rig.comm->Write(two, 2);
            rig.comm->waitSent();
            rig.comm->ctsAfterOneClock();
            EXPECT_EQ(rig.programmer.countMoves, 0);
        }
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
}

TEST(Wire, BitBangSendsRunsInATransferAndKeepsTheChipsTimes)
{
    // A read takes a transfer per run of 64 locations; a write onto a blank chip one per run of
    // 8 words (each word's Load, Begin Programming, the cycle as idle steps, the read-back and
    // the Increment). An adapter whose clock runs faster than it reports breaks the chip's
    // minimum times: the chip model sees it, latches wrong bits and the operation does not end
    // right.
    {
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        fillChip(rig.programmer.chip);
        rig.engine->ReadDevExecute();
        rig.run();
        ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
        EXPECT_LE(rig.programmer.pinTransfers, (kCodeWords + kEepromBytes) / kPinReadRun + 40);
        // Let go at the end, so that the system gets the tty back, with the lines off.
        EXPECT_FALSE(rig.comm->IsOpen());
        EXPECT_FALSE(rig.programmer.isOpen());
        EXPECT_FALSE(rig.programmer.rts());
        rig.programmer.chip.blank();
        const long long before = rig.programmer.pinTransfers;
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_TRUE(rig.host.messages.empty());
        ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
        EXPECT_LE(rig.programmer.pinTransfers - before, (kCodeWords + kEepromBytes) / kPinWriteRun + 100);
        EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
    {
        // Pulled out during a write: the transfer fails, and nothing is reported as done.
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        fillImage(rig.img());
        const MemoryImage before = rig.img();
        rig.onTick = [&](int tick) {
            if (tick == 60) rig.programmer.setGone(true);
        };
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_NE(rig.engine->outcome(), Outcome::Done);
        EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"Programmer not found!"}));
        EXPECT_TRUE(rig.img() == before);
    }
    for (const std::uint64_t actualStep : {4'000u, 20u}) {
        SCOPED_TRACE(actualStep);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.profile.bitBangActualStepNanos = actualStep; // phases of 16 us and 80 ns
        fillChip(rig.programmer.chip);
        rig.engine->ReadDevExecute();
        rig.run();
        if (actualStep == 4'000) {
            // An adapter or a bus slower than the step reported only makes every time longer.
            EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
            EXPECT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
        } else {
            EXPECT_GT(rig.programmer.chip.timingErrors, 0);
            EXPECT_NE(rig.engine->outcome(), Outcome::Done);
        }
    }
    {
        // A programming cycle spent on the wire lasts only as long as its steps: at half the
        // step reported the clock's phases still keep every time (4 us against 3 us slews), but
        // the 10 ms of steps after Begin Programming pass in 5 ms, the next clock cuts the
        // cycle short, and the write fails at its first word.
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.profile.bitBangActualStepNanos = rig.programmer.profile.bitBangStepNanos / 2;
        fillImage(rig.img());
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::CodeProgrammingFailure);
        EXPECT_GT(rig.programmer.chip.cyclesAborted, 0);
        EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
}

TEST(Wire, BitBangTimesItsCyclesOnTheHostsClock)
{
    // The idle steps of a programming cycle last the cycle only if the adapter keeps the step it
    // reports. Each transfer holding them is timed on the host's clock: one that comes back sooner
    // than they last fails the write with the region's programming failure, even though every
    // read-back matches (a chip that completes its cycle in 4 ms, so that the idle steps passing
    // in 8.4 ms, not 10, still cut none). A slower adapter only makes every time longer. On a
    // blank chip the words of a run share a transfer; on a used one, after the erase, each word's
    // cycle has a transfer of its own, with its read-back.
    struct Case {
        const char* name;
        std::uint64_t stepDivisor; // the adapter steps this many times as fast as it reports
        std::uint64_t stepMultiplier;
        bool used;
        Outcome outcome;
    };
    const Case cases[] = {
        {"its rate, blank chip", 1, 1, false, Outcome::Done},
        {"its rate, used chip", 1, 1, true, Outcome::Done},
        {"half its rate, blank chip", 1, 2, false, Outcome::Done},
        {"twice its rate, blank chip", 2, 1, false, Outcome::CodeProgrammingFailure},
        {"twice its rate, used chip", 2, 1, true, Outcome::CodeProgrammingFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        auto& profile = rig.programmer.profile;
        profile.bitBangActualStepNanos = profile.bitBangStepNanos * c.stepMultiplier / c.stepDivisor;
        auto& chip = rig.programmer.chip;
        chip.cycleNanos = 4'000'000;
        if (c.used) chip.code[500] = 0x0001;
        fillImage(rig.img());
        rig.host.answers = {kIdYes}; // rebuild the used chip
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), c.outcome);
        EXPECT_EQ(chip.cyclesAborted, 0);
        EXPECT_EQ(chip.timingErrors, 0);
        if (c.outcome == Outcome::Done) {
            EXPECT_EQ(rig.comm->shortTransfers(), 0);
            EXPECT_NO_FATAL_FAILURE(expectChipHolds(chip, rig.img()));
            continue;
        }
        // The first word's cycle completed and it reads right; the write stopped there all the same.
        EXPECT_GT(chip.cyclesCompleted, 0);
        chip.settle();
        EXPECT_EQ(chip.code[0], rig.img().GetCode(0));
        EXPECT_EQ(rig.messageTexts().back(), "CODE programming failure.");
        ASSERT_EQ(rig.comm->shortTransfers(), 1);
        const ShortTransfer& s = *rig.comm->lastShortTransfer();
        EXPECT_EQ(s.cycles, c.used ? 1 : kPinWriteRun);
        EXPECT_GE(s.idleNanos, static_cast<std::uint64_t>(s.cycles) * 10'000'000u);
        EXPECT_GE(s.requiredNanos, s.idleNanos);
        EXPECT_LT(s.tookNanos, s.requiredNanos);
    }
}

TEST(Wire, ThePinWireSendsItsQueueBeforeEveryWait)
{
    // On a bit-bang adapter a line call only queues a pin state. Every wait sends the queue
    // first: the probe's 100 ms after RTS hold the programming voltage on MCLR before RB7 first
    // moves, and a delay after a queued change counts from the change on the pin.
    SimRig rig;
    rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
    rig.programmer.recordPins = true;
    FindProgrammer(*rig.comm, rig.host);
    ASSERT_TRUE(rig.comm->IsOpen());
    const auto& changes = rig.programmer.pinChanges;
    const auto rise =
        std::find_if(changes.begin(), changes.end(), [](const auto& c) { return c.pin == 'M'; });
    ASSERT_NE(rise, changes.end());
    EXPECT_TRUE(rise->level);
    const auto data = std::find_if(rise, changes.end(), [](const auto& c) { return c.pin == 'D'; });
    ASSERT_NE(data, changes.end());
    EXPECT_GE(data->t - rise->t, 100'000'000u);

    rig.programmer.pinChanges.clear();
    rig.comm->SetDtr(true);
    Delay100us();
    rig.programmer.settle();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].pin, 'D');
    EXPECT_LE(changes[0].t + 100'000, rig.clock.nanos());

    // Nor between an operation's steps, the timed phases' waits among them.
    rig.programmer.recordPins = false;
    rig.programmer.chip.config[7] = 0x000F; // protected: the write erases first
    std::size_t left = 0;
    rig.onTick = [&](int) {
        if (const PinWire* pins = rig.comm->pinWire()) left += pins->queued();
    };
    fillImage(rig.img());
    rig.engine->WriteDevExecute();
    rig.host.answers = {kIdYes};
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    EXPECT_EQ(left, 0u);
}

TEST(Wire, BitBangTimedPhasesCountFromTheCommandOnThePins)
{
    // A timed phase (an erase's wait, the code-protect sequence's) waits from the command that
    // began the chip's cycle. On a bit-bang adapter that command is on the pins only once its
    // transfer has gone out, so the wait counts from the transfer's return: counted from the
    // moment it was queued, the bus's way out and the command's own steps would be taken from
    // the chip's time, and the next command would cut the cycle short.
    struct Case {
        const char* name;
        const char* part;
        bool write; // a write onto a used chip, which erases it first; else the erase alone
    };
    const Case cases[] = {
        {"PIC16F84A, protected, written", "PIC16F84A", true},
        {"PIC16F84A, protected, erased", "PIC16F84A", false},
        {"PIC16F628A, used, written", "PIC16F628A", true},
        {"PIC16F628A, used, erased", "PIC16F628A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        auto& chip = rig.programmer.chip;
        chip.setPart(*findPart(c.part));
        rig.img().setPart(*findPart(c.part));
        fillChip(chip);
        chip.config[7] = 0x000F; // code protection on
        rig.host.answers = {kIdYes};
        if (c.write) {
            fillImage(rig.img());
            rig.engine->WriteDevExecute();
        } else {
            rig.engine->EraseDevExecute();
        }
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
        EXPECT_EQ(chip.cyclesAborted, 0);
        EXPECT_EQ(chip.timingErrors, 0);
        chip.settle();
        if (c.write) {
            EXPECT_NO_FATAL_FAILURE(expectChipHolds(chip, rig.img()));
        } else {
            EXPECT_TRUE(std::all_of(chip.code.begin(), chip.code.end(), [](auto w) { return w == 0x3FFF; }));
        }
    }
}

TEST(Wire, NothingMovesWhenABitBangAdapterOpens)
{
    // The FT232R's outputs start from its output latch, which is 0 (every line on) when
    // bit-bang mode is set. The program puts the idle state into the latch while the pins are
    // still inputs and only then drives them: MCLR, RB6 and RB7 stay low through the open. An
    // adapter whose outputs are driven first raises the programming voltage with RB6 and RB7
    // high, as the model shows.
    {
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.recordPins = true;
        rig.comm->SetPortName("SIM");
        rig.comm->Connect();
        ASSERT_TRUE(rig.comm->IsOpen());
        rig.programmer.settle();
        EXPECT_TRUE(rig.programmer.pinChanges.empty());
        EXPECT_EQ(rig.programmer.rtsRises, 0);
    }
    {
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.recordPins = true;
        std::unique_ptr<SerialDevice> device;
        ASSERT_EQ(rig.system.open("SIM", device), SerialError::Ok);
        ASSERT_NE(device->pins(), nullptr);
        EXPECT_EQ(device->pins()->setOutputs(kPinOutputs), SerialError::Ok);
        rig.programmer.settle();
        EXPECT_EQ(rig.programmer.rtsRises, 1);
        EXPECT_TRUE(rig.programmer.dtr());
        EXPECT_FALSE(rig.programmer.chip.inProgramMode());
    }
}

TEST(Wire, BitBangKeepsTheChipsTimesWhateverTheLinesSlew)
{
    // Each line the adapter drives is undefined while it slews, and CTS while it follows RB7;
    // the chip counts set-up, hold, clock and command-to-data times against those windows. The
    // phase of the waveform comes from the loop DTR to CTS timed at the probe, so that slower
    // lines get longer phases: a read and a write with verify keep every time and give the
    // image exactly, from the RS-232 driver's 3 us to 8 us and an adapter with 12 us.
    for (const std::uint64_t slew : {3'000u, 8'000u, 12'000u}) {
        SCOPED_TRACE(slew);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.profile.slewNanos = slew;
        rig.programmer.profile.ctsSlewNanos = slew;
        expectReadAndWriteGiveTheImage(rig);
    }
    {
        // Without the probe the phase is the cautious one, good for 8 us on every line.
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.profile.slewNanos = 8'000;
        rig.programmer.profile.ctsSlewNanos = 8'000;
        rig.programmer.chip.code[0] = 0x2AAA;
        rig.comm->SetPortName("SIM");
        rig.comm->Connect();
        ASSERT_NE(rig.comm->pinWire(), nullptr);
        EXPECT_EQ(rig.comm->pinWire()->phaseSteps(),
                  pinStepsFor(kPinUnmeasuredPhaseNanos, rig.programmer.profile.bitBangStepNanos));
        EnterProgramMode(*rig.comm);
        SendCommand(*rig.comm, CmdReadProgram);
        EXPECT_EQ(ReadData(*rig.comm), 0x2AAAu);
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
    {
        // The model at work: lines that slew slower than the loop the probe timed (20 us
        // against 8 us) break the chip's times, and the read is wrong.
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ft232rBitBang();
        rig.programmer.profile.slewNanos = 8'000;
        rig.programmer.profile.ctsSlewNanos = 0;
        rig.programmer.chip.code[0] = 0x2AAA;
        FindProgrammer(*rig.comm, rig.host);
        ASSERT_NE(rig.comm->pinWire(), nullptr);
        EXPECT_GT(rig.comm->pinWire()->phaseSteps() * rig.programmer.profile.bitBangStepNanos, 8'000u);
        rig.programmer.profile.slewNanos = 20'000; // slower than the loop showed
        EnterProgramMode(*rig.comm);
        SendCommand(*rig.comm, CmdReadProgram);
        EXPECT_NE(ReadData(*rig.comm), 0x2AAAu);
        EXPECT_GT(rig.programmer.chip.timingErrors, 0);
    }
}

TEST(Wire, TheModelCatchesAHostThatMovesBeforeItsClocks)
{
    // Without the wait for the transmitter (or with a status taken for live when it is
    // reported late) the chip latches the wrong bits and the read is wrong; the same host with
    // the waits reads right. This is what the model is for.
    struct Case {
        const char* what;
        sim::AdapterProfile profile;
        bool waitSentWorks;
        bool readsRight;
    };
    sim::AdapterProfile late = sim::AdapterProfile::nativeUart();
    late.startLatencyNanos = 60'000;
    sim::AdapterProfile reportedAsCore = sim::AdapterProfile::usbReported();
    reportedAsCore.family = PortFamily::SerialCore; // the host takes it for a native port
    reportedAsCore.lineStatus = sim::AdapterProfile::LineStatus::Live;
    sim::AdapterProfile ftdiAsCore = sim::AdapterProfile::ftdi();
    ftdiAsCore.family = PortFamily::SerialCore; // its TIOCSERGETLSR taken for the hardware's
    // Each case trusts what the port answers unproven (the probe would find the early answers).
    const Case cases[] = {
        {"frame within the 100 us, no drain", sim::AdapterProfile::nativeUart(), false, true},
        {"frame 60 us late, drained", late, true, true},
        {"frame 60 us late, no drain", late, false, false},
        {"usb, no drain", sim::AdapterProfile::usbLive(), false, false},
        {"reported status read as live", reportedAsCore, true, false},
        {"an FTDI's status-packet TIOCSERGETLSR trusted", ftdiAsCore, true, false},
        {"the FTDI as it is: drained", sim::AdapterProfile::ftdi(), true, true},
        {"usb runs, no drain", sim::AdapterProfile::usbReported(), false, false},
        {"a holding-register TIOCSERGETLSR trusted", sim::AdapterProfile::earlyTemt(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRig rig;
        rig.comm->setProvesLineStatus(false);
        rig.programmer.profile = c.profile;
        rig.programmer.waitSentReturnsAtOnce = !c.waitSentWorks;
        fillChip(rig.programmer.chip);
        const sim::SimChip before = rig.programmer.chip;
        rig.engine->ReadDevExecute();
        rig.run();
        bool same = true;
        for (int i = 0; i < kCodeWords; ++i)
            same = same && rig.img().GetCode(i) == before.code[i];
        for (int i = 0; i < kEepromBytes; ++i)
            same = same && rig.img().GetEeprom(i) == before.eeprom[i];
        EXPECT_EQ(same, c.readsRight);
    }
}

// ---- proving the chip is there, and which chip it is

namespace
{
using StartFn = void (OperationEngine::*)();
struct NamedStart {
    const char* name;
    StartFn start;
};
const NamedStart kStarts[] = {{"read", &OperationEngine::ReadDevExecute},
                              {"write", &OperationEngine::WriteDevExecute},
                              {"verify", &OperationEngine::VerifyDevExecute},
                              {"erase", &OperationEngine::EraseDevExecute}};
} // namespace

TEST(Wire, AnEarlyTransmitterEmptyAnswerIsFoundAtTheProbe)
{
    // A serial-core driver that answers TIOCSERGETLSR from the holding register (empty as the last
    // frame begins) behind the tty layer's deferred start (up to 2 ms): the probe finds the answer
    // early, says so and takes the port as of unknown kind; read, verify and write then give the
    // exact image with every chip time kept. A shift-register answer is proven and kept. Without
    // the proof the same port makes the host move while its clocks are still on the line.
    struct Case {
        const char* what;
        sim::AdapterProfile profile;
        PortProbe::LineStatusProof proof;
        const char* kind;
    };
    const Case cases[] = {
        {"holding register", sim::AdapterProfile::earlyTemt(), PortProbe::LineStatusProof::Early,
         "native UART whose transmitter-empty answer comes before the last frame has gone: taken as of "
         "unknown kind "
         "(drained and given one frame)"},
        {"shift register", sim::AdapterProfile::nativeUart(), PortProbe::LineStatusProof::Proven,
         "native UART"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRig rig;
        rig.programmer.profile = c.profile;
        fillChip(rig.programmer.chip);
        const sim::SimChip before = rig.programmer.chip;
        const PortProbe p = probePort(*rig.comm, "SIM");
        ASSERT_EQ(p.outcome, PortProbe::Found);
        EXPECT_EQ(p.lineStatusProof, c.proof);
        EXPECT_STREQ(p.kind.description, c.kind);
        EXPECT_STREQ(rig.comm->kind().description, c.kind);
        EXPECT_FALSE(p.kind.statusReported); // its modem lines are the UART's own either way
        if (c.proof == PortProbe::LineStatusProof::Early)
            EXPECT_LT(p.temtShortestNanos, kTemtProofMinNanos);
        else
            EXPECT_GE(p.temtShortestNanos, kTemtProofBytes * kFrameNanos);
        rig.comm->Disconnect();
        EXPECT_EQ(rig.programmer.chip.cyclesCompleted + rig.programmer.chip.cyclesAborted,
                  0); // held in reset

        for (const NamedStart& op : {kStarts[0], kStarts[2]}) { // read, then verify what was read
            SCOPED_TRACE(op.name);
            ((*rig.engine).*op.start)();
            rig.run();
            EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
            EXPECT_TRUE(rig.host.messages.empty());
            ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
        }
        rig.programmer.chip.blank();
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
        EXPECT_TRUE(rig.host.messages.empty());
        ASSERT_NO_FATAL_FAILURE(expectChipHolds(rig.programmer.chip, rig.img()));
        EXPECT_EQ(rig.programmer.chip.code, before.code);
        EXPECT_EQ(rig.programmer.chip.cyclesAborted, 0);
        EXPECT_EQ(rig.programmer.chip.protocolErrors, 0);
        EXPECT_EQ(rig.programmer.chip.timingErrors, 0);
    }
    const auto readRight = [](const sim::SimChip& chip, MemoryImage& img) {
        for (int i = 0; i < kCodeWords; ++i)
            if (img.GetCode(i) != chip.code[i]) return false;
        for (int i = 0; i < kEepromBytes; ++i)
            if (img.GetEeprom(i) != chip.eeprom[i]) return false;
        return true;
    };
    for (const NamedStart& op : kStarts) {
        SCOPED_TRACE(std::string("trusted unproven, ") + op.name);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::earlyTemt();
        rig.comm->setProvesLineStatus(false);
        fillChip(rig.programmer.chip);
        fillImage(rig.img());
        const sim::SimChip before = rig.programmer.chip;
        rig.host.answers = {kIdYes, kIdYes};
        ((*rig.engine).*op.start)();
        rig.run();
        rig.programmer.settle();
        const sim::SimChip& chip = rig.programmer.chip;
        const bool caught = rig.engine->outcome() != Outcome::Done || chip.timingErrors > 0 ||
                            chip.protocolErrors > 0 || chip.cyclesAborted > 0 ||
                            (op.start == &OperationEngine::ReadDevExecute && !readRight(before, rig.img()));
        EXPECT_TRUE(caught);
    }
}

TEST(Operations, NoChipAnswersAndNothingChangesOrIsReported)
{
    // An empty socket (CTS follows DTR, so the probe finds the adapter) and a chip that never
    // gets the programming voltage look like a blank chip to a program that only reads: here every
    // operation stops before it changes or reports anything.
    struct Fault {
        const char* what;
        bool empty, noVoltage;
    };
    for (const Fault f : {Fault{"empty socket", true, false}, Fault{"no programming voltage", false, true}}) {
        for (const NamedStart& op : kStarts) {
            SCOPED_TRACE(std::string(f.what) + ", " + op.name);
            SimRig rig;
            if (f.empty) rig.programmer.socket = sim::SimProgrammer::Socket::EmptyFollow;
            rig.programmer.noProgrammingVoltage = f.noVoltage;
            fillChip(rig.programmer.chip);
            const sim::SimChip chipBefore = rig.programmer.chip;
            fillImage(rig.img());
            const MemoryImage before = rig.img();
            rig.host.panel[kPanelSource] = " OPEN FILE: a.hex";
            rig.host.answers = {kIdYes, kIdYes};
            ((*rig.engine).*op.start)();
            rig.run();
            EXPECT_EQ(rig.host.messages,
                      (std::vector<Message>{{"No chip answers in the programmer.", "Fatal error.", kMbOk}}));
            EXPECT_EQ(rig.engine->outcome(), Outcome::NoChip);
            EXPECT_TRUE(rig.img() == before);
            EXPECT_EQ(rig.host.panel[kPanelSource], " OPEN FILE: a.hex");
            EXPECT_EQ(rig.host.newFileCount, 0);
            rig.programmer.settle();
            EXPECT_EQ(rig.programmer.chip.code, chipBefore.code);
            EXPECT_EQ(rig.programmer.chip.eeprom, chipBefore.eeprom);
            EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
        }
    }
}

TEST(Operations, TheChipIsKnownByItsDeviceId)
{
    // The image is a PIC16F84's: a read takes any part of the table, the other operations stop
    // at every part that is not programmed as a PIC16F84.
    struct Case {
        std::uint16_t id;
        bool goesOn;      // write, verify and erase
        bool readGoesOn;  // a read takes the part
        const char* text; // the box when it stops
        const char* described;
    };
    const Case cases[] = {
        {0x3FFF, true, true, "", "PIC16F84 (no device ID)"},
        {0x0564, true, true, "", "PIC16F84A revision 4 (device ID 0564h)"},
        {0x0560, true, true, "", "PIC16F84A revision 0 (device ID 0560h)"},
        {0x1060, false, true, "The chip in the programmer is a PIC16F628A (device ID 1060h), not a PIC16F84.",
         "PIC16F628A revision 0 (device ID 1060h)"},
        {0x1043, false, true, "The chip in the programmer is a PIC16F627A (device ID 1043h), not a PIC16F84.",
         "PIC16F627A revision 3 (device ID 1043h)"},
        {0x1100, false, true, "The chip in the programmer is a PIC16F648A (device ID 1100h), not a PIC16F84.",
         "PIC16F648A revision 0 (device ID 1100h)"},
        {0x07C0, false, false, "The chip in the programmer is a PIC16F628 (device ID 07C0h), not a PIC16F84.",
         "PIC16F628 (device ID 07C0h)"},
        {0x2A40, false, false, "The chip in the programmer has the device ID 2A40h, not a PIC16F84's.",
         "unknown chip (device ID 2A40h)"},
    };
    for (const Case& c : cases) {
        for (const NamedStart& op : kStarts) {
            SCOPED_TRACE(std::string(c.described) + ", " + op.name);
            SimRig rig;
            if (const Part* p = partById(c.id)) rig.programmer.chip.setPart(*p);
            rig.programmer.chip.deviceId = c.id;
            fillChip(rig.programmer.chip);
            const sim::SimChip chipBefore = rig.programmer.chip;
            rig.host.answers = {kIdYes, kIdYes};
            ((*rig.engine).*op.start)();
            rig.run();
            EXPECT_EQ(chipDescription(rig.engine->chip(), rig.engine->part()), c.described);
            const bool read = op.start == &OperationEngine::ReadDevExecute;
            if (read ? c.readGoesOn : c.goesOn) {
                EXPECT_NE(rig.engine->outcome(), Outcome::WrongChip);
                continue;
            }
            EXPECT_EQ(rig.host.messages, (std::vector<Message>{{c.text, "Fatal error.", kMbOk}}));
            EXPECT_EQ(rig.engine->outcome(), Outcome::WrongChip);
            rig.programmer.settle();
            EXPECT_EQ(rig.programmer.chip.code, chipBefore.code); // nothing erased, nothing written
            EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
        }
    }
}

TEST(Operations, APic16F84ASessionIsThePic16F84s)
{
    // The same messages and results as on a PIC16F84: a write with its rebuild, then a read.
    SimRig rig;
    rig.programmer.chip.deviceId = 0x0564;
    fillChip(rig.programmer.chip);
    fillImage(rig.img());
    rig.host.answers = {kIdYes};
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    expectChipHolds(rig.programmer.chip, rig.img());
}

TEST(Operations, AnUnplugInTheLastStepIsReported)
{
    // The step that ends the operation is checked like every other: "Programmer not found!",
    // and what would follow success (blanking the image after an erase, the panel after a read,
    // the verify after a write) does not happen.
    struct Case {
        const char* what;
        StartFn start;
        std::uint16_t lastPhase;
    };
    const Case cases[] = {
        {"erase", &OperationEngine::EraseDevExecute, OperationEngine::EraseFinish},
        {"read", &OperationEngine::ReadDevExecute, OperationEngine::ReadConfig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimRig rig;
        fillImage(rig.img());
        rig.host.answers = {kIdYes};
        ((*rig.engine).*c.start)();
        const int newFiles = rig.host.newFileCount;
        rig.onTick = [&](int) {
            // Gone during the last step's own line calls: its first command still goes out.
            if (rig.engine->Phase == c.lastPhase && !rig.engine->waiting()) rig.programmer.setGone(true);
        };
        rig.run();
        EXPECT_EQ(rig.host.messages.back(), (Message{"Programmer not found!", "Fatal error.", kMbOk}));
        EXPECT_EQ(rig.engine->outcome(), Outcome::LinkLost);
        EXPECT_EQ(rig.host.newFileCount, newFiles);
        EXPECT_NE(rig.host.panel[kPanelSource], kFromDeviceText);
    }
}

TEST(Wire, APauseDuringTheTransmitterWaitFailsNothing)
{
    // The process is stopped for 60 ms right after the UART said "busy" (a frame that started
    // late): the wait is longer than the stuck limit, but the transmitter is asked again before
    // it counts as stuck, and it is empty then.
    SimRig rig;
    rig.programmer.profile.startLatencyNanos = 50'000;
    fillChip(rig.programmer.chip);
    rig.engine->ReadDevExecute();
    rig.programmer.pauseInTransmitterWaitNanos = 60'000'000;
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_EQ(rig.programmer.pauseInTransmitterWaitNanos, 0u); // the pause happened
    expectChipHolds(rig.programmer.chip, rig.img());
}

TEST(Wire, ReportedStatusNeedsTheMeasuredSettleNotAFixedOne)
{
    // A CH34x reporting every 16 ms: the settle the probe measured reads right; the fixed 5 ms
    // that served 1-4 ms reports reads wrong.
    for (const std::uint64_t settle : {std::uint64_t{0}, std::uint64_t{5'000'000}}) {
        SCOPED_TRACE(settle);
        SimRig rig;
        rig.programmer.profile = sim::AdapterProfile::ch34x(16'000'000);
        fillChip(rig.programmer.chip);
        FindProgrammer(*rig.comm, rig.host);
        ASSERT_TRUE(rig.comm->IsOpen());
        EXPECT_GE(rig.comm->statusSettleNanos(), 16'000'000u + 1'000'000u); // a report after, delivered
        if (settle) rig.comm->setStatusSettleNanos(settle);
        EnterProgramMode(*rig.comm);
        int wrong = 0;
        for (int i = 0; i < 16; ++i) {
            SendCommand(*rig.comm, CmdReadProgram);
            wrong += ReadData(*rig.comm) != rig.programmer.chip.code[i];
            SendCommand(*rig.comm, CmdIncrementAddress);
        }
        EXPECT_EQ(wrong > 0, settle != 0) << wrong << " of 16 words wrong";
    }
}

TEST(Wire, TheProbeMeasuresEachPortsSettle)
{
    // A reported status lags by up to a report period P and its delivery D (1 ms here): the
    // settle covers P + D at the least, and costs no more than twice P + D and the polling.
    struct Case {
        sim::AdapterProfile profile;
        std::uint64_t atLeast, atMost; // the settle
    };
    const Case cases[] = {
        {sim::AdapterProfile::nativeUart(), 0, 100'000},
        {sim::AdapterProfile::ftdi(), 0, 2 * 3'000'000}, // measured, though its status is live
        {sim::AdapterProfile::ch34x(1'000'000), 2'000'000, 2 * 3'000'000},
        {sim::AdapterProfile::ch34x(4'000'000), 5'000'000, 2 * 6'000'000},
        {sim::AdapterProfile::ch34x(16'000'000), 17'000'000, 2 * 18'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.reportIntervalNanos);
        SimRig rig;
        rig.programmer.profile = c.profile;
        const auto tried = FindProgrammer(*rig.comm, rig.host);
        ASSERT_EQ(tried.back().outcome, PortProbe::Found);
        EXPECT_GE(tried.back().settleNanos, c.atLeast);
        EXPECT_LE(tried.back().settleNanos, c.atMost);
        EXPECT_EQ(rig.comm->statusSettleNanos(), tried.back().settleNanos);
    }
}

TEST(Wire, ACdcAcmDeviceIsPassedOver)
{
    // Listed before the programmer's port, a cdc_acm device (CTS always on) is neither opened
    // nor taken for the programmer.
    SimRig rig;
    sim::SimProgrammer acm;
    acm.profile = sim::AdapterProfile::cdcAcm();
    sim::SimSerialSystem acmSystem(acm, nullptr, "/dev/ttyACM0");
    sim::SimSerialSystem both(rig.programmer, &acmSystem, "/dev/ttyUSB0");
    TComm comm(both);
    const auto tried = FindProgrammer(comm, rig.host);
    ASSERT_EQ(tried.size(), 2u);
    EXPECT_EQ(tried[0].outcome, PortProbe::NotProgrammer);
    EXPECT_EQ(acm.dtrCalls, 0);
    EXPECT_EQ(tried[1].outcome, PortProbe::Found);
    // Even if it were opened, its CTS follows nothing.
    acm.profile.family = PortFamily::Unknown;
    comm.Disconnect();
    EXPECT_EQ(probePort(comm, "/dev/ttyACM0").outcome, PortProbe::NoAnswer);
    EXPECT_GT(acm.dtrCalls, 0);
}
