// The window's Device > Regions and Device > Production, under the offscreen platform, with the
// simulated programmer on a virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "chips/parts.h"
#include "hexfile/hexload.h"
#include "image/memoryimage.h"
#include "link/serialsystems.h"
#include "link/timesource.h"
#include "sim/simdevice.h"
#include "tempdir.h"
#include "windowfixture.h"

using namespace tornivel;

namespace
{

class WindowRegions : public test::WindowFixture
{
  protected:
    // Device > Regions as the user leaves it: the regions named checked, the others not.
    void checkRegions(const std::vector<int>& on)
    {
        for (int i = 0; i < 4; ++i) {
            QAction* a = form->RegionItems[static_cast<std::size_t>(i)];
            const bool want = std::find(on.begin(), on.end(), i) != on.end();
            if (want && !a->isChecked()) a->trigger();
        }
        for (int i = 0; i < 4; ++i) {
            QAction* a = form->RegionItems[static_cast<std::size_t>(i)];
            const bool want = std::find(on.begin(), on.end(), i) != on.end();
            if (!want && a->isChecked()) a->trigger();
        }
    }

    // The chip's EEPROM, ID words and configuration word, its program memory left blank.
    void fillAllButCode(std::uint16_t config)
    {
        sim::SimChip& chip = programmer.chip;
        for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
            chip.eeprom[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        for (int i = 0; i < 4; ++i)
            chip.config[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x0200 + i);
        chip.config[7] = config;
    }
    // Every program word of the image, as the tests expect them on the chip.
    static int codeAt(int i) { return (i * 37 + 5) & 0x3FFF; }
    void fillCode()
    {
        for (int i = 0; i < form->part().codeWords; ++i)
            form->PutCode(i, codeAt(i));
    }

    // The chip's four ID words as one number, four bits a word.
    int chipIdNumber()
    {
        programmer.chip.settle();
        int n = 0;
        for (int i = 0; i < 4; ++i)
            n = n << 4 | (programmer.chip.config[static_cast<std::size_t>(i)] & 0xF);
        return n;
    }

    // Opens Device > Production, lets `fill` set its fields and presses the button named.
    void production(const std::function<void(QDialog&)>& fill, const char* button = "Start")
    {
        bool seen = false;
        auto* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, form.get(), [&, poll] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!d || seen) return;
            seen = true;
            poll->stop();
            fill(*d);
            auto* b = d->findChild<QPushButton*>(button);
            ASSERT_NE(b, nullptr) << button;
            b->click();
            // A refusal leaves the dialog open: it is closed as Cancel would.
            if (d->isVisible()) d->reject();
        });
        poll->start(10);
        form->ProductionDev->trigger();
        delete poll;
        EXPECT_TRUE(seen) << "the dialog did not open";
    }
    static void set(QDialog& d, const char* name, const QString& text)
    {
        auto* e = d.findChild<QLineEdit*>(name);
        ASSERT_NE(e, nullptr) << name;
        e->setText(text);
    }

    std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // A program in a HEX file, opened in the window.
    std::string openProgram()
    {
        MemoryImage img;
        for (int i = 0; i < 64; ++i)
            img.PutCode(i, codeAt(i));
        for (int i = 0x3F0; i < 0x3F4; ++i)
            img.PutCode(i, 0x3400); // a RETLW table
        img.PutConfig(0x3FF9);
        const std::string path = dir / "blink.hex";
        std::ofstream(path, std::ios::binary) << imageToHex(img);
        form->openPath(QString::fromStdString(path));
        EXPECT_EQ(form->GetCode(1), 42);
        return path;
    }

    test::TempDir dir; // the HEX files and counter files
};

const Part& partNamed(const char* name)
{
    const Part* p = findPart(name);
    EXPECT_TRUE(p) << name;
    return p ? *p : defaultPart();
}

} // namespace

TEST_F(WindowRegions, AWriteOfTheCodeKeepsTheChipsEepromAndAReadOfTheEepromKeepsTheCodesEdits)
{
    // A PIC16F84 with a blank program memory and its own EEPROM, ID words and configuration word.
    sim::SimChip& chip = programmer.chip;
    fillAllButCode(0x3FF1);
    const sim::SimChip before = chip;
    fillCode();
    for (int i = 0; i < 64; ++i)
        form->PutEeprom(i, 0x11);
    form->PutIdent(0, 0x0123);
    form->PutConfig(0x3FF9);

    // All four on at first; the last one left cannot be taken away.
    EXPECT_EQ(form->checkedRegions(), RegionSet::all());
    EXPECT_FALSE(form->KeepOthersItem->isEnabled());
    checkRegions({0});
    EXPECT_FALSE(form->RegionItems[0]->isEnabled());
    EXPECT_TRUE(form->KeepOthersItem->isEnabled());

    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    EXPECT_TRUE(form->ResultPanel->text().contains("Write OK")) << form->ResultPanel->text().toStdString();
    chip.settle();
    for (int i = 0; i < regionCount(Region::Code, form->part()); ++i)
        ASSERT_EQ(chip.code[static_cast<std::size_t>(i)], codeAt(i)) << i;
    EXPECT_EQ(chip.eeprom, before.eeprom);
    EXPECT_EQ(chip.config, before.config);

    // An edit in the code, then a read of the EEPROM alone: the EEPROM is the chip's, the edit
    // stays and is still an edit (the title keeps its mark).
    form->PutCode(5, 0x0ABC);
    form->refreshImageState();
    checkRegions({1});
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(form->GetEeprom(i), i ^ 0x5A) << i;
    EXPECT_EQ(form->GetCode(5), 0x0ABC);
    EXPECT_EQ(form->GetIdent(0), 0x0123);
    EXPECT_TRUE(form->isWindowModified());

    // The EEPROM matches now, the code not at word 5: a verify of the EEPROM passes, one of the
    // code finds it.
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    checkRegions({0});
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::CodeVerifyError);
    ASSERT_TRUE(form->engine().mismatch());
    EXPECT_EQ(form->engine().mismatch()->index, 5);
}

TEST_F(WindowRegions, A16F628AWriteOfSomeRegionsAsksBeforeTheEraseOrKeepsTheOthers)
{
    const Part& p = partNamed("PIC16F628A");
    form->choosePart(p);
    programmer.chip.setPart(p);
    sim::SimChip& chip = programmer.chip;
    fillAllButCode(0x3F3A);
    const sim::SimChip before = chip;
    fillCode();
    form->PutConfig(0x3F3A);
    checkRegions({0});

    // The engine's question, in its words; No leaves the chip as it was.
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Declined);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The write erases the whole chip first: data EEPROM, ID words, configuration word "
              "will be blank. Write all the same?");
    EXPECT_EQ(boxes[0].caption, "Warning.");
    EXPECT_EQ(boxes[0].flags, kMbYesNo);
    chip.settle();
    EXPECT_EQ(chip.code, before.code);
    EXPECT_EQ(chip.eeprom, before.eeprom);

    // Keep the others: no question; they are read first and written back after the erase.
    boxes.clear();
    form->KeepOthersItem->trigger();
    ASSERT_TRUE(form->KeepOthersItem->isChecked());
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    chip.settle();
    for (int i = 0; i < p.codeWords; ++i)
        ASSERT_EQ(chip.code[static_cast<std::size_t>(i)], codeAt(i)) << i;
    EXPECT_EQ(chip.eeprom, before.eeprom);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(chip.config[static_cast<std::size_t>(i)], before.config[static_cast<std::size_t>(i)]);
    EXPECT_EQ(chip.config[7] & ~p.configMaskedBits, before.config[7] & ~p.configMaskedBits);
    // The image was not touched by what was kept.
    EXPECT_EQ(form->GetEeprom(0), 0xFF);
}

TEST_F(WindowRegions, ProductionNumbersChipAfterChipFromTheCounterFileBesideTheHexFile)
{
    const std::string hex = openProgram();
    production([](QDialog& d) {
        set(d, "SerialStart", "1000");
        set(d, "SerialStep", "5");
    });
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    ASSERT_TRUE(form->NextChipDev->isEnabled());
    EXPECT_EQ(form->NextChipDev->shortcut(), QKeySequence("F9"));
    EXPECT_TRUE(form->DeviceMenu->actions().contains(form->NextChipDev));
    EXPECT_EQ(form->ProductionPanel->text(), " Chips: none yet (F9) ");

    // A chip a key: blank ones are written, verified and numbered. The second is the first one
    // again, not blank: its rebuild question answered No fails it, and its number stays used.
    std::vector<int> numbers;
    const char* panels[] = {" 1/1 OK, last 1000 ", " 1/2 OK, last 1005 ", " 2/3 OK, last 1010 ",
                            " 3/4 OK, last 1015 "};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        if (n != 1) programmer.chip.blank();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_F9);
        runUntilIdle();
        EXPECT_EQ(form->ProductionPanel->text(), panels[n]);
        if (n == 1) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, "CODE memory not blank.Rebuild PIC?");
            boxes.clear();
            continue;
        }
        EXPECT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
        EXPECT_EQ(form->engine().outcome(), Outcome::Done);
        numbers.push_back(chipIdNumber());
        programmer.chip.settle();
        EXPECT_EQ(programmer.chip.code[1], 42); // the program itself
    }
    EXPECT_EQ(numbers, (std::vector<int>{1000, 1010, 1015}));
    EXPECT_EQ(readFile(hex + ".serial"), "1020\n");
    // The number in the image is the chip's, not an edit to be saved.
    EXPECT_EQ(form->GetIdent(3), 1015 & 0xF);
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_TRUE(questions.empty());

    // Another session goes on from the file, whatever first number it is given.
    make(true);
    openProgram();
    production([](QDialog& d) { set(d, "SerialStart", "1000"); });
    programmer.chip.blank();
    form->NextChipDev->trigger();
    runUntilIdle();
    EXPECT_EQ(chipIdNumber(), 1020);
    EXPECT_EQ(readFile(hex + ".serial"), "1021\n");

    EXPECT_TRUE(form->ProductionPanel->toolTip().contains("Next serial number 1021"));
    // The count takes the configuration word's room, and the file's panel keeps clear of it.
    EXPECT_TRUE(form->ConfigPanel->isHidden());
    QTest::qWait(50); // the status bar's layout
    EXPECT_LE(form->StatusPanel[1]->x() + form->StatusPanel[1]->width(), form->ChecksumPanel->x());

    // Stopped: F9 does nothing, and the status bar is as before.
    production([](QDialog&) {}, "Stop");
    EXPECT_FALSE(form->NextChipDev->isEnabled());
    EXPECT_TRUE(form->ProductionPanel->isHidden());
    EXPECT_FALSE(form->ConfigPanel->isHidden());
}

TEST_F(WindowRegions, ProductionRefusesAPlaceItCannotWriteAndNumbersARetlwTable)
{
    openProgram();
    const std::string counter = dir / "counter.txt";
    struct Case {
        const char* start;
        const char* address; // null: the ID words
        std::vector<int> regions;
        const char* refusal;
    };
    const Case cases[] = {
        {"1",
         nullptr,
         {0, 1, 3},
         "The serial number goes into the ID words, which Device > Regions leaves "
         "out of the write."},
        {"1:",
         nullptr,
         {0, 1, 2, 3},
         "The first number and the step are whole numbers (decimal, or hex with 0x), the step at least 1."},
        {"1",
         "3F",
         {0, 1, 2, 3},
         "Program word 003Fh holds 0920, not a RETLW: the serial number would overwrite code."},
        {"70000", nullptr, {0, 1, 2, 3}, "Serial number 70000 does not fit in 16 bits."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        boxes.clear();
        checkRegions(c.regions);
        production([&](QDialog& d) {
            set(d, "SerialStart", c.start);
            set(d, "CounterFile", QString::fromStdString(counter));
            if (c.address) {
                d.findChild<QRadioButton*>("InRetlw")->setChecked(true);
                set(d, "RetlwAddress", c.address);
            }
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.refusal);
        EXPECT_FALSE(form->NextChipDev->isEnabled());
    }
    EXPECT_FALSE(std::ifstream(counter).good()); // nothing taken

    // Three bytes from 3F0h, low byte first, as RETLW words.
    checkRegions({0, 1, 2, 3});
    boxes.clear();
    production([&](QDialog& d) {
        set(d, "SerialStart", "0x123456");
        set(d, "CounterFile", QString::fromStdString(counter));
        d.findChild<QRadioButton*>("InRetlw")->setChecked(true);
        set(d, "RetlwAddress", "3F0");
        d.findChild<QSpinBox*>("RetlwBytes")->setValue(3);
    });
    ASSERT_TRUE(boxes.empty()) << boxes.front().text.toStdString();
    form->NextChipDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    programmer.chip.settle();
    EXPECT_EQ(programmer.chip.code[0x3F0], 0x3456);
    EXPECT_EQ(programmer.chip.code[0x3F1], 0x3434);
    EXPECT_EQ(programmer.chip.code[0x3F2], 0x3412);
    EXPECT_EQ(programmer.chip.code[0x3F3], 0x3400);
    EXPECT_EQ(readFile(counter), std::to_string(0x123457) + "\n");
}
