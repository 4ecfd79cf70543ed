// The window's Edit menu: go to, fill, copy and paste as hex text, undo and redo of cell edits.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include "app/mainform.h"
#include "windowfixture.h"

using namespace tornivel;
using test::everyValue;
using test::typeInto;

namespace
{

class WindowEditing : public test::WindowFixture
{
  protected:
    // Makes `grid` the one the commands work on, as a click into it does.
    void editIn(TStringGrid* grid, int col = 1, int row = 0)
    {
        if (!form->isActiveWindow()) {
            form->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        }
        grid->setFocus();
        grid->setCurrentCell(row, col);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form->editedGrid() == grid; }, 5000));
    }
    // Serves the next modal dialog with `serve` (it runs inside the dialog's own event loop).
    void whenDialogOpens(std::function<void(QDialog&)> serve)
    {
        auto* timer = new QTimer(form.get());
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, serve] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            timer->deleteLater();
            timer->stop();
            serve(*dialog);
        });
        timer->start();
    }
    // The steps that undo can take back.
    int steps() const { return form->EditHistory->index(); }
};

TStringGrid* gridOf(TMainForm& f, Region r)
{
    return r == Region::Code ? f.CodeGrid : r == Region::Eeprom ? f.EpromGrid : f.IdentGrid;
}

int valueAt(TMainForm& f, Region r, int index)
{
    return r == Region::Code     ? f.GetCode(index)
           : r == Region::Eeprom ? f.GetEeprom(index)
                                 : f.GetIdent(index);
}

} // namespace

// Fills and pastes are checked whole before any cell changes: a refused one leaves the image as
// it was, adds no step and says why; an accepted one is one step, which undo takes back whole.
TEST_F(WindowEditing, FillsAndPastesAreCheckedFirstAndARefusedOneChangesNothing)
{
    enum Kind { Fill, Paste };
    struct Case {
        Region region;
        Kind kind;
        int at;                                 // the current cell's index (paste: where it starts)
        QString a, b, c;                        // fill: from, to, value; paste: the text
        QString refusal;                        // empty: accepted
        std::vector<std::pair<int, int>> after; // (index, value) afterwards
    };
    const Case cases[] = {
        {Region::Code,
         Fill,
         0,
         "10",
         "17",
         "2805",
         "",
         {{0x0F, 0x3FFF}, {0x10, 0x2805}, {0x17, 0x2805}, {0x18, 0x3FFF}}},
        {Region::Code, Fill, 0, "3F8h", " 3 F F ", "0", "", {{0x3F7, 0x3FFF}, {0x3F8, 0}, {0x3FF, 0}}},
        {Region::Code,
         Fill,
         0,
         "3FF",
         "400",
         "0",
         "Nothing was filled: '400' is not an address in CODE, a hex number from 0 to 03FF.",
         {}},
        {Region::Code,
         Fill,
         0,
         "20",
         "10",
         "0",
         "Nothing was filled: the range from 0020H to 0010H runs backwards.",
         {}},
        {Region::Code,
         Fill,
         0,
         "0",
         "7",
         "4000",
         "Nothing was filled: '4000' is not a value for CODE, a hex number from 0 to 3FFF.",
         {}},
        {Region::Code,
         Fill,
         0,
         "0",
         "7",
         "",
         "Nothing was filled: '' is not a value for CODE, a hex number from 0 to 3FFF.",
         {}},
        {Region::Code,
         Fill,
         0,
         "x1",
         "7",
         "0",
         "Nothing was filled: 'x1' is not an address in CODE, a hex number from 0 to 03FF.",
         {}},
        {Region::Eeprom, Fill, 0, "0", "3f", "a5", "", {{0, 0xA5}, {0x3F, 0xA5}}},
        {Region::Eeprom,
         Fill,
         0,
         "0",
         "3F",
         "100",
         "Nothing was filled: '100' is not a value for EEPROM, a hex number from 0 to FF.",
         {}},
        {Region::Eeprom,
         Fill,
         0,
         "0",
         "40",
         "1",
         "Nothing was filled: '40' is not an address in EEPROM, a hex number from 0 to 3F.",
         {}},
        {Region::Ident, Fill, 0, "1", "3", "7", "", {{0, 0x3FFF}, {1, 7}, {3, 7}}},
        {Region::Ident,
         Fill,
         0,
         "0",
         "4",
         "7",
         "Nothing was filled: '4' is not an address in ID, a hex number from 0 to 3.",
         {}},
        {Region::Code,
         Paste,
         0x3FD,
         "1 2\n3",
         "",
         "",
         "",
         {{0x3FC, 0x3FFF}, {0x3FD, 1}, {0x3FE, 2}, {0x3FF, 3}}},
        {Region::Code,
         Paste,
         0x09,
         "2805\t3fff\r\n0000 ",
         "",
         "",
         "",
         {{0x09, 0x2805}, {0x0A, 0x3FFF}, {0x0B, 0}}},
        {Region::Code,
         Paste,
         0x3FE,
         "1 2 3",
         "",
         "",
         "Nothing was pasted: 3 words from 03FEH run past the end of CODE at 03FFH.",
         {}},
        {Region::Code,
         Paste,
         0,
         "12 0x34",
         "",
         "",
         "Nothing was pasted: '0x34' (word 2) is not a value for CODE, a hex number from 0 to 3FFF.",
         {}},
        {Region::Code,
         Paste,
         0,
         "12 4000",
         "",
         "",
         "Nothing was pasted: '4000' (word 2) is not a value for CODE, a hex number from 0 to 3FFF.",
         {}},
        {Region::Code, Paste, 0, " \n ", "", "", "Nothing was pasted: the clipboard holds no hex words.", {}},
        {Region::Eeprom, Paste, 0x3E, "ff 7", "", "", "", {{0x3E, 0xFF}, {0x3F, 7}}},
        {Region::Eeprom,
         Paste,
         0,
         "1FF",
         "",
         "",
         "Nothing was pasted: '1FF' (word 1) is not a value for EEPROM, a hex number from 0 to FF.",
         {}},
        {Region::Ident,
         Paste,
         2,
         "1 2 3",
         "",
         "",
         "Nothing was pasted: 3 words from 2H run past the end of ID at 3H.",
         {}},
    };
    // Something in every cell that a case may touch, so that a change shows.
    form->PutCode(0x10, 0x1111);
    form->PutEeprom(0x3E, 0x22);
    form->PutIdent(1, 0x333);
    const std::vector<int> start = everyValue(*form);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.kind == Fill ? "fill " + c.a + "-" + c.b + " " + c.c : "paste " + c.a).toStdString());
        TStringGrid* grid = gridOf(*form, c.region);
        editIn(grid, c.region == Region::Ident ? c.at + 1 : c.at % 8 + 1,
               c.region == Region::Ident ? 0 : c.at / 8);
        boxes.clear();
        const int before = steps();
        const bool done = c.kind == Fill ? form->fillCells(c.a, c.b, c.c) : form->pasteCells(c.a);
        if (!c.refusal.isEmpty()) {
            EXPECT_FALSE(done);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.refusal);
            EXPECT_EQ(boxes[0].caption, "Command error.");
            EXPECT_EQ(everyValue(*form), start);
            EXPECT_EQ(steps(), before);
            continue;
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
        EXPECT_EQ(steps(), before + 1);
        for (auto [index, value] : c.after)
            EXPECT_EQ(valueAt(*form, c.region, index), value) << index;
        EXPECT_TRUE(form->isImageModified());
        form->UndoEdit->trigger();
        EXPECT_EQ(everyValue(*form), start);
    }
}

// Every kind of cell edit is a step; undoing them all comes back to the image as it was loaded,
// and the title's mark goes with the last one.
TEST_F(WindowEditing, UndoAndRedoStepThroughEveryKindOfEditBackToTheCleanImage)
{
    const std::vector<int> clean = everyValue(*form);
    EXPECT_FALSE(form->UndoEdit->isEnabled());
    typeInto(form->CodeGrid, 2, 0, "1a");
    ASSERT_TRUE(editsSettled());
    EXPECT_EQ(form->GetCode(1), 0x1A);
    // A refused entry comes back as it was and is no step.
    typeInto(form->CodeGrid, 3, 0, "zz");
    ASSERT_TRUE(editsSettled());
    EXPECT_EQ(boxTexts(), QStringList{"Value 'zz' not correct."});
    editIn(form->EpromGrid);
    ASSERT_TRUE(form->fillCells("0", "7", "55"));
    editIn(form->IdentGrid, 4);
    ASSERT_TRUE(form->pasteCells("123"));
    EXPECT_EQ(steps(), 3);
    EXPECT_EQ(form->UndoEdit->text(), "&Undo Paste ID 3H-3H");
    form->refreshImageState();
    EXPECT_TRUE(form->isWindowModified());

    const std::vector<int> edited = everyValue(*form);
    QTest::keySequence(form.get(), QKeySequence::Undo);
    EXPECT_EQ(form->GetIdent(3), 0x3FFF);
    EXPECT_EQ(form->IdentGrid->Col(), 4); // the cell that came back is shown
    form->UndoEdit->trigger();
    form->UndoEdit->trigger();
    EXPECT_EQ(everyValue(*form), clean);
    EXPECT_FALSE(form->isImageModified());
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(form->windowTitle(), "Tornivel");
    EXPECT_FALSE(form->UndoEdit->isEnabled());
    EXPECT_EQ(form->RedoEdit->text(), "&Redo Edit CODE 0001H");
    for (int i = 0; i < 3; ++i)
        QTest::keySequence(form.get(), QKeySequence::Redo);
    EXPECT_EQ(everyValue(*form), edited);
    EXPECT_TRUE(form->isWindowModified());

    // A saved image is the new clean one: undo leaves it edited again, redo clean.
    const QString path = QString::fromStdString(settingsDir.path + "/saved.hex");
    form->saveDialogHook = [path] { return path; };
    form->SaveFile->trigger();
    EXPECT_FALSE(form->isWindowModified());
    EXPECT_EQ(steps(), 3);
    form->UndoEdit->trigger();
    EXPECT_TRUE(form->isWindowModified());
    form->RedoEdit->trigger();
    EXPECT_FALSE(form->isWindowModified());

    // A new image leaves nothing to undo or redo: New, Open, Read.
    editIn(form->CodeGrid);
    const std::vector<std::pair<const char*, std::function<void()>>> replacements = {
        {"New", [&] { form->NewFile->trigger(); }},
        {"Open", [&] { form->openPath(path); }},
        {"Read",
         [&] {
             form->ReadDev->trigger();
             runUntilIdle();
         }},
    };
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(form->fillCells("0", "7", "1"));
        ASSERT_TRUE(form->fillCells("0", "7", "2"));
        form->UndoEdit->trigger();
        ASSERT_TRUE(form->RedoEdit->isEnabled());
        replace();
        EXPECT_EQ(form->EditHistory->count(), 0);
        EXPECT_FALSE(form->UndoEdit->isEnabled());
        EXPECT_FALSE(form->RedoEdit->isEnabled());
    }
}

TEST_F(WindowEditing, CopyGivesTheSelectedCellsAsHexRowsAndPasteBringsThemBack)
{
    for (int i = 0; i < 24; ++i)
        form->PutCode(i, 0x100 + i);
    editIn(form->CodeGrid);
    form->CodeGrid->clearSelection();
    form->CodeGrid->setRangeSelected(QTableWidgetSelectionRange(1, 7, 2, 8), true);
    form->CopyCells->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "010E 010F\n0116 0117");
    // The whole selection of a row, from the keys (Shift+Right extends it).
    form->CodeGrid->setCurrentCell(0, 1);
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(form->CodeGrid, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keySequence(form.get(), QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0100 0101 0102 0103 0104 0105 0106 0107");

    editIn(form->CodeGrid, 5, 0x40);
    QTest::keySequence(form.get(), QKeySequence::Paste);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(form->GetCode(0x204 + i), 0x100 + i);
    EXPECT_EQ(steps(), 1);

    editIn(form->EpromGrid, 2, 1);
    form->EpromGrid->clearSelection();
    form->EpromGrid->setRangeSelected(QTableWidgetSelectionRange(1, 2, 1, 3), true);
    form->PutEeprom(9, 0xAB);
    form->CopyCells->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "AB FF");
}

// While a cell is typed in, the standard keys are its editor's: they copy and paste its text,
// never cells, and undo what was typed in it.
TEST_F(WindowEditing, ACellBeingTypedInKeepsItsOwnCopyPasteAndUndo)
{
    QGuiApplication::clipboard()->setText("0001 0002 0003");
    editIn(form->CodeGrid);
    form->CodeGrid->showEditor();
    auto* edit = qobject_cast<QLineEdit*>(form->CodeGrid->inplaceEditor());
    ASSERT_TRUE(edit);
    ASSERT_TRUE(QTest::qWaitFor([edit] { return edit->hasFocus(); }, 5000));
    edit->clear();
    QTest::keyClicks(edit, "12");
    edit->selectAll();
    QTest::keySequence(edit, QKeySequence::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "12");
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keySequence(edit, QKeySequence::Paste);
    EXPECT_EQ(edit->text(), "1212");
    QTest::keySequence(edit, QKeySequence::Undo);
    EXPECT_EQ(edit->text(), "12");
    // The menu's items act on the editor too.
    form->PasteCells->trigger();
    EXPECT_EQ(edit->text(), "1212");
    form->UndoEdit->trigger();
    EXPECT_EQ(edit->text(), "12");
    EXPECT_EQ(form->CodeGrid->Cells(1, 0), " 3FFF");
    EXPECT_EQ(steps(), 0);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(editsSettled());
    EXPECT_EQ(form->GetCode(0), 0x12);
    EXPECT_EQ(steps(), 1);
    EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
}

// Go to asks for an address in the region of the grid edited last, and selects its cell; a bad
// one says so and leaves the dialog open, the current cell where it was.
TEST_F(WindowEditing, GoToSelectsTheCellOfAnAddressInTheGridsRegion)
{
    struct Case {
        TStringGrid* TMainForm::*grid;
        QString typed;
        int col, row; // the current cell afterwards
        QString refusal;
    };
    const Case cases[] = {
        {&TMainForm::CodeGrid, "3ff", 8, 127, ""},
        {&TMainForm::CodeGrid, "12H", 3, 2, ""},
        {&TMainForm::CodeGrid, "400", 1, 0,
         "'400' is not an address in CODE: give a hex address from 0 to 03FF."},
        {&TMainForm::EpromGrid, "3F", 8, 7, ""},
        {&TMainForm::EpromGrid, "2100", 1, 0,
         "'2100' is not an address in EEPROM: give a hex address from 0 to 3F."},
        {&TMainForm::IdentGrid, "3", 4, 0, ""},
        {&TMainForm::IdentGrid, "-1", 1, 0, "'-1' is not an address in ID: give a hex address from 0 to 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        TStringGrid* grid = (*form).*(c.grid);
        editIn(grid);
        boxes.clear();
        QString label;
        bool stillOpen = false;
        whenDialogOpens([&](QDialog& dialog) {
            auto* input = qobject_cast<QInputDialog*>(&dialog);
            ASSERT_TRUE(input);
            label = input->labelText();
            input->setTextValue(c.typed);
            input->accept();
            // A refusal comes up from the accept, and the dialog runs again: it is closed then.
            if (!c.refusal.isEmpty())
                whenDialogOpens([&](QDialog& again) {
                    stillOpen = qobject_cast<QInputDialog*>(&again)->textValue() == c.typed;
                    again.reject();
                });
        });
        QTest::keySequence(form.get(), QKeySequence("Ctrl+G"));
        EXPECT_TRUE(label.startsWith("Address in ")) << label.toStdString();
        EXPECT_EQ(grid->Col(), c.col);
        EXPECT_EQ(grid->Row(), c.row);
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(boxes.empty()) << boxTexts().join("; ").toStdString();
        } else {
            EXPECT_EQ(boxTexts(), QStringList{c.refusal});
            EXPECT_TRUE(stillOpen);
        }
        if (c.grid == &TMainForm::CodeGrid) {
            const int index = 8 * c.row + c.col - 1;
            EXPECT_EQ(
                form->Label1->text(),
                QString("CODE [Adr:%1H]").arg(QString::number(index, 16).toUpper().rightJustified(4, '0')));
        }
    }
}

// The menu comes between Device and View, the classic menus keep their places, and nothing of
// it can be used while an operation runs.
TEST_F(WindowEditing, TheEditMenuFollowsDeviceAndRestsWhileAnOperationRuns)
{
    QStringList titles;
    for (QAction* a : form->MainMenu1->actions())
        titles << a->text();
    ASSERT_GE(titles.size(), 5);
    EXPECT_EQ(titles.mid(0, 4), (QStringList{"&File", "&Device", "Edi&t", "V&iew"}));
    EXPECT_EQ(titles.last(), "&Help");
    // Its key is none of the classic commands' (Alt+E is Erase).
    for (QAction* a : {form->ReadDev, form->WriteDev, form->VerifyDev, form->EraseDev})
        EXPECT_NE(a->shortcut(), QKeySequence::mnemonic(form->EditMenu->title()));
    EXPECT_EQ(form->GoToCell->shortcut(), QKeySequence("Ctrl+G"));
    EXPECT_EQ(form->UndoEdit->shortcuts(), QKeySequence::keyBindings(QKeySequence::Undo));
    EXPECT_EQ(form->PasteCells->shortcuts(), QKeySequence::keyBindings(QKeySequence::Paste));

    ASSERT_TRUE(form->fillCells("0", "7", "1"));
    form->WriteDev->trigger();
    ASSERT_NE(form->mode(), ModeIdle);
    for (QAction* a :
         {form->UndoEdit, form->RedoEdit, form->CopyCells, form->PasteCells, form->GoToCell, form->FillCells})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(form->fillCells("0", "7", "2"));
    EXPECT_FALSE(form->pasteCells("2"));
    runUntilIdle();
    serve(300); // the idle timer enables the controls again
    EXPECT_TRUE(form->UndoEdit->isEnabled());
    EXPECT_EQ(form->GetCode(0), 1);
    EXPECT_EQ(steps(), 1); // a write keeps the image, and its steps
}
