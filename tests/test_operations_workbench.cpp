// The operations a bench programmer is used for beyond the four commands: every difference of a
// verify, the blank check on its own, work on some regions only, serial numbers, the port chosen.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "chips/parts.h"
#include "hexfile/fileio.h"
#include "operations/production.h"
#include "partfixtures.h"
#include "simrig.h"
#include "tempdir.h"

using namespace tornivel;
using test::fillImage;
using test::part;
using test::SimRig;

namespace
{

// The same part in the image and in the socket.
void choose(SimRig& rig, const Part& p)
{
    rig.img().setPart(p);
    rig.programmer.chip.setPart(p);
}

// Something in every location, unprotected: the chip's own and the image's differ everywhere.
void fillChip(sim::SimChip& chip, std::uint16_t config)
{
    for (std::size_t i = 0; i < chip.code.size(); ++i)
        chip.code[i] = static_cast<std::uint16_t>((i * 5 + 1) & 0x3FFF);
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    for (int i = 0; i < 4; ++i)
        chip.config[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0200 + i);
    chip.config[7] = config;
}

// The image as the chip holds it.
void copyChip(sim::SimChip& chip, MemoryImage& img)
{
    chip.settle();
    for (std::size_t i = 0; i < chip.code.size(); ++i)
        img.PutCode(static_cast<int>(i), chip.code[i]);
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        img.PutEeprom(static_cast<int>(i), chip.eeprom[i]);
    for (int i = 0; i < 4; ++i)
        img.PutIdent(i, chip.config[static_cast<std::size_t>(i)]);
    img.PutConfig(chip.config[7]);
}

RegionSet regions(const char* list)
{
    std::string err;
    const auto set = parseRegions(list, err);
    EXPECT_TRUE(set) << err;
    return set.value_or(RegionSet::all());
}

} // namespace

// ---- every difference

TEST(Differences, AVerifyListsEveryDifferenceWithItsRegionAndAddress)
{
    struct Case {
        const char* part;
        std::uint16_t config; // unprotected
    };
    for (const Case& c : {Case{"PIC16F84", 0x3FF1}, Case{"PIC16F628A", 0x3F3A}}) {
        SCOPED_TRACE(c.part);
        SimRig rig;
        const Part& p = part(c.part);
        choose(rig, p);
        fillChip(rig.programmer.chip, c.config);
        copyChip(rig.programmer.chip, rig.img());
        const int last = p.codeWords - 1;
        rig.img().PutIdent(1, 0x0123);
        rig.img().PutCode(5, 0x2805);
        rig.img().PutCode(last, 0x0000);
        rig.img().PutEeprom(3, 0x99);

        // The window's verify: the first difference ends it, with its region's error.
        rig.engine->VerifyDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::IdentVerifyError);
        ASSERT_EQ(rig.engine->mismatches().size(), 1u);
        EXPECT_EQ(rig.engine->mismatches()[0], *rig.engine->mismatch());

        // Every difference: in the order the chip is read, the first still naming the error.
        rig.host.messages.clear();
        rig.engine->options.allDifferences = true;
        rig.engine->VerifyDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::IdentVerifyError);
        EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"Identification verify error."}));
        const std::vector<Mismatch> all = {
            {Mismatch::Ident, 1, 0x0201, 0x0123},
            {Mismatch::Code, 5, 26, 0x2805},
            {Mismatch::Code, last, (last * 5 + 1) & 0x3FFF, 0x0000},
            {Mismatch::Eeprom, 3, 3 ^ 0x5A, 0x99},
        };
        EXPECT_EQ(rig.engine->mismatches(), all);
        EXPECT_EQ(*rig.engine->mismatch(), all[0]);
        EXPECT_EQ(mismatchText(all[2]), "chip " + hex4(all[2].chip) + ", image 0000 at " + hex4(last) + "H");

        // A limit stops the verify there.
        rig.engine->options.maxDifferences = 2;
        rig.engine->VerifyDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->mismatches(), std::vector<Mismatch>(all.begin(), all.begin() + 2));
        EXPECT_EQ(rig.engine->outcome(), Outcome::IdentVerifyError);

        // A chip that matches: no difference, no message.
        copyChip(rig.programmer.chip, rig.img());
        rig.host.messages.clear();
        rig.engine->VerifyDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
        EXPECT_TRUE(rig.engine->mismatches().empty());
        EXPECT_TRUE(rig.host.messages.empty());
    }
}

// ---- the blank check

TEST(BlankCheck, NamesTheFirstUsedLocationAndChangesNothing)
{
    struct Case {
        const char* part;
        std::function<void(sim::SimChip&)> use; // null: blank
        std::optional<Mismatch> first;
    };
    const Case cases[] = {
        {"PIC16F84", nullptr, std::nullopt},
        // A 16F628A reads its unimplemented configuration bits 12-9 as 0: blank all the same.
        {"PIC16F628A", nullptr, std::nullopt},
        {"PIC16F84", [](sim::SimChip& c) { c.code[300] = 0x1234, c.code[700] = 0; },
         Mismatch{Mismatch::Code, 300, 0x1234, 0x3FFF}},
        {"PIC16F628A", [](sim::SimChip& c) { c.code[2047] = 0x0001; },
         Mismatch{Mismatch::Code, 2047, 1, 0x3FFF}},
        {"PIC16F84", [](sim::SimChip& c) { c.eeprom[10] = 0; }, Mismatch{Mismatch::Eeprom, 10, 0, 0xFF}},
        {"PIC16F648A", [](sim::SimChip& c) { c.eeprom[255] = 0xFE; },
         Mismatch{Mismatch::Eeprom, 255, 0xFE, 0xFF}},
        {"PIC16F84", [](sim::SimChip& c) { c.config[2] = 0x0007; }, Mismatch{Mismatch::Ident, 2, 7, 0x3FFF}},
        {"PIC16F84", [](sim::SimChip& c) { c.config[7] = 0x3FF1; },
         Mismatch{Mismatch::Config, 0, 0x3FF1, 0x3FFF}},
    };
    for (const Case& c : cases) {
        SimRig rig;
        choose(rig, part(c.part));
        if (c.use) c.use(rig.programmer.chip);
        SCOPED_TRACE(std::string(c.part) + (c.first ? " " + usedText(*c.first) : " blank"));
        const sim::SimChip before = rig.programmer.chip;
        const MemoryImage image = rig.img();
        rig.engine->BlankCheckExecute();
        EXPECT_EQ(rig.host.operationText, "Blank check PIC........");
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), c.first ? Outcome::NotBlank : Outcome::Done);
        EXPECT_EQ(rig.engine->firstUsed(), c.first);
        EXPECT_EQ(rig.messageTexts(),
                  c.first ? std::vector<std::string>{"Chip not blank."} : std::vector<std::string>{});
        rig.programmer.chip.settle();
        EXPECT_EQ(rig.programmer.chip.code, before.code);
        EXPECT_EQ(rig.programmer.chip.eeprom, before.eeprom);
        EXPECT_EQ(rig.programmer.chip.config, before.config);
        EXPECT_TRUE(rig.img() == image);
    }
    EXPECT_EQ(usedText({Mismatch::Code, 0x12, 0x1234, 0x3FFF}), "first used at 0012H: 1234");
    EXPECT_EQ(usedText({Mismatch::Eeprom, 0x3F, 0x00, 0xFF}), "first used at 3FH: 00");
}

// ---- regions

TEST(Regions, NamesAreParsedAndUnknownOnesRefused)
{
    std::string err;
    EXPECT_EQ(parseRegions("code,EEPROM", err),
              RegionSet::none().with(Mismatch::Code).with(Mismatch::Eeprom));
    EXPECT_EQ(parseRegions("all", err), RegionSet::all());
    EXPECT_EQ(parseRegions("config,id", err), RegionSet::none().with(Mismatch::Ident).with(Mismatch::Config));
    EXPECT_FALSE(parseRegions("code,flash", err));
    EXPECT_EQ(err, "unknown region 'flash' (code, eeprom, id, config, all)");
    EXPECT_FALSE(parseRegions("", err));
    EXPECT_FALSE(parseRegions("code,", err));
    EXPECT_EQ(regionNames(~regions("code")), "data EEPROM, ID words, configuration word");
}

TEST(Regions, AWriteOfTheCodeKeepsTheChipsOtherRegions)
{
    // A PIC16F84 programs over word by word: the EEPROM, ID words and configuration word are
    // simply not touched. A 16F628A's write starts with a bulk erase: with the keep they are
    // read first and written back.
    struct Case {
        const char* part;
        std::uint16_t config;
        bool keep;
    };
    for (const Case& c : {Case{"PIC16F84", 0x3FF1, false}, Case{"PIC16F84A", 0x3FF1, true},
                          Case{"PIC16F628A", 0x3F3A, true}, Case{"PIC16F648A", 0x3F3A, true}}) {
        SCOPED_TRACE(c.part);
        SimRig rig;
        choose(rig, part(c.part));
        fillChip(rig.programmer.chip, c.config);
        const sim::SimChip before = rig.programmer.chip;
        fillImage(rig.img(), 0x3FFE & c.config);
        rig.engine->options.regions = regions("code");
        rig.engine->options.keepOthers = c.keep;
        rig.host.answers = {kIdYes}; // the rebuild question: the chip is used
        rig.engine->WriteDevExecute();
        rig.run(1'000'000);
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done) << ::testing::PrintToString(rig.messageTexts());
        EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
        const sim::SimChip& after = rig.programmer.chip;
        rig.programmer.chip.settle();
        for (int i = 0; i < rig.img().part().codeWords; ++i)
            ASSERT_EQ(after.code[static_cast<std::size_t>(i)], rig.img().GetCode(i)) << i;
        EXPECT_EQ(after.eeprom, before.eeprom);
        EXPECT_EQ(after.config, before.config);
        // The verify the write ran compared the code with the image and the rest with the chip.
        EXPECT_EQ(rig.host.operationTexts.back(), "Verify PIC........");
    }
}

TEST(Regions, AWriteThatErasesTheRestSaysSoFirst)
{
    // Without the keep, a 16F628A's bulk erase would take the EEPROM with it: the write asks.
    SimRig rig;
    choose(rig, part("PIC16F628A"));
    fillChip(rig.programmer.chip, 0x3F3A);
    const sim::SimChip before = rig.programmer.chip;
    fillImage(rig.img(), 0x3F3A);
    rig.engine->options.regions = regions("code,config");
    rig.host.answers = {kIdYes, kIdNo};
    rig.engine->WriteDevExecute();
    rig.run(1'000'000);
    EXPECT_EQ(rig.engine->outcome(), Outcome::Declined);
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{
                                      "CODE memory not blank.Rebuild PIC?",
                                      "The write erases the whole chip first: data EEPROM, ID words will be "
                                      "blank. Write all the same?"}));
    EXPECT_EQ(rig.host.messages[1].caption, "Warning.");
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code, before.code); // No: untouched
    EXPECT_EQ(rig.programmer.chip.eeprom, before.eeprom);

    // Yes: the EEPROM and the ID words are blank, the code and the configuration word written.
    rig.host.messages.clear();
    rig.host.answers = {kIdYes, kIdYes};
    rig.engine->WriteDevExecute();
    rig.run(1'000'000);
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code[7], rig.img().GetCode(7));
    EXPECT_EQ(rig.programmer.chip.eeprom, std::vector<std::uint8_t>(before.eeprom.size(), 0xFF));
    EXPECT_EQ(rig.programmer.chip.config[0], 0x3FFF);
    const int masked = rig.img().part().configMaskedBits;
    EXPECT_EQ(rig.programmer.chip.config[7] & ~masked, rig.img().GetConfig() & ~masked);
}

TEST(Regions, AProtectedPic16F84ThatMustBeErasedAsksBeforeTheOtherRegionsGo)
{
    // Its erase takes the whole chip: a write of the code asks again after the rebuild question.
    SimRig rig;
    fillChip(rig.programmer.chip, 0x000F); // protected
    fillImage(rig.img(), 0x3FF1);
    rig.engine->options.regions = regions("code");
    rig.host.answers = {kIdYes, kIdYes};
    rig.engine->WriteDevExecute();
    rig.run(1'000'000);
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    EXPECT_EQ(rig.messageTexts(),
              (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?",
                                        "The write erases the whole chip first: data EEPROM, ID words, "
                                        "configuration word will be blank. Write all the same?"}));
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code[9], rig.img().GetCode(9));
    EXPECT_EQ(rig.programmer.chip.eeprom[9], 0xFF);
}

TEST(Regions, ProtectedRegionsCannotBeKeptAndStopTheWriteBeforeTheErase)
{
    // CPD on: the EEPROM reads 0 and could only be "kept" as zeros.
    SimRig rig;
    choose(rig, part("PIC16F628A"));
    fillChip(rig.programmer.chip, 0x3F3A & ~0x0100);
    const sim::SimChip before = rig.programmer.chip;
    fillImage(rig.img(), 0x3F3A);
    rig.engine->options.regions = regions("code");
    rig.engine->options.keepOthers = true;
    rig.host.answers = {kIdYes};
    rig.engine->WriteDevExecute();
    rig.run(1'000'000);
    EXPECT_EQ(rig.engine->outcome(), Outcome::CannotKeep);
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code, before.code);
    EXPECT_EQ(rig.programmer.chip.eeprom, before.eeprom);
    EXPECT_EQ(rig.programmer.chip.config, before.config);
}

TEST(Regions, AReadOrVerifyOfSomeRegionsLeavesTheOthersAlone)
{
    SimRig rig;
    fillChip(rig.programmer.chip, 0x3FF1);
    fillImage(rig.img(), 0x3FF1);
    const MemoryImage image = rig.img();
    rig.engine->options.regions = regions("eeprom,id");
    rig.engine->ReadDevExecute();
    // The progress counts the regions read only: from 0 of 64 + 4.
    EXPECT_EQ(rig.engine->progress().done, 0);
    EXPECT_EQ(rig.engine->progress().total, 68);
    int last = 0;
    rig.onTick = [&](int) {
        EXPECT_GE(rig.engine->progress().done, last);
        last = rig.engine->progress().done;
    };
    rig.run();
    rig.onTick = nullptr;
    EXPECT_EQ(last, 67);
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    EXPECT_EQ(rig.host.newFileCount, 0);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(rig.img().GetCode(i), (i * 37 + 5) & 0x3FFF) << i; // the image's own
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(rig.img().GetEeprom(i), i ^ 0x5A) << i; // the chip's
    EXPECT_EQ(rig.img().GetIdent(3), 0x0203);
    EXPECT_EQ(rig.img().GetConfig(), 0x3FF1);

    // The code differs everywhere, the EEPROM and ID words match: a verify of those passes.
    rig.engine->options.allDifferences = true;
    rig.engine->VerifyDevExecute();
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    rig.engine->options.regions = regions("code");
    rig.engine->VerifyDevExecute();
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::CodeVerifyError);
    EXPECT_EQ(rig.engine->mismatches().size(), 1024u);
}

// ---- serial numbers

TEST(Serial, NumbersGoIntoTheIdWordsOrARetlwTable)
{
    MemoryImage img;
    putSerial(img, SerialPlace{}, 0x12AF);
    EXPECT_EQ(img.GetIdent(0), 0x1);
    EXPECT_EQ(img.GetIdent(1), 0x2);
    EXPECT_EQ(img.GetIdent(2), 0xA);
    EXPECT_EQ(img.GetIdent(3), 0xF);
    EXPECT_EQ(checkSerialPlace(img, SerialPlace{}, 0x10000), "Serial number 65536 does not fit in 16 bits.");

    std::string err;
    const auto place = parseSerialPlace("3F0h:3", err);
    ASSERT_TRUE(place) << err;
    EXPECT_EQ(checkSerialPlace(img, *place, 0x123456), "");
    putSerial(img, *place, 0x123456);
    EXPECT_EQ(img.GetCode(0x3F0), 0x3456);
    EXPECT_EQ(img.GetCode(0x3F1), 0x3434);
    EXPECT_EQ(img.GetCode(0x3F2), 0x3412);
    EXPECT_EQ(checkSerialPlace(img, *place, 0x1000000), "Serial number 16777216 does not fit in 24 bits.");
    img.PutCode(0x3F1, 0x2805); // a GOTO: code, not a table
    EXPECT_EQ(checkSerialPlace(img, *place, 1),
              "Program word 03F1h holds 2805, not a RETLW: the serial number would overwrite code.");
    EXPECT_NE(checkSerialPlace(img, *parseSerialPlace("3FF:2", err), 1), "");

    EXPECT_FALSE(parseSerialPlace("3F0:5", err));
    EXPECT_FALSE(parseSerialRange("10:0", err));
    EXPECT_FALSE(parseSerialRange("x", err));
    const auto range = parseSerialRange("0x100:16", err);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start, 256u);
    EXPECT_EQ(range->step, 16u);
}

TEST(Serial, TheFileHoldsTheNextNumberBeforeTheChipIsTouched)
{
    const test::TempDir dir;
    const std::string path = dir / "blink.hex.serial";
    std::set<std::uint32_t> used;
    {
        SerialCounter c(path);
        ASSERT_EQ(c.load(1000), "");
        EXPECT_FALSE(c.fromFile());
        std::uint32_t n = 0;
        ASSERT_EQ(c.take(5, n), "");
        EXPECT_EQ(n, 1000u);
        used.insert(n);
        // Taken, and the chip never programmed (the run cut off here): the file is ahead already.
        std::ifstream in(path);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "1005");
    }
    for (int run = 0; run < 3; ++run) {
        SerialCounter c(path);
        ASSERT_EQ(c.load(1000), ""); // the start given again does not go back
        EXPECT_TRUE(c.fromFile());
        std::uint32_t n = 0;
        ASSERT_EQ(c.take(5, n), "");
        EXPECT_TRUE(used.insert(n).second) << n;
    }
    EXPECT_EQ(used, (std::set<std::uint32_t>{1000, 1005, 1010, 1015}));

    // A file that holds no number is an error, and stays as it was.
    ASSERT_EQ(writeFileAtomically(path, "twelve\n"), "");
    SerialCounter bad(path);
    EXPECT_NE(bad.load(1), "");
    // The end of the numbers is an error, not a wrap back to used ones.
    ASSERT_EQ(writeFileAtomically(path, "4294967295\n"), "");
    SerialCounter last(path);
    ASSERT_EQ(last.load(1), "");
    std::uint32_t n = 0;
    EXPECT_NE(last.take(1, n), "");
}

// ---- the port chosen among several programmers

TEST(Ports, TheChosenPortIsTheOneWorkedOnAndTheListSaysWhichAnswered)
{
    // Two programmers: SIM1 listed before SIM2. The search takes the first; a chosen port the other.
    VirtualClock clock;
    ScopedTimeSource bind(clock);
    calibrateDelays();
    sim::SimProgrammer first, second;
    NoPorts none;
    sim::SimSerialSystem one(first, &none, "SIM1");
    sim::SimSerialSystem both(second, &one, "SIM2");
    {
        TComm comm(both);
        const auto probes = probeAllPorts(comm);
        ASSERT_EQ(probes.size(), 2u);
        for (const PortProbe& p : probes)
            EXPECT_EQ(p.outcome, PortProbe::Found) << p.name;
    }
    SinglePortSystem chosen(both, "SIM2");
    test::RecordingHost host;
    TComm comm(chosen);
    OperationEngine engine(host, comm);
    host.onFindProgrammer = [&] { FindProgrammer(comm, host); };
    host.isIdle = [&] { return engine.Mode == ModeIdle; };
    engine.options.regions = regions("eeprom");
    host.img.PutEeprom(0, 0x42);
    engine.WriteDevExecute();
    while (engine.Mode != ModeIdle) {
        engine.Tick();
        if (engine.waiting()) clock.advanceMicros(10);
    }
    EXPECT_EQ(engine.outcome(), Outcome::Done);
    EXPECT_EQ(host.panel[kPanelPort], "  Port: SIM2");
    second.chip.settle();
    first.chip.settle();
    EXPECT_EQ(second.chip.eeprom[0], 0x42);
    EXPECT_EQ(first.chip.eeprom[0], 0xFF);
}
