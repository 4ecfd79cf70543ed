// The window's test fixture, shared by the window suites: the window under the offscreen
// platform with the simulated programmer on a virtual clock, its boxes recorded and answered;
// and the window program as a process.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "app/about.h"
#include "app/mainform.h"
#include "link/serialsystems.h"
#include "link/timesource.h"
#include "sim/simdevice.h"
#include "tempdir.h"

QT_BEGIN_NAMESPACE
// QString in gtest's messages, as text (found beside QString, where gtest looks).
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tornivel::test
{

struct Box {
    QString text, caption;
    int flags;
};

class WindowFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        TMainForm::settingsPath = QString::fromStdString(settingsDir.path + "/settings.ini");
        make(true);
    }
    void TearDown() override
    {
        form.reset();
        TMainForm::settingsPath.clear();
        exceptionDisplayHook = nullptr;
        TAboutWnd::openUrlHook = nullptr;
    }

    void make(bool withProgrammer)
    {
        form.reset();
        system = std::make_unique<sim::SimSerialSystem>(programmer, &none, withProgrammer ? "SIM" : "");
        if (!withProgrammer) programmer.socket = sim::SimProgrammer::Socket::EmptyStuck;
        makeOn(*system);
    }

    // The window on ports of the test's own (several programmers, a traced line).
    void makeOn(SerialSystem& serial)
    {
        form.reset();
        form = std::make_unique<TMainForm>(serial);
        form->messageBoxHook = [this](const QString& t, const QString& c, int f) {
            // The question before unsaved edits go is kept apart: tests of other things let
            // them go (Discard) unless they answer it.
            if (f == kMbSaveDiscardCancel) {
                questions.push_back({t, c, f});
                if (questionAnswers.empty()) return kIdDiscard;
                const int a = questionAnswers.front();
                questionAnswers.erase(questionAnswers.begin());
                return a;
            }
            boxes.push_back({t, c, f});
            if (f == kMbOk) return kIdOk;
            if (answers.empty()) return kIdNo;
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Serves events (ticks among them) until the operation has ended; lets virtual time pass
    // while a timed phase waits. The limit is wide: every tick is a handoff between the worker and
    // the window's thread, and on a loaded machine (the sanitizers' suite beside other builds)
    // each one can take milliseconds, so that an operation of a second alone takes a minute.
    void runUntilIdle(int limitMs = 180000)
    {
        QElapsedTimer t;
        t.start();
        while (form->mode() != ModeIdle && t.elapsed() < limitMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // While a timed phase waits: straight on to a millisecond before its deadline, then
            // in steps of 100 us, so the end of the wait is met at a fine grain.
            if (form->engine().waiting()) {
                const std::uint64_t left = form->engine().deadlineNanos() - clock.nanos();
                clock.advanceMicros(left > 2'000'000 ? (left - 1'000'000) / 1000 : 100);
            }
        }
        ASSERT_EQ(form->mode(), ModeIdle) << "operation did not end";
    }
    // Serves events for a while (idle ticks, timer).
    void serve(int ms) { QTest::qWait(ms); }
    // Serves events until every editor has closed (Enter closes it through a queued call) and
    // every closed edit has been through the edit check.
    bool editsSettled()
    {
        return QTest::qWaitFor(
            [this] {
                for (TStringGrid* g : {form->CodeGrid, form->EpromGrid, form->IdentGrid})
                    if (g->EditorMode()) return false;
                return !form->CodeEdit.editing && !form->EpromEdit.editing && !form->IdentEdit.editing;
            },
            10000);
    }

    // Panel 1 names the file at `path`: the whole path is its tip, and the text is the whole path
    // or, where that does not fit (a deep folder, a long temporary folder on Windows), the path with
    // its folders cut in the middle and the name whole.
    void expectSource(const QString& path, const QString& label = " OPEN FILE: ")
    {
        QLabel* p = form->StatusPanel[1];
        EXPECT_EQ(p->toolTip(), path);
        const QString text = p->text();
        if (text == label + path) return;
        EXPECT_TRUE(text.startsWith(label)) << text.toStdString();
        EXPECT_TRUE(text.endsWith("/" + QFileInfo(path).fileName())) << text.toStdString();
        EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    }

    QStringList boxTexts() const
    {
        QStringList l;
        for (const Box& b : boxes)
            l << b.text;
        return l;
    }

    test::TempDir settingsDir;
    VirtualClock clock;
    ScopedTimeSource bind{clock};
    NoPorts none;
    sim::SimProgrammer programmer;
    std::unique_ptr<sim::SimSerialSystem> system;
    std::unique_ptr<TMainForm> form;
    std::vector<Box> boxes;
    std::vector<Box> questions; // Save / Discard / Cancel
    std::vector<int> questionAnswers;
    std::vector<int> answers;
};

// Opens the editor on a cell, replaces its text as the user would, and closes it with Enter.
inline void typeInto(TStringGrid* grid, int col, int row, const QString& text)
{
    grid->setCurrentCell(row, col);
    grid->setFocus();
    grid->showEditor();
    auto* edit = qobject_cast<QLineEdit*>(grid->inplaceEditor());
    ASSERT_TRUE(edit);
    edit->setText(text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Every value of a PIC16F84's image, the configuration word last.
inline std::vector<int> everyValue(TMainForm& f)
{
    std::vector<int> v;
    for (int i = 0; i < kCodeWords; ++i)
        v.push_back(f.GetCode(i));
    for (int i = 0; i < kEepromBytes; ++i)
        v.push_back(f.GetEeprom(i));
    for (int i = 0; i < kIdentWords; ++i)
        v.push_back(f.GetIdent(i));
    v.push_back(f.GetConfig());
    return v;
}

#ifndef _WIN32 // the program as a process: POSIX spawning
// Starts the window program with `args`, offscreen, its settings under `home`; standard error
// to `stderrPath` where given. The machine's serial ports stay untouched: every caller passes
// --no-serial-ports, so the simulated programmer is the only port.
inline pid_t spawnWindow(std::vector<std::string> args, const std::string& home,
                         const std::string& stderrPath = {})
{
    args.insert(args.begin(), TORNIVEL_APP);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "HOME=" + home};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, TORNIVEL_APP, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits (20 s at most) until the program has made its chip file's lock file, then until it is
// past its start-up sequence.
inline void waitUntilStarted(const std::string& lock)
{
    QElapsedTimer t;
    t.start();
    while (access(lock.c_str(), F_OK) != 0 && t.elapsed() < 20000)
        usleep(20000);
    usleep(300000);
}

// Whether the program ended within `limitMs`, and how.
inline bool waitForEnd(pid_t pid, int& status, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < limitMs) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(20000);
    }
    return false;
}
#endif

} // namespace tornivel::test
