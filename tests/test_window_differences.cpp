// The window beyond the classic one: every difference of a verify (View > Differences), the
// port chosen among several programmers (Device > Port), and the simulator's wire trace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/mainform.h"
#include "app/simchipsaver.h"
#include "fakeserial.h"
#include "link/vcdtrace.h"
#include "windowfixture.h"
#ifndef _WIN32
#include <csignal>

#include "vcdcheck.h"
#endif

using namespace tornivel;

namespace
{

class Differences : public test::WindowFixture
{
  protected:
    // The pane's rows as text: "region address image chip", a row a line.
    std::string rows() const
    {
        std::string out;
        QTableWidget* list = form->DifferencesList;
        if (!list) return out;
        for (int r = 0; r < list->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < list->columnCount(); ++c)
                cells << list->item(r, c)->text();
            out += cells.join(' ').toStdString() + "\n";
        }
        return out;
    }
};

} // namespace

TEST_F(Differences, AVerifyListsEveryDifferenceAndTheClassicBoxStays)
{
    // A blank chip; the image differs in an ID word, the configuration word, two program words
    // (one far down the grid) and an EEPROM byte.
    form->PutCode(5, 0x0012);
    form->PutCode(1000, 0x2ABC);
    form->PutEeprom(3, 0x42);
    form->PutIdent(2, 0x0007);
    form->RadioButton2->setChecked(true); // XT: 3FFD where the chip holds 3FFF (RC)
    EXPECT_EQ(form->DifferencesPane, nullptr);
    form->VerifyDev->trigger();
    runUntilIdle();

    // The box, the current cell and the note are the first difference's, as they always were.
    ASSERT_EQ(boxTexts(), QStringList{"Identification verify error."});
    EXPECT_EQ(boxes[0].caption, "Fatal error.");
    EXPECT_EQ(form->IdentGrid->Col(), 3);
    EXPECT_EQ(form->StatusNote->text(), " chip 3FFF, image 0007 at 2002H");

    // The pane opened by itself, beside the window, which keeps its size, and lists all five in
    // the order the verify read them.
    ASSERT_NE(form->DifferencesPane, nullptr);
    EXPECT_TRUE(form->DifferencesPane->isVisible());
    EXPECT_TRUE(form->DifferencesPane->isWindow());
    EXPECT_TRUE(form->ShowDifferences->isChecked());
    EXPECT_EQ(form->centralWidget()->size(), QSize(612, 414));
    EXPECT_EQ(rows(), "ID 2002H 0007 3FFF\n"
                      "Config 2007H 3FFD 3FFF\n"
                      "Code 0005H 0012 3FFF\n"
                      "Code 03E8H 2ABC 3FFF\n"
                      "EEPROM 03H 42 FF\n");
    EXPECT_EQ(form->DifferencesList->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Choosing an entry moves the grid's current cell there, scrolled into sight, its label too.
    QTableWidget* list = form->DifferencesList;
    list->setCurrentCell(3, 0);
    EXPECT_EQ(form->CodeGrid->Row(), 125);
    EXPECT_EQ(form->CodeGrid->Col(), 1);
    EXPECT_EQ(form->Label1->text(), "CODE [Adr:03E8H]");
    const QRect cell = form->CodeGrid->visualItemRect(form->CodeGrid->item(125, 1));
    EXPECT_TRUE(form->CodeGrid->viewport()->rect().intersects(cell)) << "not scrolled into sight";
    list->setCurrentCell(4, 0);
    EXPECT_EQ(form->EpromGrid->Row(), 0);
    EXPECT_EQ(form->EpromGrid->Col(), 4);
    EXPECT_EQ(form->Label2->text(), "EEPROM [Adr:03H]");
    list->setCurrentCell(2, 0);
    EXPECT_EQ(form->CodeGrid->Row(), 0);
    EXPECT_EQ(form->CodeGrid->Col(), 6);

    // Activated, an entry takes the focus there: the configuration word's to the control of the
    // field that differs, the image's choice of oscillator. (The window's own focus: the offscreen
    // platform makes no window active by itself. The controls are enabled again by the first idle
    // timer event after the verify.)
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return form->GroupBox1->isEnabled() && form->EpromGrid->isEnabled(); }, 10000));
    list->setCurrentCell(1, 0);
    emit list->cellActivated(1, 0);
    EXPECT_EQ(form->focusWidget(), form->RadioButton2);
    emit list->cellActivated(4, 0);
    EXPECT_EQ(form->focusWidget(), form->EpromGrid);

    // Closed, it opens again when asked, with the same list.
    form->ShowDifferences->trigger();
    EXPECT_FALSE(form->DifferencesPane->isVisible());
    form->ShowDifferences->trigger();
    EXPECT_TRUE(form->DifferencesPane->isVisible());
    EXPECT_EQ(form->DifferencesList->rowCount(), 5);
}

TEST_F(Differences, AVerifyOrAWriteThatPassesClearsTheList)
{
    form->PutCode(7, 0x0123);
    form->PutEeprom(0, 0x99);
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_EQ(rows(), "Code 0007H 0123 3FFF\nEEPROM 00H 99 FF\n");

    // The chip made to hold the image: the next verify passes and leaves nothing listed.
    programmer.chip.code[7] = 0x0123;
    programmer.chip.eeprom[0] = 0x99;
    boxes.clear();
    form->VerifyDev->trigger();
    runUntilIdle();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(rows(), "");
    EXPECT_TRUE(form->DifferencesPane->isVisible()); // open as the user left it, empty

    // A write's verify lists what it finds, and clears the list when it passes.
    form->PutCode(8, 0x0456);
    form->VerifyDev->trigger();
    runUntilIdle();
    ASSERT_EQ(rows(), "Code 0008H 0456 3FFF\n");
    answers = {kIdYes, kIdYes}; // rebuild the chip, whatever it asks
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    EXPECT_EQ(rows(), "");

    // A new image: the differences were the old one's.
    form->PutCode(9, 0x0001);
    form->VerifyDev->trigger();
    runUntilIdle();
    ASSERT_EQ(rows(), "Code 0009H 0001 3FFF\n");
    form->NewFile->trigger();
    EXPECT_EQ(rows(), "");
    EXPECT_TRUE(form->differences().empty());
}

// ---- Device > Port

namespace
{

// Three ports in the order the system lists them: one that does not answer, then two simulated
// programmers, SIM1 and SIM2.
class PortChoice : public test::WindowFixture
{
  protected:
    void SetUp() override
    {
        TMainForm::settingsPath = QString::fromStdString(settingsDir.path + "/settings.ini");
        fake.add("ttyFAKE0"); // CTS never follows DTR
        start();
    }
    void start() { makeOn(both); }

    // Device > Port's items as the user sees them: "text" for an item, "text *" when checked,
    // "text -" when greyed.
    QStringList portItems()
    {
        emit form->PortMenu->aboutToShow();
        QStringList out;
        for (QAction* a : form->PortMenu->actions()) {
            if (a->isSeparator()) continue;
            out << a->text() + (a->isChecked() ? " *" : !a->isEnabled() ? " -" : "");
        }
        return out;
    }
    QAction* portItem(const QString& text)
    {
        emit form->PortMenu->aboutToShow();
        for (QAction* a : form->PortMenu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    QString savedPort() const
    {
        return QSettings(TMainForm::settingsPath, QSettings::IniFormat).value("port").toString();
    }

    test::FakeSystem fake;
    sim::SimProgrammer first, second;
    sim::SimSerialSystem one{first, &fake, "SIM1"};
    sim::SimSerialSystem both{second, &one, "SIM2"};
};

} // namespace

TEST_F(PortChoice, TheChosenPortIsWorkedOnAndTakenAgainAtTheNextStart)
{
    // The first that answered is taken, as always, and the search stops there; the menu says
    // which answered and which the search did not reach.
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM1");
    EXPECT_EQ(portItems(),
              (QStringList{"ttyFAKE0 (no answer) -", "SIM1 *", "SIM2 (not searched)", "&Search Again"}));
    ASSERT_EQ(form->portsFound().size(), 3u);
    EXPECT_EQ(fake.opens, std::vector<std::string>{"ttyFAKE0"}); // each port probed once

    portItem("SIM2 (not searched)")->trigger();
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");
    EXPECT_EQ(savedPort(), "SIM2");
    EXPECT_EQ(portItems(), (QStringList{"ttyFAKE0 (no answer) -", "SIM1", "SIM2 *", "&Search Again"}));

    // A command's search takes the chosen port: the write goes to the second programmer.
    form->PutEeprom(0, 0x42);
    form->WriteDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");
    second.settle();
    first.settle();
    EXPECT_EQ(second.chip.eeprom[0], 0x42);
    EXPECT_EQ(first.chip.eeprom[0], 0xFF);

    // The next start takes it too, first, and probes no other port.
    form.reset();
    start();
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");
    EXPECT_EQ(portItems(),
              (QStringList{"ttyFAKE0 (not searched)", "SIM1 (not searched)", "SIM2 *", "&Search Again"}));
    EXPECT_EQ(fake.opens, std::vector<std::string>{"ttyFAKE0"});

    // Search Again probes every port, the chosen one kept.
    portItem("&Search Again")->trigger();
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");
    EXPECT_EQ(portItems(), (QStringList{"ttyFAKE0 (no answer) -", "SIM1", "SIM2 *", "&Search Again"}));
    EXPECT_EQ(fake.opens, (std::vector<std::string>{"ttyFAKE0", "ttyFAKE0"}));
}

TEST_F(PortChoice, AChosenPortThatIsGoneGivesWayToTheFirstThatAnswersAndIsKept)
{
    portItem("SIM2 (not searched)")->trigger();
    ASSERT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");

    // Unplugged: a command's search goes on to the first that answers, the choice kept.
    second.setGone(true);
    first.chip.code[0] = 0x0ABC;
    form->ReadDev->trigger();
    runUntilIdle();
    EXPECT_EQ(form->engine().outcome(), Outcome::Done);
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM1");
    EXPECT_EQ(form->GetCode(0), 0x0ABC);
    EXPECT_EQ(savedPort(), "SIM2");

    // A start without it: the first that answers, and the menu says the chosen one cannot open.
    form.reset();
    start();
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM1");
    EXPECT_EQ(portItems(),
              (QStringList{"ttyFAKE0 (no answer) -", "SIM1 *", "SIM2 (cannot open) -", "&Search Again"}));
    EXPECT_EQ(savedPort(), "SIM2");

    // Back again: Search Again finds it and takes it, as the user chose.
    second.setGone(false);
    portItem("&Search Again")->trigger();
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM2");
    EXPECT_EQ(portItems(), (QStringList{"ttyFAKE0 (no answer) -", "SIM1", "SIM2 *", "&Search Again"}));
}

TEST_F(Differences, UnderTheSimulatorThePortIsSim)
{
    // One programmer: the menu has it alone, checked.
    EXPECT_EQ(form->StatusPanel[0]->text(), "  Port: SIM");
    emit form->PortMenu->aboutToShow();
    QStringList items;
    for (QAction* a : form->PortMenu->actions())
        if (!a->isSeparator()) items << a->text() + (a->isChecked() ? " *" : "");
    EXPECT_EQ(items, (QStringList{"SIM *", "&Search Again"}));
    // No port at all: the menu says so.
    makeOn(none);
    emit form->PortMenu->aboutToShow();
    ASSERT_FALSE(form->PortMenu->actions().isEmpty());
    EXPECT_EQ(form->PortMenu->actions().front()->text(), "No serial ports");
    EXPECT_EQ(form->StatusPanel[0]->text(), " Port: none");
}

// ---- the wire trace of the window's simulator

#ifndef _WIN32
namespace
{

class WindowTrace : public test::WindowFixture
{
  protected:
    void SetUp() override
    {
        TMainForm::settingsPath = QString::fromStdString(settingsDir.path + "/settings.ini");
        makeOn(traced);
    }
    sim::SimSerialSystem simulated{programmer, &none};
    WireTrace trace;
    TracingSerialSystem traced{simulated, trace};
};

} // namespace

TEST_F(WindowTrace, AReadIsWrittenAsAVcdThatSigrokReadsBack)
{
    programmer.chip.code[0] = 0x1683;
    programmer.chip.code[1] = 0x2ABC;
    const std::string path = settingsDir.path + "/read.vcd";
    TTraceSaver saver(trace, path);
    saver.watch(*form);
    form->ReadDev->trigger();
    runUntilIdle();
    ASSERT_EQ(form->GetCode(1), 0x2ABC);
    const std::string vcd = test::slurp(path);
    ASSERT_EQ(vcd.rfind("$version Tornivel wire trace $end\n$timescale 1 ns $end\n", 0), 0u)
        << vcd.substr(0, 200);
    EXPECT_EQ(vcd, trace.vcd()); // written when the read ended
    // The read's first words as the chip gave them, and the port.
    const std::size_t word0 = vcd.find("\nsReadProgram:1683 m\n");
    EXPECT_NE(word0, std::string::npos);
    EXPECT_NE(vcd.find("\nsReadProgram:2ABC m\n", word0), std::string::npos);
    EXPECT_NE(vcd.find("\nsSIM p\n"), std::string::npos);
    if (!test::haveTool("sigrok-cli")) GTEST_SKIP() << "sigrok-cli is not installed";
    test::expectSigrokReadsTheEdges(trace, path);
}

TEST(WindowProgram, TraceWritesTheLinesOfTheSimulator)
{
    test::TempDir dir;
    const std::string chip = dir / "chip.hex", vcd = dir / "start.vcd";
    const pid_t pid = test::spawnWindow({"--simulate", chip, "--no-serial-ports", "--trace", vcd}, dir.path);
    ASSERT_GT(pid, 0);
    test::waitUntilStarted(chip + ".lock");
    kill(pid, SIGTERM);
    int status = -1;
    ASSERT_TRUE(test::waitForEnd(pid, status, 20000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The search at start: the programming voltage on for the probe, on the port SIM, and off at
    // the end.
    const std::string t = test::slurp(vcd);
    ASSERT_EQ(t.rfind("$version Tornivel wire trace $end\n", 0), 0u) << t.substr(0, 200);
    EXPECT_NE(t.find("\nsSIM p\n"), std::string::npos);
    const std::size_t on = t.rfind("\n1v\n");
    ASSERT_NE(on, std::string::npos) << t.substr(0, 600);
    EXPECT_NE(t.find("\n0v\n", on), std::string::npos);

    // A file that cannot be written is told before any window.
    const std::string err = dir / "err.txt";
    const pid_t bad = test::spawnWindow(
        {"--simulate", dir / "other.hex", "--no-serial-ports", "--trace", dir / "no/such/t.vcd"}, dir.path,
        err);
    ASSERT_TRUE(test::waitForEnd(bad, status, 20000));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_NE(test::slurp(err).find("no/such/t.vcd"), std::string::npos) << test::slurp(err);
}
#endif
