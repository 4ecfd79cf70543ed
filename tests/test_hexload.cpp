#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "hexfile/hexload.h"
#include "hosts.h"
#include "tempdir.h"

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
        int line; // the line named as the one that failed; 0: the file has none
    };
    const std::string good = ":020000000C28CA\n";
    const Case cases[] = {
        {"empty file", "", kMsgBadHexFile, 0},
        {"only a NUL", std::string("\0:00000001FF\n", 13), kMsgBadHexFile, 0},
        {"one empty line", "\n", kMsgNoIntelHex, 1},
        {"empty line before end", good + "\n:00000001FF\n", kMsgNoIntelHex, 2},
        {"blank before mark", " :00000001FF\n", kMsgNoIntelHex, 1},
        {"binary junk",
         "\x7f"
         "ELF\x01\x02",
         kMsgNoIntelHex, 1},
        {"bad count", ":G0000000\n", kMsgPoorData, 1},
        {"line shorter than count", ":040000000C28\n", kMsgPoorData, 1},
        // A field cut short by the line's end is no field, even where its digits would sum right.
        {"last checksum digit missing", ":020000000C28C\n", kMsgPoorData, 1},
        {"checksum one digit short, sum right", ":02000000FE000\n:00000001FF\n", kMsgPoorData, 1},
        {"end record one digit short", good + ":00000001F\n", kMsgPoorData, 2},
        {"count of one digit", ":0\n", kMsgPoorData, 1},
        {"data byte of one digit", ":010000000\n", kMsgPoorData, 1},
        {"blank inside a byte", ":02000000 C28CA\n", kMsgPoorData, 1},
        {"bad checksum", ":020000000C28CB\n", kMsgCrcError, 1},
        // INHX32: an upper address other than 0000h moves the data outside the chip.
        {"type 04 upper 0001h", ":020000040001F9\n:020000000C28CA\n", kMsgNotDefined, 2},
        {"type 02 segment 1000h", ":020000021000EC\n:020000000C28CA\n", kMsgNotDefined, 2},
        {"type 04 of four bytes", ":0400000400000000F8\n", kMsgPoorData, 1},
        {"type 06", ":00000006FA\n", kMsgPoorData, 1},
        {"code word 4000h", ":020000000040BE\n:00000001FF\n", kMsgNotDefined, 1},
        {"word 2006h", ":02400C00FF3F74\n", kMsgNotDefined, 1},
        {"word 0400h", ":02080000FF3FB8\n", kMsgNotDefined, 1},
        {"eeprom high byte", ":02420000550166\n", kMsgNotDefined, 1},
        {"third record fails", good + ":020002000C28C8\n:02000400FFFFFA\n", kMsgCrcError, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHost host;
        HexLoadResult r;
        load(host, r, c.text);
        EXPECT_EQ(r.outcome, HexLoadResult::Failed);
        EXPECT_EQ(r.line, c.line);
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
        // gpasm's default INHX32 starts with a type-04 record of upper address 0000h: the same image
        // as its INHX8M twin.
        load(host, r, fileText("blink32.hex"));
        ASSERT_EQ(r.outcome, HexLoadResult::Loaded);
        RecordingHost inhx8m;
        HexLoadResult r8;
        load(inhx8m, r8, fileText("blink.hex"));
        EXPECT_TRUE(host.img == inhx8m.img);
        EXPECT_FALSE(host.img == kBlank);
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

TEST(HexFile, OnlyRegularFilesAreRead)
{
    test::TempDir dir;
    struct Case {
        std::string path;
        const char* message; // part of the error
    };
    std::vector<Case> cases = {{dir / "nonexistent.hex", "No such file"}};
#ifndef _WIN32
    const std::string fifo = dir / "fifo.hex";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"/", "Not a regular file."});
    cases.push_back({"/dev/zero", "Not a regular file."});
    cases.push_back({fifo, "Not a regular file."}); // and no wait for a writer
#else
    cases.push_back({dir.path, "Cannot open file"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordingHost host;
        host.img.PutCode(0, 1);
        try {
            openHexFile(c.path, host.img, host);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
        EXPECT_TRUE(host.img == kBlank);
    }
}

namespace
{
// The lines of a whole text as the loader has always split them, to check the streaming reader
// against.
std::vector<std::string> wholeTextLines(std::string_view text)
{
    if (auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string> streamedLines(const std::string& text, std::size_t piece)
{
    std::size_t at = 0;
    HexLineReader reader([&](char* buf, std::size_t size) {
        const std::size_t n = std::min({size, piece, text.size() - at});
        std::memcpy(buf, text.data() + at, n);
        at += n;
        return n;
    });
    std::vector<std::string> lines;
    std::string_view line;
    while (reader.next(line))
        lines.emplace_back(line);
    return lines;
}
} // namespace

TEST(HexLines, StreamedInPiecesAsTheWholeText)
{
    // Every split point of CR LF pairs, NULs and line ends across the pieces a file comes in.
    const std::string texts[] = {
        "",       "\n",          "\r\n",        "\r\r\n\n", "a",    "a\r",
        "a\r\nb", "a\n\rb\r",    ":00000001FF", "x\0y\n",   "\0",   "ab\r\n\r",
        "\n\n\n", "a\rb\nc\r\n", "ab\0\r\nc",   "\r",       "\n\r", "abc\r\n\0\n",
    };
    for (const std::string& t : texts)
        for (std::size_t piece : {1u, 2u, 3u, 7u, 65536u}) {
            SCOPED_TRACE(testing::Message() << testing::PrintToString(t) << " in pieces of " << piece);
            EXPECT_EQ(streamedLines(t, piece), wholeTextLines(t));
        }
    // Random texts over the characters that matter.
    std::uint32_t seed = 12345;
    const char alphabet[] = {'\r', '\n', '\0', ':', '0', 'F', 'a'};
    for (int n = 0; n < 2000; ++n) {
        std::string t;
        const int len = static_cast<int>(seed % 40);
        for (int i = 0; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            t += alphabet[(seed >> 16) % sizeof alphabet];
        }
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = 1 + (seed >> 16) % 5;
        ASSERT_EQ(streamedLines(t, piece), wholeTextLines(t)) << testing::PrintToString(t) << " / " << piece;
    }
}

TEST(HexLines, MemoryStaysWithinOneLine)
{
    // A line far longer than any record keeps only its head, which is all a record is read from:
    // a valid end record followed by megabytes of text on its own line still ends the load.
    const std::string hugeText = ":00000001FF" + std::string(5'000'000, ' ');
    HexLineReader huge(hugeText);
    std::string_view line;
    ASSERT_TRUE(huge.next(line));
    EXPECT_EQ(line.size(), HexLineReader::kKeptLineChars);
    MemoryImage img;
    EXPECT_EQ(parseHexInto(":00000001FF" + std::string(5'000'000, 'z'), img).outcome, HexLoadResult::Loaded);

    // Gigabytes of line ends after the end record are never read: the load stops there.
    std::size_t asked = 0;
    const std::string head = ":020000000C28CA\n:00000001FF\n";
    HexLineReader endless([&](char* buf, std::size_t size) {
        asked += size;
        if (asked == size) {
            std::memcpy(buf, head.data(), head.size());
            std::memset(buf + head.size(), '\n', size - head.size());
        } else {
            std::memset(buf, '\n', size);
        }
        return size;
    });
    EXPECT_EQ(parseHexLines(endless, img).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(img.GetCode(0), 0x280C);
    EXPECT_LE(asked, 65536u);
}

TEST(HexLines, TextPastTheKeptPartOfALineIsStillSeen)
{
    // Two records run together on one line with blanks between them: the second is found however
    // far out it lies, whole or in pieces, so that the tool can refuse the file; blanks alone
    // after a checksum are nothing.
    const std::string first = ":020000000C28CA", second = ":020002003F308D";
    struct Case {
        const char* name;
        std::string text;
        int trailingTextLine;
    };
    const Case cases[] = {
        {"600 blanks", first + std::string(600, ' ') + second + "\n:00000001FF\n", 1},
        {"1,100 blanks", first + std::string(1100, ' ') + second + "\n:00000001FF\n", 1},
        {"1 MB of blanks and tabs", first + std::string(1 << 20, '\t') + "x\n:00000001FF\n", 1},
        {"on the second line", first + "\n" + first + std::string(5000, ' ') + "x\r\n:00000001FF\n", 2},
        {"on the end record's line", first + "\n:00000001FF" + std::string(3000, ' ') + second + "\n", 2},
        {"1,100 blanks alone", first + std::string(1100, ' ') + "\n:00000001FF\n", 0},
        {"blanks up to the line end", first + std::string(1100, ' ') + "\r\n:00000001FF\r\n", 0},
    };
    for (const Case& c : cases)
        for (std::size_t piece : {1u, 7u, 1000u, 65536u}) {
            SCOPED_TRACE(testing::Message() << c.name << " in pieces of " << piece);
            std::size_t at = 0;
            HexLineReader lines([&](char* buf, std::size_t size) {
                const std::size_t n = std::min({size, piece, c.text.size() - at});
                std::memcpy(buf, c.text.data() + at, n);
                at += n;
                return n;
            });
            MemoryImage img;
            const HexLoadResult r = parseHexLines(lines, img);
            EXPECT_EQ(r.outcome, HexLoadResult::Loaded);
            EXPECT_EQ(r.trailingTextLine, c.trailingTextLine);
            EXPECT_EQ(img.GetCode(0), 0x280C);
            EXPECT_EQ(img.GetCode(1), 0x3FFF); // the second record is never read
        }
}

namespace
{
// An image that calls `onStore` at the first word stored: the moment a writer may rewrite the
// file the loader is reading.
struct StoreHookImage : MemoryImage {
    std::function<void()> onStore;
    void PutCode(int index, int value) override
    {
        if (auto hook = std::exchange(onStore, nullptr)) hook();
        MemoryImage::PutCode(index, value);
    }
};

struct HookHost : AppHost {
    StoreHookImage img;
    std::vector<std::string> messages;
    int messageBox(const std::string& text, const std::string&, int) override
    {
        messages.push_back(text);
        return kIdOk;
    }
    void setPanelText(int, const std::string&) override {}
    void executeNewFile() override { img.clear(); }
};
} // namespace

TEST(HexFile, AFileRewrittenWhileItIsReadIsRefused)
{
    // The loader has read the first record when the file is written again, in place or by a
    // rename: the words it took may be of either version, so the file is refused and the image
    // is blank. A file left alone loads.
    test::TempDir dir;
    const std::string path = dir / "p.hex";
    const std::string v1 = ":020000000C28CA\n:020002003F308D\n:00000001FF\n";
    const std::string v2 = ":020000000100FD\n:020002000200FA\n:00000001FF\n"; // the same size
#ifdef _WIN32
    // Windows lets no one replace or delete a file open here (it is shared for reading and
    // writing, never for deletion): there the writer is refused, and the file loads as it was.
    constexpr bool kWriterRefused = true;
#else
    constexpr bool kWriterRefused = false;
#endif
    struct Case {
        const char* name;
        std::function<void()> change;
        bool refused; // the load; else it takes the file as it was
    };
    const auto rewrite = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
    const auto asTheSystemAllows = [&](const std::error_code& e) {
        EXPECT_EQ(static_cast<bool>(e), kWriterRefused) << e.message();
    };
    const std::vector<Case> cases = {
        {"left alone", nullptr, false},
        {"rewritten in place, same size", [&] { rewrite(v2); }, true},
        {"cut short in place", [&] { rewrite(":00000001FF\n"); }, true},
        {"grown in place", [&] { rewrite(v2 + v2); }, true},
        {"replaced by a rename",
         [&] {
             std::ofstream(dir / "new.hex", std::ios::binary) << v2;
             std::error_code e;
             std::filesystem::rename(dir / "new.hex", path, e);
             asTheSystemAllows(e);
         },
         !kWriterRefused},
        {"deleted",
         [&] {
             std::error_code e;
             std::filesystem::remove(path, e);
             asTheSystemAllows(e);
         },
         !kWriterRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rewrite(v1);
        // A writer's change lands in a later tick of the file system's clock than the file's
        // own writing did, as it would for any file written before it was opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        HookHost host;
        host.img.onStore = c.change;
        bool refused = false;
        try {
            const HexLoadResult r = openHexFile(path, host.img, host);
            EXPECT_EQ(r.outcome, HexLoadResult::Loaded);
        } catch (const std::runtime_error& e) {
            refused = true;
            EXPECT_EQ(std::string(e.what()),
                      "Cannot read file \"" + path + "\". It changed while it was read.");
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_TRUE(host.messages.empty());
        if (refused)
            EXPECT_TRUE(host.img == kBlank);
        else
            EXPECT_EQ(host.img.GetCode(1), 0x303F);
    }
}
