// The window program. Started without arguments it searches the serial ports for the programmer.
// `tornivel --simulate [CHIPFILE]` also offers the simulated programmer, as the port "SIM", after
// the real ports; its chip is kept in CHIPFILE (a missing file is a blank chip), saved after every
// device command that changed it. `--no-serial-ports` leaves the machine's ports alone.
#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/application.h"
#include "app/mainform.h"
#include "app/simchipsaver.h"
#include "link/serialdevice.h"
#include "link/serialsystems.h"
#include "sim/chipfile.h"
#include "sim/simdevice.h"

namespace
{
const char* const kUsage =
    "Usage: tornivel [--simulate [CHIPFILE]] [--no-serial-ports] [FILE.hex]\n"
    "Program a PIC16F84 through a serial-port programmer; FILE.hex is opened at start.\n"
    "\n"
    "  --simulate [CHIPFILE]  offer the simulated programmer as the port SIM, its chip\n"
    "                         kept in CHIPFILE (saved after every command that changed it)\n"
    "  --no-serial-ports      leave the machine's serial ports alone\n"
    "  --help                 show this help and exit\n"
    "  --version              show the version and exit\n";
}

int main(int argc, char** argv)
{
    // Help and version need no display.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("tornivel %s\n", TORNIVEL_VERSION);
            return 0;
        }
    }
    TApplication app(argc, argv);
    app.setApplicationDisplayName(QString());
    const QStringList args = app.arguments().mid(1);
    bool simulate = false, noPorts = false;
    QString chipFile, openFile;
    // A file name as the system has it: on Linux a name is bytes, not always UTF-8, and the
    // core opens the file by those bytes; the window only shows the QString.
    std::string chipFileBytes, openFileBytes;
    const auto bytesOf = [&](int i) -> std::string {
#ifndef _WIN32
        if (argc - 1 == args.size()) return argv[i + 1];
#endif
        return args[i].toStdString();
    };
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--simulate") {
            simulate = true;
            if (i + 1 < args.size() && !args[i + 1].startsWith("--")) {
                chipFile = args[++i];
                chipFileBytes = bytesOf(i);
            }
        } else if (args[i] == "--no-serial-ports") {
            noPorts = true;
        } else if (!args[i].startsWith("--") && openFile.isEmpty()) {
            openFile = args[i];
            openFileBytes = bytesOf(i);
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    std::unique_ptr<tornivel::SerialSystem> platform;
    if (noPorts)
        platform = std::make_unique<tornivel::NoPorts>();
    else
        platform = tornivel::makePlatformSerialSystem();
    tornivel::sim::SimProgrammer programmer;
    tornivel::sim::ChipFile file;
    TSimChipSaver saver(programmer, file);
    std::unique_ptr<tornivel::sim::SimSerialSystem> simSystem;
    tornivel::SerialSystem* serial = platform.get();
    const bool keepChip = simulate && !chipFile.isEmpty();
    if (simulate) {
        if (keepChip) {
            const std::string err = file.open(chipFileBytes, programmer.chip);
            if (!err.empty()) {
                std::fprintf(stderr, "%s\n", err.c_str());
                return 4;
            }
        }
        simSystem = std::make_unique<tornivel::sim::SimSerialSystem>(programmer, platform.get());
        serial = simSystem.get();
    }
    quitOnTerminationSignals();

    int result = 0;
    try {
        TMainForm form(*serial);
        if (keepChip) saver.watch(form);
        form.adjustSize();
        if (QScreen* screen = form.screen()) {
            const QRect area = screen->availableGeometry();
            form.move(area.center() - form.rect().center());
        }
        form.show();
        // A file named on the command line opens as the Open command would, once the window runs.
        // Shown and remembered as a full path, whatever folder the program runs in later.
        if (!openFile.isEmpty()) {
            if (QFileInfo(openFile).isRelative()) {
                openFileBytes = QDir::currentPath().toStdString() + "/" + openFileBytes;
                openFile = QFileInfo(openFile).absoluteFilePath();
            }
            QTimer::singleShot(0, &form,
                               [&form, openFile, openFileBytes] { form.openPath(openFile, openFileBytes); });
        }
        result = app.exec();
        form.stopWorker();
    } catch (const std::exception& e) {
        showException(QString::fromUtf8(e.what()));
    }
    // The window is gone and with it the line: DTR and RTS are off. What the chip holds now is
    // kept (a signal may have ended an operation half-way).
    if (keepChip && !saver.save(nullptr)) result = result ? result : 4;
    return result;
}
