// The window under the offscreen platform, with the simulated programmer on a virtual clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>
#include <QWindow>
#include <QXmlStreamReader>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>

#ifndef _WIN32 // the program as a process
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/about.h"
#include "app/application.h"
#include "app/mainform.h"
#include "app/simchipsaver.h"
#include "hexfile/hexload.h"
#include "hosts.h"
#include "image/checksum.h"
#include "image/messages.h"
#include "link/serialsystems.h"
#include "link/timesource.h"
#include "sim/simdevice.h"
#include "tempdir.h"
#include "windowfixture.h"

using namespace tornivel;

namespace
{
using test::Box;
using test::everyValue;
using test::typeInto;
using Window = test::WindowFixture;
#ifndef _WIN32
using test::spawnWindow;
using test::waitForEnd;
using test::waitUntilStarted;
#endif
} // namespace

TEST_F(Window, StartsBlankWithBothPanels)
{
    for (int r = 0; r < 128; ++r)
        for (int c = 1; c <= 8; ++c)
            ASSERT_EQ(form->CodeGrid->Cells(c, r), " 3FFF");
    for (int r = 0; r < 8; ++r)
        for (int c = 1; c <= 8; ++c)
            ASSERT_EQ(form->EpromGrid->Cells(c, r), "  FF");
    for (int c = 1; c <= 4; ++c)
        EXPECT_EQ(form->IdentGrid->Cells(c, 0), "    3FFF");
    EXPECT_TRUE(form->RadioButton4->isChecked());
    EXPECT_TRUE(form->CheckBox1->isChecked());
    EXPECT_FALSE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->CheckBox3->isChecked());
    EXPECT_EQ(form->GetConfig(), 0x3FFF);
    EXPECT_EQ(form->Label1->text(), "CODE [Adr:0000H]");
    EXPECT_EQ(form->Label2->text(), "EEPROM [Adr:00H]");
    EXPECT_EQ(form->Label3->text(), "IDENTIFICATION");
    for (TStringGrid* g : {form->CodeGrid, form->EpromGrid, form->IdentGrid}) {
        EXPECT_EQ(g->Col(), 1);
        EXPECT_EQ(g->Row(), 0);
    }
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: No file load!");
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM");
    EXPECT_EQ(form->windowTitle(), "Tornivel");
    EXPECT_EQ(form->centralWidget()->size(), QSize(612, 414));
    EXPECT_EQ(form->CodeGrid->Cells(0, 127), " 03F8");
    EXPECT_EQ(form->EpromGrid->Cells(0, 7), " 2138");
    EXPECT_EQ(form->IdentGrid->Cells(0, 0), " 2000");

    make(false);
    EXPECT_EQ(form->StatusPanel[0]->text(), " Port: none");
}

TEST_F(Window, StoresReadsAndTheCellTheyUse)
{
    form->PutCode(9, 0x1A);
    EXPECT_EQ(form->CodeGrid->Cells(2, 1), " 001A");
    EXPECT_EQ(form->GetCode(9), 0x1A);
    form->PutEeprom(63, 5);
    EXPECT_EQ(form->EpromGrid->Cells(8, 7), "  05");
    form->PutIdent(3, 7);
    EXPECT_EQ(form->IdentGrid->Cells(4, 0), "    0007");
    EXPECT_EQ(form->GetIdent(3), 7);
    for (auto put : {std::pair{1024, 0}, std::pair{0, 0x4000}, std::pair{-1, 1}})
        form->PutCode(put.first, put.second);
    form->PutEeprom(0, 0x100);
    form->PutIdent(4, 0);
    EXPECT_EQ(form->CodeGrid->Cells(1, 0), " 3FFF");
    EXPECT_EQ(form->EpromGrid->Cells(1, 0), "  FF");
    form->PutConfig(0x3FF1);
    EXPECT_TRUE(form->RadioButton2->isChecked());
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_FALSE(form->CheckBox1->isChecked());
    EXPECT_EQ(form->GetConfig(), 0x3FF1);
    form->PutConfig(0x3FEF);
    EXPECT_EQ(form->GetConfig(), 0x000F);
    EXPECT_EQ(form->CodeGrid->Cells(0, 1), " 0008"); // headers untouched
}

TEST_F(Window, SelectingACellUpdatesTheLabel)
{
    form->CodeGrid->setCurrentCell(2, 3);
    EXPECT_EQ(form->Label1->text(), "CODE [Adr:0012H]");
    form->CodeGrid->setCurrentCell(127, 8);
    EXPECT_EQ(form->Label1->text(), "CODE [Adr:03FFH]");
    form->EpromGrid->setCurrentCell(7, 8);
    EXPECT_EQ(form->Label2->text(), "EEPROM [Adr:3FH]");
    // The fixed column is never selected, by keyboard or mouse.
    form->CodeGrid->setCurrentCell(0, 1);
    form->CodeGrid->setFocus();
    QTest::keyClick(form->CodeGrid, Qt::Key_Left);
    EXPECT_EQ(form->CodeGrid->Col(), 1);
    const QRect header = form->CodeGrid->visualRect(form->CodeGrid->model()->index(4, 0));
    QTest::mouseClick(form->CodeGrid->viewport(), Qt::LeftButton, {}, header.center());
    EXPECT_EQ(form->CodeGrid->Row(), 0);
}

TEST_F(Window, GridScalingTruncates)
{
    EXPECT_EQ(form->CodeGrid->colWidth(0), 37);
    EXPECT_EQ(form->CodeGrid->colWidth(1), 34);
    EXPECT_EQ(form->EpromGrid->colWidth(1), 27);
    EXPECT_EQ(form->IdentGrid->colWidth(2), 55);
    EXPECT_EQ(form->CodeGrid->rowHeightAt(0), 16);
    EXPECT_EQ(form->portPanelWidth(), 75);
    form->setUpGridsAt(120);
    EXPECT_EQ(form->CodeGrid->colWidth(0), 46);
    EXPECT_EQ(form->CodeGrid->colWidth(1), 42);
    EXPECT_EQ(form->EpromGrid->colWidth(1), 33);
    EXPECT_EQ(form->IdentGrid->colWidth(3), 66); // 53 x 1.25 = 66.25
    EXPECT_EQ(form->CodeGrid->rowHeightAt(127), 20);
    EXPECT_EQ(form->portPanelWidth(), 93);
    EXPECT_EQ(form->CodeGrid->Cells(0, 2), " 0010");
}

TEST_F(Window, EditsAreCheckedWhenTheEditorCloses)
{
    struct Case {
        TStringGrid* TMainForm::*grid;
        int col;
        QString typed;
        QString cell;    // the cell afterwards
        QString message; // empty: accepted
    };
    const Case cases[] = {
        {&TMainForm::CodeGrid, 1, "1a", " 001A", ""},
        {&TMainForm::CodeGrid, 2, "3 F f F", " 3FFF", ""},
        {&TMainForm::CodeGrid, 3, "00000001", " 0001", ""},
        {&TMainForm::CodeGrid, 4, "4000", " 3FFF", "Value '4000' not correct."},
        {&TMainForm::CodeGrid, 5, "0x12", " 3FFF", "Value '0x12' not correct."},
        {&TMainForm::CodeGrid, 6, "", " 3FFF", "Value '' not correct."},
        {&TMainForm::CodeGrid, 7, "   ", " 3FFF", "Value '' not correct."},
        {&TMainForm::EpromGrid, 1, "ff", "  FF", ""},
        {&TMainForm::EpromGrid, 2, "1 2", "  12", ""},
        {&TMainForm::EpromGrid, 3, "100", "  FF", "Value '100' not correct."},
        {&TMainForm::IdentGrid, 1, "3fff", "    3FFF", ""},
        {&TMainForm::IdentGrid, 2, "4000", "    3FFF", "Value '4000' not correct."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        boxes.clear();
        TStringGrid* grid = (*form).*(c.grid);
        typeInto(grid, c.col, 0, c.typed);
        ASSERT_TRUE(editsSettled()); // the check runs in a tick after the close
        EXPECT_EQ(grid->Cells(c.col, 0), c.cell);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.message);
            EXPECT_EQ(boxes[0].caption, "Command error.");
            EXPECT_EQ(boxes[0].flags, kMbOk);
        }
    }
}

TEST_F(Window, NewWhileTypingBlanksTheImage)
{
    form->PutCode(0, 0x1234);
    form->CodeGrid->setCurrentCell(0, 1);
    form->CodeGrid->showEditor();
    serve(20);
    qobject_cast<QLineEdit*>(form->CodeGrid->inplaceEditor())->setText("77");
    form->NewFile->trigger();
    EXPECT_FALSE(form->CodeGrid->EditorMode());
    ASSERT_TRUE(editsSettled());
    EXPECT_EQ(form->CodeGrid->Cells(1, 0), " 3FFF");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, MenuShortcutsAndToolTips)
{
    const std::pair<QAction*, QString> shortcuts[] = {
        {form->OpenFile, "F3"},    {form->ExitApp, "Alt+F4"},  {form->ReadDev, "Alt+R"},
        {form->WriteDev, "Alt+W"}, {form->VerifyDev, "Alt+V"}, {form->EraseDev, "Alt+E"},
        {form->NewFile, ""},       {form->About1, ""},
    };
    for (const auto& [action, text] : shortcuts)
        EXPECT_EQ(action->shortcut().toString(), text) << action->text().toStdString();
    // No key is two things: a menu's Alt key that is also a command's would leave both ambiguous,
    // and neither would work.
    std::map<QString, QString> keys;
    const auto claim = [&](const QKeySequence& key, const QString& what) {
        if (key.isEmpty()) return;
        const auto [at, fresh] = keys.emplace(key.toString(), what);
        EXPECT_TRUE(fresh) << key.toString().toStdString() << ": " << at->second.toStdString() << " and "
                           << what.toStdString();
    };
    for (QAction* menu : form->MainMenu1->actions())
        claim(QKeySequence::mnemonic(menu->text()), menu->text());
    for (QAction* a : form->findChildren<QAction*>())
        for (const QKeySequence& key : a->shortcuts())
            if (a->shortcutContext() != Qt::WidgetShortcut) claim(key, a->text());
    QStringList file, device;
    for (QAction* a : form->FileMenu->actions())
        file << (a->isSeparator() ? "-" : a->text());
    for (QAction* a : form->DeviceMenu->actions())
        device << (a->isSeparator() ? "-" : a->text());
    // The menu's first items first; Save, Save As, Reload and the recent files come after them.
    EXPECT_EQ(file.mid(0, 4), (QStringList{"&New", "&Open...", "-", "&Exit"}));
    EXPECT_EQ(file.mid(4, 5), (QStringList{"-", "&Save", "Save &As...", "&Reload", "-"}));
    EXPECT_EQ(device.mid(0, 8),
              (QStringList{"&Read", "&Write", "&Verify", "&Erase", "&Blank check", "-", "&Chip", "&Port"}));
    EXPECT_EQ(device.mid(8), (QStringList{"-", "Re&gions", "&Production...", "&Next chip"}));
    auto* open = qobject_cast<QToolButton*>(form->ToolBar1->widgetForAction(form->OpenFile));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->toolTip(), "Load from file");
    EXPECT_EQ(form->OpenFile->property("hint").toString(), "Load from file|F3");
}

TEST_F(Window, OpenLoadsAFileAndFilterMatchesAnyCase)
{
    form->openDialogHook = [] { return QString(TORNIVEL_TEST_DATA "/blink.hex"); };
    form->OpenFile->trigger();
    EXPECT_EQ(form->GetCode(0), 0x1683);
    EXPECT_EQ(form->GetConfig(), 0x3FF1);
    expectSource(TORNIVEL_TEST_DATA "/blink.hex");
    const QRegularExpression filter(QRegularExpression::wildcardToRegularExpression("*.[Hh][Ee][Xx]"));
    for (const char* name : {"a.HEX", "b.hex", "c.Hex"})
        EXPECT_TRUE(filter.match(name).hasMatch()) << name;
    EXPECT_FALSE(filter.match("d.asm").hasMatch());

    // Cancelling leaves the image as it was.
    form->openDialogHook = [] { return QString(); };
    form->OpenFile->trigger();
    EXPECT_EQ(form->GetCode(0), 0x1683);
}

TEST_F(Window, UnreadableFileIsShownByTheExceptionDisplay)
{
    QStringList shown;
    exceptionDisplayHook = [&](const QString& t) { shown << t; };
    form->PutCode(0, 1);
    form->openDialogHook = [] { return QString("/nonexistent/x.hex"); };
    form->OpenFile->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Cannot open file \"/nonexistent/x.hex\"."));
    EXPECT_TRUE(shown[0].endsWith("."));
    EXPECT_EQ(form->GetCode(0), 0x3FFF);
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: No file load!");

    EXPECT_EQ(exceptionDisplayText("no file"), "no file.");
    EXPECT_EQ(exceptionDisplayText("done."), "done.");
    EXPECT_EQ(exceptionDisplayText("what!"), "what!");
    EXPECT_EQ(exceptionDisplayText("(x)"), "(x)");
    EXPECT_EQ(exceptionDisplayText("code 7"), "code 7.");
}

TEST_F(Window, F3DuringAReadDoesNothing)
{
    int dialogs = 0;
    form->openDialogHook = [&] {
        ++dialogs;
        return QString();
    };
    form->activateWindow();
    QTest::keyClick(form.get(), Qt::Key_F3); // idle: the dialog opens
    ASSERT_EQ(dialogs, 1);
    form->ReadDev->trigger();
    ASSERT_EQ(form->mode(), ModeRead);
    QTest::keyClick(form.get(), Qt::Key_F3);
    form->OpenFile->trigger();
    EXPECT_EQ(dialogs, 1);
    runUntilIdle();
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: from device.");
}

TEST_F(Window, WriteThroughTheWindowThenVerify)
{
    programmer.chip.code[3] = 0x0001; // used: the rebuild question comes
    answers = {kIdYes};
    form->PutCode(0, 0x2805);
    form->PutEeprom(1, 0x42);
    form->WriteDev->trigger();
    EXPECT_EQ(form->StaticText3->text(), "Write PIC........");
    EXPECT_FALSE(form->CodeGrid->isEnabled());
    EXPECT_FALSE(form->GroupBox1->isEnabled());
    runUntilIdle();
    EXPECT_EQ(boxTexts(), QStringList{"CODE memory not blank.Rebuild PIC?"});
    programmer.chip.settle();
    EXPECT_EQ(programmer.chip.code[0], 0x2805);
    EXPECT_EQ(programmer.chip.code[3], 0x3FFF);
    EXPECT_EQ(programmer.chip.eeprom[1], 0x42);
    // The idle timer clears the tool bar and enables the grids.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->StaticText3->text().isEmpty(); }, 10000));
    EXPECT_EQ(form->StaticText3->text(), "");
    EXPECT_TRUE(form->CodeGrid->isEnabled());
}

TEST_F(Window, SpinnerTurnsWhileAStepWaitsForItsBox)
{
    programmer.chip.code[0] = 0x0001;
    QStringList spins;
    std::int32_t addressDuring = -1;
    form->messageBoxHook = [&](const QString& t, const QString&, int flags) {
        boxes.push_back({t, "", flags});
        const auto address = form->engine().Address;
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 450) { // the box is up: events are served, ticks are not
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            if (spins.isEmpty() || spins.back() != form->StaticText4->text())
                spins << form->StaticText4->text();
        }
        addressDuring = form->engine().Address == address ? address : -2;
        return kIdNo;
    };
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_EQ(boxTexts(), QStringList{"CODE memory not blank.Rebuild PIC?"});
    EXPECT_GE(spins.size(), 3) << spins.join(' ').toStdString(); // the spinner kept turning
    EXPECT_EQ(addressDuring, 0);                                 // no other step ran
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->StaticText3->text().isEmpty(); }, 10000));
    EXPECT_TRUE(form->GroupBox1->isEnabled());
}

TEST_F(Window, VerifyValidatesAnIdentCellStillBeingEdited)
{
    programmer.chip.config[0] = 0x0012;
    form->IdentGrid->setCurrentCell(0, 1);
    form->IdentGrid->showEditor();
    serve(20);
    qobject_cast<QLineEdit*>(form->IdentGrid->inplaceEditor())->setText("12");
    form->VerifyDev->trigger();
    EXPECT_EQ(form->IdentGrid->Cells(1, 0), "    0012");
    runUntilIdle();
    EXPECT_TRUE(boxes.empty()) << boxTexts().join(", ").toStdString();
}

TEST_F(Window, ExitDuringAWriteClosesAtOnceAndDropsTheLines)
{
    form->PutCode(0, 0);
    form->WriteDev->trigger();
    serve(30);
    ASSERT_NE(form->mode(), ModeIdle);
    EXPECT_TRUE(programmer.rts());
    form->ExitApp->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.empty());
    form.reset();
    EXPECT_FALSE(programmer.rts());
    EXPECT_FALSE(programmer.dtr());
    EXPECT_FALSE(programmer.isOpen());
}

TEST_F(Window, TheAboutTitleIsArialNarrowsTwentyOnePixels)
{
    // With Liberation Sans Narrow (Arial Narrow's metric twin, from fonts-liberation) the title
    // fits its 192 pixels at the layout's 21 px, bold italic.
    if (!QFontDatabase::families().contains("Liberation Sans Narrow"))
        GTEST_SKIP() << "no Liberation Sans Narrow";
    TAboutWnd about(form.get());
    const QFont f = about.StaticText1->font();
    EXPECT_EQ(f.pixelSize(), 21);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic());
    EXPECT_LE(QFontMetrics(f).horizontalAdvance(about.StaticText1->text()), 192);
}

TEST_F(Window, AboutBoxTwiceInARow)
{
    QList<TAboutWnd*> seen;
    QStringList opened;
    TAboutWnd::openUrlHook = [&](const QString& u) { opened << u; };
    for (int i = 0; i < 2; ++i) {
        QTimer::singleShot(50, [&] {
            ASSERT_TRUE(AboutWnd);
            seen << AboutWnd;
            EXPECT_EQ(AboutWnd->windowTitle(), "About...");
            EXPECT_EQ(AboutWnd->StaticText2->text(), "version 2.0");
            QTest::mouseClick(AboutWnd->StaticText6, Qt::LeftButton); // a single click does nothing
            QTest::mouseDClick(AboutWnd->StaticText7, Qt::LeftButton);
            EXPECT_TRUE(AboutWnd->isVisible()); // the box stays open
            AboutWnd->Button1->click();
        });
        form->About1->trigger();
        EXPECT_EQ(AboutWnd, nullptr);
    }
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened[0].startsWith("https://shop."));
    QPointer<TAboutWnd> last = seen[1];
    EXPECT_TRUE(QTest::qWaitFor([&] { return last.isNull(); }, 10000)); // the deferred release
    EXPECT_TRUE(last.isNull());
}

TEST_F(Window, AboutBoxOpenWhileAnOperationCompletes)
{
    form->ReadDev->trigger();
    ASSERT_EQ(form->mode(), ModeRead);
    std::int16_t modeWhenClosed = -1;
    QTimer* poll = new QTimer(form.get());
    QObject::connect(poll, &QTimer::timeout, [&] {
        if (!AboutWnd) return;
        if (form->mode() == ModeIdle) {
            modeWhenClosed = form->mode();
            AboutWnd->close();
        }
    });
    poll->start(10);
    QTimer::singleShot(30000, [&] {
        if (AboutWnd) AboutWnd->close();
    });
    form->About1->trigger();
    poll->stop();
    EXPECT_EQ(modeWhenClosed, ModeIdle);
    EXPECT_EQ(AboutWnd, nullptr);
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: from device.");
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef TORNIVEL_TEST_FONT_DIR
    // On Windows the offscreen platform knows no font but those of one folder: without it every
    // text would be measured in boxes. These are the faces the window falls back to on Linux.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) qputenv("QT_QPA_FONTDIR", TORNIVEL_TEST_FONT_DIR);
#endif
    TApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST_F(Window, TheFirstFocusIsOnTheGroupBoxAndAnArrowChangesNothing)
{
    // Qt would hand a group box's focus to its checked radio button, where Up selects HS.
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->GroupBox1->hasFocus(); }, 2000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    serve(50);
    EXPECT_TRUE(form->RadioButton4->isChecked());
    EXPECT_EQ(form->GetConfig(), 0x3FFF);
}

TEST_F(Window, KeysTypedRightAfterEnterLeaveNoUncheckedCell)
{
    // One burst: a, Return, Right, b, Return, Right, x, Return, each sent to whatever has the focus
    // and none of the events they queue served in between.
    TStringGrid* grid = form->CodeGrid;
    grid->setCurrentCell(0, 1);
    grid->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([grid] { return grid->hasFocus(); }, 2000));
    const std::pair<Qt::Key, char> keys[] = {{Qt::Key_A, 'a'}, {Qt::Key_Return, '\r'}, {Qt::Key_Right, 0},
                                             {Qt::Key_B, 'b'}, {Qt::Key_Return, '\r'}, {Qt::Key_Right, 0},
                                             {Qt::Key_X, 'x'}, {Qt::Key_Return, '\r'}};
    for (const auto& [key, ch] : keys) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_TRUE(target);
        if (ch >= 'a')
            QTest::keyClick(target, ch);
        else
            QTest::keyClick(target, key);
    }
    ASSERT_TRUE(editsSettled());
    EXPECT_EQ(grid->Cells(1, 0), " 000A");
    EXPECT_EQ(grid->Cells(2, 0), " 000B");
    EXPECT_EQ(grid->Cells(3, 0), " 3FFF"); // x is no hex digit: the old text is back
    EXPECT_EQ(boxTexts(), QStringList{"Value 'x' not correct."});
    EXPECT_EQ(form->GetCode(0), 0x000A);
    EXPECT_EQ(form->GetCode(1), 0x000B);
}

TEST_F(Window, ACellLeftByAClickOrTabIsCheckedBeforeTheNextEditorOpens)
{
    // The window's thread stalled while the user typed: z z, then a click on the next cell (or
    // Tab and F2 there), then 1 Enter, all queued and none of the ticks in between. No text that
    // failed the check may stay in its cell, and a write then programs what the cells show.
    struct Case {
        const char* what;
        bool click;
    };
    for (const Case c : {Case{"click", true}, Case{"tab", false}}) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        form->NewFile->trigger();
        TStringGrid* grid = form->CodeGrid;
        grid->setCurrentCell(0, 1);
        grid->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([grid] { return grid->hasFocus(); }, 2000));
        QTest::keyClick(QApplication::focusWidget(), 'z');
        QTest::keyClick(QApplication::focusWidget(), 'z');
        if (c.click) {
            const QRect next = grid->visualRect(grid->model()->index(0, 2));
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, next.center());
            EXPECT_EQ(grid->currentColumn(), 2);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            QTest::keyClick(QApplication::focusWidget(), '1');
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            // Tab closes the editor and stays on the cell; F2 opens it again, Escape closes it.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        }
        ASSERT_TRUE(editsSettled());
        EXPECT_EQ(grid->Cells(1, 0), " 3FFF");
        EXPECT_EQ(grid->Cells(2, 0), c.click ? " 0001" : " 3FFF");
        EXPECT_EQ(boxTexts(), QStringList{"Value 'zz' not correct."});
        EXPECT_EQ(form->GetCode(0), 0x3FFF);
        EXPECT_EQ(form->GetCode(1), c.click ? 0x0001 : 0x3FFF);
    }
}

TEST_F(Window, TheToolBarKeepsItsPlacesWithNoOperation)
{
    // The empty operation text is as wide as its border (4 px): the separator and the spinner
    // after it sit where the layout has them, and move only while an operation names itself.
    const int spinnerIdle = form->StaticText4->x();
    EXPECT_EQ(form->StaticText3->width(), 4);
    form->ReadDev->trigger();
    QCoreApplication::processEvents();
    EXPECT_GT(form->StaticText3->width(), 4);
    runUntilIdle();
    form->Timer1Timer();
    QCoreApplication::processEvents();
    EXPECT_EQ(form->StaticText3->width(), 4);
    EXPECT_EQ(form->StaticText4->x(), spinnerIdle);
    EXPECT_EQ(form->StaticText4->x() - form->StaticText3->x(), 4 + 8); // the text, then a separator
}

TEST_F(Window, CellsAndGridLinesFillTheGrids)
{
    // The widths and heights are the cells' own; each grid line lies outside its cell, and the
    // cells with their lines fill each grid from edge to edge.
    form->setUpGridsAt(96);
    // EEPROM: 36+1 + 8 x (27+1) + 2 x 2 = 265 by 8 x (16+1) + 2 x 2 = 140; ID: 261 + 4 by 17 + 4.
    for (TStringGrid* g : {form->EpromGrid, form->IdentGrid}) {
        EXPECT_EQ(g->horizontalHeader()->length(), g->viewport()->width());
        EXPECT_EQ(g->verticalHeader()->length(), g->viewport()->height());
    }
    EXPECT_EQ(form->EpromGrid->viewport()->width(), 265 - 4);
    // CODE: twenty whole rows of 16+1 in its 345 - 4 pixels, the columns beside the scroll bar.
    EXPECT_EQ(form->CodeGrid->rowHeight(0), 17);
    EXPECT_EQ(form->CodeGrid->viewport()->height() / 17, 20);
    EXPECT_LE(form->CodeGrid->horizontalHeader()->length(), form->CodeGrid->viewport()->width());
}

TEST_F(Window, TheSimulatedChipIsSavedAfterEachCommandThatChangedIt)
{
    test::TempDir dir;
    const std::string path = dir / "chip.hex";
    sim::ChipFile file;
    ASSERT_EQ(file.open(path, programmer.chip), "");
    programmer.chip.code[0] = 0x0123; // the chip as the file would hold it
    TSimChipSaver saver(programmer, file);
    saver.watch(*form);

    answers = {kIdYes};
    form->EraseDev->trigger();
    runUntilIdle();
    serve(20);
    sim::SimChip onDisk;
    ASSERT_EQ(sim::loadChipFile(onDisk, path), "");
    EXPECT_EQ(onDisk.code[0], 0x3FFF); // the erase is on the disk at once

    struct stat before {
    };
    stat(path.c_str(), &before);
    form->ReadDev->trigger(); // reading changes nothing: the file is left as it is
    runUntilIdle();
    serve(20);
    struct stat after {
    };
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtime, after.st_mtime);
}

TEST_F(Window, ReadOfAnEmptySocketKeepsTheImage)
{
    // An empty socket reads as a blank chip to a program that only reads: the window says no chip
    // answers and keeps the image and where it came from.
    programmer.socket = sim::SimProgrammer::Socket::EmptyFollow;
    form->PutCode(3, 0x0ABC);
    const QString source = form->StatusPanel[1]->text();
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_EQ(boxTexts(), QStringList{"No chip answers in the programmer."});
    EXPECT_EQ(boxes.front().caption, "Fatal error.");
    EXPECT_EQ(form->GetCode(3), 0x0ABC);
    EXPECT_EQ(form->StatusPanel[1]->text(), source);
}

// File names in any script, as Windows users have them: the window's open and save and the
// simulated chip file reach the file the name says, not one in the ANSI code page's letters.
TEST_F(Window, FileNamesOutsideTheCodePageAreKeptWhole)
{
    test::TempDir dir;
    const char* const names[] = {"\u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03b1-\u03a9.hex", // Greek
                                 "\u010dip-\u017elu\u0165ou\u010dk\u00fd.hex",                        // Czech
                                 "\u82af\u7247-\u8aad\u307f\u53d6\u308a.hex"};                        // CJK
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(dir.path) + "/" + QString::fromUtf8(name);
        form->saveDialogHook = [&] { return path; };
        form->openDialogHook = [&] { return path; };
        boxes.clear();
        form->NewFile->trigger();
        form->PutCode(5, 0x1234);
        form->SaveFile->trigger();
        EXPECT_TRUE(QFileInfo::exists(path));
        form->NewFile->trigger();
        form->OpenFile->trigger();
        EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
        EXPECT_EQ(form->GetCode(5), 0x1234);
        expectSource(path);

        const QString chipPath = QString::fromStdString(dir.path) + "/chip-" + QString::fromUtf8(name);
        sim::ChipFile file;
        ASSERT_EQ(file.open(chipPath.toStdString(), programmer.chip), "");
        answers = {kIdYes};
        form->EraseDev->trigger();
        runUntilIdle();
        EXPECT_EQ(file.save(programmer.chip), "");
        EXPECT_TRUE(QFileInfo::exists(chipPath));
    }
    // Nothing was made under a name of other letters.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path)).entryList(QDir::Files).size(), 3 * 3) // file, chip, lock
        << QDir(QString::fromStdString(dir.path)).entryList(QDir::Files).join(", ").toStdString();
}

TEST_F(Window, ASaveThatFailsSaysWhyInASentence)
{
    const QString path = QString::fromStdString(settingsDir.path + "/no/such/folder/saved.hex");
    form->saveDialogHook = [&] { return path; };
    form->SaveFile->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("Cannot create a temporary file for \"" + path + "\". "))
        << boxes[0].text.toStdString();
    EXPECT_GT(boxes[0].text.size(), path.size() + 45) << "no reason given"; // the system's, after the name
    EXPECT_TRUE(boxes[0].text.endsWith(".")) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].caption, "Fatal error.");
}

#ifndef _WIN32 // the program as a process: POSIX signals and spawning
TEST(WindowProgram, QuitsCleanlyOnATerminationSignal)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        char dir[] = "/tmp/tornivel-signal-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        const std::string chip = std::string(dir) + "/chip.hex";
        sim::SimChip c;
        c.code[0] = 0x0123;
        ASSERT_EQ(sim::saveChipFile(c, chip), "");

        const pid_t pid = spawnWindow({"--simulate", chip, "--no-serial-ports"}, dir);
        ASSERT_GT(pid, 0);

        // Running once it holds the chip file's lock.
        const std::string lock = chip + ".lock";
        const auto locked = [&] {
            const int fd = open(lock.c_str(), O_RDONLY);
            if (fd < 0) return false;
            const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
            return held;
        };
        QElapsedTimer t;
        t.start();
        while (!locked() && t.elapsed() < 20000)
            usleep(20000);
        ASSERT_TRUE(locked()) << "the program did not start";
        usleep(300000); // past the start-up sequence
        kill(pid, sig);
        int status = -1;
        t.restart();
        while (waitpid(pid, &status, WNOHANG) == 0 && t.elapsed() < 20000)
            usleep(20000);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal instead of quitting";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(locked());
        sim::SimChip back;
        EXPECT_EQ(sim::loadChipFile(back, chip), "");
        EXPECT_EQ(back.code[0], 0x0123);
        std::filesystem::remove_all(dir);
    }
}

TEST(WindowProgram, TheSimulatedSocketHoldsThePartNamed)
{
    // A new chip file gets the part --sim-chip names: all of a PIC16F628A's 2048 words, and the
    // part's name.
    char dir[] = "/tmp/tornivel-simchip-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string chip = std::string(dir) + "/chip.hex";
    const pid_t pid = spawnWindow({"--simulate", chip, "--sim-chip", "16f628a", "--no-serial-ports"}, dir);
    ASSERT_GT(pid, 0);
    waitUntilStarted(chip + ".lock");
    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(waitForEnd(pid, status, 20000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(chip);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find(":100FF000"), std::string::npos) << "no word 7F8h: not a PIC16F628A";
    EXPECT_EQ(text.find(":101000"), std::string::npos);
    sim::SimChip back;
    EXPECT_EQ(sim::loadChipFile(back, chip), "");
    EXPECT_STREQ(back.part().name, "PIC16F628A");
    // The file keeps its part: another one named is refused before any window, the file untouched.
    const std::string errPath = std::string(dir) + "/err.txt";
    const pid_t again =
        spawnWindow({"--simulate", chip, "--sim-chip", "PIC16F84", "--no-serial-ports"}, dir, errPath);
    ASSERT_GT(again, 0);
    ASSERT_TRUE(waitForEnd(again, status, 20000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    std::ifstream errIn(errPath);
    const std::string err((std::istreambuf_iterator<char>(errIn)), {});
    EXPECT_NE(err.find("holds a PIC16F628A, not a PIC16F84."), std::string::npos) << err;
    std::ifstream after(chip);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), text);
    std::filesystem::remove_all(dir);
}

TEST(WindowProgram, ASaveThatFailsAfterASignalShowsNoBox)
{
    // The chip cannot be saved at the end (another program took the chip file's lock after its
    // lock file was deleted): after SIGTERM the window is gone, and a box would wait for nobody.
    char dir[] = "/tmp/tornivel-signal-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string chip = std::string(dir) + "/chip.hex"; // missing: saved at the end
    const std::string errPath = std::string(dir) + "/err.txt";
    const pid_t pid = spawnWindow({"--simulate", chip, "--no-serial-ports"}, dir, errPath);
    ASSERT_GT(pid, 0);
    const std::string lock = chip + ".lock";
    waitUntilStarted(lock);
    unlink(lock.c_str());
    const int other = open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    kill(pid, SIGTERM);
    int status = -1;
    if (!waitForEnd(pid, status, 10000)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program hung after the signal";
    }
    close(other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    std::ifstream in(errPath);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(err.find("is in use by another program."), std::string::npos) << err;
    std::filesystem::remove_all(dir);
}

TEST(WindowProgram, FileNamesAreTheSystemsBytes)
{
    // A name that is not UTF-8 (Latin-1 bytes, say): the simulated chip file is that very file,
    // not one with U+FFFD in its name.
    char dir[] = "/tmp/tornivel-names-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string chip = std::string(dir) + "/chip-\xe9\xff.hex";
    const pid_t pid = spawnWindow({"--simulate", chip, "--no-serial-ports"}, dir);
    ASSERT_GT(pid, 0);
    QElapsedTimer t;
    t.start();
    while (access((chip + ".lock").c_str(), F_OK) != 0 && t.elapsed() < 20000)
        usleep(20000);
    EXPECT_EQ(access((chip + ".lock").c_str(), F_OK), 0) << "the lock is not beside the file named";
    usleep(300000);
    kill(pid, SIGTERM);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(access(chip.c_str(), F_OK), 0); // the blank chip saved under the name given
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        entries += e.path().filename().string().find("\xef\xbf\xbd") == std::string::npos ? 1 : 100;
    EXPECT_EQ(entries, 2); // the chip file and its lock, nothing with a replacement character
    std::filesystem::remove_all(dir);
}
#endif

// ---- beyond the classic window

namespace
{
struct ImageCase {
    const char* name;
    std::function<void(TMainForm&)> fill;
};
} // namespace

TEST_F(Window, SaveAsThenOpenGivesTheSameImage)
{
    const ImageCase cases[] = {
        {"blank", [](TMainForm&) {}},
        {"code only",
         [](TMainForm& f) {
             for (int i = 0; i < 300; i += 7)
                 f.PutCode(i, (i * 13) & 0x3FFF);
         }},
        {"EEPROM only",
         [](TMainForm& f) {
             f.PutEeprom(0, 0);
             f.PutEeprom(63, 0x5A);
         }},
        {"IDs and configuration",
         [](TMainForm& f) {
             f.PutIdent(3, 0x0123);
             f.PutConfig(0x3FF1);
         }},
        {"full",
         [](TMainForm& f) {
             for (int i = 0; i < kCodeWords; ++i)
                 f.PutCode(i, i);
             for (int i = 0; i < kEepromBytes; ++i)
                 f.PutEeprom(i, 255 - i);
             for (int i = 0; i < kIdentWords; ++i)
                 f.PutIdent(i, i);
             f.PutConfig(0x000F);
         }},
    };
    const QString path = QString::fromStdString(settingsDir.path + "/saved.hex");
    form->saveDialogHook = [&] { return path; };
    form->openDialogHook = [&] { return path; };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        form->NewFile->trigger();
        c.fill(*form);
        const std::vector<int> before = everyValue(*form);
        form->SaveFile->trigger();
        expectSource(path);
        form->NewFile->trigger();
        form->OpenFile->trigger();
        EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
        EXPECT_EQ(everyValue(*form), before);
        expectSource(path);
    }
    EXPECT_EQ(form->recentFiles(), QStringList{path});
}

TEST_F(Window, SaveWritesBackToTheImagesFileAndAsksOtherwise)
{
    int asked = 0;
    const QString other = QString::fromStdString(settingsDir.path + "/other.hex");
    form->saveDialogHook = [&] {
        ++asked;
        return other;
    };
    const std::string path = settingsDir.path + "/prog.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(path));
    form->PutCode(1, 0x1234);
    form->SaveFile->trigger(); // from a file: back to it, no question
    EXPECT_EQ(asked, 0);
    MemoryImage back;
    test::RecordingHost host;
    ASSERT_EQ(openHexFile(path, back, host).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(back.GetCode(1), 0x1234);
    form->SaveAsFile->trigger(); // Save As always asks
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(QFileInfo::exists(other));
    form->ReadDev->trigger(); // from the chip: Save asks where
    runUntilIdle();
    form->SaveFile->trigger();
    EXPECT_EQ(asked, 2);
    form->NewFile->trigger(); // from no file: asks too
    form->SaveFile->trigger();
    EXPECT_EQ(asked, 3);
}

TEST_F(Window, SaveWhileAnOperationRunsDoesNothing)
{
    const QString path = QString::fromStdString(settingsDir.path + "/never.hex");
    bool asked = false;
    form->saveDialogHook = [&] {
        asked = true;
        return path;
    };
    form->ReadDev->trigger();
    ASSERT_NE(form->mode(), ModeIdle);
    form->SaveFile->trigger();
    EXPECT_FALSE(asked);
    runUntilIdle();
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(Window, FilesOpenFromTheCommandLineADropAndTheRecentList)
{
    const QString blink = TORNIVEL_TEST_DATA "/blink.hex", plain = TORNIVEL_TEST_DATA "/plain.hex";
    form->openPath(blink); // as `tornivel FILE.hex` does after the start-up sequence
    EXPECT_EQ(form->GetCode(0), 0x1683);
    EXPECT_EQ(form->lastFile(), blink);

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(plain)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(form->GetCode(0), 0x303F);
    EXPECT_EQ(form->recentFiles(), (QStringList{plain, blink}));

    // Not a HEX file, or an operation running: the drop is ignored.
    QMimeData text;
    text.setUrls({QUrl::fromLocalFile(settingsDir.path.c_str() + QString("/notes.txt"))});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    refused.setAccepted(false);
    QCoreApplication::sendEvent(form.get(), &refused);
    EXPECT_FALSE(refused.isAccepted());
    form->ReadDev->trigger();
    QMimeData again;
    again.setUrls({QUrl::fromLocalFile(blink)});
    QDropEvent during(QPointF(10, 10), Qt::CopyAction, &again, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &during);
    runUntilIdle();
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: from device.");

    // The recent list keeps the last four, newest first, across windows.
    for (const char* name : {"protected.hex", "plain.hex", "blink.hex"})
        form->openPath(QString(TORNIVEL_TEST_DATA "/") + name);
    form.reset();
    make(true);
    EXPECT_EQ(form->recentFiles().size(), 3);
    EXPECT_EQ(form->recentFiles().first(), blink);
    EXPECT_TRUE(form->RecentFile[0]->isVisible());
    EXPECT_FALSE(form->RecentFile[3]->isVisible());
    form->RecentFile[2]->trigger(); // protected.hex
    EXPECT_TRUE(form->CheckBox3->isChecked());
}

TEST_F(Window, AChangedFileIsAnnouncedAndReloadBringsItIn)
{
    const std::string path = settingsDir.path + "/prog.hex";
    const auto write = [&](const char* record) {
        std::ofstream(path, std::ios::binary) << record << ":00000001FF\n";
    };
    write(":020000000C28CA\n");
    form->openPath(QString::fromStdString(path));
    EXPECT_EQ(form->GetCode(0), 0x280C);
    write(":020000003F308F\n"); // movlw 3Fh
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form->Timer1Timer();
            return form->StatusNote->text().contains("changed on disk");
        },
        5000));
    EXPECT_EQ(form->GetCode(0), 0x280C); // never reloaded on its own
    form->ReloadFile->trigger();
    EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
    EXPECT_EQ(form->GetCode(0), 0x303F);
    EXPECT_FALSE(form->StatusNote->text().contains("changed on disk"));
}

TEST_F(Window, AReloadThatCannotReadTheFileKeepsTheImage)
{
    QStringList shown;
    exceptionDisplayHook = [&](const QString& t) { shown << t; };
    const std::string path = settingsDir.path + "/prog.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(path));
    form->PutCode(1, 0x1234); // edited since: the image is the only copy of it
    std::remove(path.c_str());
    form->ReloadFile->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith("Cannot open file")) << shown[0].toStdString();
    EXPECT_EQ(form->GetCode(0), 0x280C);
    EXPECT_EQ(form->GetCode(1), 0x1234);
    EXPECT_EQ(form->StatusNote->text(), " prog.hex could not be reloaded: the image is kept.");

    // An Open that failed: Reload means that file, once it is there.
    const std::string other = settingsDir.path + "/other.hex";
    form->openPath(QString::fromStdString(other));
    std::ofstream(other, std::ios::binary) << ":020000003F308F\n:00000001FF\n";
    form->ReloadFile->trigger();
    EXPECT_EQ(form->GetCode(0), 0x303F);
    EXPECT_EQ(form->lastFile(), QString::fromStdString(other));
}

TEST_F(Window, RecentFileNamesAsTheyAreAndOnlyThoseThatExist)
{
    const std::string amp = settingsDir.path + "/a&b.hex";
    const std::string longName = settingsDir.path + "/" + std::string(200, 'x') + ".hex";
    const std::string gone = settingsDir.path + "/gone.hex";
    for (const std::string& p : {gone, longName, amp})
        std::ofstream(p, std::ios::binary) << ":00000001FF\n";
    for (const std::string& p : {gone, longName, amp})
        form->openPath(QString::fromStdString(p));
    std::remove(gone.c_str());
    form.reset();
    make(true);
    EXPECT_EQ(form->recentFiles().size(), 2);
    EXPECT_EQ(form->RecentFile[0]->text(), "&1 a&&b.hex"); // shown as "a&b.hex"
    EXPECT_LE(form->RecentFile[1]->text().size(), 45);
    EXPECT_TRUE(form->RecentFile[1]->text().endsWith("xxx.hex"));
    EXPECT_FALSE(form->RecentFile[2]->isVisible());
    EXPECT_LE(form->FileMenu->sizeHint().width(), 500); // 963 px with the name whole
}

#ifndef _WIN32 // names as bytes: Windows names files in UTF-16
TEST_F(Window, AFileIsOpenedByTheNameTheSystemHas)
{
    const std::string bytes = settingsDir.path + "/prog-\xe9.hex"; // Latin-1: no UTF-8
    std::ofstream(bytes, std::ios::binary) << ":020000003F308F\n:00000001FF\n";
    form->openPath(QString::fromLocal8Bit(bytes.c_str()), bytes);
    EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
    EXPECT_EQ(form->GetCode(0), 0x303F);
    std::remove(bytes.c_str());
}
#endif

namespace
{
// A translation made in code: every text of the window's and the core's, marked.
class MarkingTranslator : public QTranslator
{
  public:
    QString translate(const char* context, const char* source, const char*, int) const override
    {
        const QString c = context;
        if (c != "TMainForm" && c != "tornivel") return {};
        return "[" + QString::fromUtf8(source) + "]";
    }
    bool isEmpty() const override { return false; }
};
} // namespace

TEST_F(Window, ATranslationReachesEveryTextWithoutACodeChange)
{
    MarkingTranslator marking;
    QCoreApplication::installTranslator(&marking);
    make(true);
    EXPECT_EQ(form->FileMenu->title(), "[&File]");
    EXPECT_EQ(form->ReadDev->text(), "[&Read]");
    EXPECT_EQ(form->GroupBox1->title(), "[CONTROL]");
    EXPECT_EQ(form->StatusPanel[1]->text(), "[ OPEN FILE: No file load!]");
    form->PutCode(0, 0x1234);
    form->VerifyDev->trigger();
    runUntilIdle();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "[CODE verify error.]"); // a message of the core's
    EXPECT_EQ(boxes.back().caption, "[Fatal error.]");
    QCoreApplication::removeTranslator(&marking);
}

TEST_F(Window, ReloadAfterSaveAsMeansTheFileSavedTo)
{
    // Opened by the system's bytes (as from the command line), then saved elsewhere: Reload and
    // Save mean the file saved to, not the one opened.
    const std::string first = settingsDir.path + "/first.hex";
    std::ofstream(first, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(first), first);
    const QString other = QString::fromStdString(settingsDir.path + "/other.hex");
    form->saveDialogHook = [&] { return other; };
    form->SaveAsFile->trigger();
    std::ofstream(other.toStdString(), std::ios::binary) << ":020000003F308F\n:00000001FF\n";
    form->ReloadFile->trigger();
    EXPECT_EQ(form->GetCode(0), 0x303F);
    form->PutCode(1, 0x0123);
    form->SaveFile->trigger();
    MemoryImage back;
    test::RecordingHost host;
    ASSERT_EQ(openHexFile(first, back, host).outcome, HexLoadResult::Loaded);
    EXPECT_EQ(back.GetCode(1), 0x3FFF); // the first file untouched
}

TEST_F(Window, NewClearsWhereAVerifyFoundADifference)
{
    form->PutCode(0, 0x1234); // the chip is blank
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->StatusNote->text(), " chip 3FFF, image 1234 at 0000H");
    form->NewFile->trigger();
    EXPECT_EQ(form->StatusNote->text(), "");
}

TEST_F(Window, ADropMayCopyTheFileButNeverMoveIt)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(TORNIVEL_TEST_DATA "/blink.hex")});
    QDragEnterEvent moveOnly(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    moveOnly.setAccepted(false);
    QCoreApplication::sendEvent(form.get(), &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());
    QDragEnterEvent either(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                           Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &either);
    EXPECT_TRUE(either.isAccepted());
    EXPECT_EQ(either.dropAction(), Qt::CopyAction);
}

TEST_F(Window, TheProgressBarFollowsTheOperation)
{
    EXPECT_TRUE(form->ProgressBar1->isHidden());
    form->ReadDev->trigger();
    form->Timer1Timer();
    EXPECT_FALSE(form->ProgressBar1->isHidden());
    EXPECT_EQ(form->ProgressBar1->maximum(), 1093);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    while (form->engine().progress().done < 546)
        QCoreApplication::processEvents();
    form->Timer1Timer();
    EXPECT_GE(form->ProgressBar1->value(), 546);
    EXPECT_LT(form->ProgressBar1->value(), 1093);
    runUntilIdle();
    form->Timer1Timer();
    EXPECT_TRUE(form->ProgressBar1->isHidden());
}

TEST_F(Window, AVerifyErrorShowsWhereUntilTheNextCommand)
{
    struct Case {
        const char* region;
        std::function<void(sim::SimChip&)> differ;
        TStringGrid* TMainForm::*grid; // null: the configuration word
        int col, row;
        QString note;
    };
    const Case cases[] = {
        {"code", [](sim::SimChip& c) { c.code[0x12] = 0x3FFF; }, &TMainForm::CodeGrid, 3, 2,
         " chip 3FFF, image 1234 at 0012H"},
        {"EEPROM", [](sim::SimChip& c) { c.eeprom[9] = 0xFF; }, &TMainForm::EpromGrid, 2, 1,
         " chip FF, image 42 at 09H"},
        {"ID", [](sim::SimChip& c) { c.config[2] = 0x3FFF; }, &TMainForm::IdentGrid, 3, 0,
         " chip 3FFF, image 0777 at 2002H"},
        {"configuration", [](sim::SimChip& c) { c.config[7] = 0x3FFF; }, nullptr, 0, 0,
         " chip 3FFF, image 3FF1 at 2007H"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        boxes.clear();
        programmer.chip.blank();
        form->NewFile->trigger();
        form->PutCode(0x12, 0x1234);
        form->PutEeprom(9, 0x42);
        form->PutIdent(2, 0x0777);
        form->PutConfig(0x3FF1);
        form->WriteDev->trigger();
        runUntilIdle();
        ASSERT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
        programmer.settle();
        c.differ(programmer.chip);
        form->VerifyDev->trigger();
        runUntilIdle();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.endsWith("verify error."));
        EXPECT_EQ(form->StatusNote->text(), c.note);
        if (c.grid) {
            TStringGrid* g = (*form).*(c.grid);
            EXPECT_EQ(g->Col(), c.col);
            EXPECT_EQ(g->Row(), c.row);
        }
        form->ReadDev->trigger(); // the next command clears it
        EXPECT_EQ(form->StatusNote->text(), "");
        runUntilIdle();
    }
}

TEST_F(Window, StandardKeysBesidesTheClassicOnes)
{
    EXPECT_EQ(form->OpenFile->shortcuts(), (QList<QKeySequence>{QKeySequence("F3"), QKeySequence("Ctrl+O")}));
    EXPECT_EQ(form->ExitApp->shortcuts(),
              (QList<QKeySequence>{QKeySequence("Alt+F4"), QKeySequence("Ctrl+Q")}));
    EXPECT_EQ(form->SaveFile->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(form->SaveAsFile->shortcut(), QKeySequence("Ctrl+Shift+S"));
    EXPECT_EQ(form->ReloadFile->shortcut(), QKeySequence("Ctrl+R"));
    // The menu's first items come first, the new items after it.
    const auto items = form->FileMenu->actions();
    ASSERT_GE(items.size(), 4);
    EXPECT_EQ(items[0], form->NewFile);
    EXPECT_EQ(items[1], form->OpenFile);
    EXPECT_EQ(items[3], form->ExitApp);
}

#ifndef _WIN32 // the program as a process, through a POSIX shell
TEST(WindowProgram, HelpAndVersionNeedNoDisplay)
{
    // The command line is read before any display is needed (none here): help, version and every
    // mistake are answered without one, a mistake with the usage and exit status 2.
    struct Case {
        const char* args;
        int status;
        const char* start; // of standard output and standard error together
    };
    const Case cases[] = {
        {"--help", 0, "Usage: tornivel "},
        {"-h", 0,
         "Usage: tornivel [--simulate=CHIPFILE] [--sim-chip=NAME] [--trace=FILE.vcd] [--no-serial-ports] "
         "[FILE.hex]\n"},
        {"--version", 0, "tornivel " TORNIVEL_VERSION "\n"},
        {"-v", 0, "tornivel " TORNIVEL_VERSION "\n"},
        {"--bogus", 2, "tornivel: Unknown option 'bogus'.\nUsage: tornivel "},
        {"a.hex b.hex", 2, "tornivel: one file at most\n"},
        {"--sim-chip=16F628A", 2, "tornivel: --sim-chip goes with --simulate\nUsage: tornivel "},
        {"--trace=t.vcd", 2, "tornivel: --trace goes with --simulate\nUsage: tornivel "},
        {"--simulate --sim-chip 16F999", 2,
         "tornivel: unknown chip '16F999' (the parts: PIC16F84, PIC16F84A,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        FILE* p =
            popen((std::string("QT_QPA_PLATFORM=none '" TORNIVEL_APP "' ") + c.args + " 2>&1").c_str(), "r");
        ASSERT_TRUE(p);
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        const int status = pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
        if (std::string(c.args) == "--help") {
            EXPECT_NE(out.find("CHIPFILE is the simulated chip"), std::string::npos); // which file is which
            EXPECT_NE(out.find("A HEX file to open at start."), std::string::npos);
        }
    }
}
#endif

// ---- files that went away, loads that failed, edits that a command ends

TEST_F(Window, SaveAfterALoadWithoutAnEndRecordAsksForAName)
{
    const std::string path = settingsDir.path + "/noend.hex";
    const std::string text = ":020000000C28CA\n"; // no end record: the load fails
    std::ofstream(path, std::ios::binary) << text;
    form->openPath(QString::fromStdString(path));
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: No file load!");
    int asked = 0;
    form->saveDialogHook = [&] {
        ++asked;
        return QString(); // the user cancels
    };
    form->SaveFile->trigger();
    EXPECT_EQ(asked, 1);
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), text); // untouched
}

TEST_F(Window, ARecentFileDeletedMeanwhileKeepsTheImageAndLeavesTheList)
{
    const std::string gone = settingsDir.path + "/gone.hex", kept = settingsDir.path + "/kept.hex";
    for (const std::string& p : {gone, kept})
        std::ofstream(p, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(gone));
    form->openPath(QString::fromStdString(kept)); // the list: kept, gone
    form->PutCode(1, 0x1234);                     // an edit not saved anywhere
    std::remove(gone.c_str());
    exceptionDisplayHook = [&](const QString& t) { boxes.push_back({t, "exception", kMbOk}); };
    ASSERT_EQ(form->RecentFile[1]->data().toString(), QString::fromStdString(gone));
    form->RecentFile[1]->trigger();
    EXPECT_EQ(form->GetCode(0), 0x280C);
    EXPECT_EQ(form->GetCode(1), 0x1234);
    expectSource(QString::fromStdString(kept));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains("gone.hex")) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("no longer exists")) << boxes[0].text.toStdString();
    EXPECT_EQ(form->recentFiles(), QStringList{QString::fromStdString(kept)});
    EXPECT_FALSE(form->RecentFile[1]->isVisible());
}

namespace
{
// Opens the editor on CODE cell 1 of row 0 and types `text` without closing it.
void startTyping(TMainForm& f, const QString& text)
{
    f.CodeGrid->setCurrentCell(0, 1);
    f.CodeGrid->setFocus();
    f.CodeGrid->showEditor();
    QTest::qWait(20);
    auto* edit = qobject_cast<QLineEdit*>(f.CodeGrid->inplaceEditor());
    ASSERT_TRUE(edit);
    edit->setText(text);
}

// Chooses `action` of `menu` with the mouse, as a user does.
void chooseWithTheMouse(TMainForm& f, QMenu* menu, QAction* action)
{
    QTest::mouseClick(f.MainMenu1, Qt::LeftButton, {},
                      f.MainMenu1->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000));
    QTest::qWait(20);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}
} // namespace

TEST_F(Window, NewOrReadWhileAnInvalidEntryIsTypedBlanksWithoutARefusal)
{
    struct Case {
        const char* name;
        std::function<void(TMainForm&)> command;
    };
    const Case cases[] = {
        {"New by the mouse", [](TMainForm& f) { chooseWithTheMouse(f, f.FileMenu, f.NewFile); }},
        {"New", [](TMainForm& f) { f.NewFile->trigger(); }},
        {"Read", [](TMainForm& f) { f.ReadDev->trigger(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        form->PutCode(0, 0x1234);
        startTyping(*form, "zz");
        c.command(*form);
        runUntilIdle();
        ASSERT_TRUE(editsSettled());
        serve(50);
        EXPECT_FALSE(form->CodeGrid->EditorMode());
        EXPECT_EQ(form->CodeGrid->Cells(1, 0), " 3FFF");
        EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
    }
}

TEST_F(Window, EraseWhileAnInvalidEntryIsTypedRefusesItBeforeTheQuestion)
{
    form->PutCode(0, 0x1234);
    startTyping(*form, "zz");
    // Each box serves events while it is up, as its own event loop does: a box that came up
    // over the question would come after it here.
    form->messageBoxHook = [&](const QString& t, const QString& c, int f) {
        boxes.push_back({t, c, f});
        serve(50);
        return f == kMbOk ? kIdOk : kIdNo;
    };
    form->EraseDev->trigger();
    ASSERT_TRUE(editsSettled());
    serve(50);
    ASSERT_EQ(boxTexts(), (QStringList{"Value 'zz' not correct.", "Do you wisch erase PIC?"}));
    EXPECT_EQ(form->CodeGrid->Cells(1, 0), " 1234");
}

TEST_F(Window, ADeletedFileIsNotOfferedForReload)
{
    const std::string path = settingsDir.path + "/prog.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(path));
    std::remove(path.c_str());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form->Timer1Timer();
            return !form->StatusNote->text().isEmpty();
        },
        5000));
    EXPECT_EQ(form->StatusNote->text(), " prog.hex is no longer on disk: the image is kept.");
    // Back again (a save by another program): now Reload can bring it in.
    std::ofstream(path, std::ios::binary) << ":020000003F308F\n:00000001FF\n";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form->Timer1Timer();
            return form->StatusNote->text().contains("changed on disk");
        },
        5000));
    EXPECT_EQ(form->StatusNote->text(), " prog.hex changed on disk: Reload (Ctrl+R) loads it.");
}

// ---- translations as lupdate and lrelease make them

TEST_F(Window, ATranslationBuiltByLreleaseReachesBoxesPanelsLabelsAndNotes)
{
#ifndef TORNIVEL_TEST_QM
    FAIL() << "lrelease was not found at configure time (Debian: qt6-l10n-tools)";
#else
    QTranslator german;
    ASSERT_TRUE(german.load(TORNIVEL_TEST_QM));
    QCoreApplication::installTranslator(&german);
    make(true);
    EXPECT_EQ(form->FileMenu->title(), "&Datei");
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Anschluss: SIM");
    EXPECT_EQ(form->StatusPanel[1]->text(), " DATEI: keine geladen!");
    EXPECT_EQ(form->Label1->text(), "CODE [Adr.:0000h]");
    form->CodeGrid->setCurrentCell(1, 2); // word 9
    EXPECT_EQ(form->Label1->text(), "CODE [Adr.:0009h]");
    form->EpromGrid->setCurrentCell(0, 3);
    EXPECT_EQ(form->Label2->text(), "EEPROM [Adr.:02h]");

    typeInto(form->CodeGrid, 1, 0, "zz");
    ASSERT_TRUE(editsSettled());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Wert 'zz' ist nicht richtig.");
    EXPECT_EQ(boxes[0].caption, "Befehlsfehler.");

    boxes.clear();
    form->PutCode(0, 0x1234);
    QString operationText;
    form->messageBoxHook = [&](const QString& t, const QString& c, int f) {
        if (f == kMbSaveDiscardCancel) return kIdDiscard; // the edits may go
        operationText = form->StaticText3->text();
        boxes.push_back({t, c, f});
        return kIdOk;
    };
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_EQ(operationText, "PIC vergleichen........");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "CODE-Vergleich fehlgeschlagen.");
    EXPECT_EQ(boxes[0].caption, "Schwerer Fehler.");
    EXPECT_EQ(form->StatusNote->text(), " bei 0000H: Baustein 3FFF, Bild 1234"); // the values moved

    const std::string path = settingsDir.path + "/prog.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    form->openPath(QString::fromStdString(path));
    expectSource(QString::fromStdString(path), " DATEI: ");
    std::ofstream(path, std::ios::binary) << ":020000003F308F\n:00000001FF\n";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            form->Timer1Timer();
            return !form->StatusNote->text().isEmpty();
        },
        5000));
    EXPECT_EQ(form->StatusNote->text(), " prog.hex wurde geändert: Neu laden (Strg+R) holt sie.");
    QCoreApplication::removeTranslator(&german);
#endif
}

TEST(WindowTranslation, LupdateFindsEveryTextTheWindowShows)
{
#if defined(_WIN32)
    GTEST_SKIP() << "lupdate reads the sources on the build machine; the Linux suite runs it";
#elif !defined(TORNIVEL_LUPDATE)
    FAIL() << "lupdate was not found at configure time (Debian: qt6-l10n-tools)";
#else
    // What a translator gets from the sources, with the core's texts marked by TORNIVEL_TEXT.
    test::TempDir dir;
    const QString ts = QString::fromStdString(dir.path + "/all.ts");
    QProcess lupdate;
    lupdate.setWorkingDirectory(TORNIVEL_SOURCE_DIR);
    lupdate.start(TORNIVEL_LUPDATE, {"-silent", "-tr-function-alias", "QT_TRANSLATE_NOOP+=TORNIVEL_TEXT",
                                     "-locations", "none", "app", "image", "operations", "-ts", ts});
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    QFile file(ts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, QStringList> sources; // by context
    QXmlStreamReader xml(&file);
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"name") context = xml.readElementText();
        if (xml.name() == u"source") sources[context] << xml.readElementText();
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();

    std::vector<std::string> core = {kNoFileText,        kFromDeviceText,     kPortNone,
                                     "Read PIC........", "Write PIC........", "Verify PIC........",
                                     "Erase PIC........"};
    for (const char* p : textPatterns())
        core.push_back(p);
    for (int o = 0; o <= static_cast<int>(Outcome::NotDefined); ++o) {
        const OutcomeMessage m = messageOf(static_cast<Outcome>(o));
        if (m.text) core.push_back(m.text);
        if (m.caption) core.push_back(m.caption);
    }
    for (const std::string& text : core)
        EXPECT_TRUE(sources["tornivel"].contains(QString::fromStdString(text))) << text;
    for (const char* text : {" %1 changed on disk: Reload (Ctrl+R) loads it.",
                             " %1 could not be reloaded: the image is kept.", "&File", "CONTROL"})
        EXPECT_TRUE(sources["TMainForm"].contains(text)) << text;
#endif
}

// ---- the parts: Device > Chip, the grids' sizes, the CONTROL group

namespace
{
const Part& partNamed(const char* name)
{
    const Part* p = findPart(name);
    EXPECT_TRUE(p) << name;
    return p ? *p : defaultPart();
}

// Every control of the window as it shows: its kind, its place in the window, its text and state;
// the grids' rows, column widths, row heights and cells. Sorted: the order of making is no part
// of what shows.
QStringList windowLayout(TMainForm& f)
{
    QStringList out;
    for (QWidget* w : f.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&f)) continue;
        const QPoint at = w->mapTo(&f, QPoint(0, 0));
        QString line = QString("%1 %2,%3 %4x%5")
                           .arg(w->metaObject()->className())
                           .arg(at.x())
                           .arg(at.y())
                           .arg(w->width())
                           .arg(w->height());
        if (auto* l = qobject_cast<QLabel*>(w)) line += " '" + l->text() + "'";
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            line += " '" + b->text() + "'" + (b->isChecked() ? " checked" : "");
        if (auto* g = qobject_cast<QGroupBox*>(w)) line += " '" + g->title() + "'";
        if (auto* g = qobject_cast<TStringGrid*>(w)) {
            line += QString(" rows %1 cols %2").arg(g->rowCount()).arg(g->columnCount());
            for (int c = 0; c < g->columnCount(); ++c)
                line += QString(" w%1").arg(g->colWidth(c));
            for (int r = 0; r < g->rowCount(); ++r) {
                line += QString(" h%1").arg(g->rowHeightAt(r));
                for (int c = 0; c < g->columnCount(); ++c)
                    line += "|" + g->Cells(c, r);
            }
        }
        out << line;
    }
    out.sort();
    return out;
}

QAction* chipItem(TMainForm& f, const Part& p)
{
    for (std::size_t i = 0; i < allParts().size(); ++i)
        if (&allParts()[i] == &p) return f.ChipItems[i];
    return nullptr;
}
} // namespace

TEST_F(Window, ThePic16F84WindowStaysAsLaidOutAfterAnyOtherPart)
{
    serve(50);
    // The CONTROL group's places as laid out (the controls may grow to fit their text here).
    const std::pair<QWidget*, QPoint> places[] = {
        {form->StaticText1, {40, 32}},   {form->RadioButton1, {56, 56}},  {form->RadioButton2, {56, 80}},
        {form->RadioButton3, {56, 104}}, {form->RadioButton4, {56, 128}}, {form->StaticText2, {128, 32}},
        {form->CheckBox1, {136, 56}},    {form->CheckBox2, {136, 80}},    {form->CheckBox3, {136, 104}},
    };
    for (const auto& [w, at] : places)
        EXPECT_EQ(w->pos(), at);
    EXPECT_EQ(form->ChoiceButtons.size(), 4u);
    EXPECT_EQ(form->SwitchBoxes.size(), 3u);
    EXPECT_FALSE(form->ChipPanel->isVisible());
    EXPECT_TRUE(chipItem(*form, defaultPart())->isChecked());

    const QStringList before = windowLayout(*form);
    const QImage shot = form->grab().toImage();
    for (const Part& p : allParts()) {
        form->choosePart(p);
        EXPECT_EQ(&form->part(), &p);
        EXPECT_TRUE(chipItem(*form, p)->isChecked()) << p.name;
        form->choosePart(defaultPart());
        serve(20);
        EXPECT_EQ(windowLayout(*form), before) << "after the " << p.name;
        EXPECT_EQ(form->grab().toImage(), shot) << "after the " << p.name;
    }
    // The PIC16F84A is laid out as the PIC16F84: the same window, pixel for pixel.
    form->choosePart(partNamed("PIC16F84A"));
    serve(20);
    EXPECT_EQ(windowLayout(*form), before);
    EXPECT_EQ(form->grab().toImage(), shot);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Window, TheGridsTakeThePartsSizes)
{
    for (const Part& p : allParts()) {
        SCOPED_TRACE(p.name);
        form->choosePart(p);
        const int codeRows = p.codeWords / 8, eepromRows = p.eepromBytes / 8;
        EXPECT_EQ(form->CodeGrid->rowCount(), codeRows);
        EXPECT_EQ(form->CodeGrid->Cells(0, codeRows - 1),
                  QString::fromStdString(codeRowHeader(codeRows - 1)));
        EXPECT_EQ(form->EpromGrid->rowCount(), eepromRows);
        EXPECT_EQ(form->EpromGrid->Cells(0, eepromRows - 1),
                  QString::fromStdString(eepromRowHeader(eepromRows - 1)));
        EXPECT_EQ(form->IdentGrid->columnCount(), 5);
        // Eight EEPROM rows show; with more, a scroll bar, and the columns still fit beside it.
        EXPECT_EQ(form->EpromGrid->verticalScrollBarPolicy(),
                  eepromRows > 8 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(form->EpromGrid->geometry(), QRect(344, 48, 265, 140));
        int width = 0;
        for (int c = 0; c < 9; ++c)
            width += form->EpromGrid->colWidth(c) + TStringGrid::kGridLineWidth;
        EXPECT_LE(width, form->EpromGrid->viewport()->width());
        // Stores reach the last cell of each region and nothing beyond.
        form->PutCode(p.codeWords - 1, 0x1234);
        form->PutCode(p.codeWords, 0x1111);
        EXPECT_EQ(form->CodeGrid->Cells(8, codeRows - 1), " 1234");
        EXPECT_EQ(form->GetCode(p.codeWords - 1), 0x1234);
        form->PutEeprom(p.eepromBytes - 1, 0x5A);
        EXPECT_EQ(form->EpromGrid->Cells(8, eepromRows - 1), "  5A");
        form->NewFile->trigger();
        EXPECT_EQ(form->CodeGrid->Cells(8, codeRows - 1), " 3FFF");
        EXPECT_EQ(form->EpromGrid->Cells(8, eepromRows - 1), "  FF");
    }
}

TEST_F(Window, TheControlGroupShowsThePartsFieldsAndTheirPolarity)
{
    for (const Part& p : allParts()) {
        SCOPED_TRACE(p.name);
        form->choosePart(p);
        serve(10);
        // Each field by its own name; every control inside the group, none over another.
        QStringList shown, named;
        std::vector<QWidget*> controls;
        for (QRadioButton* b : form->ChoiceButtons)
            if (b->isVisibleTo(form.get())) {
                shown << b->text();
                controls.push_back(b);
            }
        for (QCheckBox* b : form->SwitchBoxes)
            if (b->isVisibleTo(form.get())) {
                shown << b->text();
                controls.push_back(b);
            }
        for (const ConfigField& f : p.configFields)
            if (f.kind == ConfigField::Choice)
                for (const ConfigChoice& c : f.choices)
                    named << c.name;
        for (const ConfigField& f : p.configFields)
            if (f.kind == ConfigField::Switch) named << f.caption;
        EXPECT_EQ(shown, named);
        controls.push_back(form->StaticText1);
        controls.push_back(form->StaticText2);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(form->GroupBox1->rect().contains(controls[i]->geometry()))
                << controls[i]->metaObject()->className();
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(controls[i]->geometry().intersects(controls[j]->geometry()))
                    << qPrintable(controls[i]->property("text").toString()) << " and "
                    << qPrintable(controls[j]->property("text").toString());
        }
        // A store and a read give the word the part's controls make, whatever its bits.
        for (int word : {0x3FFF, 0x0000, 0x3FF1, 0x3FEF, 0x1E0C, 0x3FDC, 0x2A5A, 0xFFFF}) {
            form->PutConfig(word);
            EXPECT_EQ(form->GetConfig(), normalizedConfig(p, static_cast<std::uint32_t>(word)))
                << std::hex << word;
        }
        // Each box follows its switch: checked when on, and unchecking it turns it off.
        std::size_t box = 0;
        for (const ConfigField& f : p.configFields) {
            if (f.kind != ConfigField::Switch) continue;
            QCheckBox* b = form->SwitchBoxes[box++];
            form->PutConfig(kBlankWord);
            EXPECT_EQ(b->isChecked(), switchOn(f, kBlankWord)) << f.caption;
            b->setChecked(!b->isChecked());
            EXPECT_EQ(switchOn(f, static_cast<std::uint32_t>(form->GetConfig())), b->isChecked())
                << f.caption;
        }
    }
    // The PIC16C84's power-up timer is on with bit 3 at 1: its PUT box is checked on a blank word.
    form->choosePart(partNamed("PIC16C84"));
    form->PutConfig(0x3FFF);
    EXPECT_TRUE(form->CheckBox2->isChecked());
    EXPECT_EQ(form->CheckBox2->text(), "PUT");
    form->CheckBox2->setChecked(false);
    EXPECT_EQ(form->GetConfig(), 0x3FF7);
    form->choosePart(defaultPart());
    form->PutConfig(0x3FFF);
    EXPECT_FALSE(form->CheckBox2->isChecked());
}

TEST_F(Window, TheChosenPartIsKeptAndShownBesideThePort)
{
    const Part& f83 = partNamed("PIC16F83");
    chipItem(*form, f83)->trigger();
    serve(20);
    EXPECT_EQ(&form->part(), &f83);
    EXPECT_TRUE(form->ChipPanel->isVisible());
    EXPECT_EQ(form->ChipPanel->text(), " PIC16F83 ");
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM");
    // Beside the port: right of panel 0, left of panel 1.
    EXPECT_LE(form->StatusPanel[0]->geometry().right(), form->ChipPanel->geometry().left());
    EXPECT_LE(form->ChipPanel->geometry().right(), form->StatusPanel[1]->geometry().left());
    EXPECT_EQ(form->CodeGrid->rowCount(), 64);

    // The next start lays the window out for it.
    make(true);
    serve(20);
    EXPECT_EQ(&form->part(), &f83);
    EXPECT_TRUE(chipItem(*form, f83)->isChecked());
    EXPECT_EQ(form->CodeGrid->rowCount(), 64);
    EXPECT_EQ(form->CodeGrid->Cells(0, 63), " 01F8");
    EXPECT_EQ(form->CodeGrid->Cells(8, 63), " 3FFF");
    EXPECT_TRUE(form->ChipPanel->isVisible());

    // While an operation runs the choice stays.
    form->ReadDev->trigger();
    ASSERT_NE(form->mode(), ModeIdle);
    chipItem(*form, defaultPart())->trigger();
    EXPECT_EQ(&form->part(), &f83);
    EXPECT_TRUE(chipItem(*form, f83)->isChecked());
    runUntilIdle();
}

TEST_F(Window, ChoosingAPartKeepsWhatFitsAndAsksBeforeDroppingTheRest)
{
    const Part& f83 = partNamed("PIC16F83");
    form->PutCode(5, 0x0123);
    form->PutCode(0x200, 0x0ABC);
    form->PutEeprom(63, 0x42);
    form->PutIdent(2, 0x0007);
    form->PutConfig(0x3FF1);
    answers = {kIdNo};
    chipItem(*form, f83)->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning.");
    EXPECT_EQ(boxes[0].flags, kMbYesNo);
    EXPECT_EQ(boxes[0].text, "The PIC16F83 has no room for CODE from 0200H of the image: choosing it drops "
                             "that.\nChoose the PIC16F83?");
    EXPECT_EQ(&form->part(), &defaultPart());
    EXPECT_TRUE(chipItem(*form, defaultPart())->isChecked());
    EXPECT_EQ(form->GetCode(0x200), 0x0ABC);

    answers = {kIdYes};
    chipItem(*form, f83)->trigger();
    EXPECT_EQ(&form->part(), &f83);
    EXPECT_EQ(form->GetCode(5), 0x0123);
    EXPECT_EQ(form->GetEeprom(63), 0x42);
    EXPECT_EQ(form->GetIdent(2), 7);
    EXPECT_EQ(form->GetConfig(), 0x3FF1);
    // Back to a larger part: nothing to lose, nothing asked; the rest is blank.
    boxes.clear();
    chipItem(*form, defaultPart())->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->GetCode(5), 0x0123);
    EXPECT_EQ(form->GetCode(0x200), 0x3FFF);
    // The configuration word goes by its fields' names: the PIC16C84's PUT is the PIC16F84's.
    form->PutConfig(0x3FF1); // XT, power-up timer on, watchdog off
    chipItem(*form, partNamed("PIC16C84"))->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->GetConfig(), 0x3FF9); // bit 3 now 1: the 16C84's timer on
}

TEST_F(Window, ReadTakesThePartTheChipSaysAndSaysSo)
{
    const Part& f84a = partNamed("PIC16F84A");
    programmer.chip.setPart(f84a);
    programmer.chip.code[3] = 0x0155;
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_EQ(&form->part(), &f84a);
    EXPECT_TRUE(chipItem(*form, f84a)->isChecked());
    EXPECT_EQ(form->GetCode(3), 0x0155);
    EXPECT_EQ(form->StatusNote->text(), " Read as a PIC16F84A.");
    EXPECT_EQ(form->StatusNote->toolTip(),
              "The chip in the programmer is a PIC16F84A: the image is laid out for it.");
    EXPECT_TRUE(boxes.empty()) << qPrintable(boxTexts().join("; "));
    // A second read of the same chip has nothing to say.
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->StatusNote->text(), "");
}

TEST_F(Window, WriteStopsWhenTheChipIsNotThePartChosen)
{
    // A PIC16F84 (no device ID) in the socket, a PIC16F84A chosen.
    chipItem(*form, partNamed("PIC16F84A"))->trigger();
    form->PutCode(0, 0x1234);
    const auto before = programmer.chip.code;
    for (QAction* a : {form->WriteDev, form->VerifyDev, form->EraseDev}) {
        boxes.clear();
        answers = {kIdYes};
        a->trigger();
        runUntilIdle();
        ASSERT_EQ(boxes.size(), 1u) << a->text().toStdString();
        EXPECT_EQ(boxes[0].text, "The chip in the programmer has no device ID (a PIC16F84, PIC16F83 or "
                                 "PIC16C84), not a PIC16F84A.");
        EXPECT_EQ(programmer.chip.code, before);
    }
}

TEST_F(Window, ASixteenF62xAIsReadWithItsSizesAndTheSocketNoteComesOnce)
{
    const Part& f628a = partNamed("PIC16F628A");
    programmer.chip.setPart(f628a);
    programmer.chip.code[0x7FF] = 0x2ABC;
    programmer.chip.eeprom[0x7F] = 0x5A;
    form->ReadDev->trigger();
    runUntilIdle(120000); // a whole PIC16F628A: slow under the sanitizers
    EXPECT_TRUE(boxes.empty()) << qPrintable(boxTexts().join("; "));
    EXPECT_EQ(&form->part(), &f628a);
    EXPECT_EQ(form->CodeGrid->rowCount(), 256);
    EXPECT_EQ(form->CodeGrid->Cells(8, 255), " 2ABC");
    EXPECT_EQ(form->EpromGrid->Cells(8, 15), "  5A");
    EXPECT_EQ(form->ChipPanel->text(), " PIC16F628A ");
    EXPECT_EQ(form->StatusNote->text(), " Read as a PIC16F628A. Tie RB4 (pin 10) to ground.");
    EXPECT_TRUE(form->StatusNote->toolTip().contains(
        "A PIC16F628A needs its RB4 (pin 10) tied to ground in the socket"));
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: from device.");
    // The note stays until the next command, and comes once.
    form->VerifyDev->trigger();
    runUntilIdle(120000);
    EXPECT_EQ(form->StatusNote->text(), "");
    // The next start of the program says it again; the blank image an erase leaves keeps it.
    make(true);
    EXPECT_EQ(&form->part(), &f628a);
    answers = {kIdYes};
    form->EraseDev->trigger();
    runUntilIdle(120000);
    EXPECT_EQ(boxTexts(), QStringList{"Do you wisch erase PIC?"});
    EXPECT_EQ(form->StatusNote->text(), " Tie RB4 (pin 10) to ground.");
    EXPECT_EQ(form->StatusPanel[1]->text(), " OPEN FILE: No file load!");
}

TEST_F(Window, AWordThatLocksTheProgrammerOutIsWrittenOnlyWhenTheUserSaysSo)
{
    const Part& f628a = partNamed("PIC16F628A");
    programmer.chip.setPart(f628a);
    chipItem(*form, f628a)->trigger();
    form->PutCode(0, 0x2805);
    form->PutConfig(0x3FDC); // MCLR off (bit 5 at 0), INTOSC with RA6 and RA7 as I/O
    ASSERT_TRUE(locksOut(f628a, static_cast<std::uint32_t>(form->GetConfig())));
    int entries = 0;
    programmer.chip.onCommand = [&](int) { ++entries; };
    answers = {kIdNo};
    form->WriteDev->trigger();
    runUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning.");
    EXPECT_EQ(boxes[0].flags, kMbYesNo);
    EXPECT_EQ(boxes[0].text, QString("The configuration word 3FDCh: ") + f628a.entry.lockOutWhy +
                                 "\nWrite it to the PIC16F628A all the same?");
    EXPECT_EQ(entries, 0); // not a command reached the chip
    EXPECT_EQ(programmer.chip.code[0], 0x3FFF);

    boxes.clear();
    answers = {kIdYes};
    form->WriteDev->trigger();
    runUntilIdle(120000); // a whole PIC16F628A and its verify: slow under the sanitizers
    EXPECT_EQ(boxes.size(), 1u) << qPrintable(boxTexts().join("; "));
    EXPECT_EQ(programmer.chip.code[0], 0x2805);
    EXPECT_EQ(programmer.chip.configWord() & 0x01FF, 0x3FDC & 0x01FF);

    // With MCLR on only the written chip's own question comes (answered No: nothing changes).
    boxes.clear();
    answers = {kIdNo};
    form->PutConfig(0x3FFC);
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_EQ(boxTexts(), QStringList{"CODE memory not blank.Rebuild PIC?"});
    EXPECT_EQ(programmer.chip.configWord() & 0x01FF, 0x3FDC & 0x01FF);
}

TEST_F(Window, WriteToASixteenF628AChosenAsASixteenF627AStopsBeforeAnyChange)
{
    programmer.chip.setPart(partNamed("PIC16F628A"));
    chipItem(*form, partNamed("PIC16F627A"))->trigger();
    form->PutCode(0, 0x1234);
    answers = {kIdYes};
    form->WriteDev->trigger();
    runUntilIdle();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "The chip in the programmer is a PIC16F628A (device ID 1060h), not a PIC16F627A.");
    EXPECT_EQ(programmer.chip.code[0], 0x3FFF);
    EXPECT_EQ(&form->part(), &partNamed("PIC16F627A"));
    // The socket's note all the same: the chip found is a 16F62xA.
    EXPECT_EQ(form->StatusNote->text(), " Tie RB4 (pin 10) to ground.");
}

// ---- measured in the window's pixels

namespace
{
// The leftmost column of `image` in rows [top, bottom) and columns [from, to) whose pixel is
// darker than mid-grey, or -1.
int firstInkColumn(const QImage& image, int top, int bottom, int from, int to)
{
    for (int x = from; x < to; ++x)
        for (int y = top; y < bottom; ++y)
            if (qGray(image.pixel(x, y)) < 128) return x;
    return -1;
}

// Runs `check` on the About box once it is shown and its window exposed (a loaded machine, or
// wine's window manager, can take longer than any fixed wait), then closes it; polled from the
// box's own modal loop, for at most three minutes.
void whenAboutShown(QObject* owner, std::function<void(TAboutWnd&)> check)
{
    auto* poll = new QTimer(owner);
    auto* since = new QElapsedTimer;
    since->start();
    QObject::connect(poll, &QTimer::timeout, owner, [poll, since, check = std::move(check)] {
        const bool shown = AboutWnd && AboutWnd->isVisible() && AboutWnd->windowHandle() &&
                           AboutWnd->windowHandle()->isExposed();
        if (!shown && since->elapsed() < 180'000) return;
        poll->stop();
        poll->deleteLater();
        delete since;
        if (!shown) ADD_FAILURE() << "the About box was not shown within three minutes";
        if (!AboutWnd) return;
        if (shown) check(*AboutWnd);
        AboutWnd->Button1->click();
    });
    poll->start(10);
}
} // namespace

TEST_F(Window, TheAboutTitleStartsRightOfTheIconAtItsPlace)
{
    whenAboutShown(form.get(), [&](TAboutWnd& a) {
        EXPECT_EQ(a.StaticText1->geometry(), QRect(52, 20, 192, 29));
        EXPECT_LE(QFontMetrics(a.StaticText1->font()).horizontalAdvance(a.StaticText1->text()), 192);
        // Between the icon's right edge (46) and the title's place nothing is drawn.
        const QImage panel = a.Panel1->grab().toImage();
        const int ink = firstInkColumn(panel, 20, 49, 47, panel.width());
        EXPECT_GE(ink, 51) << "the title's ink begins at " << ink;
    });
    form->About1->trigger();
}

TEST_F(Window, TheMainWindowAndTheAboutBoxAreCentred)
{
    // The main window on the screen, as the program shows it, and the About box over it, each by
    // its frame.
    TMainForm f(*system);
    f.adjustSize();
    f.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
    serve(50);
    const QPoint screenCentre = f.screen()->availableGeometry().center();
    EXPECT_EQ(f.frameGeometry().center(), screenCentre);
    QPoint aboutCentre;
    whenAboutShown(&f, [&](TAboutWnd& a) { aboutCentre = a.frameGeometry().center(); });
    f.About1->trigger();
    EXPECT_LE((aboutCentre - f.frameGeometry().center()).manhattanLength(), 1);
}

TEST_F(Window, TheToolBarTextsAreInTheWindowsFont)
{
    form->setOperationText("Read PIC........");
    form->setSpinnerText("|");
    for (QLabel* l : {form->StaticText3, form->StaticText4}) {
        EXPECT_EQ(l->font().pixelSize(), 10);
        EXPECT_EQ(l->fontInfo().pixelSize(), 10);
    }
}

TEST_F(Window, AChipFileThatCannotBeSavedIsReportedInASentence)
{
    test::TempDir dir;
    const std::string folder = dir.path + "/gone";
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/chip.hex";
    sim::ChipFile file;
    ASSERT_EQ(file.open(path, programmer.chip), "");
    TSimChipSaver saver(programmer, file);
#ifdef _WIN32
    // Windows removes no folder while the chip file's lock in it is open. There the chip file,
    // saved once, is held open by another program (an editor, a virus scanner), without the
    // sharing that would let it be replaced.
    programmer.chip.code[0] = 0x0001;
    ASSERT_TRUE(saver.save(form.get()));
    std::ifstream held(path, std::ios::binary);
    ASSERT_TRUE(held.is_open());
#else
    std::filesystem::remove_all(folder); // the chip file's folder is gone: nothing can be written
#endif
    programmer.chip.code[0] = 0x0123;
    EXPECT_FALSE(saver.save(form.get()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.endsWith(".")) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("chip.hex")) << boxes[0].text.toStdString();
}

TEST_F(Window, ALongPathKeepsTheFileNameInTheStatusBar)
{
    struct Case {
        const char* name;
        std::string folders; // under the test's folder
        std::string file;
    };
    const Case cases[] = {
        {"short", "/a", "prog.hex"},
        {"deep", "/" + std::string(60, 'd') + "/" + std::string(60, 'e') + "/" + std::string(60, 'f'),
         "the-program.hex"},
        {"long name", "/g", std::string(120, 'n') + ".hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(settingsDir.path + c.folders);
        const std::string path = settingsDir.path + c.folders + "/" + c.file;
        std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
        form->openPath(QString::fromStdString(path));
        QLabel* panel = form->StatusPanel[1];
        serve(20); // laid out
        const QString text = panel->text();
        EXPECT_TRUE(text.startsWith(" OPEN FILE: ")) << text.toStdString();
        EXPECT_EQ(panel->toolTip(), QString::fromStdString(path));
        EXPECT_LE(panel->geometry().right(), form->StatusBar1->width()) << text.toStdString();
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(text), panel->contentsRect().width());
        if (std::string(c.name) == "short") {
            // Whole, where the test's own folder leaves room to spare (a temporary folder can be
            // deep, on Windows most of all).
            const QString whole = " OPEN FILE: " + QString::fromStdString(path);
            if (panel->fontMetrics().horizontalAdvance(whole) <= panel->contentsRect().width() * 3 / 4)
                EXPECT_EQ(text, whole);
            else
                EXPECT_TRUE(text.endsWith("/" + QString::fromStdString(c.file))) << text.toStdString();
        } else if (std::string(c.name) == "deep") {
            EXPECT_TRUE(text.endsWith("/" + QString::fromStdString(c.file))) << text.toStdString();
            EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
        } else {
            EXPECT_TRUE(text.endsWith(".hex")) << text.toStdString(); // the name's middle goes last
        }

        // An operation's result beside it leaves less room: the path is cut again to fit, the
        // name's end still in sight.
        programmer.chip.code[0] = 0x280C; // the chip holds the file: the verify passes
        form->VerifyDev->trigger();
        runUntilIdle();
        serve(20);
        ASSERT_EQ(form->ResultPanel->text().trimmed().left(9), "Verify OK");
        const QString after = panel->text();
        EXPECT_LE(panel->fontMetrics().horizontalAdvance(after), panel->contentsRect().width())
            << after.toStdString();
        EXPECT_LE(panel->geometry().right(), form->ResultPanel->geometry().left()) << after.toStdString();
        EXPECT_TRUE(after.endsWith(".hex")) << after.toStdString();
        if (after != text) {
            EXPECT_TRUE(after.contains(QChar(0x2026))) << after.toStdString();
        }
    }
}

TEST(WindowStartup, AStartUpErrorIsShownInABoxWhereThereIsADisplay)
{
    QStringList boxes;
    startupErrorHook = [&](const QString& t) { boxes << t; };
    EXPECT_FALSE(hasDisplay()); // offscreen
    showStartupError("Chip file \"c.hex\" is in use by another program.");
    EXPECT_TRUE(boxes.isEmpty());
    showStartupError("Chip file \"c.hex\" is in use by another program.", true);
    EXPECT_EQ(boxes, QStringList{"Chip file \"c.hex\" is in use by another program."});
    startupErrorHook = nullptr;
}

TEST_F(Window, ASettingsFileFarTooLargeIsNeitherReadNorReplaced)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool read;
    };
    const std::string real = std::string(TORNIVEL_TEST_DATA) + "/blink.hex";
    const Case cases[] = {
        {"small",
         [&](const std::string& p) { std::ofstream(p) << "[General]\nrecentFiles=" << real << "\n"; }, true},
        {"a value far past the cap",
         [&](const std::string& p) {
             std::ofstream out(p);
             out << "[General]\nrecentFiles=" << real << "\nhuge=" << std::string(2 * kSettingsFileCap, 'x')
                 << "\n";
         },
         false},
#ifndef _WIN32
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        const std::string path = settingsDir.path + "/settings.ini";
        std::filesystem::remove(path);
        c.make(path);
        const auto before = std::filesystem::status(path).type() == std::filesystem::file_type::regular
                                ? std::filesystem::file_size(path)
                                : 0;
        make(true); // a FIFO would hang here if it were read
        EXPECT_EQ(form->recentFiles().size(), c.read ? 1 : 0);
        // A file opened now is kept in the list for this run, and the file stays as it was.
        form->openPath(TORNIVEL_TEST_DATA "/plain.hex");
        EXPECT_EQ(form->recentFiles().first(), TORNIVEL_TEST_DATA "/plain.hex");
        if (!c.read && before > 0) {
            EXPECT_EQ(std::filesystem::file_size(path), before);
        }
    }
    std::filesystem::remove(settingsDir.path + "/settings.ini");
}

// ---- the workbench: title, unsaved edits, status panels

TEST_F(Window, TheTitleNamesTheFileAndMarksUnsavedEdits)
{
    EXPECT_EQ(form->windowTitle(), "Tornivel");
    EXPECT_FALSE(form->isWindowModified());
    form->PutCode(2, 0x0123); // an edit of an image from no file
    form->refreshImageState();
    EXPECT_TRUE(form->isWindowModified());
    EXPECT_EQ(form->windowTitle(), "Tornivel[*]");

    const std::string path = settingsDir.path + "/blink.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    questionAnswers = {kIdDiscard};
    form->openPath(QString::fromStdString(path));
    EXPECT_EQ(form->windowTitle(), QString("blink.hex[*] \u2014 Tornivel"));
    EXPECT_FALSE(form->isWindowModified());

    // A cell typed into: modified once the edit is checked; typed back, clean again.
    typeInto(form->CodeGrid, 1, 0, "1234");
    ASSERT_TRUE(editsSettled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isWindowModified(); }, 10000));
    typeInto(form->CodeGrid, 1, 0, "280C");
    ASSERT_TRUE(editsSettled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isWindowModified(); }, 10000));
    // The configuration word is part of the image too.
    form->RadioButton1->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->isWindowModified(); }, 10000));
    form->saveDialogHook = [] { return QString(); };
    form->SaveFile->trigger();
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(form->windowTitle(), QString("blink.hex[*] \u2014 Tornivel"));
}

TEST_F(Window, UnsavedEditsAreAskedAboutBeforeNewOpenReadAndExit)
{
    const std::string path = settingsDir.path + "/kept.hex";
    std::ofstream(path, std::ios::binary) << ":020000000C28CA\n:00000001FF\n";
    const QString saved = QString::fromStdString(settingsDir.path + "/saved.hex");
    form->saveDialogHook = [&] { return saved; };
    const auto edit = [&] {
        form->PutCode(5, 0x0555);
        form->refreshImageState();
        ASSERT_TRUE(form->isWindowModified());
        questions.clear();
    };
    struct Command {
        const char* name;
        std::function<void()> run;
    };
    const Command commands[] = {
        {"New", [&] { form->NewFile->trigger(); }},
        {"Open", [&] { form->openPath(QString::fromStdString(path)); }},
        {"Read", [&] { form->ReadDev->trigger(); }},
    };
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        questionAnswers = {kIdDiscard};
        form->NewFile->trigger(); // an image from no file: Save asks for a name
        // Cancel: nothing happens, the edit stays.
        edit();
        questionAnswers = {kIdCancel};
        c.run();
        EXPECT_EQ(form->mode(), ModeIdle);
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_EQ(questions[0].caption, "Unsaved changes.");
        EXPECT_EQ(form->GetCode(5), 0x0555);
        // Save: the image goes to a file first, then the command runs.
        questionAnswers = {kIdSave};
        QFile::remove(saved);
        c.run();
        runUntilIdle();
        MemoryImage back;
        test::RecordingHost host;
        ASSERT_EQ(openHexFile(saved.toStdString(), back, host).outcome, HexLoadResult::Loaded);
        EXPECT_EQ(back.GetCode(5), 0x0555);
        EXPECT_NE(form->GetCode(5), 0x0555);
        // Discard: the command runs without a save.
        edit();
        questionAnswers = {kIdDiscard};
        QFile::remove(saved);
        c.run();
        runUntilIdle();
        EXPECT_FALSE(QFileInfo::exists(saved));
        EXPECT_NE(form->GetCode(5), 0x0555);
        // Nothing edited: no question.
        form->refreshImageState();
        questions.clear();
        c.run();
        runUntilIdle();
        EXPECT_TRUE(questions.empty());
    }
    // Exit: Cancel keeps the window, Discard closes it.
    edit();
    questionAnswers = {kIdCancel};
    form->ExitApp->trigger();
    EXPECT_TRUE(form->isVisible());
    questionAnswers = {kIdDiscard};
    form->ExitApp->trigger();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(Window, TheStatusBarShowsTheChecksumTheChipAndEachOperationsResult)
{
    // Microchip's checksum of a blank PIC16F84: 1024 x 3FFF + 3FFF, modulo 2^16.
    EXPECT_EQ(form->ChecksumPanel->text(), " Sum 3BFF ");
    form->PutCode(0, 0x0000); // 3FFF less
    form->refreshImageState();
    EXPECT_EQ(form->ChecksumPanel->text(), " Sum FC00 ");
    // The new panels come after the classic ones, which keep their places.
    EXPECT_GT(form->ConfigPanel->x(), form->StatusPanel[1]->x() + form->StatusPanel[1]->width());
    EXPECT_EQ(form->StatusPanel[0]->x() >= 0 && form->StatusPanel[0]->x() < form->StatusPanel[1]->x(), true);
    EXPECT_FALSE(form->ResultPanel->isVisible());

    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(form->ResultPanel->text().startsWith(" Write OK in "))
        << form->ResultPanel->text().toStdString();
    EXPECT_EQ(form->ChipIdPanel->text(), " No ID "); // a PIC16F84 has none
    EXPECT_EQ(form->ChecksumPanel->text(), " Sum FC00 ");

    programmer.chip.code[7] = 0x0001;
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(form->ResultPanel->text().startsWith(" Verify failed in "));
    form->BlankCheckDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(form->ResultPanel->text().startsWith(" Not blank in "));
    EXPECT_TRUE(form->ResultPanel->toolTip().contains("0000H")) << form->ResultPanel->toolTip().toStdString();

    // A read of a part with a device ID shows it and its revision, and the checksum the chip's.
    programmer.chip.setPart(*findPart("PIC16F628A"));
    programmer.chip.deviceId = 0x1063;
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(form->ResultPanel->text().startsWith(" Read OK in "));
    EXPECT_EQ(form->ChipIdPanel->text(), " ID 1060 rev 3 ");
    EXPECT_TRUE(form->ChipIdPanel->toolTip().contains("PIC16F628A"));
    EXPECT_FALSE(form->isWindowModified()); // the image is the chip's
    EXPECT_EQ(form->ChecksumPanel->text(),
              QString(" Sum %1 ").arg(QString::fromStdString(hex4(microchipChecksum(*form)))));
}

TEST_F(Window, ElapsedAndRemainingTimeBesideTheProgress)
{
    form->WriteDev->trigger();
    bool sawLeft = false;
    QElapsedTimer t;
    t.start();
    while (form->mode() != ModeIdle && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (form->engine().waiting()) clock.advanceMicros(100);
        form->Timer1Timer();
        sawLeft = sawLeft || form->ResultPanel->text().contains(" left");
    }
    EXPECT_TRUE(sawLeft);
    EXPECT_TRUE(form->ResultPanel->text().startsWith(" Write OK in "));
}

TEST_F(Window, TheConfigurationWordAndTheEepromAsTextInTips)
{
    form->PutConfig(0x3FF1);
    form->refreshImageState();
    EXPECT_EQ(form->ConfigPanel->text(), " Cfg 3FF1 ");
    const QString tip = form->ConfigPanel->toolTip();
    EXPECT_TRUE(tip.contains("FOSC = XT")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("WDTE = off")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("PWRTE = on")) << tip.toStdString();
    EXPECT_TRUE(tip.contains("CP = off")) << tip.toStdString();
    // The CONTROL group keeps its place: the word is shown in the status bar.
    EXPECT_EQ(form->GroupBox1->geometry(), QRect(344, 232, 265, 161));

    const char hello[] = "Hi!\x01";
    for (int i = 0; i < 4; ++i)
        form->PutEeprom(8 + i, static_cast<unsigned char>(hello[i]));
    EXPECT_EQ(form->eepromTextTip(1, 2), QString("2108: Hi!.....\n09h: 'i'"));
    EXPECT_EQ(form->eepromTextTip(1, 4), QString("2108: Hi!.....\n0Bh: not printable"));
}

TEST_F(Window, TheDisassemblyPaneFollowsTheCodeGridAndIsReadOnly)
{
    form->PutCode(3, 0x3001);                  // movlw 0x01
    form->PutCode(4, 0x0086);                  // movwf 0x06: PORTB in bank 0
    EXPECT_EQ(form->DisassemblyPane, nullptr); // nothing until asked
    form->ShowDisassembly->trigger();
    ASSERT_NE(form->DisassemblyList, nullptr);
    EXPECT_TRUE(form->DisassemblyPane->isVisible());
    EXPECT_TRUE(form->DisassemblyPane->isWindow()); // beside the window, which keeps its size
    EXPECT_EQ(form->centralWidget()->size(), QSize(612, 414));
    ASSERT_EQ(form->DisassemblyList->count(), regionCount(Region::Code, form->part()));
    EXPECT_TRUE(form->DisassemblyList->item(3)->text().startsWith("0003  3001  movlw"))
        << form->DisassemblyList->item(3)->text().toStdString();
    EXPECT_TRUE(form->DisassemblyList->item(4)->text().contains("PORTB"))
        << form->DisassemblyList->item(4)->text().toStdString();
    EXPECT_EQ(form->DisassemblyList->editTriggers(), QAbstractItemView::NoEditTriggers);

    // The grid's selection moves the pane's; a line chosen in the pane selects its cell.
    form->CodeGrid->setCurrentCell(1, 3); // index 10
    EXPECT_EQ(form->DisassemblyList->currentRow(), 10);
    form->DisassemblyList->setCurrentRow(4);
    EXPECT_EQ(form->CodeGrid->Row(), 0);
    EXPECT_EQ(form->CodeGrid->Col(), 5);
    EXPECT_EQ(form->Label1->text(), "CODE [Adr:0004H]");
    // An edit shows at once.
    typeInto(form->CodeGrid, 6, 0, "2805");
    ASSERT_TRUE(editsSettled());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return form->DisassemblyList->item(5)->text().contains("goto"); }, 10000));
    form->ShowDisassembly->trigger();
    EXPECT_FALSE(form->DisassemblyPane->isVisible());
}

// Every control the window has always had, where it has always been and with its texts, with the
// new panes closed and after one was open.
TEST_F(Window, TheClassicWindowIsUnchangedWithThePanesClosed)
{
    serve(50);
    const auto check = [&] {
        const std::pair<QWidget*, QRect> places[] = {
            {form->ToolBar1, {0, 0, 612, 29}},      {form->CodeGrid, {0, 48, 337, 345}},
            {form->StatusBar1, {0, 395, 612, 19}},  {form->EpromGrid, {344, 48, 265, 140}},
            {form->IdentGrid, {344, 208, 265, 21}}, {form->GroupBox1, {344, 232, 265, 161}},
            {form->Label1, {8, 32, 111, 15}},       {form->Label2, {352, 32, 130, 17}},
        };
        for (const auto& [w, r] : places)
            EXPECT_EQ(w->geometry(), r) << w->metaObject()->className();
        EXPECT_EQ(form->Label3->pos(), QPoint(352, 192));
        EXPECT_EQ(form->centralWidget()->size(), QSize(612, 414));
        EXPECT_EQ(form->GroupBox1->title(), "CONTROL");
        EXPECT_EQ(form->Label3->text(), "IDENTIFICATION");
        const std::pair<QAbstractButton*, const char*> texts[] = {
            {form->RadioButton1, "LP"},   {form->RadioButton2, "XT"},     {form->RadioButton3, "HS"},
            {form->RadioButton4, "RC"},   {form->CheckBox1, "WATCH DOG"}, {form->CheckBox2, "PUT"},
            {form->CheckBox3, "PROTECT"},
        };
        for (const auto& [b, t] : texts)
            EXPECT_EQ(b->text(), t);
        EXPECT_EQ(form->StaticText1->text(), " Oscilator: ");
        EXPECT_EQ(form->StaticText2->text(), " Programming mode: ");
        // The status bar's classic panels first; the new ones after them.
        EXPECT_EQ(form->StatusPanel[0]->width(), 75);
        EXPECT_GE(form->StatusPanel[1]->width(), 200);
        EXPECT_LT(form->StatusPanel[0]->x(), form->StatusPanel[1]->x());
        for (QLabel* l : {form->ConfigPanel, form->ChecksumPanel})
            EXPECT_GE(l->x(), form->StatusPanel[1]->x() + 200);
        // The menus keep their items first and in order; the Edit menu comes after Device, the
        // View menu before Help.
        QStringList menus;
        for (QAction* a : form->MainMenu1->actions())
            menus << a->text();
        EXPECT_EQ(menus, (QStringList{"&File", "&Device", "Edi&t", "V&iew", "&Help"}));
        const QList<QAction*> device = form->DeviceMenu->actions();
        ASSERT_GE(device.size(), 4);
        EXPECT_EQ(device[0], form->ReadDev);
        EXPECT_EQ(device[1], form->WriteDev);
        EXPECT_EQ(device[2], form->VerifyDev);
        EXPECT_EQ(device[3], form->EraseDev);
        const QList<QAction*> file = form->FileMenu->actions();
        ASSERT_GE(file.size(), 4);
        EXPECT_EQ(file[0], form->NewFile);
        EXPECT_EQ(file[1], form->OpenFile);
        EXPECT_TRUE(file[2]->isSeparator());
        EXPECT_EQ(file[3], form->ExitApp);
    };
    check();
    const QStringList before = windowLayout(*form);
    form->ShowDisassembly->trigger();
    serve(20);
    check();
    form->ShowDisassembly->trigger();
    serve(20);
    check();
    EXPECT_EQ(windowLayout(*form), before);
}
