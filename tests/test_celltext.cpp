#include <gtest/gtest.h>

#include "image/celltext.h"
#include "image/memoryimage.h"

using namespace tornivel;

TEST(CellText, FormatsAndReadsEachRegion)
{
    EXPECT_EQ(codeText(0x1A), " 001A");
    EXPECT_EQ(eepromText(5), "  05");
    EXPECT_EQ(identText(7), "    0007");
    EXPECT_EQ(readCell(Region::Code, " 001A"), 0x1A);
    EXPECT_EQ(readCell(Region::Eeprom, "  ff"), 0xFF);
    EXPECT_EQ(readCell(Region::Ident, "    3FFF"), 0x3FFF);
}

TEST(CellText, MalformedTextsNeverFail)
{
    EXPECT_EQ(readCell(Region::Code, ""), 0);
    EXPECT_EQ(readCell(Region::Code, "1a"), 0xA);
    EXPECT_EQ(readCell(Region::Ident, "xyz"), 0);
    EXPECT_EQ(readCell(Region::Code, " 12zz"), 0x12);
}

TEST(CellText, EntryAcceptance)
{
    struct Case {
        const char* cell;
        int limit;
        int expected; // -1: refused
        const char* entry;
    };
    const Case cases[] = {
        {"1a", 0x3FFF, 0x1A, "1a"},
        {"3 F f F", 0x3FFF, 0x3FFF, "3FfF"},
        {"00000001", 0x3FFF, 1, "00000001"},
        {"4000", 0x3FFF, -1, "4000"},
        {"0x12", 0x3FFF, -1, "0x12"},
        {"$12", 0x3FFF, -1, "$12"},
        {"-1", 0x3FFF, -1, "-1"},
        {"+1", 0x3FFF, -1, "+1"},
        {"12h", 0x3FFF, -1, "12h"},
        {"1\t2", 0x3FFF, -1, "1\t2"},
        {"ff", 0xFF, 0xFF, "ff"},
        {"0FF", 0xFF, 0xFF, "0FF"},
        {"1 2", 0xFF, 0x12, "12"},
        {"100", 0xFF, -1, "100"},
        {"", 0x3FFF, -1, ""},
        {"    ", 0x3FFF, -1, ""},
        {"000000000000000000000000000000003fff", 0x3FFF, 0x3FFF, "000000000000000000000000000000003fff"},
        {"fffffffffffffffffffffffff", 0x3FFF, -1, "fffffffffffffffffffffffff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const std::string entry = entryOf(c.cell);
        EXPECT_EQ(entry, c.entry);
        const auto v = acceptEntry(entry, c.limit);
        EXPECT_EQ(v.value_or(-1), c.expected);
    }
}

TEST(CellText, RowHeadersAndLabels)
{
    EXPECT_EQ(codeRowHeader(0), " 0000");
    EXPECT_EQ(codeRowHeader(127), " 03F8");
    EXPECT_EQ(eepromRowHeader(7), " 2138");
    EXPECT_EQ(codeAddressLabel(8 * 2 + 3 - 1), "CODE [Adr:0012H]");
    EXPECT_EQ(codeAddressLabel(1023), "CODE [Adr:03FFH]");
    EXPECT_EQ(eepromAddressLabel(63), "EEPROM [Adr:3FH]");
}

TEST(ConfigWord, StoreAndReadBack)
{
    struct Case {
        std::uint32_t stored;
        ConfigControls controls;
        int readBack;
    };
    const Case cases[] = {
        {0x3FFF, {Oscillator::RC, true, false, false}, 0x3FFF},
        {0x3FF1, {Oscillator::XT, false, true, false}, 0x3FF1},
        {0x0000, {Oscillator::LP, false, true, true}, 0x0000},
        {0x3FEF, {Oscillator::RC, true, false, true}, 0x000F},
        {0xFFFF, {Oscillator::RC, true, false, false}, 0x3FFF},
        {0x3FF6, {Oscillator::HS, true, true, false}, 0x3FF6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const ConfigControls got = controlsFromConfig(c.stored);
        EXPECT_EQ(got, c.controls);
        EXPECT_EQ(configFromControls(got), c.readBack);
    }
}

TEST(MemoryImage, StoresIgnoreOutOfRange)
{
    MemoryImage img;
    img.PutCode(9, 0x1A);
    EXPECT_EQ(img.cellText(Region::Code, 9), " 001A");
    EXPECT_EQ(img.GetCode(9), 0x1A);
    const MemoryImage before = img;
    img.PutCode(1024, 0);
    img.PutCode(0, 0x4000);
    img.PutCode(-1, 0);
    img.PutEeprom(0, 0x100);
    img.PutEeprom(64, 1);
    img.PutIdent(4, 0);
    img.PutIdent(0, -1);
    EXPECT_TRUE(img == before);
    img.PutEeprom(63, 5);
    EXPECT_EQ(img.cellText(Region::Eeprom, 63), "  05");
    img.PutIdent(3, 7);
    EXPECT_EQ(img.cellText(Region::Ident, 3), "    0007");
    EXPECT_EQ(img.GetIdent(3), 7);
    img.clear();
    EXPECT_EQ(img.GetConfig(), 0x3FFF);
    EXPECT_EQ(img.cellText(Region::Code, 9), " 3FFF");
}
