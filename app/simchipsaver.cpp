#include "app/simchipsaver.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <cstdio>

#include "app/mainform.h"
#include "hexfile/fileio.h"

#ifndef _WIN32
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "link/posixserial.h"
#endif

TSimChipSaver::TSimChipSaver(tornivel::sim::SimProgrammer& programmer, tornivel::sim::ChipFile& file)
    : m_programmer(programmer), m_file(file)
{
}

void TSimChipSaver::watch(TMainForm& form)
{
    connect(&form, &TMainForm::operationEnded, this, [this, &form] { save(&form); });
}

namespace
{
bool g_endedBySignal = false;
} // namespace

bool endedBySignal()
{
    return g_endedBySignal;
}

namespace
{
// A save that failed: on standard error, and in a box over the window (or of its own when the
// window is gone).
void reportSaveError(const std::string& saved, TMainForm* form)
{
    // A system's reason ends the message without a full stop ("... No such file or directory").
    const std::string error = exceptionDisplayText(QString::fromStdString(saved)).toStdString();
    std::fprintf(stderr, "%s\n", error.c_str());
    // After a termination signal nobody may be there to answer a box (a session ending): the
    // message on standard error and the exit status say it.
    if (form)
        form->messageBox(error, "Tornivel", tornivel::kMbOk);
    else if (!g_endedBySignal)
        QMessageBox::warning(nullptr, "Tornivel", QString::fromStdString(error));
}
} // namespace

bool TSimChipSaver::save(TMainForm* form)
{
    m_programmer.settle();
    const std::string saved = m_file.save(m_programmer.chip);
    if (saved.empty()) return true;
    reportSaveError(saved, form);
    return false;
}

TTraceSaver::TTraceSaver(const tornivel::WireTrace& trace, std::string path)
    : m_trace(trace), m_path(std::move(path))
{
}

void TTraceSaver::watch(TMainForm& form)
{
    connect(&form, &TMainForm::operationEnded, this, [this, &form] { save(&form); });
}

std::string TTraceSaver::write() const
{
    return tornivel::writeFileAtomically(m_path, m_trace.vcd());
}

bool TTraceSaver::save(TMainForm* form)
{
    const std::string saved = write();
    if (saved.empty()) return true;
    reportSaveError(saved, form);
    return false;
}

#ifndef _WIN32
namespace
{
int g_signalPipe[2] = {-1, -1};

volatile std::sig_atomic_t g_signalled = 0;

// The first signal asks the window to quit, and a port write that waits for a stalled output
// to give up, so that the event loop gets to the request. A second one ends the program at once,
// as the signal does, once the open ports have their lines down and their settings back.
void onSignal(int sig)
{
    if (g_signalled) {
        tornivel::releasePortsNow();
        ::signal(sig, SIG_DFL);
        ::raise(sig); // delivered as the handler returns
        return;
    }
    g_signalled = 1;
    tornivel::stopPortWrites(true);
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

void quitOnTerminationSignals()
{
    if (g_signalPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) return;
    auto* notifier =
        new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
        g_endedBySignal = true;
        QCoreApplication::quit(); // every event loop, a box's too
    });
    // No SA_RESTART: a port's drain must come back to see the first signal.
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
}
#else
void quitOnTerminationSignals() {}
#endif
