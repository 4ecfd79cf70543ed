#include <gtest/gtest.h>

#include <algorithm>

#include "chips/identify.h"
#include "chips/parts.h"
#include "hexfile/hexload.h"
#include "image/memoryimage.h"
#include "link/protocol.h"
#include "partfixtures.h"
#include "sim/chipfile.h"
#include "simrig.h"

using namespace tornivel;
using test::fillImage;
using test::part;
using test::SimRig;

namespace
{
void fillChip(sim::SimChip& chip)
{
    for (std::size_t i = 0; i < chip.code.size(); ++i)
        chip.code[i] = static_cast<std::uint16_t>((i * 5 + 1) & 0x3FFF);
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    for (int i = 0; i < 4; ++i)
        chip.config[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0200 + i);
}

void expectChipHolds(sim::SimChip& chip, MemoryImage& img)
{
    chip.settle();
    const Part& p = img.part();
    ASSERT_EQ(chip.code.size(), static_cast<std::size_t>(p.codeWords));
    ASSERT_EQ(chip.eeprom.size(), static_cast<std::size_t>(p.eepromBytes));
    for (int i = 0; i < p.codeWords; ++i)
        ASSERT_EQ(chip.code[static_cast<std::size_t>(i)], img.GetCode(i)) << i;
    for (int i = 0; i < p.eepromBytes; ++i)
        ASSERT_EQ(chip.eeprom[static_cast<std::size_t>(i)], img.GetEeprom(i)) << i;
    for (int i = 0; i < p.identWords; ++i)
        ASSERT_EQ(chip.config[static_cast<std::size_t>(i)], img.GetIdent(i)) << i;
    ASSERT_EQ(chip.configWord() & ~p.configMaskedBits, img.GetConfig() & ~p.configMaskedBits);
}

std::string hexRecord(unsigned byteAddress, int type, const std::vector<std::uint8_t>& data)
{
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (byteAddress >> 8) + (byteAddress & 0xFF) +
                   static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), byteAddress & 0xFFFF,
                  static_cast<unsigned>(type));
    std::string out = buf;
    for (std::uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return out + buf;
}
} // namespace

// ---- the table

TEST(Chips, PartsAreFoundByNameAndAliasInAnyCase)
{
    struct Case {
        const char* typed;
        const char* part; // null: none
    };
    const Case cases[] = {
        {"PIC16F84", "PIC16F84"}, {"pic16f84", "PIC16F84"}, {"16F84", "PIC16F84"}, {"16f84a", "PIC16F84A"},
        {"PIC16F83", "PIC16F83"}, {"16c84", "PIC16C84"},    {"16F8", nullptr},     {"", nullptr},
        {"PIC16F84 ", nullptr},   {"16F84AA", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const Part* p = findPart(c.typed);
        if (!c.part) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->name, c.part);
    }
    EXPECT_STREQ(defaultPart().name, "PIC16F84");
    EXPECT_STREQ(allParts().front().name, "PIC16F84");
}

TEST(Chips, TheDeviceIdNamesThePartsThatHaveOne)
{
    EXPECT_EQ(partById(0x3FFF), nullptr);
    EXPECT_EQ(partById(0x0560), &part("PIC16F84A"));
    EXPECT_EQ(partById(0x057F), &part("PIC16F84A")); // any revision
    EXPECT_EQ(partById(0x0580), nullptr);
    EXPECT_EQ(partById(0x2A40), nullptr);
    // Every part without an ID can only be chosen; every part with one is found by it alone.
    for (const Part& p : allParts()) {
        SCOPED_TRACE(p.name);
        if (p.hasDeviceId())
            EXPECT_EQ(partById(p.deviceId | 3), &p);
        else
            EXPECT_EQ(p.deviceId, 0);
    }
}

TEST(Chips, ThePic16F84sFieldsMakeTheControlsWord)
{
    // For every word, the table's fields give what the CONTROL group of a PIC16F84 gives.
    for (std::uint32_t v = 0; v <= 0xFFFF; ++v)
        ASSERT_EQ(normalizedConfig(defaultPart(), v), configFromControls(controlsFromConfig(v))) << v;
}

TEST(Chips, ThePic16C84HasOneProtectionBitAndAnActiveHighPowerUpTimer)
{
    const Part& c84 = part("PIC16C84");
    const ConfigField* put = configField(c84, "PWRTE");
    ASSERT_NE(put, nullptr);
    EXPECT_TRUE(put->activeHigh());
    EXPECT_FALSE(configField(defaultPart(), "PWRTE")->activeHigh());
    EXPECT_TRUE(switchOn(*put, 0x3FFF));  // gputils' _PWRTE_ON
    EXPECT_FALSE(switchOn(*put, 0x3FF7)); // _PWRTE_OFF
    EXPECT_TRUE(codeProtected(c84, 0x3FEF));
    EXPECT_FALSE(codeProtected(c84, 0x3F1F)); // bits 13-5 are no protection bits here
    // Bits 13-5 read 1 whatever is stored.
    EXPECT_EQ(normalizedConfig(c84, 0x001F), 0x3FFF);
    EXPECT_EQ(normalizedConfig(c84, 0x0000), 0x3FE0);
}

TEST(Chips, AWrongChipIsNamedBesideThePartChosen)
{
    const Part& f84 = defaultPart();
    const Part& f84a = part("PIC16F84A");
    const Part& c84 = part("PIC16C84");
    EXPECT_TRUE(chipIsPart(identifyChip(0x3FFF), f84));
    EXPECT_TRUE(chipIsPart(identifyChip(0x3FFF), c84));
    EXPECT_FALSE(chipIsPart(identifyChip(0x3FFF), f84a));
    EXPECT_TRUE(chipIsPart(identifyChip(0x0563), f84a));
    EXPECT_TRUE(chipIsPart(identifyChip(0x0563), f84)); // programmed alike
    EXPECT_FALSE(chipIsPart(identifyChip(0x0563), c84));
    EXPECT_EQ(
        wrongChipText(identifyChip(0x3FFF), f84a),
        "The chip in the programmer has no device ID (a PIC16F84, PIC16F83 or PIC16C84), not a PIC16F84A.");
    EXPECT_EQ(wrongChipText(identifyChip(0x0563), c84),
              "The chip in the programmer is a PIC16F84A (device ID 0563h), not a PIC16C84.");
    EXPECT_EQ(wrongChipText(identifyChip(0x2A40), f84),
              "The chip in the programmer has the device ID 2A40h, not a PIC16F84's.");
    // A read takes the part the chip says, and the chosen one of those without an ID.
    EXPECT_EQ(partForRead(identifyChip(0x0563), c84), &f84a);
    EXPECT_EQ(partForRead(identifyChip(0x3FFF), c84), &c84);
    EXPECT_EQ(partForRead(identifyChip(0x3FFF), f84a), &f84);
    EXPECT_EQ(partForRead(identifyChip(0x2A40), f84), nullptr);
    EXPECT_EQ(chipDescription(identifyChip(0x3FFF), c84), "PIC16C84 (no device ID)");
}

// ---- the image and the loader take the part's sizes

TEST(Chips, TheImageHasThePartsSizes)
{
    MemoryImage img(part("PIC16F83"));
    img.PutCode(511, 0x1234);
    img.PutCode(512, 0x1234); // beyond a 16F83: ignored
    EXPECT_EQ(img.GetCode(511), 0x1234);
    const std::string shown = renderImage(img);
    EXPECT_NE(shown.find(" 01F8 3FFF"), std::string::npos);
    EXPECT_EQ(shown.find(" 0200 "), std::string::npos);
    img.setPart(defaultPart());
    EXPECT_EQ(img.GetCode(511), 0x3FFF); // laid out again, blank
    EXPECT_NE(renderImage(img).find(" 03F8 3FFF"), std::string::npos);
}

TEST(Chips, AFileTooLargeForAPic16F83IsRefused)
{
    // One word at 0200h: in a 16F84, beyond a 16F83.
    const std::string file =
        hexRecord(0x0000, 0, {0x0C, 0x28}) + hexRecord(0x0400, 0, {0x01, 0x00}) + hexRecord(0, 1, {});
    test::RecordingHost host;
    host.img.setPart(part("PIC16F83"));
    const HexLoadResult r = loadHexFile(file, "big.hex", host.img, host);
    EXPECT_EQ(r.outcome, HexLoadResult::Failed);
    EXPECT_EQ(r.error, Outcome::NotDefined);
    EXPECT_EQ(r.badWordAddress, 0x0200);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text, "Data not defined for PIC16F84.");
    EXPECT_EQ(host.img.GetCode(0), 0x3FFF); // nothing of the file stays
    EXPECT_EQ(&host.img.part(), &part("PIC16F83"));

    // The same file fits a 16F84; a 16F83's file loads into a 16F84 with the rest blank.
    test::RecordingHost f84;
    EXPECT_EQ(loadHexFile(file, "big.hex", f84.img, f84).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(f84.img.GetCode(0x200), 1);
    const std::string small = hexRecord(0x03FE, 0, {0x34, 0x12}) + hexRecord(0, 1, {});
    EXPECT_EQ(loadHexFile(small, "small.hex", f84.img, f84).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(f84.img.GetCode(0x1FF), 0x1234);
    EXPECT_EQ(f84.img.GetCode(0x3FF), 0x3FFF);
}

// ---- every part, every operation, on its own simulated chip

namespace
{
struct PartCase {
    const char* part;
    int config; // a configuration word the part's controls hold, unprotected
};
const PartCase kPartCases[] = {
    {"PIC16F84", 0x3FF1},   {"PIC16F84A", 0x3FF9},  {"PIC16F83", 0x3FF2},   {"PIC16C84", 0x3FF5},
    {"PIC16F627A", 0x3F3A}, {"PIC16F628A", 0x3F3A}, {"PIC16F648A", 0x3F29},
};

// The rig with the part chosen in the image and its chip in the socket.
void choose(SimRig& rig, const Part& p)
{
    rig.img().setPart(p);
    rig.programmer.chip.setPart(p);
}
} // namespace

TEST(Chips, EveryPartIsReadWrittenVerifiedAndErasedWithItsOwnSizes)
{
    for (const PartCase& c : kPartCases) {
        const Part& p = part(c.part);
        SCOPED_TRACE(c.part);
        {
            // Write onto a used chip (Yes), then its verify; then a read gives the image back.
            SimRig rig;
            choose(rig, p);
            fillChip(rig.programmer.chip);
            fillImage(rig.img(), c.config);
            rig.host.answers = {kIdYes};
            rig.engine->WriteDevExecute();
            rig.run();
            EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
            EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
            expectChipHolds(rig.programmer.chip, rig.img());
            EXPECT_EQ(rig.programmer.chip.protocolErrors, 0);
            EXPECT_EQ(rig.engine->part().name, p.name);

            const MemoryImage written = rig.img();
            rig.img().setPart(defaultPart()); // whatever was chosen, the read takes the chip's part
            if (!p.hasDeviceId()) rig.img().setPart(p);
            rig.engine->ReadDevExecute();
            const int ticks = rig.run();
            EXPECT_EQ(ticks, p.codeWords + p.eepromBytes + p.identWords + 1);
            EXPECT_TRUE(rig.img() == written);

            // Erase: blank chip, blank image.
            rig.host.answers = {kIdYes};
            rig.engine->EraseDevExecute();
            rig.run();
            EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
            rig.programmer.chip.settle();
            EXPECT_TRUE(std::ranges::all_of(rig.programmer.chip.code, [](auto w) { return w == 0x3FFF; }));
            EXPECT_TRUE(std::ranges::all_of(rig.programmer.chip.eeprom, [](auto b) { return b == 0xFF; }));
            EXPECT_EQ(rig.programmer.chip.configWord(), 0x3FFF);
        }
        {
            // A protected chip: the write's rebuild erases it, and the image goes on it.
            SimRig rig;
            choose(rig, p);
            fillChip(rig.programmer.chip);
            rig.programmer.chip.config[7] =
                static_cast<std::uint16_t>(c.config & ~p.codeProtectBits & ~p.dataProtectBits);
            fillImage(rig.img(), c.config);
            rig.host.answers = {kIdYes};
            rig.engine->WriteDevExecute();
            rig.run();
            EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
            expectChipHolds(rig.programmer.chip, rig.img());
            EXPECT_EQ(rig.programmer.chip.protocolErrors, 0);
        }
    }
}

TEST(Chips, APic16C84sPutBoxProgramsTheActiveHighBit)
{
    const Part& c84 = part("PIC16C84");
    SimRig rig;
    choose(rig, c84);
    rig.img().PutConfig(0x3FFF); // RC, watchdog on, PUT on (bit 3 set), unprotected
    const ConfigField& put = *configField(c84, "PWRTE");
    EXPECT_TRUE(switchOn(put, static_cast<std::uint32_t>(rig.img().GetConfig())));
    rig.img().PutConfig(0x3FF7); // PUT off: bit 3 clear
    EXPECT_EQ(rig.img().GetConfig(), 0x3FF7);
    rig.img().PutConfig(0x3FFF);
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.configWord(), 0x3FFF); // bit 3 set: the timer on
    EXPECT_FALSE(rig.programmer.chip.isProtected());
    // The same box on a PIC16F84 clears the bit.
    SimRig f84;
    MemoryImage& img = f84.img();
    ConfigControls on = controlsFromConfig(0x3FFF);
    on.put = true;
    img.PutConfig(configFromControls(on));
    EXPECT_EQ(img.GetConfig(), 0x3FF7);
}

TEST(Chips, WriteVerifyAndEraseStopWhenTheChipIsNotThePartChosen)
{
    struct Case {
        const char* chosen;
        const char* inSocket;
        const char* text;
    };
    const Case cases[] = {
        {"PIC16F84A", "PIC16F84",
         "The chip in the programmer has no device ID (a PIC16F84, PIC16F83 or PIC16C84), not a PIC16F84A."},
        {"PIC16C84", "PIC16F84A",
         "The chip in the programmer is a PIC16F84A (device ID 0560h), not a PIC16C84."},
        {"PIC16F83", "PIC16F84A",
         "The chip in the programmer is a PIC16F84A (device ID 0560h), not a PIC16F83."},
    };
    using StartFn = void (OperationEngine::*)();
    const StartFn starts[] = {&OperationEngine::WriteDevExecute, &OperationEngine::VerifyDevExecute,
                              &OperationEngine::EraseDevExecute};
    for (const Case& c : cases) {
        for (StartFn start : starts) {
            SCOPED_TRACE(std::string(c.chosen) + " chosen, " + c.inSocket + " in the socket");
            SimRig rig;
            rig.img().setPart(part(c.chosen));
            rig.programmer.chip.setPart(part(c.inSocket));
            fillChip(rig.programmer.chip);
            const sim::SimChip before = rig.programmer.chip;
            rig.host.answers = {kIdYes, kIdYes};
            ((*rig.engine).*start)();
            rig.run();
            EXPECT_EQ(rig.engine->outcome(), Outcome::WrongChip);
            EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{c.text}));
            rig.programmer.settle();
            EXPECT_EQ(rig.programmer.chip.code, before.code);
            EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
        }
    }
}

TEST(Chips, TheChipFileRecordsItsPart)
{
    for (const Part& p : allParts()) {
        SCOPED_TRACE(p.name);
        sim::SimChip chip(p);
        fillChip(chip);
        chip.config[7] = 0x1234;
        const std::string text = sim::chipToHex(chip);
        // The PIC16F84's file is as it always was: its first record is program memory's.
        EXPECT_EQ(text.rfind(":10000000", 0) == 0, &p == &defaultPart());
        sim::SimChip back; // a PIC16F84 until the file says otherwise
        EXPECT_EQ(sim::chipFromFileText(back, text), "");
        EXPECT_EQ(&back.part(), &p);
        EXPECT_EQ(back.code, chip.code);
        EXPECT_EQ(back.eeprom, chip.eeprom);
        EXPECT_EQ(back.config, chip.config);
        EXPECT_EQ(back.deviceId, chip.deviceId);
    }
    // A part record that names no part, or that comes after the first line, is damage.
    sim::SimChip back;
    const std::string unknown =
        hexRecord(0xFF00, 0, {'P', 'I', 'C', '1', '6', 'F', '8', '7'}) + hexRecord(0, 1, {});
    EXPECT_EQ(sim::chipFromFileText(back, unknown), "Damaged chip file: not as this program writes it.");
    const std::string late = hexRecord(0, 0, {0x0C, 0x28}) + sim::chipToHex(sim::SimChip(part("PIC16C84")));
    EXPECT_NE(sim::chipFromFileText(back, late), "");
    EXPECT_EQ(&back.part(), &defaultPart());
}

TEST(Chips, AnInhx32FileFromGpasmLoadsIntoItsPart)
{
    // tests/data/blink628a.asm, assembled by gpasm with its default INHX32: a type-04 record
    // first, a routine at 0500h, ID words, the configuration word, EEPROM data.
    std::FILE* f = std::fopen(TORNIVEL_TEST_DATA "/blink628a.hex", "rb");
    ASSERT_NE(f, nullptr);
    test::RecordingHost host;
    host.img.setPart(part("PIC16F628A"));
    const HexLoadResult r = openHexStream(f, "blink628a.hex", host.img, host);
    std::fclose(f);
    ASSERT_EQ(r.outcome, HexLoadResult::Loaded) << r.message;
    EXPECT_EQ(host.img.GetCode(0), 0x1683);     // bsf STATUS, RP0
    EXPECT_EQ(host.img.GetCode(0x500), 0x0BA0); // decfsz COUNT1, f
    EXPECT_EQ(host.img.GetIdent(0), 6);
    EXPECT_EQ(host.img.GetIdent(3), 0xA);
    EXPECT_EQ(host.img.GetConfig(), 0x3F30);
    EXPECT_EQ(host.img.GetEeprom(1), 0x8A);

    // Start address records are no data; an upper address of 0000h, given twice, moves nothing.
    const std::string records = hexRecord(0, 4, {0, 0}) + hexRecord(0, 5, {0, 0, 0, 0}) +
                                hexRecord(0, 3, {0, 0, 0, 0}) + hexRecord(0x0FFE, 0, {0x34, 0x12}) +
                                hexRecord(0, 2, {0, 0}) + hexRecord(0x4200, 0, {0x55, 0x00}) +
                                hexRecord(0, 1, {});
    test::RecordingHost other;
    other.img.setPart(part("PIC16F628A"));
    EXPECT_EQ(loadHexFile(records, "x.hex", other.img, other).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(other.img.GetCode(0x7FF), 0x1234);
    EXPECT_EQ(other.img.GetEeprom(0), 0x55);
    // The same words beyond a 16F627A: refused, nothing kept.
    other.img.setPart(part("PIC16F627A"));
    const HexLoadResult small = loadHexFile(records, "x.hex", other.img, other);
    EXPECT_EQ(small.error, Outcome::NotDefined);
    EXPECT_EQ(small.badWordAddress, 0x7FF);
    EXPECT_EQ(other.img.GetEeprom(0), 0xFF);
}

// ---- the 16F62xA group

namespace
{
// A 16F628A in the socket with its contents, the image a 16F628A's.
void used628A(SimRig& rig, std::uint16_t config)
{
    choose(rig, part("PIC16F628A"));
    fillChip(rig.programmer.chip);
    rig.programmer.chip.config[7] = config;
    fillImage(rig.img(), 0x3F3A);
}

int countCommands(const std::vector<int>& codes, int code)
{
    return static_cast<int>(std::ranges::count(codes, code));
}
} // namespace

TEST(Chips, AHostThatWritesAPic16F628AWithoutTheBulkEraseReadsBackWrong)
{
    // The PIC16F84's write programs a used, unprotected chip over word by word. On a 16F628A that
    // hid its ID (so that the host takes it for a PIC16F84), Begin Programming only clears bits.
    SimRig rig;
    rig.programmer.chip.setPart(part("PIC16F628A"));
    rig.programmer.chip.deviceId = 0x3FFF;
    fillChip(rig.programmer.chip);
    const std::uint16_t before = rig.programmer.chip.code[0];
    fillImage(rig.img(), 0x3FF1);
    rig.host.answers = {kIdYes};
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::CodeProgrammingFailure);
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code[0], before & rig.img().GetCode(0));
    EXPECT_NE(rig.programmer.chip.code[0], rig.img().GetCode(0));

    // The same chip with its ID: the bulk erase first, and the image goes on.
    SimRig right;
    used628A(right, 0x3F3A);
    right.host.answers = {kIdYes};
    right.engine->WriteDevExecute();
    right.run();
    EXPECT_EQ(right.engine->outcome(), Outcome::Done);
    expectChipHolds(right.programmer.chip, right.img());
}

TEST(Chips, ThePic16F84sEraseLeavesAPic16F62xAProtected)
{
    // Its code-protect disable sequence means nothing to a 16F62xA: the configuration word
    // programmed to 0 stays, CP and CPD on, and nothing is erased.
    SimRig rig;
    rig.programmer.chip.setPart(part("PIC16F628A"));
    rig.programmer.chip.deviceId = 0x3FFF;
    fillChip(rig.programmer.chip);
    const auto code = rig.programmer.chip.code;
    rig.host.answers = {kIdYes};
    rig.engine->EraseDevExecute();
    rig.run();
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.configWord(), 0);
    EXPECT_TRUE(rig.programmer.chip.isProtected());
    EXPECT_EQ(rig.programmer.chip.code, code);
    EXPECT_GT(rig.programmer.chip.protocolErrors, 0); // 1 and 7 are no commands there
}

TEST(Chips, AProtectedPic16F628AIsErasedAndRewritten)
{
    // CP and CPD on: the program memory and the EEPROM read as 0, the blank check asks, and Yes
    // erases the whole chip (Table 3-1) before the image goes on.
    SimRig rig;
    used628A(rig, 0x1E3A & ~0x0100);
    std::vector<int> codes;
    rig.programmer.chip.onCommand = [&](int code) { codes.push_back(code); };
    rig.host.answers = {kIdYes};
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.messageTexts(), (std::vector<std::string>{"CODE memory not blank.Rebuild PIC?"}));
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    expectChipHolds(rig.programmer.chip, rig.img());
    EXPECT_EQ(countCommands(codes, 0x09), 1);
    EXPECT_EQ(countCommands(codes, 0x0B), 1);
    EXPECT_EQ(countCommands(codes, CmdEraseSetup1) + countCommands(codes, CmdEraseSetup2), 0);
    EXPECT_EQ(rig.programmer.chip.protocolErrors, 0);
    EXPECT_EQ(rig.host.operationTexts, (std::vector<std::string>{"Write PIC........", "Erase PIC........",
                                                                 "Write PIC........", "Verify PIC........"}));
}

TEST(Chips, APic16F62xAWriteAnsweredNoLeavesTheChipUntouched)
{
    SimRig rig;
    used628A(rig, 0x3F3A);
    const sim::SimChip before = rig.programmer.chip;
    rig.host.answers = {kIdNo};
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_EQ(rig.engine->outcome(), Outcome::Declined);
    rig.programmer.chip.settle();
    EXPECT_EQ(rig.programmer.chip.code, before.code);
    EXPECT_EQ(rig.programmer.chip.eeprom, before.eeprom);
    EXPECT_EQ(rig.programmer.chip.config, before.config);
    EXPECT_EQ(rig.programmer.chip.cyclesCompleted, 0);
}

TEST(Chips, APic16F62xAIsBulkErasedEvenWhenItsMemoryIsBlank)
{
    // Its ID words and configuration word are not blank-checked, and a cycle cannot set their
    // bits again: without the erase the image's configuration word would not go on.
    SimRig rig;
    choose(rig, part("PIC16F628A"));
    rig.programmer.chip.config[0] = 0x0000;
    rig.programmer.chip.config[7] = 0x3F00; // LP oscillator, LVP off
    fillImage(rig.img(), 0x3F3A);
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_TRUE(rig.host.messages.empty());
    EXPECT_EQ(rig.engine->outcome(), Outcome::Done);
    expectChipHolds(rig.programmer.chip, rig.img());
}

TEST(Chips, TheConfigurationWordsUnimplementedBitsAreLeftOutOfEveryCompare)
{
    for (bool readOne : {false, true}) {
        SCOPED_TRACE(readOne ? "bits 12-9 read 1" : "bits 12-9 read 0");
        SimRig rig;
        choose(rig, part("PIC16F627A"));
        rig.programmer.chip.unimplementedConfigBitsReadOne = readOne;
        fillImage(rig.img(), 0x3F3A);
        rig.engine->WriteDevExecute();
        rig.run();
        EXPECT_EQ(rig.engine->outcome(), Outcome::Done); // its verify included
        MemoryImage written = rig.img();
        rig.engine->ReadDevExecute();
        rig.run();
        EXPECT_EQ(rig.img().GetConfig(), 0x3F3A); // shown with the part's own value of those bits
        EXPECT_TRUE(rig.img() == written);
    }
}

TEST(Chips, APic16F62xAModelKeepsItsOwnRules)
{
    SimRig rig;
    choose(rig, part("PIC16F648A"));
    sim::SimChip& chip = rig.programmer.chip;
    TComm& c = *rig.comm;
    c.SetPortName("SIM");
    c.Connect();
    ASSERT_TRUE(c.IsOpen());
    EnterProgramMode(c);
    // A Begin without a Load programs nothing; one with a Load only clears bits.
    SendCommand(c, CmdBeginProgramming);
    DelayMs(4);
    EXPECT_EQ(chip.protocolErrors, 1);
    chip.code[0] = 0x0F0F;
    SendCommand(c, CmdLoadProgram);
    LoadData(c, 0x3C3C);
    SendCommand(c, CmdBeginProgramming);
    DelayMs(4);
    SendCommand(c, CmdReadProgram);
    EXPECT_EQ(ReadData(c), 0x0C0Cu);
    // The EEPROM shares the counter: 256 bytes on a 648A, the low 8 bits decoded.
    chip.eeprom[5] = 0x55;
    for (int i = 0; i < 256 + 5; ++i)
        SendCommand(c, CmdIncrementAddress);
    SendCommand(c, CmdReadData);
    EXPECT_EQ(ReadData(c) & 0xFF, 0x55u);
    // Configuration memory: the ID word at 2006h, 2000h-200Fh, then user memory again.
    SendCommand(c, CmdLoadConfig);
    LoadData(c, 0x3FFF);
    for (int i = 0; i < 6; ++i)
        SendCommand(c, CmdIncrementAddress);
    SendCommand(c, CmdReadProgram);
    EXPECT_EQ(ReadData(c), 0x1100u);
    for (int i = 6; i < 0x10; ++i) // to 2010h: program word 0010h
        SendCommand(c, CmdIncrementAddress);
    chip.code[0x10] = 0x0123;
    SendCommand(c, CmdReadProgram);
    EXPECT_EQ(ReadData(c), 0x0123u);
    // Protected memory reads as 0; the bulk erase in program memory leaves a protected chip as
    // it is, and 1, 7 are no commands.
    EnterProgramMode(c);
    chip.config[7] = 0x1FFF;
    SendCommand(c, CmdReadProgram);
    EXPECT_EQ(ReadData(c), 0u);
    SendCommand(c, 0x09);
    DelayMs(6);
    SendCommand(c, CmdEraseSetup1);
    SendCommand(c, CmdEraseSetup2);
    chip.settle();
    EXPECT_EQ(chip.code[0x10], 0x0123);
    EXPECT_EQ(chip.protocolErrors, 3);
    // With the counter in configuration memory it erases everything, CP with it.
    SendCommand(c, CmdLoadConfig);
    LoadData(c, 0x3FFF);
    SendCommand(c, 0x09);
    DelayMs(6);
    chip.settle();
    EXPECT_EQ(chip.code[0x10], 0x3FFF);
    EXPECT_EQ(chip.configWord(), 0x3FFF);
    EXPECT_FALSE(chip.isProtected());
}

TEST(Chips, AFloatingPgmPinSpoilsAPic16F62xAWrite)
{
    // A blank part has LVP on: with RB4 left open the counter jumps back to 0 now and then.
    SimRig rig;
    choose(rig, part("PIC16F628A"));
    rig.programmer.chip.pgmFloating = true;
    fillImage(rig.img(), 0x3F3A);
    rig.engine->WriteDevExecute();
    rig.run();
    EXPECT_NE(rig.engine->outcome(), Outcome::Done);
}
