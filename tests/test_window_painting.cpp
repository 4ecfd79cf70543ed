// What the window shows while and after an operation runs, now that it is painted once a frame at
// most while one does: every word a read brought in, the image's state at its end, and a cell
// that changes during an operation painted while the operation still runs. Under the offscreen
// platform, with the simulated programmer on a virtual clock.
#include <gtest/gtest.h>

#include <QEvent>
#include <QObject>
#include <QTest>

#include "image/celltext.h"
#include "image/checksum.h"
#include "windowfixture.h"

using namespace tornivel;

namespace
{

// Counts the paints of one widget.
class PaintCounter : public QObject
{
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class WindowPainting : public test::WindowFixture
{
};

TEST_F(WindowPainting, AReadOfAProgrammedChipShowsEveryWordAndTheImageAsRead)
{
    sim::SimChip& chip = programmer.chip;
    for (std::size_t i = 0; i < chip.code.size(); ++i)
        chip.code[i] = static_cast<std::uint16_t>((i * 7 + 1) & 0x3FFE);
    for (std::size_t i = 0; i < chip.eeprom.size(); ++i)
        chip.eeprom[i] = static_cast<std::uint8_t>(255 - i);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kIdentWords); ++i)
        chip.config[i] = static_cast<std::uint16_t>(0x100 + i);
    chip.config[7] = 0x3FF9;
    form->PutCode(7, 0x0123); // an edit the read replaces
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();

    std::vector<int> want(chip.code.begin(), chip.code.end());
    want.insert(want.end(), chip.eeprom.begin(), chip.eeprom.end());
    want.insert(want.end(), chip.config.begin(), chip.config.begin() + kIdentWords);
    want.push_back(chip.config[7]);
    EXPECT_EQ(test::everyValue(*form), want);
    EXPECT_EQ(form->CodeGrid->Cells(1, 127),
              QString::fromStdString(formatCell(Region::Code, chip.code[1016])));
    // The image is the chip's, not an edit: the plain caption, and the read image's checksum.
    EXPECT_FALSE(form->isImageModified());
    EXPECT_EQ(form->windowTitle(), "Tornivel");
    EXPECT_EQ(form->ChecksumPanel->text(),
              QString::fromStdString(" Sum " + hex4(microchipChecksum(*form)) + " "));
}

TEST_F(WindowPainting, ACellThatChangesWhileAnOperationWaitsIsPaintedBeforeItEnds)
{
    // The erase waits in its timed phases for as long as the virtual clock stands still: the
    // operation runs on, ticking, while the cells change.
    answers = {kIdYes};
    form->EraseDev->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->engine().waiting(); }, 180000));
    PaintCounter counter(form->CodeGrid->viewport());
    // The first change comes long after the last paint, the second within a frame of the first
    // paint: painted at that frame's end.
    for (int value : {0x1234, 0x2345}) {
        const int before = counter.paints;
        form->PutCode(0, value);
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > before; }, 180000)) << value;
        EXPECT_EQ(form->mode(), ModeErase);
    }
    runUntilIdle();
    EXPECT_EQ(form->GetCode(0), 0x3FFF); // the erase ends with a blank image
}

} // namespace
