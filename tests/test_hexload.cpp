#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "hexfile/hexload.h"
#include "hosts.h"

using namespace tornivel;
using test::RecordingHost;

namespace
{

struct Outcome {
    HexLoadResult result;
    RecordingHost host;
};

void load(RecordingHost& host, HexLoadResult& result, const std::string& text)
{
    host.img.PutCode(5, 0x1234); // something the load must clear
    result = loadHexFile(text, "/tmp/x.hex", host.img, host);
}

std::string fileText(const std::string& name)
{
    std::ifstream in(std::string(TORNIVEL_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const MemoryImage kBlank;

} // namespace

TEST(HexLoad, FailuresLeaveTheImageBlank)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    const std::string good = ":020000000C28CA\n";
    const Case cases[] = {
        {"empty file", "", kMsgBadHexFile},
        {"only a NUL", std::string("\0:00000001FF\n", 13), kMsgBadHexFile},
        {"one empty line", "\n", kMsgNoIntelHex},
        {"empty line before end", good + "\n:00000001FF\n", kMsgNoIntelHex},
        {"blank before mark", " :00000001FF\n", kMsgNoIntelHex},
        {"binary junk",
         "\x7f"
         "ELF\x01\x02",
         kMsgNoIntelHex},
        {"bad count", ":G0000000\n", kMsgPoorData},
        {"line shorter than count", ":040000000C28\n", kMsgPoorData},
        {"last checksum digit missing", ":020000000C28C\n", kMsgCrcError},
        {"blank inside a byte", ":02000000 C28CA\n", kMsgPoorData},
        {"bad checksum", ":020000000C28CB\n", kMsgCrcError},
        {"type 02", ":020000020000FC\n", kMsgPoorData},
        {"type 04", ":020000040000FA\n", kMsgPoorData},
        {"code word 4000h", ":020000000040BE\n:00000001FF\n", kMsgNotDefined},
        {"word 2006h", ":02400C00FF3F74\n", kMsgNotDefined},
        {"word 0400h", ":02080000FF3FB8\n", kMsgNotDefined},
        {"eeprom high byte", ":02420000550166\n", kMsgNotDefined},
        {"third record fails", good + ":020002000C28C8\n:02000400FFFFFA\n", kMsgCrcError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        HexLoadResult r;
        load(host, r, c.text);
        EXPECT_EQ(r.outcome, HexLoadResult::Failed);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], (test::Message{c.message, "Fatal error.", kMbOk}));
        EXPECT_TRUE(host.img == kBlank);
        EXPECT_EQ(host.panel[kPanelSource], kNoFileText);
    }
}

TEST(HexLoad, AcceptedRecords)
{
    struct Case {
        const char* name;
        std::string text;
        std::function<void(MemoryImage&)> expect;
    };
    const Case cases[] = {
        {"end record only", ":00000001FF\n", [](MemoryImage& m) { EXPECT_TRUE(m == kBlank); }},
        {"code word", ":020000000C28CA\r\n:00000001FF\r\n",
         [](MemoryImage& m) { EXPECT_EQ(m.GetCode(0), 0x280C); }},
        {"lower case", ":020000000c28ca\r:00000001ff",
         [](MemoryImage& m) { EXPECT_EQ(m.GetCode(0), 0x280C); }},
        {"eeprom", ":02420000550067\n:00000001FF\n", [](MemoryImage& m) { EXPECT_EQ(m.GetEeprom(0), 0x55); }},
        {"config", ":02400E00F13F80\n:00000001FF\n",
         [](MemoryImage& m) { EXPECT_EQ(m.GetConfig(), 0x3FF1); }},
        {"odd count stores one word", ":030000000C2801C8\n:00000001FF\n",
         [](MemoryImage& m) {
             EXPECT_EQ(m.GetCode(0), 0x280C);
             EXPECT_EQ(m.GetCode(1), 0x3FFF);
         }},
        {"odd address counts as even", ":020001000C28C9\n:00000001FF\n",
         [](MemoryImage& m) { EXPECT_EQ(m.GetCode(0), 0x280C); }},
        {"text after checksum and after end", ":020000000C28CA   trailing\n:00000001FF\nanything at all\n\n",
         [](MemoryImage& m) { EXPECT_EQ(m.GetCode(0), 0x280C); }},
        {"later record overwrites", ":020000000C28CA\n:020000000100FD\n:00000001FF\n",
         [](MemoryImage& m) { EXPECT_EQ(m.GetCode(0), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        HexLoadResult r;
        load(host, r, c.text);
        EXPECT_EQ(r.outcome, HexLoadResult::Loaded);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_EQ(host.panel[kPanelSource], " OPEN FILE: /tmp/x.hex");
        EXPECT_EQ(host.img.GetCode(5), 0x3FFF);
        c.expect(host.img);
    }
}

TEST(HexLoad, NoEndRecordKeepsDataWithoutMessage)
{
    RecordingHost host;
    HexLoadResult r;
    load(host, r, ":020000000C28CA\n");
    EXPECT_EQ(r.outcome, HexLoadResult::NoEndRecord);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.img.GetCode(0), 0x280C);
    EXPECT_EQ(host.panel[kPanelSource], kNoFileText);
}

TEST(HexLoad, HugeInputsEndWithAMessage)
{
    // A 50 MB line of digits, and a 50 MB run of valid records.
    RecordingHost host;
    HexLoadResult r;
    std::string longLine = ":10" + std::string(50'000'000, '0');
    load(host, r, longLine);
    EXPECT_EQ(r.message, kMsgCrcError);
    std::string many;
    while (many.size() < 50'000'000)
        many += ":020000000C28CA\n";
    load(host, r, many);
    EXPECT_EQ(r.outcome, HexLoadResult::NoEndRecord);
}

TEST(HexLoad, AssembledFiles)
{
    {
        RecordingHost host;
        HexLoadResult r;
        load(host, r, fileText("blink.hex"));
        ASSERT_EQ(r.outcome, HexLoadResult::Loaded);
        const int code[] = {0x1683, 0x0186, 0x1283, 0x3001, 0x0686, 0x2007,
                            0x2803, 0x0B8C, 0x2807, 0x0B8D, 0x2807, 0x0008};
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(host.img.GetCode(i), code[i]) << i;
        for (int i = 12; i < 1024; ++i)
            EXPECT_EQ(host.img.GetCode(i), 0x3FFF) << i;
        const int ee[] = {0x55, 0xAA, 'H', 'i', 0};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(host.img.GetEeprom(i), ee[i]);
        for (int i = 5; i < 64; ++i)
            EXPECT_EQ(host.img.GetEeprom(i), 0xFF);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(host.img.GetIdent(i), i + 1);
        EXPECT_EQ(host.img.GetConfig(), 0x3FF1);
    }
    {
        RecordingHost host;
        HexLoadResult r;
        load(host, r, fileText("protected.hex"));
        ASSERT_EQ(r.outcome, HexLoadResult::Loaded);
        EXPECT_EQ(host.img.GetCode(0), 0x2805);
        EXPECT_EQ(host.img.GetCode(4), 0x0009);
        EXPECT_EQ(host.img.GetCode(0x3FF), 0);
        EXPECT_EQ(host.img.GetIdent(1), 0xA);
        EXPECT_EQ(host.img.GetConfig(), 0x000F);
        EXPECT_TRUE(host.img.controls().protect);
    }
    {
        RecordingHost host;
        HexLoadResult r;
        load(host, r, fileText("blink32.hex")); // gpasm's default INHX32 starts with a type-04 record
        EXPECT_EQ(r.message, kMsgPoorData);
        EXPECT_TRUE(host.img == kBlank);
    }
}

TEST(HexWrite, RoundTripsThroughTheLoader)
{
    std::vector<HexWord> words;
    for (std::uint32_t i = 0; i < 40; ++i)
        words.push_back({i, static_cast<std::uint16_t>(0x3000 + i)});
    words.push_back({0x2007, 0x3FF1});
    words.push_back({0x2100, 0x42});
    const std::string text = writeHexWords(words);
    EXPECT_EQ(text.substr(0, 9), ":10000000");
    MemoryImage img;
    EXPECT_EQ(parseHexInto(text, img).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(img.GetCode(39), 0x3027);
    EXPECT_EQ(img.GetConfig(), 0x3FF1);
    EXPECT_EQ(img.GetEeprom(0), 0x42);
}

TEST(HexFile, UnreadableFileThrows)
{
    EXPECT_THROW(readFileText("/nonexistent/file.hex"), std::runtime_error);
    EXPECT_THROW(readFileText("/"), std::runtime_error);
}
